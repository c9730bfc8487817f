"""The repaired wheel in a fresh virtual environment: it brings the libraries
beyond the system's with it, their licences and the notices of the code
compiled in, and draws without anything of the build tree."""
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
# The notices of the code compiled in from the build's Python packages, each with
# a line of its terms: pybind11's and glad's licences, and the opening comment of
# each source glad generated.
GLAD_TERMS = "SPDX-License-Identifier: (WTFPL OR CC0-1.0) AND Apache-2.0"
NOTICES = {
    "pybind11.LICENSE": "Redistributions in binary form must reproduce the above copyright notice",
    "glad.LICENSE": "Copyright (c) 2013-2022 David Herberth",
    "KHR-khrplatform.h.notice": "Copyright (c) 2008-2018 The Khronos Group Inc.",
    "EGL-eglplatform.h.notice": "SPDX-License-Identifier: Apache-2.0",
    "glad-gl.h.notice": GLAD_TERMS,
    "glad-egl.h.notice": GLAD_TERMS,
    "gl.c.notice": GLAD_TERMS,
    "egl.c.notice": GLAD_TERMS,
    "Apache-2.0.txt": "TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION",
}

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


def dist_info_and_record(archive):
    dist_info = next(name.split("/")[0] for name in archive.namelist() if name.endswith(".dist-info/RECORD"))
    return dist_info, archive.read(f"{dist_info}/RECORD").decode()


def test_each_grafted_library_brings_its_licence(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        grafted = {re.sub(r"-[0-9a-f]{8}\.so.*$", "", name.removeprefix("renderer_bindings.libs/"))
                   for name in names if name.startswith("renderer_bindings.libs/") and ".so" in name}
        assert grafted == set(GRAFTED)
        dist_info, record = dist_info_and_record(archive)
        for library, project in {**GRAFTED, **COMPILED_IN}.items():
            licence = f"{dist_info}/licenses/{library}.copyright"
            assert f"Upstream-Name: {project}\n" in archive.read(licence).decode(), library
            assert f"\n{licence}," in record, library


@pytest.mark.parametrize("notice, terms", NOTICES.items(), ids=list(NOTICES))
def test_code_compiled_in_from_python_packages_brings_its_notice(wheel, notice, terms):
    with zipfile.ZipFile(wheel) as archive:
        dist_info, record = dist_info_and_record(archive)
        path = f"{dist_info}/licenses/{notice}"
        assert terms in archive.read(path).decode()
        assert f"\n{path}," in record
