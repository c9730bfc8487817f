import ctypes
import gc
import re
import textwrap
import weakref

import geomix
import gltools
import numpy as np
import pytest
import renderer_bindings as rb
from conftest import MEMORY_CAP
from png_images import write_png

GL_TEXTURE_2D = 0x0DE1
GL_TEXTURE_BINDING_2D = 0x8069
GL_MAX_TEXTURE_SIZE = 0x0D33
GL_TEXTURE_MAG_FILTER = 0x2800
GL_TEXTURE_MIN_FILTER = 0x2801
GL_TEXTURE_WRAP_S = 0x2802
GL_TEXTURE_WRAP_T = 0x2803
GL_TEXTURE_BORDER_COLOR = 0x1004
GL_NEAREST, GL_LINEAR = 0x2600, 0x2601
GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR = 0x2701, 0x2703
GL_REPEAT, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT = 0x2901, 0x812D, 0x812F, 0x8370

Filter, Wrap = rb.TextureFilter, rb.TextureWrap

QUAD_VERTEX = """#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
out vec2 sample_at;
void main() { sample_at = uv; gl_Position = vec4(position, 0.0, 1.0); }
"""

QUAD_FRAGMENT = """#version 330 core
in vec2 sample_at;
out vec4 color;
uniform sampler2D image;
void main() { color = texture(image, sample_at); }
"""


def make_image(height=4, width=2, channels=4):
    return rb.TextureData((np.arange(height * width * channels) * 7 % 256).astype(np.uint8)
                          .reshape(height, width, channels))


@pytest.fixture
def texture(gl_window):
    return rb.Texture(make_image())


def bound_texture():
    value = ctypes.c_int()
    gltools.function("glGetIntegerv")(GL_TEXTURE_BINDING_2D, ctypes.byref(value))
    return value.value


def gl_parameter(texture, name):
    texture.Bind()
    value = ctypes.c_int()
    gltools.function("glGetTexParameteriv")(GL_TEXTURE_2D, name, ctypes.byref(value))
    return value.value


def gl_border_color(texture):
    texture.Bind()
    color = (ctypes.c_float * 4)()
    gltools.function("glGetTexParameterfv")(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, color)
    return list(color)


@pytest.mark.parametrize("enum, members", [
    (rb.TextureFormat, ["RGB", "RGBA", "BGRA", "DEPTH", "STENCIL"]),
    (rb.StorageType, ["UINT_8", "UINT_32", "FLOAT_32"]),
    (rb.TextureWrap, ["REPEAT", "REPEAT_MIRROR", "CLAMP_TO_EDGE", "CLAMP_TO_BORDER"]),
    (rb.TextureFilter, ["NEAREST", "LINEAR", "NEAREST_MIPMAP_NEAREST", "LINEAR_MIPMAP_NEAREST",
                        "NEAREST_MIPMAP_LINEAR", "LINEAR_MIPMAP_LINEAR"]),
    (rb.TextureIntFormat, ["RED", "RG", "RGB", "RGBA", "DEPTH", "DEPTH_STENCIL"]),
])
def test_enumerations_are_strict_with_their_values(enum, members):
    assert list(enum.__members__) == members
    for value, name in enumerate(members):
        member = getattr(enum, name)
        assert int(member) == value and enum(value) == member
        assert member != value and not hasattr(rb, name)
    assert Filter.LINEAR != Wrap.REPEAT_MIRROR


@pytest.mark.parametrize("channels, internal_format", [
    (1, rb.TextureIntFormat.RED), (2, rb.TextureIntFormat.RG), (3, rb.TextureIntFormat.RGB),
    (4, rb.TextureIntFormat.RGBA),
])
def test_internal_format_follows_the_channels(gl_window, channels, internal_format):
    data = make_image(channels=channels)
    texture = rb.Texture(data)
    assert texture.internal_format == internal_format
    assert texture.texture_data() is data


def max_texture_size():
    value = ctypes.c_int()
    gltools.function("glGetIntegerv")(GL_MAX_TEXTURE_SIZE, ctypes.byref(value))
    return value.value


@pytest.mark.parametrize("construct, error, message", [
    (lambda: rb.Texture(make_image(channels=5)), ValueError, "5 channels"),
    (lambda: rb.Texture(make_image(height=1, width=max_texture_size() + 1, channels=1)), ValueError,
     "exceeds the largest texture side"),
    (lambda: rb.Texture(None), ValueError, "null"),
    (lambda: rb.Texture(path="image.png"), TypeError, "incompatible"),
    (lambda: rb.Texture(1), TypeError, "incompatible"),
], ids=["five-channels", "too-wide", "null-path", "keyword", "int"])
def test_refused_constructions(gl_window, construct, error, message):
    with pytest.raises(error, match=message):
        construct()


