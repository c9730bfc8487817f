import gc
import os
import re
import textwrap
import weakref

import numpy as np
import pytest
import renderer_bindings as rb
from png_images import write_png
from unaligned import unaligned

UNDER_THREE_DIMENSIONS = "TextureData > numpy constructor only supports RGB and RGBA images for now"
RGB, RGBA = rb.TextureFormat.RGB, rb.TextureFormat.RGBA


def image(shape):
    return (np.arange(np.prod(shape)) % 251).astype(np.uint8).reshape(shape)


@pytest.mark.parametrize("shape, format", [
    ((4, 2, 3), RGB), ((3, 5, 1), RGB), ((2, 3, 2), RGBA), ((1, 2, 4), RGBA), ((2, 2, 5), RGB), ((0, 3, 4), RGBA),
])
def test_array_gives_the_record_its_size_and_a_copy_of_its_pixels(shape, format):
    pixels = image(shape)
    data = rb.TextureData(pixels)
    assert (data.height, data.width, data.channels) == shape
    assert (data.format, data.storage, data.image_path) == (format, rb.StorageType.UINT_8, "")
    view = data.numpy()
    assert view.dtype == np.uint8 and view.shape == shape
    assert view.strides == (shape[1] * shape[2], shape[2], 1)
    expected = pixels.copy()
    pixels[...] = 0
    np.testing.assert_array_equal(view, expected)


BASE = image((3, 4, 2))
FOUR_DIMENSIONS = image((2, 3, 4, 5))


@pytest.mark.parametrize("argument, expected", [
    (BASE.transpose(1, 0, 2), BASE.transpose(1, 0, 2)),
    (BASE[::-1, :, ::-1], BASE[::-1, :, ::-1]),
    (BASE[:, ::2], BASE[:, ::2]),
    (BASE.tolist(), BASE),
    (BASE.astype(np.float64) + 0.75, BASE),
    (np.frombuffer(BASE.tobytes(), np.uint8).reshape(BASE.shape), BASE),
    (FOUR_DIMENSIONS, FOUR_DIMENSIONS.reshape(-1)[:24].reshape(2, 3, 4)),
    (unaligned(BASE), BASE),
    (unaligned(BASE, np.float32), BASE),
], ids=["transposed", "reversed", "stepped", "nested-list", "float64", "read-only", "four-dimensions", "odd-offset",
        "unaligned-float32"])
def test_converted_and_strided_arrays_arrive_in_row_major_order(argument, expected):
    np.testing.assert_array_equal(rb.TextureData(argument).numpy(), expected)


@pytest.mark.parametrize("argument", [np.zeros((2, 2), np.uint8), [1, 2, 3], 5])
def test_fewer_than_three_dimensions_are_refused(argument):
    with pytest.raises(RuntimeError, match=f"^{re.escape(UNDER_THREE_DIMENSIONS)}$"):
        rb.TextureData(argument)


@pytest.mark.parametrize("arguments", [({},), (), (BASE, BASE)])
def test_arguments_neither_constructor_takes_are_refused(arguments):
    with pytest.raises(TypeError, match="numpy.ndarray\\[numpy.uint8\\]"):
        rb.TextureData(*arguments)


@pytest.mark.parametrize("shape", [(2**31, 1, 1), (1, 2**31, 1), (1, 1, 2**31), (1, 2**16, 2**15)])
def test_extents_beyond_signed_32_bits_are_refused(shape):
    # A broadcast view spans the extents without the memory.
    huge = np.broadcast_to(np.zeros(1, np.uint8), shape)
    with pytest.raises(RuntimeError, match="must fit in a signed 32-bit integer"):
        rb.TextureData(huge)


@pytest.mark.parametrize("shape", [(2, 3, 4, 0), (1, 2, 2, 3, 0)])
def test_arrays_holding_fewer_elements_than_the_image_are_refused(shape):
    with pytest.raises(RuntimeError, match=r"holds 0 elements, fewer than height \* width \* channels"):
        rb.TextureData(np.zeros(shape, np.uint8))


def test_numpy_is_a_writable_view_that_keeps_the_record_alive():
    data = rb.TextureData(image((4, 2, 3)))
    view = data.numpy()
    assert view.base is data and view.flags.writeable
    view[0, 0, 0] = 255
    assert data.numpy()[0, 0, 0] == 255

    alive = weakref.ref(data)
    del data
    gc.collect()
    assert alive() is view.base
    view[3, 1, 2] = 7
    assert view.base.numpy()[3, 1, 2] == 7
    del view
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("name", ["width", "height", "channels", "image_path", "format", "storage"])
def test_properties_are_read_only(name):
    data = rb.TextureData(BASE)
    with pytest.raises(AttributeError):
        setattr(data, name, getattr(data, name))


