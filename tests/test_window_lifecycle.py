"""GLFW windows released inside callbacks or on other threads, sizes the X server cannot make, and X errors."""
import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import gltools
import pytest
import renderer_bindings as rb

GLFW = rb.WindowBackend.TYPE_GLFW
GL_MAX_VIEWPORT_DIMS = 0x0D3A
MAX_DISPLAY_SIZE = 32767
MAX_TITLE_BYTES = 65535

needs_display = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="GLFW windows need an X display")
pytestmark = needs_display

SUPPRESSIONS = Path(__file__).with_name("valgrind.supp")
EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

CHILD_PRELUDE = textwrap.dedent(f"""
    import gc, json, os, subprocess, sys, time
    sys.path.insert(0, {str(EXAMPLES)!r})
    import geomix, gltools, renderer_bindings as rb

    def xdotool(*arguments):
        return subprocess.run(["xdotool", *map(str, arguments)], capture_output=True, text=True,
                              timeout=30).stdout.split()

    def open_window(title, width=32, height=32):
        config = rb.WindowConfig()
        config.backend, config.width, config.height = rb.WindowBackend.TYPE_GLFW, width, height
        config.title = title
        return rb.Window(config)

    def x_window(title):
        return xdotool("search", "--name", "^" + title + "$")
""")


@pytest.fixture(scope="module", autouse=True)
def _glfw_window():
    """Keeps GLFW started for the module."""
    return rb.Window(32, 32, GLFW)


# --- releasing windows while GLFW dispatches events ------------------------------

# Three windows; "first" and "second" are resized from outside, in that order, and
# "poller" runs the poll that delivers both events. What each case's callbacks do
# is in RELEASE_SCRIPT.
RELEASE_CASES = {  # case: (callbacks called, windows left on the display)
    "releases-itself": (["first", "second"], ["poller", "second"]),
    "releases-a-window-with-a-queued-event": (["first"], ["first", "poller"]),
    "runs-frames-then-releases-itself": (["first", "second"], ["poller", "second"]),
    "collected-as-a-cycle": (["first", "second"], ["poller", "second"]),
}

RELEASE_SCRIPT = CHILD_PRELUDE + textwrap.dedent("""
    gc.disable()  # the cycle case collects when it means to, not before

    def run(case):
        titles = {name: f"{case} {name} {os.getpid()}" for name in ("poller", "first", "second")}
        windows = {name: open_window(title) for name, title in titles.items()}
        ids = {name: x_window(title)[0] for name, title in titles.items()}
        poller = windows.pop("poller")
        calls = []

        def first(width, height):
            calls.append("first")
            if case == "releases-itself":
                del windows["first"]
            elif case == "releases-a-window-with-a-queued-event":
                del windows["second"]
            elif case == "runs-frames-then-releases-itself":
                windows["first"].Begin()
                windows["first"].End()
                poller.End()
                del windows["first"]

        def second(width, height):
            calls.append("second")
            if case == "collected-as-a-cycle":
                gc.collect()

        def refer_back(window):
            window.RegisterResizeCallback(lambda width, height: (first(width, height), window.RequestClose()))

        windows["first"].RegisterResizeCallback(first)
        windows["second"].RegisterResizeCallback(second)
        if case == "collected-as-a-cycle":
            refer_back(windows.pop("first"))
        xdotool("windowsize", ids["first"], 40, 40)
        xdotool("windowsize", ids["second"], 40, 40)
        time.sleep(0.2)
        for _ in range(3):
            poller.Begin()
            poller.End()
            time.sleep(0.05)
        left = sorted(name for name, title in titles.items() if x_window(title))
        print(json.dumps({"case": case, "calls": calls, "left": left}), flush=True)

    # Keeps GLFW started between the cases (see _glfw_window).
    keeper = open_window(f"keeper {os.getpid()}")
    for case in CASES:
        run(case)
""")


def release_script(cases):
    return f"CASES = {cases!r}\n" + RELEASE_SCRIPT


def expected_release(cases):
    return [{"case": case, "calls": RELEASE_CASES[case][0], "left": RELEASE_CASES[case][1]} for case in cases]


@pytest.mark.parametrize("case", RELEASE_CASES)
def test_window_released_inside_a_callback(python_run, case):
    result = python_run(release_script([case]))
    assert result.returncode == 0, result.stderr
    assert [json.loads(line) for line in result.stdout.splitlines()] == expected_release([case])


# --- releasing windows on another thread ------------------------------------------

# "released" is current on the main thread and has a resize event queued when
# another thread releases it; then the main thread draws in the window each case
# names, which "other" (resized too) is, or releases "released" from its callback.
THREAD_CASES = {  # case: (callbacks called, windows left on the display)
    "then-another-window": ([], ["other"]),
    "then-a-new-window": ([], ["new", "other"]),
    "then-a-headless-window": ([], ["other"]),
    "inside-a-poll": (["other"], ["other"]),
    "the-last-window-then-headless-and-a-new-one": ([], ["new"]),
}

