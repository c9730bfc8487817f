"""Array arguments, seen through Window.SetClearColor and Window.clear_color."""
import json
import os
import textwrap

import numpy as np
import pytest
from unaligned import unaligned

SIZE_MESSAGE = "Incompatible array size, expected 4 elements"

# AddressSanitizer reserves terabytes of address space, so under it the memory cap
# is its largest allocation instead of the process's address space.
SANITIZED = os.environ.get("RENDERER_SANITIZED") == "1"

BASE = np.arange(8, dtype=np.float32)
SQUARE = np.array([[1, 2], [3, 4]], dtype=np.float32)


def as_float32(*values):
    return tuple(float(np.float32(v)) for v in values)


def set_and_read(window, argument):
    window.SetClearColor(argument)
    return tuple(window.clear_color)


@pytest.mark.parametrize("argument, expected", [
    pytest.param(np.array([0.25, 0.5, 0.75, 1], np.float32), (0.25, 0.5, 0.75, 1.0), id="float32"),
    pytest.param(np.array([0.1, 0.2, 0.3, 1e20]), as_float32(0.1, 0.2, 0.3, 1e20), id="float64-narrowed"),
    pytest.param(np.array([-1, 2, 3, 2**40], np.int64), as_float32(-1, 2, 3, 2**40), id="int64"),
    pytest.param(np.array([0, 128, 255, 1], np.uint8), (0.0, 128.0, 255.0, 1.0), id="uint8"),
    pytest.param(np.array([True, False, True, True]), (1.0, 0.0, 1.0, 1.0), id="bool"),
    pytest.param(np.array([0.5, 1.5, 2.5, 3.5], np.float16), (0.5, 1.5, 2.5, 3.5), id="float16"),
    pytest.param([0.5, 1, 2, 3], (0.5, 1.0, 2.0, 3.0), id="list"),
    pytest.param((4, 3, 2, 1), (4.0, 3.0, 2.0, 1.0), id="tuple"),
    pytest.param([[1, 0], [0, 1]], (1.0, 0.0, 0.0, 1.0), id="nested-int-list"),
    pytest.param(SQUARE, (1.0, 2.0, 3.0, 4.0), id="shape-2x2"),
    pytest.param(BASE[:4].reshape(1, 4), (0.0, 1.0, 2.0, 3.0), id="shape-1x4"),
    pytest.param(BASE[:4].reshape(4, 1), (0.0, 1.0, 2.0, 3.0), id="shape-4x1"),
    pytest.param(BASE[:4].reshape(1, 2, 1, 2), (0.0, 1.0, 2.0, 3.0), id="shape-1x2x1x2"),
    pytest.param(BASE[3::-1], (3.0, 2.0, 1.0, 0.0), id="reversed"),
    pytest.param(BASE[::2], (0.0, 2.0, 4.0, 6.0), id="step-2"),
    pytest.param(SQUARE.T, (1.0, 3.0, 2.0, 4.0), id="transposed"),
    pytest.param(np.asfortranarray(SQUARE), (1.0, 2.0, 3.0, 4.0), id="fortran-order"),
    pytest.param(np.arange(8, dtype=np.float64)[::-2], (7.0, 5.0, 3.0, 1.0), id="strided-float64"),
    pytest.param(np.frombuffer(np.float32([9, 8, 7, 6]).tobytes(), np.float32), (9.0, 8.0, 7.0, 6.0),
                 id="read-only"),
    pytest.param(unaligned([0.25, 0.5, 0.75, 1], np.float32), (0.25, 0.5, 0.75, 1.0), id="unaligned"),
    pytest.param(unaligned(SQUARE), (1.0, 2.0, 3.0, 4.0), id="unaligned-2x2"),
    pytest.param(np.array([0.25, -2, 1e6, 3], dtype=">f4"), (0.25, -2.0, 1e6, 3.0), id="big-endian"),
    pytest.param(np.array([1, 2, 3, 4], dtype=">i8")[::-1], (4.0, 3.0, 2.0, 1.0), id="big-endian-int-reversed"),
    pytest.param(np.broadcast_to(np.float64([0.25, 0.5]), (2, 2)), (0.25, 0.5, 0.25, 0.5), id="broadcast-float64"),
    pytest.param(np.broadcast_to(np.uint8([[1], [2]]), (2, 2)), (1.0, 1.0, 2.0, 2.0), id="broadcast-uint8-columns"),
])
def test_accepted_arrays_give_their_elements_in_row_major_order(gl_window, argument, expected):
    before = np.array(argument, copy=True)
    assert set_and_read(gl_window, argument) == expected
    np.testing.assert_array_equal(np.asarray(argument), before)


