"""GL objects belong to the window whose context made them.

Two fresh contexts give their first objects the same GL names, so an object
released or used in the wrong context would reach the other window's object.
"""
import ctypes
import gc
import json
import os
import queue
import re
import textwrap
import threading
from dataclasses import dataclass
from typing import Callable

import geomix
import gltools
import numpy as np
import pytest
import renderer_bindings as rb
from test_window import EGL, GLFW, make_config, needs_display

STATIC = rb.BufferUsage.STATIC
GL_TEXTURE_2D = 0x0DE1
GL_TEXTURE_MIN_FILTER = 0x2801
GL_SHADER_TYPE = 0x8B4F
GL_VERTEX_ATTRIB_ARRAY_ENABLED = 0x8622

VERTEX_SOURCE = "#version 330 core\nlayout(location = 0) in float x;\nvoid main() { gl_Position = vec4(x); }\n"
FRAGMENT_SOURCE = ("#version 330 core\nout vec4 c;\nuniform float f;\nuniform vec4 v;\n"
                   "void main() { c = v * f; }\n")
LAYOUT = rb.BufferLayout([["x", rb.ElementType.FLOAT_1, False]])
LAYOUTS = {1: LAYOUT, 2: rb.BufferLayout([["x", rb.ElementType.FLOAT_1, False], ["y", rb.ElementType.FLOAT_1, False]])}
SHADER_STAGES = {1: (rb.ShaderType.VERTEX, VERTEX_SOURCE), 2: (rb.ShaderType.FRAGMENT, FRAGMENT_SOURCE)}
MIN_FILTERS = {1: rb.TextureFilter.NEAREST, 2: rb.TextureFilter.LINEAR}


def read_int(getter, *arguments):
    value = ctypes.c_int()
    gltools.function(getter)(*arguments, ctypes.byref(value))
    return value.value


def make_vertex_array(seed):
    array = rb.VertexArray()
    array.AddVertexBuffer(rb.VertexBuffer(LAYOUTS[seed], STATIC, np.zeros(4, np.float32)))
    return array


def enabled_attributes(array):
    gltools.function("glBindVertexArray")(array.opengl_id)
    enabled = [gltools.vertex_attrib(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED) for index in range(3)]
    gltools.function("glBindVertexArray")(0)
    return enabled


def make_program(seed):
    program = rb.Program("p", VERTEX_SOURCE, FRAGMENT_SOURCE)
    program.SetFloat("f", seed)
    return program


def uniform_f(program):
    value = (ctypes.c_float * 1)()
    location = gltools.function("glGetUniformLocation")(program.opengl_id, b"f")
    gltools.function("glGetUniformfv")(program.opengl_id, location, value)
    return value[0]


def make_texture(seed):
    texture = rb.Texture(rb.TextureData(np.full((2, 2, 4), seed, np.uint8)))
    texture.min_filter = MIN_FILTERS[seed]
    return texture


def min_filter_in_gl(texture):
    gltools.function("glBindTexture")(GL_TEXTURE_2D, gl_name(texture))
    value = read_int("glGetTexParameteriv", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER)
    gltools.function("glBindTexture")(GL_TEXTURE_2D, 0)
    return value


def gl_name(resource):
    if isinstance(resource, rb.Texture):
        return int(re.search(r"opengl_id: (\d+)", repr(resource)).group(1))
    return resource.opengl_id


@dataclass
class Kind:
    """How to make an object of one class (seed 1 or 2 gives different contents) and read it back."""
    make: Callable
    contents: Callable
    gl_is: str

    def exists(self, name):
        return gltools.function(self.gl_is)(name) == 1


KINDS = {
    "VertexBuffer": Kind(lambda seed: rb.VertexBuffer(LAYOUT, STATIC, np.arange(4, dtype=np.float32) + seed),
                         lambda buffer: gltools.buffer_data(buffer.opengl_id, 4).tolist(), "glIsBuffer"),
    "IndexBuffer": Kind(lambda seed: rb.IndexBuffer(STATIC, np.arange(3, dtype=np.uint32) + seed),
                        lambda buffer: gltools.buffer_data(buffer.opengl_id, 3, np.uint32).tolist(), "glIsBuffer"),
    "VertexArray": Kind(make_vertex_array, enabled_attributes, "glIsVertexArray"),
    "Shader": Kind(lambda seed: rb.Shader("s", *SHADER_STAGES[seed]),
                   lambda shader: read_int("glGetShaderiv", shader.opengl_id, GL_SHADER_TYPE), "glIsShader"),
    "Program": Kind(make_program, uniform_f, "glIsProgram"),
    "Texture": Kind(make_texture, min_filter_in_gl, "glIsTexture"),
}

