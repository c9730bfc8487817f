"""The repaired wheel in a fresh virtual environment: it brings the libraries
beyond the system's with it, and their licences, and draws without anything of
the build tree."""
import json
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from conftest import DEMO_FRAME, ROOT, assert_demo_frame

pytestmark = pytest.mark.slow

# Each library that auditwheel grafts, with the project it comes from as its
# Debian copyright file names it.
GRAFTED = {"libspdlog": "spdlog", "libfmt": "fmt", "libglfw": "glfw", "libpng16": "libpng",
           "libjpeg": "libjpeg-turbo"}
# Code of a Debian package compiled into libGfxCore, with its project likewise.
COMPILED_IN = {"stb": "stb"}
OWN = ["libGfxCore", "libBaseCore", "renderer_bindings", "geomix"]

FRAME_AND_MAPS = DEMO_FRAME + """
with open("/proc/self/maps") as maps:
    frame["mapped"] = sorted({line.split()[-1] for line in maps if ".so" in line})
print(json.dumps(frame))
"""


@pytest.fixture(scope="module")
def wheel():
    wheels = sorted((ROOT / "dist").glob("renderer_bindings-*-manylinux_*_x86_64.whl"))
    assert len(wheels) == 1, "bash scripts/wheel.sh builds the wheel into dist/"
    return wheels[0]


@pytest.fixture(scope="module")
def installed(wheel, tmp_path_factory):
    """Python and site-packages of a fresh virtual environment holding the wheel."""
    environment = tmp_path_factory.mktemp("wheel") / "venv"
    base = Path(sys.base_prefix) / "bin" / "python3.12"
    subprocess.run([str(base), "-m", "venv", str(environment)], check=True, timeout=120)
    python = environment / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", str(wheel)], check=True, timeout=600)
    return python, environment / "lib" / "python3.12" / "site-packages"


def test_wheel_draws_with_its_grafted_libraries(installed, tmp_path):
    python, site = installed
    environment = {name: value for name, value in os.environ.items() if name not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    result = subprocess.run([str(python), "-c", FRAME_AND_MAPS], capture_output=True, text=True, timeout=120,
                            cwd=tmp_path, env=environment)
    assert result.returncode == 0, result.stderr
    frame = json.loads(result.stdout)
    assert_demo_frame(frame)

    def mapped(name):
        return [Path(path) for path in frame["mapped"] if Path(path).name.startswith(name)]

    for name in GRAFTED:
        assert mapped(name) and all(path.parent == site / "renderer_bindings.libs" for path in mapped(name)), name
    for name in OWN:
        assert mapped(name) and all(path.parent == site for path in mapped(name)), name


def test_each_grafted_library_brings_its_licence(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        grafted = {re.sub(r"-[0-9a-f]{8}\.so.*$", "", name.removeprefix("renderer_bindings.libs/"))
                   for name in names if name.startswith("renderer_bindings.libs/") and ".so" in name}
        assert grafted == set(GRAFTED)
        dist_info = next(name.split("/")[0] for name in names if name.endswith(".dist-info/RECORD"))
        record = archive.read(f"{dist_info}/RECORD").decode()
        for library, project in {**GRAFTED, **COMPILED_IN}.items():
            licence = f"{dist_info}/licenses/{library}.copyright"
            assert f"Upstream-Name: {project}\n" in archive.read(licence).decode(), library
            assert f"\n{licence}," in record, library
