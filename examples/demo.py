"""Opens a window, renders a few frames and writes the last one to a PNG file.

    python examples/demo.py [--glfw] [--output PATH]

The window is headless (EGL) unless --glfw asks for a GLFW window, which needs
an X display. The path of the PNG file is printed.
"""
import argparse
import os
import tempfile

import geomix  # noqa: F401  (registers the vector types the window uses)
import renderer_bindings as rb

import gltools
from png_images import png_bytes

WIDTH, HEIGHT = 320, 240
FRAMES = 30
FIRST_COLOR = (0.1, 0.2, 0.6, 1.0)
LAST_COLOR = (1.0, 0.6, 0.2, 1.0)


def frame_color(frame):
    t = frame / (FRAMES - 1)
    return [a + (b - a) * t for a, b in zip(FIRST_COLOR, LAST_COLOR)]


def render(backend):
    config = rb.WindowConfig()
    config.backend = backend
    config.width, config.height = WIDTH, HEIGHT
    config.title = "renderer_bindings demo"
    window = rb.Window(config)
    pixels = None
    for frame in range(FRAMES):
        if not window.active:
            break
        window.SetClearColor(frame_color(frame))
        window.Begin()
        # Read before End(): presenting leaves the back buffer undefined.
        pixels = gltools.read_pixels(0, 0, window.width, window.height)
        window.End()
    return pixels[::-1]  # GL rows run bottom to top


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--glfw", action="store_true", help="open a GLFW window (needs an X display)")
    parser.add_argument("--output", default=os.path.join(tempfile.gettempdir(), "renderer_bindings_demo.png"),
                        help="where to write the last frame (default: %(default)s)")
    arguments = parser.parse_args()
    if arguments.glfw and not os.environ.get("DISPLAY"):
        parser.error("--glfw needs an X display (DISPLAY is not set); scripts/demo.sh starts one")
    backend = rb.WindowBackend.TYPE_GLFW if arguments.glfw else rb.WindowBackend.TYPE_EGL
    with open(arguments.output, "wb") as output:
        output.write(png_bytes(render(backend)))
    print(arguments.output)


if __name__ == "__main__":
    main()