@pytest.fixture(scope="module", autouse=True)
def _glfw_started():
    """GLFW starts with the first of its windows and stops with the last; each start leaks some GLX state
    in the process (about two hundred starts in one process exhaust it), so one window keeps it started here."""
    keeper = rb.Window(make_config(GLFW, title="keeps GLFW started")) if os.environ.get("DISPLAY") else None
    yield
    del keeper


PAIRS = [
    pytest.param((EGL, EGL), id="egl+egl"),
    pytest.param((GLFW, GLFW), id="glfw+glfw", marks=needs_display),
    pytest.param((EGL, GLFW), id="egl+glfw", marks=needs_display),
]


@pytest.fixture(params=PAIRS)
def windows(request):
    """Two new windows, in a list the test may take them out of to close them."""
    return [rb.Window(make_config(backend, title=f"window {index}")) for index, backend in enumerate(request.param)]


@dataclass
class Twins:
    """Objects of one kind with the same GL name: mine in the first window, theirs in the second, which is current."""
    kind: Kind
    mine: object
    theirs: object
    mine_contents: object
    theirs_contents: object

    def theirs_intact(self):
        return self.kind.exists(gl_name(self.theirs)) and self.kind.contents(self.theirs) == self.theirs_contents


def make_twins(windows, kind):
    first, second = windows
    first.Begin()
    mine = kind.make(1)
    mine_contents = kind.contents(mine)
    second.Begin()
    theirs = kind.make(2)
    assert gl_name(mine) == gl_name(theirs)
    twins = Twins(kind, mine, theirs, mine_contents, kind.contents(theirs))
    assert twins.mine_contents != twins.theirs_contents
    return twins


def close_first(windows):
    del windows[0]
    gc.collect()


RELEASES = ["with its window current", "with the other window current", "queued, then its window closed",
            "after its window closed while current", "after its window closed while the other is current"]


@pytest.mark.parametrize("kind", KINDS.values(), ids=KINDS.keys())
@pytest.mark.parametrize("when", RELEASES)
def test_release_deletes_the_name_in_its_own_context_only(windows, kind, when):
    twins = make_twins(windows, kind)
    name = gl_name(twins.mine)
    first, second = windows
    if when == "with its window current":
        first.Begin()
        del twins.mine
        assert not kind.exists(name)
    elif when == "with the other window current":
        del twins.mine
        assert twins.theirs_intact()
        first.Begin()
        assert not kind.exists(name)
    elif when == "queued, then its window closed":
        del twins.mine
        del first
        close_first(windows)
    else:
        if when.endswith("while current"):
            first.Begin()
        del first
        close_first(windows)
        second.Begin()
        del twins.mine
    gc.collect()
    second.Begin()
    assert twins.theirs_intact()
    assert gltools.gl_error() == 0


def set_to(name, value):
    return lambda resource: setattr(resource, name, value)