THREAD_SCRIPT = CHILD_PRELUDE + textwrap.dedent("""
    import threading
    import numpy as np

    def release_on_another_thread(box):
        thread = threading.Thread(target=box.clear)
        thread.start()
        thread.join()

    def run(case):
        titles = {name: f"{case} {name} {os.getpid()}" for name in ("other", "released", "new")}
        calls = []
        other = None if case.startswith("the-last-window") else open_window(titles["other"])
        box = [open_window(titles["released"])]
        box[0].RegisterResizeCallback(lambda width, height: calls.append("released"))
        box[0].Begin()
        buffer = rb.VertexBuffer(rb.BufferLayout([["x", rb.ElementType.FLOAT_1, False]]), rb.BufferUsage.STATIC,
                                 np.zeros(4, np.float32))
        if case == "inside-a-poll":
            other.RegisterResizeCallback(lambda width, height: (calls.append("other"),
                                                                release_on_another_thread(box)))
            xdotool("windowsize", x_window(titles["other"])[0], 40, 40)
        xdotool("windowsize", x_window(titles["released"])[0], 40, 40)
        time.sleep(0.2)
        if case != "inside-a-poll":
            release_on_another_thread(box)
        if case == "then-a-new-window":
            drawn = open_window(titles["new"])
        elif case == "then-a-headless-window":
            drawn = rb.Window(32, 32, rb.WindowBackend.TYPE_EGL)
        elif case.startswith("the-last-window"):
            headless = rb.Window(32, 32, rb.WindowBackend.TYPE_EGL)
            headless.Begin()
            headless.End()
            drawn = open_window(titles["new"])
        else:
            drawn = other
        drawn.SetClearColor([0, 1, 0, 1])
        for _ in range(2):
            drawn.Begin()
            pixel = gltools.read_pixel(0, 0)
            drawn.End()
        try:
            buffer.Bind()
        except RuntimeError as error:
            closed = str(error)
        left = sorted(name for name, title in titles.items() if x_window(title))
        print(json.dumps({"case": case, "calls": calls, "left": left, "pixel": pixel, "closed": closed}), flush=True)

    for case in CASES:
        run(case)
""")


def thread_script(cases):
    return f"CASES = {cases!r}\n" + THREAD_SCRIPT


def expected_thread(cases):
    return [{"case": case, "calls": THREAD_CASES[case][0], "left": THREAD_CASES[case][1], "pixel": [0, 255, 0, 255],
             "closed": "VertexBuffer::Bind: the object belongs to a closed window"} for case in cases]


@pytest.mark.parametrize("case", THREAD_CASES)
def test_window_released_on_another_thread(python_run, case):
    result = python_run(thread_script([case]))
    assert result.returncode == 0, result.stderr
    assert [json.loads(line) for line in result.stdout.splitlines()] == expected_thread([case])


# "released" is current on a worker thread, which made a buffer in it, when the
# main thread releases it; the worker then lets the context go as each case says
# (ends, makes another window's context current, opens a window). The main thread
# has either headless windows only besides it (one current there meanwhile), and
# then opens "drawn", or GLFW windows ("drawn" current there meanwhile); then it
# draws in "drawn".
HELD_CASES = {  # case: (what the worker does, whether "released" is the only GLFW window)
    "the-only-glfw-window-then-ends": ("end", True),
    "the-only-glfw-window-then-begins-another": ("begin", True),
    "the-only-glfw-window-then-opens-one": ("open", True),
    "then-ends": ("end", False),
    "then-begins-another": ("begin", False),
    "then-opens-one": ("open", False),
}

HELD_SCRIPT = CHILD_PRELUDE + textwrap.dedent("""
    import threading
    import numpy as np

    def run(case, action, only_glfw_window):
        titles = {name: f"{case} {name} {os.getpid()}" for name in ("drawn", "spare", "released")}
        if only_glfw_window:
            here, spare = rb.Window(32, 32, rb.WindowBackend.TYPE_EGL), rb.Window(32, 32, rb.WindowBackend.TYPE_EGL)
        else:
            here, spare = open_window(titles["drawn"]), open_window(titles["spare"])
        box = [open_window(titles["released"])]
        here.Begin()
        began, released = threading.Event(), threading.Event()
        seen = {}

        def worker():
            try:
                box[0].Begin()
                buffer = rb.VertexBuffer(rb.BufferLayout([["x", rb.ElementType.FLOAT_1, False]]),
                                         rb.BufferUsage.STATIC, np.zeros(4, np.float32))
            finally:
                began.set()
            released.wait()
            try:
                buffer.Bind()
            except RuntimeError as error:
                seen["closed"] = str(error)
            if action == "begin":
                spare.Begin()
            elif action == "open":
                rb.Window(16, 16, rb.WindowBackend.TYPE_EGL).Begin()

        thread = threading.Thread(target=worker)
        thread.start()
        began.wait()
        box.clear()
        gc.collect()
        released.set()
        thread.join()
        drawn = open_window(titles["drawn"]) if only_glfw_window else here
        drawn.SetClearColor([0, 1, 0, 1])
        drawn.Begin()
        pixel = gltools.read_pixel(0, 0)
        drawn.End()
        left = sorted(name for name, title in titles.items() if x_window(title))
        print(json.dumps({"case": case, "left": left, "pixel": pixel, **seen}), flush=True)

    for case in CASES:
        run(*case)
""")


