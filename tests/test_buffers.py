import gc
import re
import textwrap
import tracemalloc
from pathlib import Path

import gltools
import numpy as np
import pytest
import renderer_bindings as rb
from conftest import MEMORY_CAP
from unaligned import unaligned

ET = rb.ElementType
STATIC = rb.BufferUsage.STATIC
GL_VERTEX_ATTRIB_ARRAY_ENABLED = 0x8622
GL_VERTEX_ATTRIB_ARRAY_SIZE = 0x8623
GL_VERTEX_ATTRIB_ARRAY_STRIDE = 0x8624
GL_VERTEX_ATTRIB_ARRAY_NORMALIZED = 0x886A
GL_VERTEX_ATTRIB_ARRAY_INTEGER = 0x88FD
GL_VERTEX_ATTRIB_ARRAY_DIVISOR = 0x88FE

GRID = np.arange(12, dtype=np.float32).reshape(3, 4)


@pytest.fixture
def layout():
    return rb.BufferLayout([["position", ET.FLOAT_3, False]])


@pytest.fixture
def vertex_buffer(gl_window, layout):
    return rb.VertexBuffer(layout, STATIC, GRID)


def stored_floats(buffer):
    return gltools.buffer_data(buffer.opengl_id, buffer.size // 4)


@pytest.mark.parametrize("data, size", [
    (np.zeros((3, 4), np.float32), 48),
    (np.zeros(12, np.float32), 48),
    (np.zeros(6, np.float64), 24),
    ([1.0, 2.0, 3.0], 12),
    (np.array(1.0, np.float32), 4),
    (np.zeros(0, np.float32), 0),
    (np.zeros((0, 3), np.float32), 0),
    (np.zeros(7, np.float32), 28),
])
def test_vertex_byte_count(gl_window, layout, data, size):
    assert rb.VertexBuffer(layout, STATIC, data).size == size


@pytest.mark.parametrize("data, count", [
    (np.zeros((2, 3), np.uint32), 6),
    (np.array(7, np.uint32), 1),
    (np.zeros(0, np.uint32), 0),
    ([0, 1, 2], 3),
])
def test_index_count(gl_window, data, count):
    assert rb.IndexBuffer(STATIC, data).count == count


@pytest.mark.parametrize("view", [
    lambda a: a.T, lambda a: a[:, ::2], lambda a: a[::-1], np.asfortranarray, unaligned,
], ids=["transposed", "strided", "reversed", "fortran", "unaligned"])
def test_data_arrives_in_row_major_order(gl_window, layout, view):
    vertices = view(GRID)
    buffer = rb.VertexBuffer(layout, STATIC, vertices)
    assert buffer.size == 4 * vertices.size
    np.testing.assert_array_equal(stored_floats(buffer), vertices.ravel())
    elements = view(GRID.astype(np.uint32))
    indices = rb.IndexBuffer(STATIC, elements)
    np.testing.assert_array_equal(gltools.buffer_data(indices.opengl_id, elements.size, np.uint32), elements.ravel())


def test_update_data(vertex_buffer):
    vertex_buffer.UpdateData(GRID.T[:2])
    assert vertex_buffer.size == 48
    np.testing.assert_array_equal(stored_floats(vertex_buffer)[:6], GRID.T[:2].ravel())
    np.testing.assert_array_equal(stored_floats(vertex_buffer)[6:], GRID.ravel()[6:])
    larger = np.arange(20, dtype=np.float64)
    vertex_buffer.UpdateData(larger)
    assert vertex_buffer.size == 80
    np.testing.assert_array_equal(stored_floats(vertex_buffer), larger)
    vertex_buffer.UpdateData(unaligned(larger[::-1], np.float32))
    np.testing.assert_array_equal(stored_floats(vertex_buffer), larger[::-1])


def test_aligned_contiguous_data_is_read_in_place(gl_window, layout):
    data = np.ones(2**23, np.float32)
    tracemalloc.start()
    try:
        rb.VertexBuffer(layout, STATIC, data).UpdateData(data)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    # A copy of the data would be traced: NumPy reports its array memory.
    assert peak < data.nbytes // 4


def test_update_data_from_zero_dimensional_array(gl_window, layout):
    buffer = rb.VertexBuffer(layout, STATIC, np.zeros(0, np.float32))
    buffer.UpdateData(np.float32(5))
    assert buffer.size == 4
    np.testing.assert_array_equal(stored_floats(buffer), [5])


def test_resize(vertex_buffer):
    vertex_buffer.Resize(buffer_size=1024)
    assert vertex_buffer.size == 1024
    for refused in (-1, 2**32, 2.0):
        with pytest.raises(TypeError):
            vertex_buffer.Resize(refused)
    assert vertex_buffer.size == 1024


# Each call asks GL for 64 MiB or more of storage, in a child whose memory is capped.
@pytest.mark.parametrize("call, allocating", [
    ("rb.VertexBuffer(layout, STATIC, large)", "VertexBuffer::VertexBuffer"),
    ("rb.IndexBuffer(STATIC, large_indices)", "IndexBuffer::IndexBuffer"),
    ("buffer.Resize(2**32 - 64)", "VertexBuffer::Resize"),
    ("buffer.UpdateData(large)", "VertexBuffer::UpdateData"),
], ids=["vertex-buffer", "index-buffer", "resize", "update-data-growing"])
def test_storage_gl_has_no_memory_for_raises_memory_error(python_run, call, allocating):
    code = MEMORY_CAP + textwrap.dedent(f"""
        import numpy as np, geomix, renderer_bindings as rb
        import gltools
        STATIC = rb.BufferUsage.STATIC
        window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)
        window.Begin()
        layout = rb.BufferLayout([["a", rb.ElementType.FLOAT_4, False]])
        buffer = rb.VertexBuffer(layout, STATIC, np.arange(16, dtype=np.float32))
        large, large_indices = np.zeros(2**24, np.float32), np.zeros(2**24, np.uint32)
        with memory_capped():
            try:
                {call}
                print("returned")
            except MemoryError as error:
                print(error)
        print(gltools.gl_error(), buffer.size, gltools.buffer_size(buffer.opengl_id))
        buffer.UpdateData(np.arange(16, 32, dtype=np.float32))
        print(gltools.buffer_data(buffer.opengl_id, 16).tolist(), gltools.gl_error())
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    refusal, before, usable = result.stdout.splitlines()
    assert re.fullmatch(allocating + r": GL has no memory for \d+ bytes", refusal)
    assert (before, usable) == ("0 64 64", f"{list(map(float, range(16, 32)))} 0")


# Arrays whose counts do not fit the library's 32-bit parameters. Broadcast views
# make them without their memory; the largest could never be copied, so a copy
# made before the check would end in MemoryError instead.
@pytest.mark.parametrize("call", [
    lambda layout: rb.VertexBuffer(layout, STATIC, np.broadcast_to(np.float32(0), (2**30,))),
    lambda layout: rb.VertexBuffer(layout, STATIC, np.broadcast_to(np.float32(0), (2**20, 2**20, 4))),
    lambda layout: rb.VertexBuffer(layout, STATIC, np.zeros(1, np.float32)).UpdateData(
        np.broadcast_to(np.float32(0), (2**40,))),
    lambda layout: rb.IndexBuffer(STATIC, np.broadcast_to(np.uint32(0), (2**32,))),
], ids=["vertex-bytes", "vertex-bytes-2d", "update-bytes", "index-count"])
def test_counts_too_wide_for_32_bits_are_refused(gl_window, layout, call):
    with pytest.raises(OverflowError, match="too large"):
        call(layout)


@pytest.mark.parametrize("shape", [
    (1, 2, 1, 3, 1, 2), (2,) * 9, (1,) * 31 + (5,), (4, 0, 2**40),
    (3, 5, 7, 11, 13, 2**22), (2**33 + 1, 3), (2**20, 2**20, 2**20), (1,) * 28 + (2**31 + 3, 5, 3, 1),
], ids=["six-axes", "nine-axes", "thirty-two-axes", "empty", "over-32-bits-in-six-axes",
        "factors-over-32-bits", "2**60", "over-32-bits-in-thirty-two-axes"])
def test_index_count_is_the_product_of_every_extent(gl_window, shape):
    data = np.broadcast_to(np.uint32(0), shape)
    if data.size < 2**32:
        assert rb.IndexBuffer(STATIC, data).count == data.size
    else:
        with pytest.raises(OverflowError) as error:
            rb.IndexBuffer(STATIC, data)
        assert str(error.value) == f"IndexBuffer: an array of {data.size} elements is too large (at most {2**32 - 1})"


def test_layout_is_copied(gl_window, layout):
    buffer = rb.VertexBuffer(layout, STATIC, GRID)
    layout.AddElement(rb.BufferElement("later", ET.FLOAT_1, False))
    first = buffer.layout
    first.AddElement(rb.BufferElement("copy", ET.FLOAT_1, False))
    assert first is not buffer.layout
    assert [e.name for e in buffer.layout] == ["position"]
    assert buffer.layout.stride == 12


def test_usage(gl_window, layout):
    buffer = rb.VertexBuffer(layout, rb.BufferUsage.DYNAMIC, GRID)
    assert buffer.usage is not buffer.usage
    assert buffer.usage == buffer.usage == rb.BufferUsage.DYNAMIC
    assert int(rb.BufferUsage.DYNAMIC) == 1 and rb.BufferUsage.STATIC != 0
    with pytest.raises(TypeError):
        rb.VertexBuffer(layout, 0, GRID)
    with pytest.raises(TypeError):
        rb.IndexBuffer(0, [0])


@pytest.mark.parametrize("arguments", [
    lambda layout: (None, STATIC, GRID),
    lambda layout: (layout, None, GRID),
    lambda layout: (layout, STATIC, "not numbers"),
    lambda layout: (layout, STATIC),
], ids=["no-layout", "no-usage", "bad-data", "missing-data"])
def test_vertex_buffer_refusals(gl_window, layout, arguments):
    with pytest.raises(TypeError):
        rb.VertexBuffer(*arguments(layout))


@pytest.mark.parametrize("obj, name", [
    (lambda vb, ib, va: vb, "size"),
    (lambda vb, ib, va: ib, "count"),
    (lambda vb, ib, va: va, "num_buffers"),
])
def test_properties_are_read_only(vertex_buffer, obj, name):
    target = obj(vertex_buffer, rb.IndexBuffer(STATIC, [0]), rb.VertexArray())
    with pytest.raises(AttributeError):
        setattr(target, name, 1)


@pytest.mark.parametrize("add, divisor", [
    (lambda va, vb: va.AddVertexBuffer(vb), 0),
    (lambda va, vb: va.AddVertexBuffer(vb, True), 1),
    (lambda va, vb: va.AddVertexBuffer(buffer=vb, is_instanced=True), 1),
    (lambda va, vb: va.AddVertexBuffer(vb, 1), 1),
    (lambda va, vb: va.AddVertexBuffer(vb, None), 0),
    (lambda va, vb: va.AddVertexBuffer(vb, np.bool_(True)), 1),
])
def test_add_vertex_buffer_instanced_flag(vertex_buffer, add, divisor):
    array = rb.VertexArray()
    add(array, vertex_buffer)
    array.Bind()
    assert gltools.vertex_attrib(0, GL_VERTEX_ATTRIB_ARRAY_DIVISOR) == divisor
    array.Unbind()


def test_attributes_follow_the_layouts(gl_window):
    mesh = rb.BufferLayout([["position", ET.FLOAT_3, False], ["id", ET.INT_1, False]])
    offsets = rb.BufferLayout([["offset", ET.FLOAT_2, True]])
    array = rb.VertexArray()
    array.AddVertexBuffer(rb.VertexBuffer(mesh, STATIC, np.zeros(8, np.float32)))
    array.AddVertexBuffer(rb.VertexBuffer(offsets, STATIC, np.zeros(4, np.float32)), is_instanced=True)
    assert (array.num_attribs, array.num_buffers) == (3, 2)
    array.Bind()
    attributes = [
        tuple(gltools.vertex_attrib(i, p) for p in (
            GL_VERTEX_ATTRIB_ARRAY_ENABLED, GL_VERTEX_ATTRIB_ARRAY_SIZE, GL_VERTEX_ATTRIB_ARRAY_STRIDE,
            GL_VERTEX_ATTRIB_ARRAY_INTEGER, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, GL_VERTEX_ATTRIB_ARRAY_DIVISOR))
        for i in range(3)
    ]
    array.Unbind()
    assert attributes == [(1, 3, 16, 0, 0, 0), (1, 1, 16, 1, 0, 0), (1, 2, 8, 0, 1, 1)]


def test_vertex_array_refusals(vertex_buffer):
    array = rb.VertexArray()
    with pytest.raises(TypeError):
        array.AddVertexBuffer(vertex_buffer, "yes")
    with pytest.raises(TypeError):
        array.SetIndexBuffer(buffer=rb.IndexBuffer(STATIC, [0]))
    with pytest.raises(ValueError):
        array.AddVertexBuffer(None)
    with pytest.raises(ValueError):
        array.SetIndexBuffer(None)
    assert (array.num_attribs, array.num_buffers) == (0, 0)


GL_MAX_VERTEX_ATTRIBS = 0x8869
GL_MAX_VERTEX_ATTRIB_STRIDE = 0x82E5


def max_vertex_attribs():
    value = gltools.ctypes.c_int()
    gltools.function("glGetIntegerv")(GL_MAX_VERTEX_ATTRIBS, gltools.ctypes.byref(value))
    return value.value


def layout_of(count):
    return rb.BufferLayout([[f"a{index}", ET.FLOAT_1, False] for index in range(count)])


def max_vertex_stride():
    value = gltools.ctypes.c_int()
    gltools.function("glGetIntegerv")(GL_MAX_VERTEX_ATTRIB_STRIDE, gltools.ctypes.byref(value))
    return value.value


def layout_with_stride(stride):
    element = rb.BufferElement("wide", ET.FLOAT_1, False)
    element.size = stride - 8
    layout = rb.BufferLayout([["first", ET.FLOAT_2, False]])
    layout.AddElement(element)
    return layout


def layout_with_components(components):
    element = rb.BufferElement("odd", ET.FLOAT_4, False)
    element.count = components
    layout = rb.BufferLayout([["first", ET.FLOAT_2, False]])
    layout.AddElement(element)
    return layout


@pytest.mark.parametrize("already, layout, message", [
    pytest.param(0, lambda limit: layout_of(limit + 1), "exceed GL_MAX_VERTEX_ATTRIBS", id="one-layout-too-many"),
    pytest.param(lambda limit: limit - 1, lambda limit: layout_of(2), "exceed GL_MAX_VERTEX_ATTRIBS",
                 id="one-more-than-left"),
    pytest.param(lambda limit: limit, lambda limit: layout_of(1), "exceed GL_MAX_VERTEX_ATTRIBS", id="none-left"),
    pytest.param(1, lambda limit: layout_with_components(0), 'element "odd" has 0 components', id="no-components"),
    pytest.param(1, lambda limit: layout_with_components(5), 'element "odd" has 5 components', id="five-components"),
    pytest.param(1, lambda limit: layout_with_stride(max_vertex_stride() + 1), "the layout's stride of .* bytes exceeds",
                 id="stride-past-the-limit"),
    pytest.param(0, lambda limit: layout_with_stride(2**31), "the layout's stride of 2147483648 bytes exceeds",
                 id="stride-past-32-signed-bits"),
])
def test_add_vertex_buffer_refuses_attributes_gl_cannot_take(gl_window, already, layout, message):
    limit = max_vertex_attribs()
    array = rb.VertexArray()
    count = already(limit) if callable(already) else already
    if count:
        array.AddVertexBuffer(rb.VertexBuffer(layout_of(count), STATIC, GRID))
    refused = rb.VertexBuffer(layout(limit), STATIC, GRID)
    with pytest.raises(ValueError, match=f"^VertexArray::AddVertexBuffer: .*{message}"):
        array.AddVertexBuffer(refused)
    assert (array.num_attribs, array.num_buffers) == (count, 1 if count else 0)
    array.Bind()
    assert [gltools.vertex_attrib(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED) for index in range(limit)] == (
        [1] * count + [0] * (limit - count))
    array.Unbind()
    assert gltools.gl_error() == 0


def test_stride_at_the_limit_is_set(gl_window):
    limit = max_vertex_stride()
    array = rb.VertexArray()
    array.AddVertexBuffer(rb.VertexBuffer(layout_with_stride(limit), STATIC, GRID))
    array.Bind()
    assert [gltools.vertex_attrib(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE) for index in range(2)] == [limit, limit]
    array.Unbind()
    assert gltools.gl_error() == 0


# GL names a stride limit from 4.4 on; before it, a stride is refused only when
# it does not fit the signed parameter.
def test_strides_before_gl_4_4(python_run):
    result = python_run(f"import sys\nsys.path.insert(0, {str(Path(gltools.__file__).parent)!r})\n" + textwrap.dedent("""
        import geomix, gltools, renderer_bindings as rb
        window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)
        print(gltools.function("glGetString")(0x1F02).decode().split()[0])
        for stride in (4096, 2**31):
            element = rb.BufferElement("wide", rb.ElementType.FLOAT_1, False)
            element.size = stride
            layout = rb.BufferLayout()
            layout.AddElement(element)
            array = rb.VertexArray()
            try:
                array.AddVertexBuffer(rb.VertexBuffer(layout, rb.BufferUsage.STATIC, [1.0]))
                print(array.num_attribs, gltools.gl_error())
            except ValueError as error:
                print(array.num_attribs, gltools.gl_error(), error)
    """), env={"MESA_GL_VERSION_OVERRIDE": "4.3"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "4.3", "1 0", "0 0 VertexArray::AddVertexBuffer: the layout's stride of 2147483648 bytes exceeds the largest "
        "this context takes, 2147483647"]


def test_add_vertex_buffer_fills_every_attribute(gl_window):
    limit = max_vertex_attribs()
    array = rb.VertexArray()
    array.AddVertexBuffer(rb.VertexBuffer(layout_of(limit - 1), STATIC, GRID))
    array.AddVertexBuffer(rb.VertexBuffer(layout_of(1), STATIC, GRID))
    assert (array.num_attribs, array.num_buffers) == (limit, 2)
    assert gltools.gl_error() == 0


def test_vertex_array_keeps_its_buffers(gl_window, layout):
    vertex_buffer = rb.VertexBuffer(layout, STATIC, GRID)
    array = rb.VertexArray()
    array.AddVertexBuffer(vertex_buffer)
    array.AddVertexBuffer(vertex_buffer)
    assert array.num_buffers == 2
    buffer_id = vertex_buffer.opengl_id
    del vertex_buffer
    gc.collect()
    assert gltools.function("glIsBuffer")(buffer_id)
    np.testing.assert_array_equal(gltools.buffer_data(buffer_id, 12), GRID.ravel())
    del array
    gc.collect()
    assert not gltools.function("glIsBuffer")(buffer_id)


def test_reprs_are_the_library_texts(vertex_buffer):
    indices = rb.IndexBuffer(STATIC, [0, 1, 2])
    array = rb.VertexArray()
    array.AddVertexBuffer(vertex_buffer)
    array.SetIndexBuffer(indices)
    assert repr(vertex_buffer.layout) in repr(vertex_buffer)
    assert repr(indices) in repr(array)


COLOUR_VERTEX_SOURCE = """#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec3 colour;
layout(location = 2) in vec2 offset;
flat out vec3 vertex_colour;
void main() { gl_Position = vec4(position + offset, 0.0, 1.0); vertex_colour = colour; }
"""

COLOUR_FRAGMENT_SOURCE = """#version 330 core
flat in vec3 vertex_colour;
out vec4 colour;
void main() { colour = vec4(vertex_colour, 1.0); }
"""

QUAD_INDICES = np.array([[0, 1, 2], [2, 3, 0]], np.uint32)
BLACK, RED, GREEN, BLUE = (0, 0, 0, 255), (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)


@pytest.fixture
def colour_program(gl_window):
    program = rb.Program("colour", COLOUR_VERTEX_SOURCE, COLOUR_FRAGMENT_SOURCE)
    assert program.linked
    return program


def draw(program, array, count, instances=None):
    program.Bind()
    array.Bind()
    if instances is None:
        gltools.draw_elements(count)
    else:
        gltools.draw_elements_instanced(count, instances)
    array.Unbind()
    assert gltools.gl_error() == 0


def test_indexed_quad_is_drawn(colour_program):
    # The left half of the window; each triangle takes the colour of its last
    # vertex, so the diagonal from corner 0 to corner 2 splits red from green.
    vertices = np.array([
        [-1, -1, 0, 1, 0],
        [0, -1, 0, 0, 1],
        [0, 1, 1, 0, 0],
        [-1, 1, 0, 0, 1],
    ], np.float32)
    layout = rb.BufferLayout([["position", ET.FLOAT_2, False], ["colour", ET.FLOAT_3, False]])
    array = rb.VertexArray()
    array.AddVertexBuffer(rb.VertexBuffer(layout, STATIC, vertices))
    array.SetIndexBuffer(rb.IndexBuffer(STATIC, QUAD_INDICES))
    draw(colour_program, array, 6)
    pixels = gltools.read_pixels(0, 0, 64, 64)
    assert tuple(pixels[4, 28]) == RED  # row 4, column 28: below the diagonal
    assert tuple(pixels[56, 4]) == GREEN
    assert {tuple(p) for p in pixels[:, :32].reshape(-1, 4)} == {RED, GREEN}
    assert {tuple(p) for p in pixels[:, 32:].reshape(-1, 4)} == {BLACK}


def test_instanced_attribute_draws_copies(colour_program):
    corners = np.array([[-0.125, -0.125], [0.125, -0.125], [0.125, 0.125], [-0.125, 0.125]], np.float32)
    # Per copy: colour, then offset, taking locations 1 and 2 after the corners' 0.
    copies = np.array([[1, 0, 0, -0.75, 0], [0, 1, 0, 0, 0], [0, 0, 1, 0.75, 0]], np.float32)
    array = rb.VertexArray()
    array.AddVertexBuffer(rb.VertexBuffer(rb.BufferLayout([["position", ET.FLOAT_2, False]]), STATIC, corners))
    array.AddVertexBuffer(
        rb.VertexBuffer(rb.BufferLayout([["colour", ET.FLOAT_3, False], ["offset", ET.FLOAT_2, False]]),
                        STATIC, copies),
        is_instanced=True)
    array.SetIndexBuffer(rb.IndexBuffer(STATIC, QUAD_INDICES))
    draw(colour_program, array, 6, instances=3)
    row = gltools.read_pixels(0, 32, 64, 1)[0]
    # Copies span 8 pixels around columns 8, 32 and 56.
    assert [tuple(row[x]) for x in (8, 20, 32, 44, 56)] == [RED, BLACK, GREEN, BLACK, BLUE]
    assert sum(tuple(p) != BLACK for p in row) == 24