@pytest.mark.parametrize("channels, to_path, format", [
    (1, str, RGB), (2, lambda p: str(p).encode(), RGBA), (3, lambda p: bytearray(str(p).encode()), RGB),
    (4, str, RGBA),
])
def test_png_files_decode_to_the_pixels_written(tmp_path, channels, to_path, format):
    pixels = image((3, 5, channels))
    path = write_png(tmp_path / "image.png", pixels)
    data = rb.TextureData(to_path(path))
    assert (data.image_path, data.format, data.storage) == (str(path), format, rb.StorageType.UINT_8)
    np.testing.assert_array_equal(data.numpy(), pixels)


@pytest.mark.parametrize("content", [None, b"not an image"], ids=["missing", "undecodable"])
def test_unreadable_files_raise_naming_the_path(tmp_path, content):
    path = tmp_path / "broken.png"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(RuntimeError, match=re.escape(f'"{path}": ')):
        rb.TextureData(str(path))


def test_none_is_a_null_path():
    with pytest.raises(ValueError, match="null"):
        rb.TextureData(None)


def test_repr_is_the_library_description():
    assert repr(rb.TextureData(image((4, 2, 3)))) == (
        '<TextureData\n  image_path: ""\n  width: 2\n  height: 4\n  channels: 3\n  format: RGB\n'
        '  storage: UINT_8\n>')


FRAME = np.zeros((480, 640, 3), np.uint8)


@pytest.mark.parametrize("array, shape, strides", [
    (FRAME, (480, 640, 3), (1920, 3, 1)),
    (FRAME[::-1], (480, 640, 3), (-1920, 3, 1)),
    (FRAME.transpose(1, 0, 2), (640, 480, 3), (3, 1920, 1)),
    (np.zeros((0, 2, 3), np.uint8), (0, 2, 3), (6, 3, 1)),
    ([[1.5, 2.5]], (1, 2), (2, 1)),
    (np.array(5, np.uint8), (), ()),
    (unaligned(FRAME[:2, :3]), (2, 3, 3), (9, 3, 1)),
    (unaligned(np.ones((2, 3, 4)), np.float32), (2, 3, 4), (12, 4, 1)),
    (np.broadcast_to(np.uint8(1), (2, 3)), (2, 3), (0, 0)),
    (np.broadcast_to(np.float64(1), (2, 3, 4)), (2, 3, 4), (12, 4, 1)),
], ids=["contiguous", "reversed", "transposed", "zero-extent", "converted-list", "zero-dimensions", "odd-offset",
        "unaligned-float32", "broadcast-uint8", "broadcast-float64-converted"])
def test_check_image_shape_logs_shapes_then_strides(capfd, array, shape, strides):
    capfd.readouterr()
    assert rb.check_image_shape(array) is None
    logged = re.findall(r"\[info\] (.*)", capfd.readouterr().err)
    assert logged == ([f"shape-({i}) = {n}" for i, n in enumerate(shape)]
                      + [f"stride-({i}) = {n}" for i, n in enumerate(strides)])


@pytest.mark.parametrize("argument", ["not a number", {}, object(), [[1, 2], [3]]],
                         ids=["str", "dict", "object", "ragged"])
def test_check_image_shape_of_an_unconvertible_object_matches_no_signature(capfd, argument):
    capfd.readouterr()
    with pytest.raises(TypeError, match=r"(?s)incompatible function arguments.*numpy\.ndarray\[numpy\.uint8\]"):
        rb.check_image_shape(argument)
    assert "[info]" not in capfd.readouterr().err


def test_check_image_shape_of_a_conversion_too_large_for_memory_raises_memory_error(python_run):
    # The converted array would take 8 GiB; memory is capped at 2 GiB (under
    # AddressSanitizer, which reserves terabytes, its largest allocation is).
    sanitized = os.environ.get("RENDERER_SANITIZED") == "1"
    code = textwrap.dedent(f"""
        import resource
        import numpy as np, geomix, renderer_bindings as rb
        if not {sanitized}:
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            rb.check_image_shape(np.broadcast_to(np.float64(1), (2**16, 2**16, 2)))
        except MemoryError:
            print("MemoryError")
    """)
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":max_allocation_size_mb=2048"} if sanitized else None
    result = python_run(code, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "MemoryError\n"
