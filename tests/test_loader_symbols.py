import re
import subprocess
from collections import Counter

import pytest

import renderer_bindings as rb

LOADER_FUNCTIONS = [
    f"glad{verb}{api}{suffix}"
    for api in ("GL", "EGL")
    for verb, suffix in [("Load", ""), ("Load", "UserPtr"), ("LoaderLoad", ""), ("LoaderUnload", ""),
                         ("Install", "Debug"), ("Uninstall", "Debug"), ("Set", "PreCallback"),
                         ("Set", "PostCallback")]
]
EGL_EXTENSIONS = ["EXT_device_base", "EXT_device_enumeration", "EXT_device_query", "EXT_platform_base",
                  "EXT_platform_device", "NV_cuda_event", "NV_device_cuda"]

# The generator's bundled registry gives 51 EGL 1.5 entry points with these extensions.
EGL_ENTRY_POINTS = 51


@pytest.fixture(scope="module")
def exported():
    table = subprocess.run(["nm", "-D", "--defined-only", rb.__file__], check=True,
                           capture_output=True, text=True).stdout
    return {line.split()[-1] for line in table.splitlines() if line.strip()}


def test_entry_point_pointers(exported):
    kinds = Counter()
    for name in exported:
        match = re.fullmatch(r"glad_(debug_)?(gl|egl)[A-Z]\w*", name)
        if match:
            kinds[(match[2], bool(match[1]))] += 1
    assert kinds == {("gl", False): 1048, ("gl", True): 1048,
                     ("egl", False): EGL_ENTRY_POINTS, ("egl", True): EGL_ENTRY_POINTS}
    direct = {n[len("glad_"):] for n in exported if re.fullmatch(r"glad_(gl|egl)[A-Z]\w*", n)}
    debug = {n[len("glad_debug_"):] for n in exported if n.startswith("glad_debug_")}
    assert direct == debug


def test_version_and_extension_flags(exported):
    gl_versions = {n for n in exported if n.startswith("GLAD_GL_VERSION_")}
    egl_versions = {n for n in exported if n.startswith("GLAD_EGL_VERSION_")}
    egl_extensions = {n for n in exported if n.startswith("GLAD_EGL_") and n not in egl_versions}
    assert len(gl_versions) == 19 and "GLAD_GL_VERSION_4_6" in gl_versions
    assert egl_versions == {f"GLAD_EGL_VERSION_1_{minor}" for minor in range(6)}
    assert egl_extensions == {f"GLAD_EGL_{ext}" for ext in EGL_EXTENSIONS}
    assert not {n for n in exported if n.startswith("GLAD_GL_") and n not in gl_versions}


def test_loader_functions_and_entry(exported):
    assert set(LOADER_FUNCTIONS) <= exported
    assert "PyInit_renderer_bindings" in exported


def test_binding_library_symbols_stay_hidden(exported):
    assert not [name for name in exported if "pybind11" in name]
