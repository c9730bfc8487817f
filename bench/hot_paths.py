"""Benchmarks of the module's hot paths against floors measured in the same process.

    bash scripts/bench.sh

Each case times a call of the module and its floor, interleaved, and takes the
ratio of their best times. A figure is the median ratio of three runs; their
spread is the noise. The exit status is 1 when a figure exceeds its goal by
more than its noise. The floors: bare pybind11 functions of the benchmarks' own
extension (bench_floor) taking the setters' name and value, methods of its
class taking the same, the raw GL call through the loader pointer the module
exports, the same call on a small input, or the call a user of moderngl would
make instead, in moderngl's own headless EGL context on the same driver.

The image-file cases time TextureData(path) on the costliest JPEG files within
the decoding limits the library sets, progressive files of scans without data,
against an ordinary baseline file of the same size; the worst of them is
printed at the end.
"""
import contextlib
import ctypes
import io
import statistics
import sys
import tempfile
import timeit
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from PIL import Image

import geomix  # noqa: F401  (registers the vector types before the module loads)
import renderer_bindings as rb
import bench_floor
import moderngl

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
import gltools  # noqa: E402
from progressive_jpeg import grey_progressive_jpeg, narrow_refinements, refinement_scans  # noqa: E402

RUNS = 3
MB = 1 << 20
GL_ARRAY_BUFFER = 0x8892

VERTEX_SOURCE = """#version 450 core
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
"""
# Every uniform feeds the output, so none is optimised away.
FRAGMENT_SOURCE = """#version 450 core
uniform mat4 u_mat;
uniform vec4 u_vec;
uniform float u_float;
out vec4 colour;
void main() { colour = u_mat * u_vec * u_float; }
"""


@dataclass
class Case:
    label: str
    call: str  # statements timed in the case's namespace
    floor: str
    goal: float | None
    number: int  # calls per timing
    repeat: int  # timings per run, the best one counts
    floor_context: str | None = None  # the namespace's context manager the floor is timed in


def best_times(namespace, case):
    """Best time per call of the call and of its floor, timed in turns."""
    call = timeit.Timer(case.call, globals=namespace)
    floor = timeit.Timer(case.floor, globals=namespace)
    floor_context = namespace[case.floor_context] if case.floor_context else contextlib.nullcontext()
    best_call = best_floor = float("inf")
    for _ in range(case.repeat):
        best_call = min(best_call, call.timeit(case.number) / case.number)
        with floor_context:
            best_floor = min(best_floor, floor.timeit(case.number) / case.number)
    return best_call, best_floor


def open_context():
    config = rb.WindowConfig()
    config.backend = rb.WindowBackend.TYPE_EGL
    config.width = config.height = 64
    config.gl_version_major, config.gl_version_minor = 4, 5
    window = rb.Window(config)
    window.Begin()
    return window


def uniform_namespace():
    program = rb.Program("bench", VERTEX_SOURCE, FRAGMENT_SOURCE)
    if not program.linked:
        raise SystemExit("the benchmark program did not link")
    for uniform in (b"u_mat", b"u_vec", b"u_float"):
        if gltools.function("glGetUniformLocation")(program.opengl_id, uniform) < 0:
            raise SystemExit(f"uniform {uniform.decode()} is not active")
    program.Bind()
    mat = np.arange(16, dtype=np.float32).reshape(4, 4)
    return program, {
        "set_mat4": program.SetMat4, "set_vec4": program.SetVec4, "set_float": program.SetFloat,
        "read_16_floats": bench_floor.read_16_floats, "read_4_floats": bench_floor.read_4_floats,
        "read_float": bench_floor.read_float, "uniforms": bench_floor.Uniforms(),
        "mat": mat, "mat_f64": mat.astype(np.float64), "mat_fortran": np.asfortranarray(mat),
        "vec": np.arange(4, dtype=np.float32),
    }


UNIFORM_CASES = [
    Case("Program.SetMat4 vs a function taking (name, array)", "set_mat4('u_mat', mat)",
         "read_16_floats('u_mat', mat)", 1.1, 20000, 7),
    Case("Program.SetVec4 vs a function taking (name, array)", "set_vec4('u_vec', vec)",
         "read_4_floats('u_vec', vec)", 1.1, 20000, 7),
    # A method of a library object, and the library's own work, add about 100 ns to the 150 ns a bare
    # function pays for the same two arguments, more on a loaded machine; the method floor below is the
    # close one.
    Case("Program.SetFloat vs a function taking (name, float)", "set_float('u_float', 0.5)",
         "read_float('u_float', 0.5)", 2.0, 20000, 7),
    Case("Program.SetMat4 vs a method taking (name, array)", "set_mat4('u_mat', mat)",
         "uniforms.read_16_floats('u_mat', mat)", 1.1, 20000, 7),
    Case("Program.SetVec4 vs a method taking (name, array)", "set_vec4('u_vec', vec)",
         "uniforms.read_4_floats('u_vec', vec)", 1.1, 20000, 7),
    Case("Program.SetFloat vs a method taking (name, float)", "set_float('u_float', 0.5)",
         "uniforms.read_float('u_float', 0.5)", 1.1, 20000, 7),
    Case("Program.SetMat4, float64 vs float32", "set_mat4('u_mat', mat_f64)", "set_mat4('u_mat', mat)",
         None, 20000, 7),
    Case("Program.SetMat4, Fortran vs C order", "set_mat4('u_mat', mat_fortran)", "set_mat4('u_mat', mat)",
         None, 20000, 7),
]


