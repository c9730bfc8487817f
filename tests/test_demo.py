import os
import struct
import subprocess
import sys
import textwrap
import zlib

import pytest

from conftest import ROOT

DEMO = ROOT / "examples" / "demo.py"
BACKGROUND_PIXEL = bytes([20, 23, 31, 255])


def read_png(data):
    """Width, height and rows (filter byte stripped) of an 8-bit RGBA PNG with one IDAT chunk."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, offset = {}, 8
    while offset < len(data):
        (length,), kind = struct.unpack(">I", data[offset:offset + 4]), data[offset + 4:offset + 8]
        body = data[offset + 8:offset + 8 + length]
        assert struct.unpack(">I", data[offset + 8 + length:offset + 12 + length])[0] == zlib.crc32(kind + body)
        chunks[kind] = body
        offset += 12 + length
    width, height, depth, color_type = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, color_type) == (8, 6) and b"IEND" in chunks
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + 4 * width
    rows = [raw[i:i + stride] for i in range(0, len(raw), stride)]
    assert all(row[0] == 0 for row in rows)
    return width, height, [row[1:] for row in rows]


@pytest.mark.parametrize("arguments", [
    [],
    pytest.param(["--glfw", "--frames", "5"],
                 marks=pytest.mark.skipif(not os.environ.get("DISPLAY"), reason="needs a display")),
])
def test_demo_draws_the_textured_cube(tmp_path, arguments):
    output = tmp_path / "frame.png"
    result = subprocess.run([sys.executable, str(DEMO), *arguments, "--output", str(output)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{output}\n"
    width, height, rows = read_png(output.read_bytes())
    assert (width, height, len(rows)) == (320, 240, 240)
    assert rows[0][:4] == BACKGROUND_PIXEL and rows[-1][-4:] == BACKGROUND_PIXEL
    middle = rows[height // 2]
    cube = {middle[4 * x:4 * x + 4] for x in range(width // 2 - 40, width // 2 + 40)}
    assert BACKGROUND_PIXEL not in cube
    assert len(cube) > 4  # the checker texture, tinted per face


def test_demo_refuses_glfw_without_display():
    environment = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
    result = subprocess.run([sys.executable, str(DEMO), "--glfw"], capture_output=True, text=True,
                            timeout=60, env=environment)
    assert result.returncode == 2
    assert "--glfw needs an X display" in result.stderr


def test_gl_functions_are_made_once_for_the_entry_point_loaded(python_run):
    result = python_run(textwrap.dedent(f"""
        import ctypes, sys
        sys.path.insert(0, {str(ROOT / "examples")!r})
        import geomix, renderer_bindings as rb, gltools
        try:
            gltools.function("glDrawElements")
        except RuntimeError as error:
            print(error)
        window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)
        draw = gltools.function("glDrawElements")
        print(draw is gltools.function("glDrawElements"),
              ctypes.cast(draw, ctypes.c_void_p).value == gltools.symbol_address("glad_glDrawElements"))
    """))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "glDrawElements is not loaded: open a Window first\nTrue True\n"
