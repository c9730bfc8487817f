import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

import geomix  # noqa: E402  (registers the vector types before the module loads)
import renderer_bindings as rb  # noqa: E402

WINDOW_SIZE = 64

# A child's code that renders one frame of the demo headless and keeps, in
# `frame`, its corner pixel and the colours across its middle.
DEMO_FRAME = textwrap.dedent(f"""
    import json, sys
    sys.path.insert(0, {str(ROOT / "examples")!r})
    import geomix, renderer_bindings as rb
    import demo

    pixels = demo.render(rb.WindowBackend.TYPE_EGL, 1)
    height, width = pixels.shape[:2]
    middle = pixels[height // 2, width // 2 - 40:width // 2 + 40]
    frame = {{"corner": pixels[0, 0].tolist(), "middle": sorted({{tuple(p) for p in middle.tolist()}})}}
""")


def assert_demo_frame(frame):
    """The demo's background in the corner, the textured cube in the middle."""
    background = [round(255 * channel) for channel in (0.08, 0.09, 0.12, 1.0)]
    assert frame["corner"] == background
    assert background not in frame["middle"] and len(frame["middle"]) > 4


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


# Prepended to a child's code: while `memory_capped()` is entered, the address
# space is capped a little above what the process has mapped, so that any
# allocation larger than the headroom fails without taking the memory.
MEMORY_CAP = textwrap.dedent(f"""
    import contextlib, resource, sys
    sys.path.insert(0, {str(ROOT / "examples")!r})

    @contextlib.contextmanager
    def memory_capped(headroom=32 << 20):
        with open("/proc/self/status") as status:
            mapped = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
        limits = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (mapped + headroom, limits[1]))
        try:
            yield
        finally:
            resource.setrlimit(resource.RLIMIT_AS, limits)
""")


def run_python(code, *, python=sys.executable, env=None):
    """Runs code in a fresh interpreter; returns the completed process."""
    return subprocess.run([python, "-c", code], capture_output=True, text=True, timeout=120,
                          env={**os.environ, **(env or {})})


@pytest.fixture
def python_run():
    return run_python