def held_script(cases):
    return f"CASES = {[(case, *HELD_CASES[case]) for case in cases]!r}\n" + HELD_SCRIPT


def expected_held(cases):
    return [{"case": case, "left": ["drawn"] if HELD_CASES[case][1] else ["drawn", "spare"],
             "pixel": [0, 255, 0, 255], "closed": "VertexBuffer::Bind: the object belongs to a closed window"}
            for case in cases]


@pytest.mark.parametrize("case", HELD_CASES)
def test_window_released_while_current_on_another_thread(python_run, case):
    result = python_run(held_script([case]))
    assert result.returncode == 0, result.stderr
    assert [json.loads(line) for line in result.stdout.splitlines()] == expected_held([case])


# Every case of a table in one process under valgrind.
VALGRIND_RUNS = {
    "inside-callbacks": (release_script, expected_release, list(RELEASE_CASES)),
    "on-another-thread": (thread_script, expected_thread, list(THREAD_CASES)),
    "while-current-on-another-thread": (held_script, expected_held, list(HELD_CASES)),
}


@pytest.mark.valgrind
@pytest.mark.parametrize("script, expected, cases", VALGRIND_RUNS.values(), ids=VALGRIND_RUNS.keys())
def test_release_reads_and_writes_no_freed_memory(tmp_path, script, expected, cases):
    log = tmp_path / "valgrind.log"
    result = subprocess.run(
        ["valgrind", "--leak-check=no", f"--suppressions={SUPPRESSIONS}", f"--log-file={log}",
         sys.executable, "-c", script(cases)],
        capture_output=True, text=True, timeout=180, env={**os.environ, "PYTHONMALLOC": "malloc"})
    report = log.read_text()
    assert result.returncode == 0, result.stderr + report
    assert "ERROR SUMMARY" in report
    assert re.findall(r"^==\d+== Invalid (?:read|write|free).*", report, re.MULTILINE) == [], report
    assert [json.loads(line) for line in result.stdout.splitlines()] == expected(cases)


# --- sizes and titles ------------------------------------------------------------

@pytest.fixture(scope="module")
def viewport_limit(_glfw_window):
    _glfw_window.Begin()
    dimensions = (gltools.ctypes.c_int * 2)()
    gltools.function("glGetIntegerv")(GL_MAX_VIEWPORT_DIMS, dimensions)
    return tuple(dimensions)


@pytest.fixture
def open_in_child(python_run):
    """What opening a GLFW window does in a fresh process: the outcome and how many
    windows the process has on the display afterwards."""
    def open_window(width, height, title="'refused'", *, after_a_window=False):
        code = CHILD_PRELUDE + textwrap.dedent(f"""
            if {after_a_window}:
                earlier = open_window("earlier")
            try:
                window = open_window({title}, {width}, {height})
            except ValueError as error:
                outcome = ["ValueError", str(error)]
            else:
                outcome = ["created", window.width, window.height]
            print(json.dumps([*outcome, len(xdotool("search", "--pid", os.getpid()))]))
        """)
        result = python_run(code)
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout)
    return open_window


X_SIZE_MESSAGE = f"Window (GLFW): width and height must be at most {MAX_DISPLAY_SIZE} (the X server's window size limit)"


@pytest.mark.parametrize("width, height", [
    (MAX_DISPLAY_SIZE + 1, 16), (16, MAX_DISPLAY_SIZE + 1), (65536, 100), (70000, 16), (2**31 - 1, 2**31 - 1),
])
def test_sizes_beyond_the_x_server_are_refused(open_in_child, width, height):
    assert open_in_child(width, height) == ["ValueError", X_SIZE_MESSAGE, 0]


@pytest.mark.parametrize("title, length", [
    pytest.param("'t' * 65536", 65536, id="ascii"),
    pytest.param("'\\u00e9' * 32768", 65536, id="two-byte-characters"),
    pytest.param("'t' * (20 << 20)", 20 << 20, id="20-MiB"),
])
def test_titles_beyond_the_limit_are_refused(open_in_child, title, length):
    assert open_in_child(32, 32, title) == [
        "ValueError", f"Window (GLFW): the title must be at most {MAX_TITLE_BYTES} bytes long in UTF-8, not {length}",
        0]


