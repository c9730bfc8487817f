import gc
import os
import re
import subprocess
import time
import weakref

import geomix
import gltools
import pytest
import renderer_bindings as rb

Backend = rb.WindowBackend
EGL, GLFW = Backend.TYPE_EGL, Backend.TYPE_GLFW

needs_display = pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="GLFW windows need an X display")
BOTH_BACKENDS = [EGL, pytest.param(GLFW, marks=needs_display)]

REGISTRATIONS = ["RegisterKeyboardCallback", "RegisterMouseButtonCallback", "RegisterMouseMoveCallback",
                 "RegisterScrollCallback", "RegisterResizeCallback"]

GL_VERSION = 0x1F02
GL_CONTEXT_PROFILE_MASK = 0x9126
GL_CONTEXT_CORE_PROFILE_BIT = 0x1
GL_CONTEXT_COMPATIBILITY_PROFILE_BIT = 0x2


def make_config(backend=EGL, width=32, height=24, title="Application Window", **fields):
    config = rb.WindowConfig()
    config.backend, config.width, config.height, config.title = backend, width, height, title
    for name, value in fields.items():
        setattr(config, name, value)
    return config


def window_text(title="Application Window", active=True, width=32, height=24,
                color="Vector4f(0.2, 0.2, 0.2, 1)", backend="EGL"):
    return (f'<Window\n  title: "{title}"\n  active: {active}\n  width: {width}\n  height: {height}\n'
            f"  clear_color: {color}\n  backend: {backend}\n>")


# --- the settings record ------------------------------------------------------

@pytest.mark.parametrize("field, value", [
    ("backend", Backend.TYPE_NONE), ("width", 1024), ("height", 768), ("title", "Application Window"),
    ("gl_version_major", 3), ("gl_version_minor", 3),
])
def test_config_defaults(field, value):
    assert getattr(rb.WindowConfig(), field) == value


def test_config_default_colour_is_float32_grey():
    assert tuple(rb.WindowConfig().clear_color) == (pytest.approx(0.2), pytest.approx(0.2),
                                                    pytest.approx(0.2), 1.0)


@pytest.mark.parametrize("member, value", [("TYPE_NONE", 0), ("TYPE_GLFW", 1), ("TYPE_EGL", 2)])
def test_backend_members_are_strict(member, value):
    backend = getattr(Backend, member)
    assert backend.value == value and int(backend) == value
    assert backend != value and Backend(value) == backend
    assert not hasattr(rb, member)


def test_config_backend_and_colour_alias_the_record_and_keep_it_alive():
    config = rb.WindowConfig()
    backend, color = config.backend, config.clear_color
    config.backend = EGL
    config.clear_color = geomix.Vector4(1, 2, 3, 4)
    assert backend == EGL
    assert tuple(color) == (1.0, 2.0, 3.0, 4.0)
    color.x = 9
    assert config.clear_color.x == 9.0
    del config
    gc.collect()
    assert backend == EGL and tuple(color) == (9.0, 2.0, 3.0, 4.0)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("field, value, expected", [
    ("width", -5, -5), ("height", 2**31 - 1, 2**31 - 1), ("gl_version_major", True, 1),
    ("gl_version_minor", Index(2), 2),
    ("title", "ünï {0} \"q\"", "ünï {0} \"q\""), ("title", b"by\x00tes", "by\x00tes"),
    ("title", bytearray(b"array"), "array"),
])
def test_config_plain_fields_store_values(field, value, expected):
    config = rb.WindowConfig()
    setattr(config, field, value)
    assert getattr(config, field) == expected


@pytest.mark.parametrize("field, value", [
    ("width", 1.5), ("height", 2**31), ("gl_version_major", -2**31 - 1), ("gl_version_minor", "3"),
    ("title", None), ("backend", 1), ("backend", None), ("clear_color", (1, 2, 3, 4)),
    ("clear_color", None), ("clear_color", geomix.Vector3(1, 2, 3)),
])
def test_config_refuses_other_types(field, value):
    config = rb.WindowConfig()
    with pytest.raises(TypeError):
        setattr(config, field, value)


def test_config_invalid_utf8_title_raises_on_read():
    config = rb.WindowConfig()
    config.title = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        config.title
    with pytest.raises(UnicodeDecodeError):
        repr(config)


