"""What a fresh clone needs before it builds: the Debian packages (installed
without root or sudo only when something is missing), the libraries CMake must
find, and a CMake new enough for the build."""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from conftest import ROOT

SCRIPT = ROOT / "scripts" / "debian_packages.sh"
TEST_PACKAGES = ["xvfb", "xdotool", "valgrind", "qemu-user"]
NOBODY = 65534

# Records each call, then succeeds.
RECORDER = '#!/bin/sh\necho "$(basename "$0") $*" >> "$CALLS"\n'
# Reports the packages named in $MISSING ("*": every one) as not installed.
DPKG_QUERY = '#!/bin/sh\ncase " $MISSING " in *" $3 "*|" * ") exit 1 ;; esac\nexec /usr/bin/dpkg-query "$@"\n'


@pytest.fixture
def workplace():
    """A folder every user may use, holding a copy of the script and stand-ins for
    apt-get and sudo that record their calls (root's test folders are private)."""
    folder = Path(tempfile.mkdtemp(prefix="debian-packages-"))
    folder.chmod(0o777)
    shutil.copy(SCRIPT, folder / SCRIPT.name)
    stand_ins = folder / "bin"
    stand_ins.mkdir()
    for name, text in {"apt-get": RECORDER, "sudo": RECORDER, "dpkg-query": DPKG_QUERY}.items():
        (stand_ins / name).write_text(text)
    for path in [folder / SCRIPT.name, stand_ins, *stand_ins.iterdir()]:
        path.chmod(0o755)
    (folder / "calls").write_text("")
    (folder / "calls").chmod(0o666)
    yield folder
    shutil.rmtree(folder)


def run_script(workplace, *groups, user=None, missing="", with_sudo=True):
    """The script as root or as another user. Without sudo, PATH has none but the
    system's, if installed, which that user may not use."""
    path = f"{workplace / 'bin'}:/usr/bin:/bin"
    if not with_sudo:
        (workplace / "bin" / "sudo").unlink()
    command = ["bash", str(workplace / SCRIPT.name), *groups]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    result = subprocess.run(command, capture_output=True, text=True, timeout=60, cwd=workplace,
                            env={"PATH": path, "CALLS": str(workplace / "calls"), "MISSING": missing})
    return result, (workplace / "calls").read_text().splitlines()


needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="runs the script as another user, which needs root")


@needs_root
@pytest.mark.parametrize("user", [None, NOBODY], ids=["root", "unprivileged"])
def test_nothing_missing_installs_nothing(workplace, user):
    result, calls = run_script(workplace, "tests", "screen", user=user)
    assert (result.returncode, result.stdout, result.stderr, calls) == (0, "", "", [])


@needs_root
def test_without_root_or_sudo_missing_packages_stop_with_the_command_to_run(workplace):
    result, calls = run_script(workplace, "tests", user=NOBODY, missing="xdotool valgrind", with_sudo=False)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "error: these Debian packages are missing: xdotool valgrind; as root, run:",
        "    apt-get install --no-install-recommends xdotool valgrind",
    ]
    assert calls == []


@needs_root
def test_an_unprivileged_user_with_sudo_installs_through_it(workplace):
    result, calls = run_script(workplace, "tests", user=NOBODY, missing="qemu-user")
    assert result.returncode == 0, result.stderr
    assert calls == ["sudo -n true", "sudo apt-get update -q",
                     "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends qemu-user"]


@needs_root
def test_root_installs_what_is_missing_without_sudo(workplace):
    result, calls = run_script(workplace, "tests", missing="xvfb")
    assert result.returncode == 0, result.stderr
    assert calls == ["apt-get update -q", "apt-get install -y -q --no-install-recommends xvfb"]


@needs_root
@pytest.mark.parametrize("groups, extra", [
    ([], []),
    (["screen"], ["xvfb"]),
    (["tests"], TEST_PACKAGES),
    (["tests", "screen"], TEST_PACKAGES),
])
def test_only_the_tests_need_their_tools(workplace, groups, extra):
    result, _ = run_script(workplace, *groups, user=NOBODY, missing="*", with_sudo=False)
    listed = result.stderr.splitlines()[-1].split()
    assert listed[:3] == ["apt-get", "install", "--no-install-recommends"]
    assert "libglfw3-dev" in listed and "libegl-mesa0" in listed
    assert [package for package in listed if package in TEST_PACKAGES] == extra


def test_an_unknown_group_is_refused():
    result = subprocess.run(["bash", str(SCRIPT), "test"], capture_output=True, text=True, timeout=60,
                            env={"PATH": os.environ["PATH"]})
    assert result.returncode == 2
    assert "no group of Debian packages is called 'test'" in result.stderr


@pytest.fixture(scope="module")
def configure():
    """CMake's configure step of the project into a build folder, with extra arguments."""
    bin_dir = Path(sys.executable).parent
    pybind11_dir = subprocess.check_output([sys.executable, "-m", "pybind11", "--cmakedir"], text=True).strip()

    def run(build, *arguments):
        return subprocess.run(
            [str(bin_dir / "cmake"), "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
             f"-DCMAKE_MAKE_PROGRAM={bin_dir / 'ninja'}", f"-DPython_EXECUTABLE={sys.executable}",
             f"-Dpybind11_DIR={pybind11_dir}", *arguments],
            capture_output=True, text=True, timeout=300, env={"PATH": os.environ["PATH"]})
    return run


@pytest.mark.parametrize("package, debian_packages", [
    ("fmt", "libfmt-dev"),
    ("spdlog", "libspdlog-dev"),
    ("glfw3", "libglfw3-dev"),
    ("X11", "libx11-dev"),
    ("OpenGL", "libegl-dev libgl-dev"),
    ("PNG", "libpng-dev"),
    ("libjpeg-turbo", "libturbojpeg0-dev libjpeg62-turbo-dev"),
])
def test_a_missing_library_names_its_debian_packages(configure, tmp_path, package, debian_packages):
    result = configure(tmp_path, f"-DCMAKE_DISABLE_FIND_PACKAGE_{package}=ON")
    assert result.returncode != 0
    assert (f"CMake found no {package}. Install it with: apt-get install {debian_packages} "
            "(bash scripts/setup.sh installs everything the build needs)") in " ".join(result.stderr.split())


def test_the_build_asks_for_a_cmake_that_knows_link_library_expressions(monkeypatch):
    # scikit-build-core brings a CMake from PyPI when the system's falls outside this range.
    from scikit_build_core.settings.skbuild_read_settings import SettingsReader
    monkeypatch.chdir(ROOT)
    versions = SettingsReader.from_file("pyproject.toml").settings.cmake.version
    assert "3.23.5" not in versions and "3.24.0" in versions
