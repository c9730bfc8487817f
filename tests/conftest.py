import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

import geomix  # noqa: E402  (registers the vector types before the module loads)
import renderer_bindings as rb  # noqa: E402

WINDOW_SIZE = 64


# valgrind cannot run a process built with AddressSanitizer.
def pytest_collection_modifyitems(config, items):
    if os.environ.get("RENDERER_SANITIZED") != "1":
        return
    skip = pytest.mark.skip(reason="valgrind cannot run the sanitizer build")
    for item in items:
        if "valgrind" in item.keywords:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def _session_window():
    return rb.Window(WINDOW_SIZE, WINDOW_SIZE, rb.WindowBackend.TYPE_EGL)


@pytest.fixture
def gl_window(_session_window):
    """A headless window whose GL context is current, cleared to black."""
    _session_window.SetClearColor([0, 0, 0, 1])
    _session_window.Begin()
    return _session_window


def run_python(code, *, python=sys.executable, env=None):
    """Runs code in a fresh interpreter; returns the completed process."""
    return subprocess.run([python, "-c", code], capture_output=True, text=True, timeout=120,
                          env={**os.environ, **(env or {})})


@pytest.fixture
def python_run():
    return run_python