def test_config_repr_of_defaults():
    text = repr(rb.WindowConfig())
    assert text == ('<WindowConfig\n  title: "Application Window"\n  width: 1024\n  height: 768\n'
                    "  backend: NONE\n  clear_color: Vector4f(0.2, 0.2, 0.2, 1)\n"
                    "  gl_version_major: 3\n  gl_version_minor: 3\n>")
    assert len(text.splitlines()) == 9


def test_config_repr_inserts_values_unchanged():
    config = make_config(backend=GLFW, width=-7, height=0, title='{} {0} {x} "q"',
                         gl_version_major=4, gl_version_minor=-1)
    assert repr(config) == ('<WindowConfig\n  title: "{} {0} {x} "q""\n  width: -7\n  height: 0\n'
                            "  backend: GLFW\n  clear_color: Vector4f(0.2, 0.2, 0.2, 1)\n"
                            "  gl_version_major: 4\n  gl_version_minor: -1\n>")


@pytest.mark.parametrize("value, text", [
    (0.123456789, "0.123457"), (1.2345678e6, "1.23457e+06"), (1e-7, "1e-07"), (100000, "100000"),
    (1.0, "1"), (-0.5, "-0.5"), (0.0001, "0.0001"), (123456, "123456"), (1234567, "1.23457e+06"),
    (float("inf"), "inf"), (float("-inf"), "-inf"), (float("nan"), "nan"), (-float("nan"), "-nan"),
])
def test_colour_text_has_six_significant_digits(value, text):
    config = rb.WindowConfig()
    config.clear_color = geomix.Vector4(value, 0, 1, value)
    assert f"  clear_color: Vector4f({text}, 0, 1, {text})\n" in repr(config)


def test_reprs_work_without_the_vector_module(python_run):
    result = python_run(
        "import sys\n"
        "sys.modules['geomix'] = None\n"
        "import renderer_bindings as rb\n"
        "window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)\n"
        "assert 'Vector4f(0.2, 0.2, 0.2, 1)' in repr(rb.WindowConfig())\n"
        "assert 'Vector4f(0.2, 0.2, 0.2, 1)' in repr(window)\n"
        "for read in (lambda: window.clear_color, lambda: rb.WindowConfig().clear_color):\n"
        "    try:\n"
        "        read()\n"
        "    except TypeError:\n"
        "        pass\n"
        "    else:\n"
        "        raise AssertionError('clear_color needs geomix')\n")
    assert result.returncode == 0, result.stderr


# --- constructing windows -----------------------------------------------------

@pytest.mark.parametrize("make", [
    pytest.param(lambda: rb.Window(make_config()), id="config"),
    pytest.param(lambda: rb.Window(32, 24, EGL), id="positional"),
    pytest.param(lambda: rb.Window(width=32, height=24, backend=EGL), id="keywords"),
    pytest.param(lambda: rb.Window(height=24, backend=EGL, width=32), id="keywords-reordered"),
    pytest.param(lambda: rb.Window(32, height=24, backend=EGL), id="mixed"),
])
def test_constructors(make):
    window = make()
    assert (window.width, window.height, window.backend, window.active) == (32, 24, EGL, True)
    assert window.title == "Application Window"


@pytest.mark.parametrize("arguments, keywords", [
    pytest.param((800, 600, 2), {}, id="int-backend"),
    pytest.param((800, 600, None), {}, id="None-backend"),
    pytest.param((800.0, 600), {}, id="float-width"),
    pytest.param((800, 600.5, EGL), {}, id="float-height"),
    pytest.param((2**31, 600, EGL), {}, id="width-too-wide"),
    pytest.param((None,), {}, id="None"),
    pytest.param((), {}, id="no-arguments"),
    pytest.param((), {"config": rb.WindowConfig()}, id="config-keyword"),
    pytest.param((800,), {"width": 800, "height": 600}, id="width-twice"),
    pytest.param((800, 600), {"backed": EGL}, id="unknown-keyword"),
])
def test_constructor_type_errors(arguments, keywords):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        rb.Window(*arguments, **keywords)


