"""The module runs on x86-64 processors with AVX2 and refuses to load on others.
Only its array-size computations are built for AVX2, so nothing of the module
or its libraries that runs before its check (static initialisers included)
can stop the process with an illegal instruction."""
import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import geomix
import pytest
import renderer_bindings

from conftest import DEMO_FRAME, assert_demo_frame

AVX2_MESSAGE = "renderer_bindings is built for x86-64 processors with AVX2, and this processor has no AVX2"

MODULE = Path(renderer_bindings.__file__)
LIBRARIES = [MODULE, Path(geomix.__file__), MODULE.with_name("libGfxCore.so"), MODULE.with_name("libBaseCore.so")]

# A VEX-encoded (AVX) instruction in objdump's listing: a v-mnemonic on vector registers.
VEX_INSTRUCTION = re.compile(r":\s+v[a-z0-9]+\s.*%[xyz]mm\d")

emulated = pytest.mark.skipif(os.environ.get("RENDERER_SANITIZED") == "1",
                              reason="the sanitizer build does not run under qemu-user")


def run_on(processor, code):
    """Runs code in this interpreter on an emulated processor model (qemu-user)."""
    # llvmpipe's generated code does not run under qemu-user; softpipe interprets the shaders.
    return subprocess.run(["qemu-x86_64", "-cpu", processor, sys.executable, "-c", code], capture_output=True,
                          text=True, timeout=300, env={**os.environ, "GALLIUM_DRIVER": "softpipe"})


@emulated
def test_without_avx2_the_import_raises_import_error_naming_it():
    result = run_on("Nehalem", textwrap.dedent("""
        import sys, geomix
        print(geomix.Vector3(1, 2, 3))
        try:
            import renderer_bindings
        except ImportError as error:
            print(error)
        print("renderer_bindings" in sys.modules)
    """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["Vector3(1, 2, 3)", AVX2_MESSAGE, "False"]


@emulated
def test_with_avx2_the_module_imports_and_draws():
    result = run_on("Haswell", DEMO_FRAME + "print(json.dumps(frame))\n")
    assert result.returncode == 0, result.stderr
    assert_demo_frame(json.loads(result.stdout))


def vector_extension_sections(library):
    """The sections of a library's code that hold AVX instructions."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", str(library)], capture_output=True,
                             text=True, check=True, timeout=120).stdout
    sections, section = set(), None
    for line in listing.splitlines():
        if line.startswith("Disassembly of section "):
            section = line.removeprefix("Disassembly of section ").rstrip(":")
        elif VEX_INSTRUCTION.search(line):
            sections.add(section)
    return sections


@pytest.mark.parametrize("library", LIBRARIES, ids=lambda library: library.name)
def test_only_the_array_size_computations_are_built_for_avx(library):
    # The module's element counts are in section avx2 and run only once its import has checked.
    assert vector_extension_sections(library) == ({"avx2"} if library == MODULE else set())