@pytest.mark.parametrize("argument", [
    pytest.param(np.float32([1, 2, 3]), id="3-elements"),
    pytest.param([1, 2, 3, 4, 5], id="5-elements"),
    pytest.param(np.zeros((2, 4), np.float32), id="8-elements"),
    pytest.param(np.zeros(0, np.float32), id="empty"),
    pytest.param(np.zeros((0, 4), np.float32), id="empty-2d"),
    pytest.param(0.5, id="python-float"),
    pytest.param(np.float32(0.5), id="numpy-scalar"),
    pytest.param(None, id="None"),
    pytest.param("0.5", id="numeric-string"),
    pytest.param(SQUARE.T[:1], id="2-element-view"),
])
def test_wrong_element_count_raises_and_keeps_the_colour(gl_window, argument):
    gl_window.SetClearColor([0.25, 0.5, 0.75, 1])
    with pytest.raises(RuntimeError) as error:
        gl_window.SetClearColor(argument)
    assert str(error.value) == SIZE_MESSAGE
    assert tuple(gl_window.clear_color) == (0.25, 0.5, 0.75, 1.0)


@pytest.mark.parametrize("argument", [
    pytest.param("not a number", id="str"),
    pytest.param({}, id="dict"),
    pytest.param(object(), id="object"),
    pytest.param([1, "x", 3, 4], id="list-with-str"),
    pytest.param([[1, 2], [3]], id="ragged"),
])
def test_unconvertible_objects_match_no_signature(gl_window, argument):
    with pytest.raises(TypeError, match=r"(?s)incompatible function arguments.*numpy\.ndarray\[numpy\.float32\]"):
        gl_window.SetClearColor(argument)