@pytest.mark.parametrize("to_path", [str, lambda p: str(p).encode()])
def test_texture_from_a_file_keeps_the_decoded_image(gl_window, tmp_path, to_path):
    pixels = (np.arange(2 * 3 * 3) * 11 % 256).astype(np.uint8).reshape(2, 3, 3)
    path = write_png(tmp_path / "image.png", pixels)
    texture = rb.Texture(to_path(path))
    data = texture.texture_data()
    assert data.image_path == str(path) and texture.internal_format == rb.TextureIntFormat.RGB
    np.testing.assert_array_equal(data.numpy(), pixels)
    assert texture.texture_data() is data


def test_texture_from_an_unreadable_file_names_it(gl_window, tmp_path):
    path = tmp_path / "missing.png"
    with pytest.raises(RuntimeError, match=re.escape(str(path))):
        rb.Texture(str(path))


def test_sampling_starts_as_its_fields_report(texture):
    assert (texture.min_filter, texture.mag_filter) == (Filter.LINEAR_MIPMAP_LINEAR, Filter.LINEAR)
    assert (texture.wrap_mode_u, texture.wrap_mode_v) == (Wrap.REPEAT, Wrap.REPEAT)
    assert texture.border_color == geomix.Vector4(0, 0, 0, 0)
    assert [gl_parameter(texture, name) for name in
            (GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T)] == [
        GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT]
    assert gl_border_color(texture) == [0, 0, 0, 0]


@pytest.mark.parametrize("name, member, gl_name, gl_value", [
    ("min_filter", Filter.NEAREST, GL_TEXTURE_MIN_FILTER, GL_NEAREST),
    ("min_filter", Filter.LINEAR_MIPMAP_NEAREST, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST),
    ("mag_filter", Filter.NEAREST, GL_TEXTURE_MAG_FILTER, GL_NEAREST),
    ("wrap_mode_u", Wrap.REPEAT_MIRROR, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT),
    ("wrap_mode_u", Wrap.CLAMP_TO_EDGE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE),
    ("wrap_mode_v", Wrap.CLAMP_TO_BORDER, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER),
])
def test_setters_apply_the_gl_parameter_and_leave_the_binding_alone(texture, name, member, gl_name, gl_value):
    other = rb.Texture(make_image())
    other.Bind()
    other_id = bound_texture()
    setattr(texture, name, member)
    assert bound_texture() == other_id
    assert getattr(texture, name) == member
    assert gl_parameter(texture, gl_name) == gl_value


def test_border_color_reads_a_copy_and_applies_assignments(texture):
    color = texture.border_color
    color.y = 1.0
    assert texture.border_color == geomix.Vector4(0, 0, 0, 0)
    texture.border_color = color
    assert texture.border_color == geomix.Vector4(0, 1, 0, 0)
    assert gl_border_color(texture) == [0, 1, 0, 0]


def test_property_reads_are_distinct_copies(texture):
    first, second = texture.min_filter, texture.min_filter
    assert first is not second and first == second


@pytest.mark.parametrize("name, value, error", [
    ("min_filter", 1, TypeError),
    ("min_filter", None, TypeError),
    ("wrap_mode_u", Filter.NEAREST, TypeError),
    ("mag_filter", Wrap.REPEAT, TypeError),
    ("border_color", None, TypeError),
    ("border_color", [1, 0, 0, 1], TypeError),
    ("mag_filter", Filter.LINEAR_MIPMAP_LINEAR, ValueError),
    ("internal_format", rb.TextureIntFormat.RED, AttributeError),
])
def test_refused_assignments_change_nothing(texture, name, value, error):
    before = getattr(texture, name)
    with pytest.raises(error):
        setattr(texture, name, value)
    assert getattr(texture, name) == before


def test_texture_data_is_the_existing_object_while_it_lives(gl_window):
    data = make_image()
    pixels = data.numpy().copy()
    texture = rb.Texture(data)
    assert texture.texture_data() is data
    alive = weakref.ref(data)
    del data
    gc.collect()
    assert alive() is None
    again = texture.texture_data()
    assert again is texture.texture_data()
    np.testing.assert_array_equal(again.numpy(), pixels)


def test_bind_and_unbind_use_unit_zero(texture):
    texture.Bind()
    assert bound_texture() != 0
    texture.Unbind()
    assert bound_texture() == 0


def test_repr_describes_the_texture(texture):
    text = repr(texture)
    assert text.startswith("<Texture\n  opengl_id: ") and text.endswith(
        '  image_path: ""\n  width: 2\n  height: 4\n  internal_format: RGBA\n  border_color: (0, 0, 0, 0)\n'
        '  min_filter: LINEAR_MIPMAP_LINEAR\n  mag_filter: LINEAR\n  wrap_mode_u: REPEAT\n'
        '  wrap_mode_v: REPEAT\n>')