# (kind, call, what the message names, the use)
USES = [
    ("VertexBuffer", "VertexBuffer::Bind", "the object", lambda buffer: buffer.Bind()),
    ("VertexBuffer", "VertexBuffer::Unbind", "the object", lambda buffer: buffer.Unbind()),
    ("VertexBuffer", "VertexBuffer::Resize", "the object", lambda buffer: buffer.Resize(64)),
    ("VertexBuffer", "VertexBuffer::UpdateData", "the object", lambda buffer: buffer.UpdateData(np.full(8, 7.0))),
    ("VertexBuffer", "VertexArray::AddVertexBuffer", "the vertex buffer",
     lambda buffer: rb.VertexArray().AddVertexBuffer(buffer)),
    ("IndexBuffer", "IndexBuffer::Bind", "the object", lambda buffer: buffer.Bind()),
    ("IndexBuffer", "IndexBuffer::Unbind", "the object", lambda buffer: buffer.Unbind()),
    ("IndexBuffer", "VertexArray::SetIndexBuffer", "the index buffer",
     lambda buffer: rb.VertexArray().SetIndexBuffer(buffer)),
    ("VertexArray", "VertexArray::Bind", "the object", lambda array: array.Bind()),
    ("VertexArray", "VertexArray::Unbind", "the object", lambda array: array.Unbind()),
    ("VertexArray", "VertexArray::AddVertexBuffer", "the object",
     lambda array: array.AddVertexBuffer(rb.VertexBuffer(LAYOUT, STATIC, [1.0]))),
    ("VertexArray", "VertexArray::SetIndexBuffer", "the object",
     lambda array: array.SetIndexBuffer(rb.IndexBuffer(STATIC, [0]))),
    ("Program", "Program::Bind", "the object", lambda program: program.Bind()),
    ("Program", "Program::Unbind", "the object", lambda program: program.Unbind()),
    ("Program", "Program::SetInt", "the object", lambda program: program.SetInt("f", 9)),
    ("Program", "Program::SetFloat", "the object", lambda program: program.SetFloat("f", 9)),
    ("Program", "Program::SetVec2", "the object", lambda program: program.SetVec2("f", [9, 9])),
    ("Program", "Program::SetVec3", "the object", lambda program: program.SetVec3("f", [9, 9, 9])),
    ("Program", "Program::SetVec4", "the object", lambda program: program.SetVec4("v", [9, 9, 9, 9])),
    ("Program", "Program::SetMat4", "the object", lambda program: program.SetMat4("f", np.eye(4))),
    ("Texture", "Texture::Bind", "the object", lambda texture: texture.Bind()),
    ("Texture", "Texture::Unbind", "the object", lambda texture: texture.Unbind()),
    ("Texture", "Texture::SetBorderColor", "the object", set_to("border_color", geomix.Vector4(1, 1, 1, 1))),
    ("Texture", "Texture::SetMinFilter", "the object", set_to("min_filter", rb.TextureFilter.LINEAR_MIPMAP_NEAREST)),
    ("Texture", "Texture::SetMagFilter", "the object", set_to("mag_filter", rb.TextureFilter.NEAREST)),
    ("Texture", "Texture::SetWrapModeU", "the object", set_to("wrap_mode_u", rb.TextureWrap.CLAMP_TO_EDGE)),
    ("Texture", "Texture::SetWrapModeV", "the object", set_to("wrap_mode_v", rb.TextureWrap.CLAMP_TO_BORDER)),
]

USE_STATES = {"the other window current": "another window", "its window closed": "a closed window"}


@pytest.mark.parametrize("kind_name, call, what, use", USES, ids=[f"{call}-{what}" for _, call, what, _ in USES])
@pytest.mark.parametrize("state", USE_STATES)
def test_use_outside_its_context_is_refused_and_changes_nothing(windows, kind_name, call, what, use, state):
    twins = make_twins(windows, KINDS[kind_name])
    if state == "its window closed":
        close_first(windows)
    fields = repr(twins.mine)
    with pytest.raises(RuntimeError, match=f"^{call}: {what} belongs to {USE_STATES[state]}"):
        use(twins.mine)
    assert repr(twins.mine) == fields
    assert gltools.gl_error() == 0
    assert twins.theirs_intact()
    if len(windows) == 2:
        windows[0].Begin()
        assert twins.kind.contents(twins.mine) == twins.mine_contents


