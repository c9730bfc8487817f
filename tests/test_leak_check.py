"""LeakSanitizer at the end of a process of the sanitizer run: what the
interpreter leaves behind is suppressed, a leak of our libraries is reported."""
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(os.environ.get("RENDERER_SANITIZED") != "1", reason="needs the sanitizer run")

# The report of a leak of ours depended on how much ran before the process ended.
SESSION = textwrap.dedent("""
    import pytest

    @pytest.fixture(scope="session", autouse=True)
    def modules():
        import geomix, renderer_bindings
        return geomix, renderer_bindings

    @pytest.mark.parametrize("number", range(100))
    def test_nothing(number):
        pass
""")

# Images built in place by the library's constructor and never destroyed: their
# pixels are lost. On a thread that ends, so that no stale copy of a pointer to
# them stays on a stack that LeakSanitizer scans.
LOST_PIXELS = textwrap.dedent("""
    import ctypes, threading
    from pathlib import Path
    import geomix, renderer_bindings

    library = ctypes.CDLL(str(Path(renderer_bindings.__file__).with_name("libGfxCore.so")))
    construct = library._ZN8renderer11TextureDataC1EiiiPKh  # TextureData(int, int, int, unsigned char const*)
    construct.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_char_p]

    def lose_pixels():
        for _ in range(8):
            construct(ctypes.create_string_buffer(256), 2, 2, 3, bytes(12))

    thread = threading.Thread(target=lose_pixels)
    thread.start()
    thread.join()
""")


def test_a_session_that_imports_the_modules_ends_without_a_leak_report(tmp_path):
    (tmp_path / "test_session.py").write_text(SESSION)
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(tmp_path)],
                            cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert "LeakSanitizer" not in result.stderr, result.stderr
    assert result.returncode == 0, result.stdout + result.stderr
    assert "100 passed" in result.stdout


def test_a_leak_of_our_library_fails_the_process(python_run):
    result = python_run(LOST_PIXELS)
    assert result.returncode != 0
    assert "ERROR: LeakSanitizer: detected memory leaks" in result.stderr
    assert "renderer::TextureData::TextureData(int, int, int, unsigned char const*)" in result.stderr, result.stderr