@pytest.mark.parametrize("make, message", [
    pytest.param(lambda: rb.Window(rb.WindowConfig()), "a back end must be chosen", id="config-default"),
    pytest.param(lambda: rb.Window(8, 8, Backend.TYPE_NONE), "a back end must be chosen", id="TYPE_NONE"),
    pytest.param(lambda: rb.Window(0, 8, EGL), "width and height must be positive", id="zero-width"),
    pytest.param(lambda: rb.Window(8, -1, EGL), "width and height must be positive", id="negative-height"),
])
def test_constructor_value_errors(make, message):
    with pytest.raises(ValueError, match=message):
        make()


def test_window_copies_the_record():
    config = make_config(title="first", clear_color=geomix.Vector4(0.5, 0.25, 0, 1))
    window = rb.Window(config)
    assert config.title == "first"
    config.title, config.width = "second", 99
    config.clear_color.x = 1.0
    assert (window.title, window.width, tuple(window.clear_color)) == ("first", 32, (0.5, 0.25, 0.0, 1.0))


def test_window_properties_are_copies(gl_window):
    first, second = gl_window.clear_color, gl_window.clear_color
    assert first is not second
    first.x = 0.75
    assert gl_window.clear_color.x == 0.0
    assert gl_window.title is not gl_window.title
    assert gl_window.backend is not gl_window.backend


@pytest.mark.parametrize("member", ["active", "clear_color", "width", "height", "title", "backend"])
def test_window_properties_are_read_only(gl_window, member):
    with pytest.raises(AttributeError):
        setattr(gl_window, member, getattr(gl_window, member))


def test_window_repr_follows_state():
    window = rb.Window(make_config(title="{0} {}"))
    assert repr(window) == window_text(title="{0} {}")
    window.SetClearColor([0.123456789, 1.2345678e6, 1e-7, 100000])
    window.RequestClose()
    text = repr(window)
    assert text == window_text(title="{0} {}", active=False, color="Vector4f(0.123457, 1.23457e+06, 1e-07, 100000)")
    assert len(text.splitlines()) == 8


@pytest.mark.parametrize("registration", REGISTRATIONS)
def test_registration_accepts_callables_and_none(gl_window, registration):
    register = getattr(gl_window, registration)
    register(lambda *event: "ignored")
    register(None)
    with pytest.raises(TypeError):
        register(42)
    with pytest.raises(TypeError):
        register(callback=None)


@pytest.mark.parametrize("backend", BOTH_BACKENDS)
def test_request_close_ends_activity(backend):
    window = rb.Window(make_config(backend))
    window.Begin()
    window.End()
    assert window.active
    window.RequestClose()
    assert not window.active
    window.Begin()
    window.End()
    assert not window.active


@pytest.mark.parametrize("backend", BOTH_BACKENDS)
def test_cursor_modes(backend):
    window = rb.Window(make_config(backend))
    window.DisableCursor()
    window.End()
    window.EnableCursor()
    window.End()
    assert window.active


# --- rendering ------------------------------------------------------------------

@pytest.mark.parametrize("backend", BOTH_BACKENDS)
def test_begin_clears_to_the_clear_colour(backend):
    window = rb.Window(make_config(backend, width=40, height=30))
    for color, pixel in [([0.2, 0.4, 0.6, 1.0], (51, 102, 153, 255)), ([1, 0, 0.2, 1], (255, 0, 51, 255))]:
        window.SetClearColor(color)
        window.Begin()
        assert gltools.read_pixel(0, 0) == pixel
        assert gltools.read_pixel(39, 29) == pixel
        window.End()


@pytest.mark.parametrize("backend", BOTH_BACKENDS)
@pytest.mark.parametrize("version, profile", [((3, 3), GL_CONTEXT_CORE_PROFILE_BIT),
                                              ((4, 5), GL_CONTEXT_CORE_PROFILE_BIT),
                                              ((2, 1), GL_CONTEXT_COMPATIBILITY_PROFILE_BIT)])
def test_context_version_and_profile(backend, version, profile):
    window = rb.Window(make_config(backend, gl_version_major=version[0], gl_version_minor=version[1]))
    window.Begin()
    major, minor = gltools.function("glGetString")(GL_VERSION).split()[0].split(b".")[:2]
    assert (int(major), int(minor)) >= version
    mask = gltools.ctypes.c_int(0)
    gltools.function("glGetIntegerv")(GL_CONTEXT_PROFILE_MASK, gltools.ctypes.byref(mask))
    assert mask.value == profile