class PeerCurrent:
    """moderngl's context current for the floor's timing, the window's again after it."""

    def __init__(self, peer, window):
        self.peer, self.window = peer, window

    def __enter__(self):
        self.peer.__enter__()

    def __exit__(self, *error):
        self.peer.__exit__(*error)
        self.window.Begin()


def moderngl_namespace(window, uniforms):
    """The uniform setters and a 1 KB vertex buffer of the module beside moderngl's program of the same
    sources and buffer of the same size, in a standalone headless context of its own (glcontext, EGL)."""
    peer = moderngl.create_context(standalone=True, backend="egl", require=450)
    peer_program = peer.program(vertex_shader=VERTEX_SOURCE, fragment_shader=FRAGMENT_SOURCE)
    kilobyte = np.arange(256, dtype=np.float32)
    peer_buffer = peer.buffer(reserve=kilobyte.nbytes, dynamic=True)
    window.Begin()
    layout = rb.BufferLayout([["value", rb.ElementType.FLOAT_4, False]])
    buffer = rb.VertexBuffer(layout, rb.BufferUsage.DYNAMIC, kilobyte)
    return buffer, {
        **uniforms, "update": buffer.UpdateData, "kilobyte": kilobyte, "peer": peer,
        "peer_program": peer_program, "peer_buffer": peer_buffer, "peer_current": PeerCurrent(peer, window),
    }


MODERNGL_CASES = [
    Case("Program.SetMat4 vs moderngl prog[name].write", "set_mat4('u_mat', mat)",
         "peer_program['u_mat'].write(mat)", 1.1, 20000, 7, "peer_current"),
    Case("Program.SetVec4 vs moderngl prog[name].write", "set_vec4('u_vec', vec)",
         "peer_program['u_vec'].write(vec)", 1.1, 20000, 7, "peer_current"),
    Case("VertexBuffer.UpdateData 1 KB vs moderngl write", "update(kilobyte)", "peer_buffer.write(kilobyte)",
         1.3, 20000, 7, "peer_current"),
    Case("Program.SetFloat vs moderngl prog[name].value", "set_float('u_float', 0.5)",
         "peer_program['u_float'].value = 0.5", 1.0, 20000, 7, "peer_current"),
]