def test_image_gl_has_no_memory_for_raises_memory_error(python_run):
    # The image takes 64 MiB, its texture more, in a child whose memory is capped.
    code = MEMORY_CAP + textwrap.dedent("""
        import ctypes
        import numpy as np, geomix, renderer_bindings as rb
        import gltools

        def bound_texture():
            value = ctypes.c_int()
            gltools.function("glGetIntegerv")(0x8069, ctypes.byref(value))
            return value.value

        window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)
        window.Begin()
        image = rb.TextureData(np.zeros((4096, 4096, 4), np.uint8))
        kept = rb.Texture(rb.TextureData(np.zeros((2, 2, 4), np.uint8)))
        kept.Bind()
        before = bound_texture()
        with memory_capped():
            try:
                rb.Texture(image)
                print("returned")
            except MemoryError as error:
                print(error)
        print(gltools.gl_error(), bound_texture() == before)
        made = rb.Texture(image)
        made.Bind()
        print(gltools.gl_error(), made.texture_data() is image, bound_texture() not in (0, before))
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["Texture::Texture: GL has no memory for an image of 4096x4096 pixels",
                                          "0 True", "0 True True"]


def test_gl_calls_need_a_current_context(python_run):
    result = python_run(
        "import geomix, numpy as np, renderer_bindings as rb\n"
        "data = rb.TextureData(np.zeros((2, 2, 3), np.uint8))\n"
        "try:\n    rb.Texture(data)\nexcept RuntimeError as error:\n    print(error)\n")
    assert "Texture::Texture: no OpenGL context is current" in result.stdout, result.stderr


def draw_full_screen(window, texture, uv_low=0.0, uv_high=1.0):
    """Draws the texture over the whole window, uv_low..uv_high on both axes; returns the pixels drawn."""
    corners = [(-1, -1, uv_low, uv_low), (1, -1, uv_high, uv_low), (1, 1, uv_high, uv_high), (-1, 1, uv_low, uv_high)]
    layout = rb.BufferLayout([["position", rb.ElementType.FLOAT_2, False], ["uv", rb.ElementType.FLOAT_2, False]])
    quad = rb.VertexArray()
    quad.AddVertexBuffer(rb.VertexBuffer(layout, rb.BufferUsage.STATIC, np.array(corners, np.float32)))
    quad.SetIndexBuffer(rb.IndexBuffer(rb.BufferUsage.STATIC, [0, 1, 2, 2, 3, 0]))
    program = rb.Program("sampled", QUAD_VERTEX, QUAD_FRAGMENT)
    program.Bind()
    program.SetInt("image", 0)
    texture.Bind()
    quad.Bind()
    gltools.draw_elements(6)
    return gltools.read_pixels(0, 0, window.width, window.height)


def as_drawn(pixels):
    """What sampling gives for each pixel: missing colour channels 0, missing alpha 255."""
    rgba = np.zeros(pixels.shape[:2] + (4,), np.uint8)
    rgba[..., 3] = 255
    rgba[..., :pixels.shape[2]] = pixels
    return rgba


def magnified(pixels, size):
    return np.repeat(np.repeat(pixels, size // pixels.shape[0], 0), size // pixels.shape[1], 1)


def nearest_texture(pixels):
    texture = rb.Texture(rb.TextureData(pixels))
    texture.min_filter = texture.mag_filter = Filter.NEAREST
    return texture


# Rows of 2 * channels bytes: most are not a multiple of four.
@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_nearest_sampling_draws_the_image(gl_window, channels):
    pixels = np.random.default_rng(channels).integers(0, 256, (4, 2, channels), dtype=np.uint8)
    drawn = draw_full_screen(gl_window, nearest_texture(pixels))
    np.testing.assert_array_equal(drawn, magnified(as_drawn(pixels), gl_window.width))


def test_clamp_to_border_shows_the_border_colour_outside_the_image(gl_window):
    pixels = np.random.default_rng(0).integers(0, 256, (4, 2, 3), dtype=np.uint8)
    texture = nearest_texture(pixels)
    texture.wrap_mode_u = texture.wrap_mode_v = Wrap.CLAMP_TO_BORDER
    texture.border_color = geomix.Vector4(0, 1, 0, 1)
    # The image covers the middle half of each axis.
    drawn = draw_full_screen(gl_window, texture, -0.5, 1.5)
    quarter = gl_window.width // 4
    inside = (slice(quarter, 3 * quarter),) * 2
    np.testing.assert_array_equal(drawn[inside], magnified(as_drawn(pixels), 2 * quarter))
    outside = np.ones(drawn.shape[:2], bool)
    outside[inside] = False
    assert (drawn[outside] == (0, 255, 0, 255)).all()