def largest_headless_size():
    """The largest pbuffer, as the refusal of an impossible size reports it."""
    with pytest.raises(ValueError) as refusal:
        rb.Window(make_config(EGL, width=2**31 - 1, height=2**31 - 1))
    found = re.search(r"exceeds the largest headless window, (\d+)x(\d+)$", str(refusal.value))
    assert found, str(refusal.value)
    return int(found[1]), int(found[2])


@pytest.mark.parametrize("width, height", [
    pytest.param(lambda w: w + 1, lambda h: 8, id="wider"),
    pytest.param(lambda w: 8, lambda h: h + 1, id="taller"),
    pytest.param(lambda w: 100000, lambda h: 100000, id="100000-square"),
])
def test_headless_window_beyond_the_pbuffer_limit_is_refused(gl_window, width, height):
    max_width, max_height = largest_headless_size()
    with pytest.raises(ValueError, match=r"^Window \(EGL\): \d+x\d+ exceeds the largest headless window"):
        rb.Window(make_config(EGL, width=width(max_width), height=height(max_height)))
    # Nothing was made, and the window that was current still is.
    buffer = rb.VertexBuffer(rb.BufferLayout(), rb.BufferUsage.STATIC, [1.0])
    buffer.Bind()
    assert gltools.read_pixel(0, 0) == (0, 0, 0, 255)


@pytest.mark.parametrize("size", [lambda w, h: (w, 1), lambda w, h: (1, h)], ids=["widest", "tallest"])
def test_headless_window_at_the_pbuffer_limit_draws(size):
    width, height = size(*largest_headless_size())
    window = rb.Window(make_config(EGL, width=width, height=height))
    assert (window.width, window.height) == (width, height)
    window.SetClearColor([0, 0, 1, 1])
    window.Begin()
    assert gltools.read_pixel(width - 1, height - 1) == (0, 0, 255, 255)
    assert gltools.gl_error() == 0


def test_egl_failure_carries_the_error_of_the_failing_call():
    with pytest.raises(RuntimeError) as failure:
        rb.Window(make_config(EGL, gl_version_major=9, gl_version_minor=9))
    assert str(failure.value) == "Window (EGL): eglCreateContext failed, EGL error 0x3009 (EGL_BAD_MATCH)"


@needs_display
def test_windows_of_both_backends_take_turns():
    egl = rb.Window(make_config(EGL))
    first = rb.Window(make_config(GLFW, title="first"))
    second = rb.Window(make_config(GLFW, title="second"))
    colors = {egl: ([1, 0, 0, 1], (255, 0, 0, 255)), first: ([0, 1, 0, 1], (0, 255, 0, 255)),
              second: ([0, 0, 1, 1], (0, 0, 255, 255))}
    for window in [egl, first, second, egl, second, first]:
        window.SetClearColor(colors[window][0])
        window.Begin()
        assert gltools.read_pixel(1, 1) == colors[window][1]
        window.End()
    del first
    egl.Begin()
    assert gltools.read_pixel(1, 1) == (255, 0, 0, 255)
    del second
    again = rb.Window(make_config(GLFW, title="again"))
    again.Begin()
    assert gltools.read_pixel(1, 1) == (51, 51, 51, 255)


@needs_display
def test_default_backend_is_glfw():
    assert rb.Window(16, 16).backend == GLFW


@needs_display
def test_glfw_failure_carries_glfw_description():
    with pytest.raises(RuntimeError, match=r"^Window \(GLFW\): GLX: "):
        rb.Window(make_config(GLFW, gl_version_major=9, gl_version_minor=9))
    assert rb.Window(make_config(GLFW)).active


def test_glfw_without_display_raises(python_run):
    result = python_run(
        "import geomix, renderer_bindings as rb\n"
        "try:\n"
        "    rb.Window(8, 8, rb.WindowBackend.TYPE_GLFW)\n"
        "except RuntimeError as error:\n"
        "    print(error)\n", env={"DISPLAY": ":4242"})
    assert result.stdout == "Window (GLFW): X11: Failed to open display :4242\n", result.stderr


# --- input through a GLFW window under X ---------------------------------------

INPUT_TITLE = f"renderer-bindings input {os.getpid()}"
INPUT_SIZE = (200, 150)
POINTER = (10.0, 20.0)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *map(str, arguments)], check=True, capture_output=True, text=True,
                          timeout=10).stdout