def test_numpy_loads_with_the_first_array_argument(python_run):
    result = python_run(
        "import sys, geomix, renderer_bindings as rb\n"
        "window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)\n"
        "assert 'numpy' not in sys.modules\n"
        "window.SetClearColor([0, 0, 0, 1])\n"
        "assert 'numpy' in sys.modules\n")
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("call", [
    "window.SetClearColor(repeated((2**31,), np.uint8))",
    "program.SetMat4('u', repeated((2**15, 2**16), np.int16))",
    "rb.VertexBuffer(rb.BufferLayout([['a', rb.ElementType.FLOAT_1, False]]), rb.BufferUsage.STATIC,"
    " repeated((2**31,), np.float64))",
    "rb.IndexBuffer(rb.BufferUsage.STATIC, repeated((2**33,), np.int8))",
    "rb.TextureData(repeated((2**31, 1, 1), np.float32))",
])
def test_broadcast_arrays_of_another_dtype_are_checked_before_conversion(python_run, call):
    # Converting the repeated elements first would need 4 GiB or more; memory is
    # capped at 2 GiB so that such a conversion fails instead.
    code = textwrap.dedent(f"""
        import resource
        import numpy as np, geomix, renderer_bindings as rb
        window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)
        window.Begin()
        program = rb.Program("p", "#version 330 core\\nvoid main() {{ gl_Position = vec4(0.0); }}\\n",
                             "#version 330 core\\nout vec4 c;\\nvoid main() {{ c = vec4(1.0); }}\\n")
        def repeated(shape, dtype):
            return np.broadcast_to(dtype(3), shape)
        if not {SANITIZED}:
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            {call}
        except Exception as error:
            print(type(error).__name__)
    """)
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":max_allocation_size_mb=2048"} if SANITIZED else None
    result = python_run(code, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() in ("RuntimeError", "OverflowError")



PROGRAM_SOURCES = (
    "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n",
    "#version 330 core\nuniform vec2 u2; uniform vec3 u3; uniform vec4 u4; uniform mat4 m; uniform float f;\n"
    "out vec4 c;\nvoid main() { c = m * vec4(u2, u3.x, u4.x) * f; }\n",
)


def test_arrays_of_the_wanted_dtype_are_taken_without_making_an_array(python_run):
    # Python memory taken and given back during ten calls, against a setter of
    # the same kind without an array: an array made per call, even an empty one,
    # shows as more.
    code = textwrap.dedent(f"""
        import json, tracemalloc
        import numpy as np, geomix, renderer_bindings as rb
        window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)
        window.Begin()
        program = rb.Program("p", *{PROGRAM_SOURCES!r})
        program.Bind()
        data = np.ones(64, np.float32)
        buffer = rb.VertexBuffer(rb.BufferLayout([["a", rb.ElementType.FLOAT_4, False]]), rb.BufferUsage.DYNAMIC,
                                 data)
        vec2, vec3, vec4 = (np.ones(n, np.float32) for n in (2, 3, 4))
        mat4 = np.eye(4, dtype=np.float32)
        calls = {{
            "SetFloat": lambda: program.SetFloat("f", 0.5),
            "SetClearColor": lambda: window.SetClearColor(vec4),
            "SetVec2": lambda: program.SetVec2("u2", vec2),
            "SetVec3": lambda: program.SetVec3("u3", vec3),
            "SetVec4": lambda: program.SetVec4("u4", vec4),
            "SetMat4": lambda: program.SetMat4("m", mat4),
            "UpdateData": lambda: buffer.UpdateData(data),
        }}
        tracemalloc.start()
        transient = {{}}
        # The first round warms up what the interpreter and tracemalloc keep.
        for name, call in [*calls.items(), *calls.items()]:
            turns = [None] * 10
            tracemalloc.reset_peak()
            before = tracemalloc.get_traced_memory()[0]
            for _ in turns:
                call()
            transient[name] = tracemalloc.get_traced_memory()[1] - before
        print(json.dumps(transient))
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    transient = json.loads(result.stdout)
    reference = transient.pop("SetFloat")
    assert {name: size for name, size in transient.items() if size > reference} == {}


@pytest.mark.parametrize("call", [
    "window.SetClearColor(overlapping((2**16, 2**16), np.float64))",
    "program.SetMat4('m', overlapping((2**16, 2**16), np.float64))",
    "rb.VertexBuffer(layout, rb.BufferUsage.STATIC, overlapping((2**16, 2**16), np.float64))",
    "rb.VertexBuffer(layout, rb.BufferUsage.STATIC, np.zeros(4, np.float32)).UpdateData("
    "overlapping((2**16, 2**16), np.int64))",
    "rb.IndexBuffer(rb.BufferUsage.STATIC, overlapping((2**16, 2**16), np.int64))",
    "rb.TextureData(overlapping((2**15, 2**15, 4), np.float64))",
], ids=["clear-colour", "matrix", "vertex-data", "vertex-update", "index-data", "image"])
def test_a_conversion_too_large_for_memory_raises_memory_error(python_run, call):
    # Views whose elements overlap in a small array: converting one takes 4 GiB
    # or more, with memory capped at 2 GiB.
    code = textwrap.dedent(f"""
        import resource
        import numpy as np, geomix, renderer_bindings as rb
        window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)
        window.Begin()
        program = rb.Program("p", *{PROGRAM_SOURCES!r})
        layout = rb.BufferLayout([["a", rb.ElementType.FLOAT_4, False]])
        def overlapping(shape, dtype):
            step = np.dtype(dtype).itemsize
            return np.lib.stride_tricks.as_strided(np.zeros(sum(shape), dtype), shape, (step,) * len(shape))
        if not {SANITIZED}:
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            {call}
        except Exception as error:
            print("MemoryError" if isinstance(error, MemoryError) else type(error).__name__)
    """)
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":max_allocation_size_mb=2048"} if SANITIZED else None
    result = python_run(code, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "MemoryError\n"