def upload_namespace(megabytes):
    """A vertex buffer of the size, its data, and the raw upload of the same bytes."""
    layout = rb.BufferLayout([["value", rb.ElementType.FLOAT_4, False]])
    data = np.random.default_rng(0).random((megabytes * MB // 16, 4), dtype=np.float32)
    buffer = rb.VertexBuffer(layout, rb.BufferUsage.DYNAMIC, data)
    buffer_sub_data = ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.c_ssize_t, ctypes.c_ssize_t, ctypes.c_void_p)(
        gltools.symbol_address("glad_glBufferSubData"))
    return buffer, {
        "update": buffer.UpdateData, "data": data,
        "bind_buffer": gltools.function("glBindBuffer"), "buffer_sub_data": buffer_sub_data,
        "buffer_id": buffer.opengl_id, "nbytes": data.nbytes, "pointer": data.ctypes.data,
        "target": GL_ARRAY_BUFFER,
    }


RAW_UPLOAD = "bind_buffer(target, buffer_id); buffer_sub_data(target, 0, nbytes, pointer)"
UPLOAD_CASES = {
    16: [Case("VertexBuffer.UpdateData, 16 MB", "update(data)", RAW_UPLOAD, 1.05, 1, 12)],
    64: [Case("VertexBuffer.UpdateData, 64 MB", "update(data)", RAW_UPLOAD, 1.05, 1, 6),
         Case("VertexBuffer.UpdateData 64 MB, float64 vs float32", "update(data_f64)", "update(data)",
              None, 1, 4),
         Case("VertexBuffer.UpdateData 64 MB, Fortran vs C order", "update(data_fortran)", "update(data)",
              None, 1, 4)],
    256: [Case("VertexBuffer.UpdateData, 256 MB", "update(data)", RAW_UPLOAD, 1.05, 1, 4)],
}


def pixel_view_namespace():
    return {side: rb.TextureData(np.zeros((side, side, 4), np.uint8)) for side in (64, 4096)}


PIXEL_CASES = [Case("TextureData.numpy(), 4096 x 4096 vs 64 x 64 RGBA", "big.numpy()", "small.numpy()",
                    1.1, 20000, 7)]


DECODED_SIDE = 16384
# The decoding work allowed is 8 full scans of every block; a scan costs 64 a block plus its band, a DC
# scan 128. Each script spends nearly all of it, in the kind of scan that costs most for its share.
COSTLIEST_SCANS = {
    "one-coefficient refinements": narrow_refinements(14),
    "whole-band refinements": refinement_scans(8),
    "DC scans": [(0, 0, 0, 0)] * 8,
}


def ordinary_jpeg(side):
    """A baseline grey JPEG of a photograph-like image (smooth shading and noise) at Pillow's default quality;
    one 2048-pixel tile repeats, which costs the decoder what distinct content would."""
    y, x = np.indices((2048, 2048))
    noise = np.random.default_rng(1).normal(0, 12, y.shape)
    tile = (128 + 60 * np.sin(x / 37) * np.cos(y / 53) + noise).clip(0, 255).astype(np.uint8)
    out = io.BytesIO()
    Image.fromarray(np.tile(tile, (side // 2048, side // 2048))).save(out, "JPEG")
    return out.getvalue()


def decoding_namespace(directory):
    """Paths of the baseline file and the costliest files, each checked to decode."""
    namespace = {"decode": rb.TextureData, "baseline": str(directory / "baseline.jpg")}
    Path(namespace["baseline"]).write_bytes(ordinary_jpeg(DECODED_SIDE))
    for index, scans in enumerate(COSTLIEST_SCANS.values()):
        path = directory / f"costliest-{index}.jpg"
        path.write_bytes(grey_progressive_jpeg(DECODED_SIDE, DECODED_SIDE, scans))
        try:
            rb.TextureData(str(path))
        except RuntimeError as error:
            raise SystemExit(f"a file meant to be within the decoding limits was refused: {error}")
        namespace[f"costliest_{index}"] = str(path)
    return namespace


DECODING_CASES = [Case(f"JPEG {DECODED_SIDE}^2, {kind} vs baseline",
                       f"decode(costliest_{index})", "decode(baseline)", 3.0, 1, 2)
                  for index, kind in enumerate(COSTLIEST_SCANS)]


def measure():
    """(case, [(call time, floor time) per run]) for every case."""
    window = open_context()
    groups = []
    program, namespace = uniform_namespace()
    groups.append((UNIFORM_CASES, namespace, program))
    buffer, peer_namespace = moderngl_namespace(window, namespace)
    groups.append((MODERNGL_CASES, peer_namespace, buffer))
    for megabytes, cases in UPLOAD_CASES.items():
        buffer, namespace = upload_namespace(megabytes)
        if megabytes == 64:
            namespace["data_f64"] = namespace["data"].astype(np.float64)
            namespace["data_fortran"] = np.asfortranarray(namespace["data"])
        groups.append((cases, namespace, buffer))
    images = pixel_view_namespace()
    groups.append((PIXEL_CASES, {"big": images[4096], "small": images[64]}, images))
    files = tempfile.TemporaryDirectory()
    groups.append((DECODING_CASES, decoding_namespace(Path(files.name)), files))

    results = {case.label: [] for cases, _, _ in groups for case in cases}
    for _ in range(RUNS):
        for cases, namespace, _ in groups:
            for case in cases:
                results[case.label].append(best_times(namespace, case))
    if gltools.gl_error() != 0:
        raise SystemExit("a GL error was raised while timing")
    with peer_namespace["peer_current"]:
        peer_error = peer_namespace["peer"].error
    if peer_error != "GL_NO_ERROR":
        raise SystemExit(f"a GL error was raised in moderngl's context while timing: {peer_error}")
    del window
    return [(case, results[case.label]) for cases, _, _ in groups for case in cases]


def duration(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def report(measured):
    missed = []
    print(f"{'case':52} {'call':>9} {'floor':>9} {'ratio':>7} {'noise':>7} {'goal':>7}")
    for case, runs in measured:
        ratios = [call / floor for call, floor in runs]
        ratio, noise = statistics.median(ratios), max(ratios) - min(ratios)
        call = statistics.median(call for call, _ in runs)
        floor = statistics.median(floor for _, floor in runs)
        goal = f"{case.goal:.2f}x" if case.goal else "-"
        verdict = ""
        if case.goal and ratio > case.goal + noise:
            verdict = "  MISSED"
            missed.append(case.label)
        print(f"{case.label:52} {duration(call):>9} {duration(floor):>9} {ratio:6.2f}x {noise:6.2f}x "
              f"{goal:>7}{verdict}")
    return missed


def report_worst_decoding(measured):
    """The slowest of the decoding cases, with its ratio to the baseline file."""
    case, runs = max(((case, runs) for case, runs in measured if case in DECODING_CASES),
                     key=lambda item: statistics.median(call for call, _ in item[1]))
    worst = statistics.median(call for call, _ in runs)
    baseline = statistics.median(floor for _, floor in runs)
    ratio = statistics.median(call / floor for call, floor in runs)
    print(f"worst-case decoding within the limits: {case.label}: {duration(worst)}, "
          f"{ratio:.2f}x the baseline file's {duration(baseline)}")


def main():
    measured = measure()
    missed = report(measured)
    report_worst_decoding(measured)
    if missed:
        print(f"{len(missed)} goal(s) missed by more than the noise of {RUNS} runs", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