def pump(window, done, timeout=5.0):
    """Runs frames until done() holds; returns the exceptions that End() raised."""
    raised = []
    deadline = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < deadline, "events did not arrive in time"
        window.Begin()
        try:
            window.End()
        except Exception as error:  # noqa: BLE001 (the test inspects what the callbacks raised)
            raised.append(error)
        time.sleep(0.002)
    return raised


class Recorder:
    def __init__(self):
        self.events = []

    def __call__(self, *event):
        self.events.append(event)
        return "ignored"


@pytest.fixture(scope="module")
def _input_window():
    window = rb.Window(make_config(GLFW, *INPUT_SIZE, title=INPUT_TITLE))
    window.Begin()
    window.End()
    (window_id,) = xdotool("search", "--name", f"^{INPUT_TITLE}$").split()
    return window, window_id


@pytest.fixture
def input_window(_input_window):
    """The input window, raised, focused, with the pointer at POINTER and no callbacks."""
    window, window_id = _input_window
    xdotool("windowraise", window_id)
    xdotool("windowfocus", "--sync", window_id)
    moves = Recorder()
    window.RegisterMouseMoveCallback(moves)
    xdotool("mousemove", "--window", window_id, 1, 1)
    xdotool("mousemove", "--window", window_id, *map(int, POINTER))
    pump(window, lambda: moves.events[-1:] == [POINTER])
    window.RegisterMouseMoveCallback(None)
    yield window, window_id
    for registration in REGISTRATIONS:
        getattr(window, registration)(None)


KEY_A, KEY_ESCAPE, KEY_LEFT_SHIFT = 65, 256, 340
PRESS, RELEASE = 1, 0
MOD_SHIFT = 1


@pytest.mark.parametrize("registration, commands, expected", [
    pytest.param("RegisterKeyboardCallback", [["key", "a"]], [(KEY_A, PRESS, 0), (KEY_A, RELEASE, 0)], id="key"),
    pytest.param("RegisterKeyboardCallback", [["key", "Escape"]],
                 [(KEY_ESCAPE, PRESS, 0), (KEY_ESCAPE, RELEASE, 0)], id="escape"),
    pytest.param("RegisterKeyboardCallback", [["keydown", "shift"], ["keydown", "a"], ["keyup", "a"],
                                              ["keyup", "shift"]],
                 [(KEY_LEFT_SHIFT, PRESS, 0), (KEY_A, PRESS, MOD_SHIFT), (KEY_A, RELEASE, MOD_SHIFT),
                  (KEY_LEFT_SHIFT, RELEASE, MOD_SHIFT)], id="shift-modifier"),
    pytest.param("RegisterMouseButtonCallback", [["click", 1]], [(0, PRESS, *POINTER), (0, RELEASE, *POINTER)],
                 id="left-button"),
    pytest.param("RegisterMouseButtonCallback", [["mousedown", 3], ["mouseup", 3]],
                 [(1, PRESS, *POINTER), (1, RELEASE, *POINTER)], id="right-button"),
    pytest.param("RegisterMouseButtonCallback", [["click", 2]], [(2, PRESS, *POINTER), (2, RELEASE, *POINTER)],
                 id="middle-button"),
    pytest.param("RegisterMouseMoveCallback", [["mousemove", "--window", "{window}", 30, 40]], [(30.0, 40.0)],
                 id="motion"),
    pytest.param("RegisterScrollCallback", [["click", 4], ["click", 5], ["click", 6], ["click", 7]],
                 [(0.0, 1.0), (0.0, -1.0), (1.0, 0.0), (-1.0, 0.0)], id="scroll"),
])
def test_events_reach_callbacks_with_glfw_codes(input_window, registration, commands, expected):
    window, window_id = input_window
    recorder = Recorder()
    getattr(window, registration)(recorder)
    for command in commands:
        xdotool(*(str(part).format(window=window_id) for part in command))
    assert recorder.events == []
    pump(window, lambda: len(recorder.events) >= len(expected))
    assert recorder.events == expected
    assert all(type(value) is type(wanted) for event in recorder.events for value, wanted in zip(event, expected[0]))


