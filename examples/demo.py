"""Draws a textured, coloured cube and writes the last frame to a PNG file.

    python examples/demo.py [--glfw] [--frames N] [--output PATH]

The window is headless (EGL) unless --glfw asks for a GLFW window, which needs
an X display. Headless, the cube turns for a fixed number of frames. In a GLFW
window the view follows the input: A/D or the arrow keys orbit the camera, W/S
move it closer and further, dragging with the left mouse button turns it, the
scroll wheel zooms and Escape closes the window. The path of the PNG file is
printed.
"""
import argparse
import math
import os
import tempfile
from pathlib import Path

import numpy as np

import geomix
import renderer_bindings as rb

import gltools
from png_images import write_png

HERE = Path(__file__).resolve().parent
WIDTH, HEIGHT = 320, 240
HEADLESS_FRAMES = 30
BACKGROUND = [0.08, 0.09, 0.12, 1.0]

# One face a row: its colour, then its four corners; each corner takes the
# texture corners (0, 0), (1, 0), (1, 1), (0, 1) in turn.
CUBE_FACES = [
    ((1.0, 0.4, 0.4), [(-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)]),
    ((0.4, 1.0, 0.4), [(1, -1, -1), (-1, -1, -1), (-1, 1, -1), (1, 1, -1)]),
    ((0.4, 0.6, 1.0), [(1, -1, 1), (1, -1, -1), (1, 1, -1), (1, 1, 1)]),
    ((1.0, 1.0, 0.4), [(-1, -1, -1), (-1, -1, 1), (-1, 1, 1), (-1, 1, -1)]),
    ((1.0, 0.5, 1.0), [(-1, 1, 1), (1, 1, 1), (1, 1, -1), (-1, 1, -1)]),
    ((0.5, 1.0, 1.0), [(-1, -1, -1), (1, -1, -1), (1, -1, 1), (-1, -1, 1)]),
]
TEXTURE_CORNERS = [(0, 0), (1, 0), (1, 1), (0, 1)]


def cube_mesh():
    """Vertices (position, colour, texture coordinates) and triangle indices of a cube."""
    vertices, indices = [], []
    for face, (color, corners) in enumerate(CUBE_FACES):
        for corner, uv in zip(corners, TEXTURE_CORNERS):
            vertices.append([*corner, *color, *uv])
        first = 4 * face
        indices += [first, first + 1, first + 2, first, first + 2, first + 3]
    return np.array(vertices, dtype=np.float32), np.array(indices, dtype=np.uint32)


def perspective(projection):
    f = 1.0 / math.tan(math.radians(projection.fov) / 2)
    near, far = projection.near, projection.far
    return np.array([
        [f / projection.aspect, 0, 0, 0],
        [0, f, 0, 0],
        [0, 0, (far + near) / (near - far), 2 * far * near / (near - far)],
        [0, 0, -1, 0],
    ], dtype=np.float32)


def look_at(eye, target, up):
    forward = target - eye
    forward /= np.linalg.norm(forward)
    side = np.cross(forward, up)
    side /= np.linalg.norm(side)
    true_up = np.cross(side, forward)
    view = np.identity(4, dtype=np.float32)
    view[0, :3], view[1, :3], view[2, :3] = side, true_up, -forward
    view[:3, 3] = -view[:3, :3] @ eye
    return view


def rotation_y(angle):
    c, s = math.cos(angle), math.sin(angle)
    return np.array([[c, 0, s, 0], [0, 1, 0, 0], [-s, 0, c, 0], [0, 0, 0, 1]], dtype=np.float32)


class Orbit:
    """Where the camera stands: on a sphere around the origin."""

    def __init__(self):
        self.yaw, self.pitch, self.distance = 0.6, 0.45, 6.0

    def eye(self):
        return self.distance * np.array([
            math.cos(self.pitch) * math.sin(self.yaw),
            math.sin(self.pitch),
            math.cos(self.pitch) * math.cos(self.yaw),
        ], dtype=np.float32)


class OrbitControls:
    """Moves an Orbit from the state an InputManager tracks for the window."""

    def __init__(self, window, orbit):
        self.orbit = orbit
        self.input = rb.InputManager()
        self.last_cursor = None
        self.last_scroll = 0.0
        window.RegisterKeyboardCallback(lambda key, action, mods: self.input.CallbackKey(key, action))
        window.RegisterMouseButtonCallback(self.input.CallbackMouseButton)
        window.RegisterMouseMoveCallback(self.input.CallbackMouseMove)
        window.RegisterScrollCallback(self.input.CallbackScroll)

    def update(self, window):
        down = self.input.IsKeyDown
        if down(rb.Keys.KEY_ESCAPE):
            window.RequestClose()
        self.orbit.yaw += 0.03 * ((down(rb.Keys.KEY_D) or down(rb.Keys.KEY_RIGHT))
                                  - (down(rb.Keys.KEY_A) or down(rb.Keys.KEY_LEFT)))
        self.orbit.pitch += 0.03 * (down(rb.Keys.KEY_UP) - down(rb.Keys.KEY_DOWN))
        self.orbit.distance += 0.1 * (down(rb.Keys.KEY_S) - down(rb.Keys.KEY_W))
        cursor = self.input.GetCursorPosition()
        if self.input.IsMouseDown(rb.Mouse.BUTTON_LEFT) and self.last_cursor is not None:
            self.orbit.yaw -= 0.01 * (cursor.x - self.last_cursor.x)
            self.orbit.pitch += 0.01 * (cursor.y - self.last_cursor.y)
        self.last_cursor = cursor
        scroll = self.input.GetScrollAccumY()
        self.orbit.distance -= 0.5 * (scroll - self.last_scroll)
        self.last_scroll = scroll
        self.orbit.pitch = min(max(self.orbit.pitch, -1.4), 1.4)
        self.orbit.distance = min(max(self.orbit.distance, 3.0), 20.0)