# The largest square X takes is beyond llvmpipe's viewport; making it as the first
# window aborted the process in the transfer of its first image.
SIZES_BEYOND_THE_VIEWPORT = {
    "wide": lambda limit: (limit[0] + 1, 16),
    "tall": lambda limit: (16, limit[1] + 1),
    "largest-x-square": lambda limit: (MAX_DISPLAY_SIZE, MAX_DISPLAY_SIZE),
}


@pytest.mark.parametrize("after_a_window", [False, True], ids=["first-window", "after-a-window"])
@pytest.mark.parametrize("size_for", SIZES_BEYOND_THE_VIEWPORT.values(), ids=SIZES_BEYOND_THE_VIEWPORT.keys())
def test_sizes_beyond_the_viewport_are_refused(open_in_child, viewport_limit, size_for, after_a_window):
    size = size_for(viewport_limit)
    assert max(size[0] - viewport_limit[0], size[1] - viewport_limit[1]) > 0
    message = (f"Window (GLFW): width and height must be at most {viewport_limit[0]} x {viewport_limit[1]} "
               "(GL_MAX_VIEWPORT_DIMS)")
    assert open_in_child(*size, after_a_window=after_a_window) == ["ValueError", message, int(after_a_window)]


@pytest.mark.parametrize("axis", [0, 1], ids=["wide", "tall"])
def test_window_at_the_viewport_limit_is_drawn_to_its_far_edge(viewport_limit, axis):
    size = [16, 16]
    size[axis] = viewport_limit[axis]
    window = rb.Window(size[0], size[1], GLFW)
    assert (window.width, window.height) == tuple(size)
    window.SetClearColor([0, 1, 0, 1])
    window.Begin()
    assert gltools.read_pixel(size[0] - 1, size[1] - 1) == (0, 255, 0, 255)


@pytest.mark.parametrize("title", [
    pytest.param("t" * MAX_TITLE_BYTES, id="ascii"),
    pytest.param("\u00e9" * (MAX_TITLE_BYTES // 2), id="latin-1"),
    pytest.param("\u4e2d" * (MAX_TITLE_BYTES // 3), id="cjk"),
    pytest.param("a\u4e2d" * (MAX_TITLE_BYTES // 4), id="alternating-scripts"),
    pytest.param("\U0001F600" * (MAX_TITLE_BYTES // 4), id="outside-the-bmp"),
])
def test_titles_up_to_the_limit_are_accepted(title):
    config = rb.WindowConfig()
    config.backend, config.width, config.height, config.title = GLFW, 16, 16, title
    window = rb.Window(config)
    window.Begin()
    window.End()
    assert window.title == title


# --- X errors --------------------------------------------------------------------

# Another X client destroys the window; the next call that reaches it raises,
# and the process goes on.
X_ERROR_SCRIPT = CHILD_PRELUDE + textwrap.dedent("""
    import ctypes
    title = f"destroyed {os.getpid()}"
    window = open_window(title)
    window.Begin()
    window.End()
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    xlib.XDestroyWindow(display, int(x_window(title)[0]))
    xlib.XCloseDisplay(display)
    try:
        getattr(window, CALL)()
    except RuntimeError as error:
        print(error)
    finally:
        print("finally")
    other = open_window("other")
    del window
    other.SetClearColor([0, 1, 0, 1])
    other.Begin()
    print(gltools.read_pixel(0, 0))
""")


@pytest.mark.parametrize("call, message", [
    pytest.param("Begin", "glfwGetFramebufferSize failed: X error BadWindow (invalid Window parameter) "
                          "from request X_GetWindowAttributes", id="Begin"),
    pytest.param("End", "glfwSwapBuffers failed: X error BadDrawable (invalid Pixmap or Window parameter) "
                        "from request MIT-SHM X_ShmPutImage", id="End"),
    pytest.param("DisableCursor", "glfwSetInputMode failed: X error BadWindow (invalid Window parameter) "
                                  "from request X_QueryPointer", id="DisableCursor"),
])
def test_x_error_raises_from_the_call_and_the_process_goes_on(python_run, call, message):
    result = python_run(f"CALL = {call!r}\n" + X_ERROR_SCRIPT)
    assert result.returncode == 0, result.stderr
    error, *rest = result.stdout.splitlines()
    assert re.fullmatch(rf"Window \(GLFW\): {re.escape(message)} on resource 0x[0-9A-F]+", error)
    assert rest == ["finally", "(0, 255, 0, 255)"]
    assert "[core] [error] Window (GLFW): glfwDestroyWindow failed: X error " in result.stderr