def test_resize_reaches_callback_and_window_size(input_window):
    window, window_id = input_window
    recorder = Recorder()
    window.RegisterResizeCallback(recorder)
    try:
        xdotool("windowsize", window_id, 260, 190)
        pump(window, lambda: recorder.events)
        assert recorder.events == [(260, 190)]
        assert (window.width, window.height) == (260, 190)
        window.SetClearColor([0, 1, 0, 1])
        window.Begin()
        assert gltools.read_pixel(259, 189) == (0, 255, 0, 255)
        window.End()
    finally:
        xdotool("windowsize", window_id, *INPUT_SIZE)
        pump(window, lambda: (window.width, window.height) == INPUT_SIZE)


def test_callback_exception_leaves_end_unchanged(input_window):
    window, _ = input_window
    calls, errors = [], []

    class CallbackError(Exception):
        pass

    def failing(*event):
        calls.append(event)
        errors.append(CallbackError(*event))
        raise errors[-1]

    window.RegisterKeyboardCallback(failing)
    xdotool("key", "a")
    raised = pump(window, lambda: len(calls) == 2)
    # Both events are delivered; End() raises the first callback error of each poll, untouched.
    assert calls == [(KEY_A, PRESS, 0), (KEY_A, RELEASE, 0)]
    assert raised[0] is errors[0]
    assert all(any(error is made for made in errors) for error in raised)
    assert window.active

    recorder = Recorder()
    window.RegisterKeyboardCallback(recorder)
    xdotool("key", "a")
    assert pump(window, lambda: len(recorder.events) == 2) == []
    assert recorder.events == [(KEY_A, PRESS, 0), (KEY_A, RELEASE, 0)]


def test_callback_may_replace_itself(input_window):
    window, _ = input_window
    calls = []

    def once(*event):
        window.RegisterKeyboardCallback(None)
        calls.append(event)

    window.RegisterKeyboardCallback(once)
    moves = Recorder()
    window.RegisterMouseMoveCallback(moves)
    xdotool("key", "a")
    xdotool("mousemove", "--window", input_window[1], 50, 60)
    pump(window, lambda: moves.events)
    assert calls == [(KEY_A, PRESS, 0)]


def test_unregistered_callback_gets_nothing(input_window):
    window, window_id = input_window
    keys, moves = Recorder(), Recorder()
    window.RegisterKeyboardCallback(keys)
    window.RegisterKeyboardCallback(None)
    window.RegisterMouseMoveCallback(moves)
    xdotool("key", "a")
    xdotool("mousemove", "--window", window_id, 50, 60)
    pump(window, lambda: moves.events)
    assert keys.events == []


# --- callbacks and garbage collection -------------------------------------------

def on_display(title):
    return subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True,
                          timeout=10).stdout.split()


def refer_back(window, registration):
    """Registers a callback that refers to its window, as closing on Escape does."""
    getattr(window, registration)(lambda *event: window.RequestClose())


@pytest.mark.parametrize("backend", BOTH_BACKENDS)
@pytest.mark.parametrize("registration", REGISTRATIONS)
def test_window_referred_to_by_its_callback_is_collected(backend, registration):
    title = f"collected {registration} {os.getpid()}"
    window = rb.Window(make_config(backend, title=title))
    refer_back(window, registration)
    window.End()
    assert bool(on_display(title)) == (backend == GLFW)
    collected = weakref.ref(window)
    del window
    gc.collect()
    assert collected() is None
    assert on_display(title) == []


@pytest.mark.parametrize("backend", BOTH_BACKENDS)
@pytest.mark.parametrize("registration", REGISTRATIONS)
@pytest.mark.parametrize("dropped_by", ["unregistering", "releasing-the-window"])
def test_callback_lives_as_long_as_it_is_registered(backend, registration, dropped_by):
    window = rb.Window(make_config(backend))
    recorder = Recorder()
    getattr(window, registration)(recorder)
    kept = weakref.ref(recorder)
    del recorder
    gc.collect()
    assert kept() is not None
    if dropped_by == "unregistering":
        getattr(window, registration)(None)
    else:
        del window
    assert kept() is None


def test_collection_leaves_a_reachable_window_its_callbacks(input_window):
    window, _ = input_window
    events = []

    def close_on_escape(key, action, mods):
        events.append((key, action, mods))
        if key == KEY_ESCAPE:
            window.RequestClose()

    window.RegisterKeyboardCallback(close_on_escape)
    gc.collect()
    xdotool("key", "a")
    pump(window, lambda: len(events) == 2)
    assert events == [(KEY_A, PRESS, 0), (KEY_A, RELEASE, 0)]
    assert window.active