def open_window(backend):
    config = rb.WindowConfig()
    config.backend = backend
    config.width, config.height = WIDTH, HEIGHT
    config.title = "renderer_bindings demo"
    config.clear_color = geomix.Vector4(*BACKGROUND)
    return rb.Window(config)


def load_resources(shaders, textures):
    """The cube's program and texture, kept in the registries under their names."""
    shaders.LoadProgram("textured", str(HERE / "shaders" / "textured.vert"),
                        str(HERE / "shaders" / "textured.frag"))
    checker = textures.LoadTexture("checker", str(HERE / "assets" / "checker.png"))
    checker.min_filter = rb.TextureFilter.LINEAR_MIPMAP_LINEAR
    checker.mag_filter = rb.TextureFilter.NEAREST


def cube_vertex_array():
    vertices, indices = cube_mesh()
    layout = rb.BufferLayout([
        ["a_position", rb.ElementType.FLOAT_3, False],
        ["a_color", rb.ElementType.FLOAT_3, False],
        ["a_uv", rb.ElementType.FLOAT_2, False],
    ])
    vertex_array = rb.VertexArray()
    vertex_array.AddVertexBuffer(rb.VertexBuffer(layout, rb.BufferUsage.STATIC, vertices))
    index_buffer = rb.IndexBuffer(rb.BufferUsage.STATIC, indices)
    vertex_array.SetIndexBuffer(index_buffer)
    return vertex_array, index_buffer.count


def render(backend, frames):
    window = open_window(backend)
    shaders, textures = rb.ShaderManager(), rb.TextureManager()
    load_resources(shaders, textures)
    vertex_array, index_count = cube_vertex_array()

    projection = rb.ProjectionData()
    projection.aspect = WIDTH / HEIGHT
    window.RegisterResizeCallback(lambda width, height: setattr(projection, "aspect", width / max(height, 1)))
    orbit = Orbit()
    controls = OrbitControls(window, orbit) if backend == rb.WindowBackend.TYPE_GLFW else None

    program, texture = shaders["textured"], textures["checker"]
    pixels, frame = None, 0
    while window.active and (frames is None or frame < frames):
        if controls:
            controls.update(window)
        angle = 0.0 if controls else 2 * math.pi * frame / HEADLESS_FRAMES / 4
        eye = orbit.eye()
        window.Begin()
        gltools.enable(gltools.GL_DEPTH_TEST)
        program.Bind()
        program.SetMat4("u_model", rotation_y(angle))
        program.SetMat4("u_view", look_at(eye, np.zeros(3, np.float32), np.array([0, 1, 0], np.float32)))
        program.SetMat4("u_projection", perspective(projection))
        program.SetFloat("u_tint", 0.8)
        program.SetInt("u_texture", 0)
        texture.Bind()
        vertex_array.Bind()
        gltools.draw_elements(index_count)
        # Read before End(): presenting leaves the back buffer undefined.
        pixels = gltools.read_pixels(0, 0, window.width, window.height)
        window.End()
        frame += 1
    return pixels[::-1]  # GL rows run bottom to top


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--glfw", action="store_true", help="open a GLFW window (needs an X display)")
    parser.add_argument("--frames", type=int, default=None,
                        help=f"frames to render (default: {HEADLESS_FRAMES} headless, until closed with --glfw)")
    parser.add_argument("--output", default=os.path.join(tempfile.gettempdir(), "renderer_bindings_demo.png"),
                        help="where to write the last frame (default: %(default)s)")
    arguments = parser.parse_args()
    if arguments.glfw and not os.environ.get("DISPLAY"):
        parser.error("--glfw needs an X display (DISPLAY is not set); scripts/demo.sh starts one")
    backend = rb.WindowBackend.TYPE_GLFW if arguments.glfw else rb.WindowBackend.TYPE_EGL
    frames = arguments.frames if arguments.frames or arguments.glfw else HEADLESS_FRAMES
    write_png(Path(arguments.output), render(backend, frames))
    print(arguments.output)


if __name__ == "__main__":
    main()