def test_closing_the_current_window_leaves_no_context_current(windows):
    first, second = windows
    first.Begin()
    buffer = KINDS["VertexBuffer"].make(1)
    array = rb.VertexArray()
    second.Begin()
    del second, windows[1]
    gc.collect()
    # The first window is still open: the messages send the caller to its Begin().
    for call, message in [
        (lambda: KINDS["VertexBuffer"].make(2), "VertexBuffer::VertexBuffer: no OpenGL context is current; "
                                                 "call a window's Begin() first"),
        (buffer.Bind, "VertexBuffer::Bind: no OpenGL context is current; the object belongs to an open window: "
                      "call that window's Begin() first"),
        (lambda: array.AddVertexBuffer(buffer), "VertexArray::AddVertexBuffer: no OpenGL context is current; "
                                                "the object belongs to an open window: call that window's Begin() "
                                                "first"),
    ]:
        with pytest.raises(RuntimeError) as error:
            call()
        assert str(error.value) == message
    first.Begin()
    assert KINDS["VertexBuffer"].contents(buffer) == [1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize("registry, store, fetch, use, delete", [
    pytest.param(rb.ShaderManager, lambda registry, program: registry.CacheProgram(program), "GetProgram",
                 lambda program: program.SetFloat("f", 9), "DeleteProgram", id="ShaderManager"),
    pytest.param(rb.TextureManager, lambda registry, texture: registry.CacheTexture("p", texture), "GetTexture",
                 lambda texture: texture.Bind(), "DeleteTexture", id="TextureManager"),
])
def test_registry_outliving_its_window(windows, registry, store, fetch, use, delete):
    kind = KINDS["Program" if registry is rb.ShaderManager else "Texture"]
    first, second = windows
    first.Begin()
    held = registry()
    store(held, kind.make(1))
    second.Begin()
    theirs = kind.make(2)
    theirs_contents = kind.contents(theirs)
    del first
    close_first(windows)
    with pytest.raises(RuntimeError, match="belongs to a closed window"):
        use(getattr(held, fetch)("p"))
    getattr(held, delete)("p")
    # Dropped with the registry, an object of the live window is deleted there, and nothing else is.
    store(held, kind.make(2))
    live_name = gl_name(getattr(held, fetch)("p"))
    del held
    gc.collect()
    assert not kind.exists(live_name)
    assert kind.exists(gl_name(theirs)) and kind.contents(theirs) == theirs_contents


def release_on_another_thread(box):
    thread = threading.Thread(target=box.clear)
    thread.start()
    thread.join()
    gc.collect()


NEXT_WINDOWS = [  # what draws after the release: a new window of a back end, or one opened before it
    pytest.param(EGL, id="new-egl"),
    pytest.param(GLFW, id="new-glfw", marks=needs_display),
    pytest.param("earlier", id="earlier-glfw", marks=needs_display),
]


@pytest.mark.parametrize("next_window", NEXT_WINDOWS)
@pytest.mark.parametrize("released", [EGL, pytest.param(GLFW, marks=needs_display)], ids=["egl", "glfw"])
def test_window_released_on_another_thread(released, next_window):
    earlier = rb.Window(make_config(GLFW, title="earlier")) if next_window == "earlier" else None
    box = [rb.Window(make_config(released))]
    buffer = KINDS["VertexBuffer"].make(1)
    release_on_another_thread(box)
    with pytest.raises(RuntimeError, match="^VertexBuffer::Bind: the object belongs to a closed window"):
        buffer.Bind()
    with pytest.raises(RuntimeError, match="no OpenGL context is current"):
        KINDS["VertexBuffer"].make(1)
    window = earlier or rb.Window(make_config(next_window))
    window.SetClearColor([0, 1, 0, 1])
    window.Begin()
    assert gltools.read_pixel(0, 0) == (0, 255, 0, 255)
    theirs = KINDS["VertexBuffer"].make(2)
    assert gl_name(theirs) == gl_name(buffer)
    del buffer
    assert KINDS["VertexBuffer"].contents(theirs) == [2.0, 3.0, 4.0, 5.0]
    window.End()
    window.Begin()
    assert KINDS["VertexBuffer"].contents(theirs) == [2.0, 3.0, 4.0, 5.0]


@pytest.mark.parametrize("kind", KINDS.values(), ids=KINDS.keys())
def test_object_dropped_on_another_thread_waits_for_its_context(windows, kind):
    twins = make_twins(windows, kind)
    first, second = windows
    first.Begin()
    name = gl_name(twins.mine)
    box = [twins.mine]
    del twins.mine
    release_on_another_thread(box)
    assert kind.exists(name)
    second.Begin()
    assert twins.theirs_intact()
    first.Begin()
    assert not kind.exists(name)


class Worker:
    """A thread that runs the calls handed to it, one at a time, and hands back each result or exception."""

    def __init__(self):
        self._calls = queue.Queue()
        self._results = queue.Queue()
        self._thread = threading.Thread(target=self._serve)
        self._thread.start()

    def _serve(self):
        for call in iter(self._calls.get, None):
            try:
                self._results.put((call(), None))
            except Exception as error:
                self._results.put((None, error))

    def run(self, call):
        self._calls.put(call)
        result, error = self._results.get(timeout=120)
        if error is not None:
            raise error
        return result

    def end(self):
        self._calls.put(None)
        self._thread.join()
        gc.collect()


BACKENDS = [pytest.param(EGL, id="egl"), pytest.param(GLFW, id="glfw", marks=needs_display)]
BEGIN_REFUSED = ("Window::Begin: the window's OpenGL context is current on another thread, and a context can be "
                 "current on only one thread at a time")
ON_ANOTHER_THREAD = "the object belongs to a window whose context is current on another thread"


def refusal(call):
    with pytest.raises(RuntimeError) as error:
        call()
    return str(error.value)


@pytest.mark.parametrize("backend", BACKENDS)
def test_begin_of_a_context_current_on_another_thread_is_refused_and_changes_nothing(backend):
    window = rb.Window(make_config(backend))
    mine = KINDS["VertexBuffer"].make(1)
    worker = Worker()
    kept = {}  # what the worker makes in a context of its own, to drop it there
    try:
        worker.run(lambda: kept.update(window=rb.Window(make_config(EGL, title="the worker's"))))
        worker.run(lambda: kept.update(buffer=KINDS["VertexBuffer"].make(2)))
        assert refusal(lambda: worker.run(window.Begin)) == BEGIN_REFUSED
        assert refusal(lambda: worker.run(mine.Bind)) == f"VertexBuffer::Bind: {ON_ANOTHER_THREAD}"
        assert worker.run(lambda: (KINDS["VertexBuffer"].contents(kept["buffer"]), gltools.gl_error())) == (
            [2.0, 3.0, 4.0, 5.0], 0)
        mine.Bind()
        assert KINDS["VertexBuffer"].contents(mine) == [1.0, 2.0, 3.0, 4.0]
        assert KINDS["VertexBuffer"].contents(KINDS["VertexBuffer"].make(3)) == [3.0, 4.0, 5.0, 6.0]
        assert gltools.gl_error() == 0
        worker.run(kept.clear)
    finally:
        worker.end()


# The first thread lets the window's context go by making another current or
# opening a new window (End keeps it current); the second by ending.
@pytest.mark.parametrize("release", ["another window's Begin", "a new window"])
@pytest.mark.parametrize("backend", BACKENDS)
def test_a_context_released_on_one_thread_can_be_made_current_on_another(backend, release):
    other = rb.Window(make_config(backend, title="other")) if release == "another window's Begin" else None
    window = rb.Window(make_config(backend))
    mine = KINDS["VertexBuffer"].make(1)
    worker = Worker()
    try:
        window.End()
        assert refusal(lambda: worker.run(window.Begin)) == BEGIN_REFUSED
        assert refusal(lambda: worker.run(mine.Bind)) == (
            f"VertexBuffer::Bind: no OpenGL context is current; {ON_ANOTHER_THREAD}")
        if other is not None:
            other.Begin()
        else:
            other = rb.Window(make_config(backend, title="new"))
        worker.run(window.Begin)
        assert worker.run(lambda: KINDS["VertexBuffer"].contents(mine)) == [1.0, 2.0, 3.0, 4.0]
        theirs = worker.run(lambda: KINDS["VertexBuffer"].make(2))
        assert refusal(window.Begin) == BEGIN_REFUSED
        assert refusal(mine.Bind) == f"VertexBuffer::Bind: {ON_ANOTHER_THREAD}"
        assert KINDS["VertexBuffer"].contents(KINDS["VertexBuffer"].make(3)) == [3.0, 4.0, 5.0, 6.0]
    finally:
        worker.end()
    window.Begin()
    assert KINDS["VertexBuffer"].contents(theirs) == [2.0, 3.0, 4.0, 5.0]
    assert KINDS["VertexBuffer"].contents(mine) == [1.0, 2.0, 3.0, 4.0]
    assert gltools.gl_error() == 0


@pytest.mark.parametrize("backend", BACKENDS)
def test_a_window_made_on_a_thread_that_ended_can_be_made_current(backend):
    worker = Worker()
    made = {}
    try:
        # GLFW makes its windows on its own thread: there the worker only makes the context current, once a
        # new window here has let it go.
        if backend == EGL:
            worker.run(lambda: made.update(window=rb.Window(make_config(EGL))))
        else:
            made["window"] = rb.Window(make_config(GLFW))
            made["current here"] = rb.Window(make_config(EGL, title="current here"))
            worker.run(made["window"].Begin)
        made["buffer"] = worker.run(lambda: KINDS["VertexBuffer"].make(1))
    finally:
        worker.end()
    made["window"].Begin()
    assert KINDS["VertexBuffer"].contents(made["buffer"]) == [1.0, 2.0, 3.0, 4.0]
    assert gltools.gl_error() == 0


JOINS = 300


# join() returns before the ended thread's own clean-up has run; the claim must not outlive the thread.
@pytest.mark.parametrize("backend", BACKENDS)
def test_begin_right_after_joining_the_thread_that_had_the_context_current(backend):
    window = rb.Window(make_config(backend))
    other = rb.Window(make_config(EGL, title="other"))
    failures = []

    def begin_there():
        try:
            window.Begin()
        except RuntimeError as error:
            failures.append(str(error))

    for _ in range(JOINS):
        thread = threading.Thread(target=begin_there)
        thread.start()
        thread.join()
        window.Begin()
        other.Begin()
    assert failures == []


GL_CURRENT_PROGRAM = 0x8B8D


def c_function(library, name, result, *arguments):
    function = getattr(library, name)
    function.restype, function.argtypes = result, list(arguments)
    return function


class OtherEglUser:
    """Another library in the process with an EGL context of its own, on the display the windows use."""
    SURFACELESS, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE, EGL_OPENGL_API = 0x31DD, 0x3040, 0x0008, 0x3038, 0x30A2

    def __init__(self):
        egl = ctypes.CDLL("libEGL.so.1")
        self._make_current = c_function(egl, "eglMakeCurrent", ctypes.c_uint, *[ctypes.c_void_p] * 4)
        self._destroy = c_function(egl, "eglDestroyContext", ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p)
        self.display = c_function(egl, "eglGetPlatformDisplay", ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p,
                                  ctypes.c_void_p)(self.SURFACELESS, None, None)
        assert c_function(egl, "eglInitialize", ctypes.c_uint, *[ctypes.c_void_p] * 3)(self.display, None, None)
        config, count = ctypes.c_void_p(), ctypes.c_int()
        attributes = (ctypes.c_int * 3)(self.EGL_RENDERABLE_TYPE, self.EGL_OPENGL_BIT, self.EGL_NONE)
        c_function(egl, "eglChooseConfig", ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                   ctypes.c_int, ctypes.c_void_p)(self.display, attributes, ctypes.byref(config), 1, ctypes.byref(count))
        c_function(egl, "eglBindAPI", ctypes.c_uint, ctypes.c_uint)(self.EGL_OPENGL_API)
        self.context = c_function(egl, "eglCreateContext", ctypes.c_void_p, *[ctypes.c_void_p] * 4)(
            self.display, config, None, None)
        assert self.context

    def make_own_current(self):
        assert self._make_current(self.display, None, None, self.context)

    def release_current(self):
        assert self._make_current(self.display, None, None, None)

    def close(self):
        assert self._destroy(self.display, self.context)


class OtherGlxUser:
    """Another library in the process with a GLX context of its own (and a pbuffer to draw into) on GLFW's display."""
    GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RGBA_TYPE, GLX_PBUFFER_WIDTH, GLX_PBUFFER_HEIGHT = (
        0x8010, 0x4, 0x8014, 0x8041, 0x8040)

    def __init__(self):
        glx = ctypes.CDLL("libGL.so.1")
        pointer, ulong = ctypes.c_void_p, ctypes.c_ulong
        self._make_current = c_function(glx, "glXMakeContextCurrent", ctypes.c_int, pointer, ulong, ulong, pointer)
        self._destroy_pbuffer = c_function(glx, "glXDestroyPbuffer", None, pointer, ulong)
        self._destroy_context = c_function(glx, "glXDestroyContext", None, pointer, pointer)
        self.display = c_function(glx, "glXGetCurrentDisplay", pointer)()
        count = ctypes.c_int()
        attributes = (ctypes.c_int * 3)(self.GLX_DRAWABLE_TYPE, self.GLX_PBUFFER_BIT, 0)
        configs = c_function(glx, "glXChooseFBConfig", ctypes.POINTER(pointer), pointer, ctypes.c_int, pointer,
                             pointer)(self.display, 0, attributes, ctypes.byref(count))
        assert count.value > 0
        self.context = c_function(glx, "glXCreateNewContext", pointer, pointer, pointer, ctypes.c_int, pointer,
                                  ctypes.c_int)(self.display, configs[0], self.GLX_RGBA_TYPE, None, 1)
        size = (ctypes.c_int * 5)(self.GLX_PBUFFER_WIDTH, 1, self.GLX_PBUFFER_HEIGHT, 1, 0)
        self.pbuffer = c_function(glx, "glXCreatePbuffer", ulong, pointer, pointer, pointer)(
            self.display, configs[0], size)
        c_function(ctypes.CDLL("libX11.so.6"), "XFree", ctypes.c_int, pointer)(configs)
        assert self.context and self.pbuffer

    def make_own_current(self):
        assert self._make_current(self.display, self.pbuffer, self.pbuffer, self.context)

    def release_current(self):
        assert self._make_current(self.display, 0, 0, None)

    def close(self):
        self._destroy_pbuffer(self.display, self.pbuffer)
        self._destroy_context(self.display, self.context)


OTHER_USERS = {EGL: OtherEglUser, GLFW: OtherGlxUser}
CHANGED = "another user of OpenGL changed the context current on this thread; "


# The window's context is current here as far as the library's own records go, but another library has made
# its own context current in its place, or released it: nothing reaches that context, and nothing read there
# (a uniform's location) is kept.
@pytest.mark.parametrize("change", ["make_own_current", "release_current"])
@pytest.mark.parametrize("backend", BACKENDS)
def test_a_context_changed_by_another_user_of_opengl_is_not_taken_for_the_window(backend, change):
    window = rb.Window(make_config(backend))
    program = make_program(1)
    buffer = KINDS["VertexBuffer"].make(1)
    name = gl_name(buffer)
    other = OTHER_USERS[backend]()
    try:
        getattr(other, change)()
        for call, use in [("Program::Bind", program.Bind), ("Program::SetFloat", lambda: program.SetFloat("f", 0.25)),
                          ("Program::SetVec4", lambda: program.SetVec4("v", [1, 2, 3, 4]))]:
            assert refusal(use) == (f"{call}: {CHANGED}the object belongs to an open window: "
                                    "call that window's Begin() first")
        assert refusal(rb.VertexArray) == f"VertexArray::VertexArray: {CHANGED}call a window's Begin() first"
        del buffer
        gc.collect()
        if change == "make_own_current":
            assert (read_int("glGetIntegerv", GL_CURRENT_PROGRAM), gltools.gl_error()) == (0, 0)
        window.Begin()
        assert not KINDS["VertexBuffer"].exists(name)
        program.SetFloat("f", 0.25)
        assert uniform_f(program) == 0.25
        assert gltools.gl_error() == 0
    finally:
        window.Begin()
        other.close()


# What a thread without a window of its own is told, and what the Begin() it may be sent to does, in a process
# whose windows are made on the main thread, where the last one stays current.
ADVICE_SCRIPT = textwrap.dedent("""
    import json, threading
    import renderer_bindings as rb

    windows = [rb.Window(32, 32, rb.WindowBackend.TYPE_EGL) for _ in range(COUNT)]
    layout = rb.BufferLayout([["x", rb.ElementType.FLOAT_1, False]])
    outcomes = []

    def attempt():
        for call in [lambda: rb.VertexBuffer(layout, rb.BufferUsage.STATIC, [1.0]), *[w.Begin for w in windows[:1]]]:
            try:
                call()
                outcomes.append(None)
            except RuntimeError as error:
                outcomes.append(str(error))

    thread = threading.Thread(target=attempt)
    thread.start()
    thread.join()
    print(json.dumps(outcomes))
""")
NO_CONTEXT = "VertexBuffer::VertexBuffer: no OpenGL context is current; "


@pytest.mark.parametrize("count, outcomes", [
    pytest.param(0, [NO_CONTEXT + "open a Window first"], id="no-window"),
    pytest.param(1, [NO_CONTEXT + "the context of every open window is current on another thread: open a Window "
                     "on this thread, or call a window's Begin() once its thread has made another window current, "
                     "opened one or ended", BEGIN_REFUSED], id="every-window-current-elsewhere"),
    pytest.param(2, [NO_CONTEXT + "call a window's Begin() first", None], id="a-window-current-nowhere"),
])
def test_advice_to_a_thread_without_a_current_window(python_run, count, outcomes):
    result = python_run(f"COUNT = {count}\n" + ADVICE_SCRIPT)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == outcomes
