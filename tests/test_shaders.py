import ctypes
from pathlib import Path

import numpy as np
import pytest

import gltools
import renderer_bindings as rb
from unaligned import unaligned

ShaderType = rb.ShaderType

VERTEX_SOURCE = """#version 330 core
layout(location = 0) in vec3 position;
uniform mat4 m;
uniform vec3 v3;
void main() { gl_Position = m * vec4(position + v3, 1.0); }
"""

FRAGMENT_SOURCE = """#version 330 core
out vec4 color;
uniform int i;
uniform float f;
uniform vec2 v2;
uniform vec4 v4;
void main() { color = vec4(float(i) * f, v2, 1.0) + v4; }
"""

# One source per stage, each using something only that stage has, so a stage
# compiled as the wrong type fails.
STAGE_SOURCES = {
    ShaderType.VERTEX: "#version 450 core\nvoid main() { gl_Position = vec4(0.0); }",
    ShaderType.FRAGMENT: "#version 450 core\nout vec4 c;\nvoid main() { c = gl_FragCoord; }",
    ShaderType.GEOMETRY: "#version 450 core\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
                         "void main() { EmitVertex(); }",
    ShaderType.COMPUTE: "#version 450 core\nlayout(local_size_x = 1) in;\n"
                        "void main() { uvec3 id = gl_GlobalInvocationID; }",
    ShaderType.TESSELLATION_CONTROL: "#version 450 core\nlayout(vertices = 3) out;\n"
                                     "void main() { gl_TessLevelOuter[0] = 1.0; }",
    ShaderType.TESSELLATION_EVALUATION: "#version 450 core\nlayout(triangles) in;\n"
                                        "void main() { gl_Position = vec4(gl_TessCoord, 1.0); }",
}

GL_CURRENT_PROGRAM = 0x8B8D


@pytest.fixture
def program(gl_window):
    return rb.Program("basic", VERTEX_SOURCE, FRAGMENT_SOURCE)


def uniform_values(program, name, count, kind=ctypes.c_float):
    """The uniform's values as GL holds them."""
    location = gltools.function("glGetUniformLocation")(program.opengl_id, name.encode())
    assert location >= 0
    values = (kind * count)()
    getter = "glGetUniformiv" if kind is ctypes.c_int else "glGetUniformfv"
    gltools.function(getter)(program.opengl_id, location, values)
    return list(values)


def current_program():
    value = ctypes.c_int()
    gltools.function("glGetIntegerv")(GL_CURRENT_PROGRAM, ctypes.byref(value))
    return value.value


@pytest.mark.parametrize("stage", list(STAGE_SOURCES))
def test_every_stage_compiles(gl_window, stage):
    shader = rb.Shader("stage", stage, STAGE_SOURCES[stage])
    assert shader.compiled and shader.opengl_id > 0
    assert shader.type == stage


def test_texts_from_bytes_and_repr(gl_window):
    shader = rb.Shader(b"vert", ShaderType.VERTEX, bytearray(STAGE_SOURCES[ShaderType.VERTEX], "utf-8"))
    assert (shader.name, shader.source) == ("vert", STAGE_SOURCES[ShaderType.VERTEX])
    assert isinstance(shader.type, ShaderType)
    assert repr(shader) == f"Shader(name=vert, type=VERTEX, opengl_id={shader.opengl_id}, compiled=True)"


def test_program_links_and_repr(program):
    assert program.linked and program.num_shaders == 2 and program.name == "basic"
    assert repr(program) == f"Program(name=basic, opengl_id={program.opengl_id}, linked=True, num_shaders=2)"


@pytest.mark.parametrize("call", [
    lambda: rb.Shader(None, ShaderType.VERTEX, None),
    lambda: rb.Shader("s", ShaderType.VERTEX, None),
    lambda: rb.Program(None, VERTEX_SOURCE, FRAGMENT_SOURCE),
    lambda: rb.Program("p", None, FRAGMENT_SOURCE),
    lambda: rb.Program("p", VERTEX_SOURCE, None),
], ids=["shader name", "shader source", "program name", "vertex source", "fragment source"])
def test_null_texts_raise_value_error(gl_window, call):
    with pytest.raises(ValueError, match="must not be null"):
        call()


@pytest.mark.parametrize("setter, value", [
    ("SetInt", 1), ("SetFloat", 1.0), ("SetVec2", [1, 2]), ("SetVec3", [1, 2, 3]), ("SetVec4", [1, 2, 3, 4]),
    ("SetMat4", np.eye(4)),
])
def test_null_uniform_name_raises_value_error(program, setter, value):
    with pytest.raises(ValueError, match=f"Program::{setter}: the uniform name must not be null"):
        getattr(program, setter)(None, value)


@pytest.mark.parametrize("call", [
    lambda p: rb.Shader("s", 0, "src"),
    lambda p: rb.Shader("s", None, "src"),
    lambda p: p.SetInt("i", 2.0),
    lambda p: p.SetInt("i", 2**31),
    lambda p: p.SetVec4("v4", {"x": 1}),
], ids=["int as type", "None as type", "float as int", "int too wide", "dict as array"])
def test_refused_arguments_raise_type_error(program, call):
    with pytest.raises(TypeError, match="incompatible (function|constructor) arguments"):
        call(program)


@pytest.mark.parametrize("setter, name, value, expected, kind", [
    ("SetInt", "i", -7, [-7], ctypes.c_int),
    ("SetInt", "i", True, [1], ctypes.c_int),
    ("SetFloat", "f", 3, [3.0], ctypes.c_float),
    ("SetFloat", "f", 0.1, [np.float32(0.1)], ctypes.c_float),
    ("SetVec2", "v2", np.array([1.5, -2.0]), [1.5, -2.0], ctypes.c_float),
    ("SetVec3", "v3", [1, 2, 3], [1.0, 2.0, 3.0], ctypes.c_float),
    ("SetVec4", "v4", np.arange(4, dtype=np.int64).reshape(2, 2), [0.0, 1.0, 2.0, 3.0], ctypes.c_float),
    ("SetVec2", "v2", unaligned([1.5, -2.0], np.float32), [1.5, -2.0], ctypes.c_float),
    ("SetVec3", "v3", unaligned([1, 2, 3], np.float32), [1.0, 2.0, 3.0], ctypes.c_float),
    ("SetVec4", "v4", unaligned([[0, 1], [2, 3]], np.float32), [0.0, 1.0, 2.0, 3.0], ctypes.c_float),
    ("SetMat4", "m", np.eye(4), list(np.eye(4).ravel()), ctypes.c_float),
])
def test_setters_reach_the_program(program, setter, name, value, expected, kind):
    getattr(program, setter)(name, value)
    assert uniform_values(program, name, len(expected), kind) == expected


# Uniforms of many types, each of them used, so that each is active.
TYPED_FRAGMENT_SOURCE = """#version 450 core
out vec4 c;
struct Light { vec3 colour; float power; };
uniform float f;
uniform vec2 v2;
uniform vec3 v3;
uniform vec4 v4;
uniform int i;
uniform ivec2 iv2;
uniform uint u;
uniform bool b;
uniform bvec2 bv2;
uniform bvec4 bv4;
uniform mat4 m4;
uniform mat4x3 m43;
uniform double d;
uniform sampler2D s;
uniform isampler2D is;
uniform usampler3D us;
uniform samplerCubeShadow ss;
uniform samplerBuffer sb;
layout(rgba8) uniform image2D img;
layout(r32ui) uniform uimage2D uimg;
uniform float arr[3];
uniform vec2 varr[2];
uniform sampler2D sarr[2];
uniform Light light;
void main() {
    c = vec4(f) + vec4(v2, v3.x, v4.x) + vec4(float(i + iv2.x) + float(u) + float(b) + float(bv2.x) + float(bv4.x))
        + m4[0] + vec4(m43[0], 1.0) + vec4(float(d)) + texture(s, vec2(0)) + vec4(texture(is, vec2(0)))
        + vec4(texture(us, vec3(0))) + vec4(texture(ss, vec4(0))) + texelFetch(sb, 0) + imageLoad(img, ivec2(0))
        + vec4(imageLoad(uimg, ivec2(0))) + vec4(arr[2]) + vec4(varr[1], 0.0, 0.0) + texture(sarr[1], vec2(0))
        + vec4(light.colour, light.power);
}
"""

# Name: (GLSL type the error names, the setters GL takes). Besides its own kind,
# an int setter sets bools, samplers and images, and a float setter bools.
TAKEN_BY = {
    "f": ("float", {"SetFloat"}), "v2": ("vec2", {"SetVec2"}), "v3": ("vec3", {"SetVec3"}),
    "v4": ("vec4", {"SetVec4"}), "i": ("int", {"SetInt"}), "iv2": ("ivec2", set()), "u": ("uint", set()),
    "b": ("bool", {"SetInt", "SetFloat"}), "bv2": ("bvec2", {"SetVec2"}), "bv4": ("bvec4", {"SetVec4"}),
    "m4": ("mat4", {"SetMat4"}), "m43": ("mat4x3", set()), "d": ("double", set()),
    "s": ("sampler2D", {"SetInt"}), "is": ("isampler2D", {"SetInt"}), "us": ("usampler3D", {"SetInt"}),
    "ss": ("samplerCubeShadow", {"SetInt"}), "sb": ("samplerBuffer", {"SetInt"}), "img": ("image2D", {"SetInt"}),
    "uimg": ("uimage2D", {"SetInt"}), "arr": ("float", {"SetFloat"}), "arr[0]": ("float", {"SetFloat"}),
    "arr[2]": ("float", {"SetFloat"}), "varr[1]": ("vec2", {"SetVec2"}), "sarr[1]": ("sampler2D", {"SetInt"}),
    "light.colour": ("vec3", {"SetVec3"}), "light.power": ("float", {"SetFloat"}),
    # GL locates a uniform that is no array by its name with "[0]" too.
    "f[0]": ("float", {"SetFloat"}), "v4[0]": ("vec4", {"SetVec4"}), "u[0]": ("uint", set()),
    "m4[0]": ("mat4", {"SetMat4"}), "s[0]": ("sampler2D", {"SetInt"}), "light.power[0]": ("float", {"SetFloat"}),
}
SETTER_VALUES = {"SetInt": 1, "SetFloat": 1.5, "SetVec2": [1, 2], "SetVec3": [1, 2, 3], "SetVec4": [1, 2, 3, 4],
                 "SetMat4": np.arange(1, 17).reshape(4, 4)}
SETTER_CASES = [(name, setter, setter in taken) for name, (_, taken) in TAKEN_BY.items() for setter in SETTER_VALUES]


@pytest.fixture
def typed_program(gl_window):
    program = rb.Program("typed", VERTEX_SOURCE, TYPED_FRAGMENT_SOURCE)
    assert program.linked
    return program


def stored(program, name):
    """Up to sixteen values of the uniform as GL holds them, converted to floats."""
    return uniform_values(program, name, 16)


@pytest.mark.parametrize("name, setter, taken", SETTER_CASES,
                         ids=[f"{name}-{setter}-{'taken' if taken else 'refused'}" for name, setter, taken in
                              SETTER_CASES])
def test_setters_gl_refuses_for_the_uniform_type_raise_type_error(typed_program, name, setter, taken):
    before = stored(typed_program, name)
    if taken:
        getattr(typed_program, setter)(name, SETTER_VALUES[setter])
        assert stored(typed_program, name) != before
    else:
        with pytest.raises(TypeError) as error:
            getattr(typed_program, setter)(name, SETTER_VALUES[setter])
        assert str(error.value) == (f"Program::{setter}: uniform '{name}' of program 'typed' has type "
                                    f"{TAKEN_BY[name][0]}, which {setter} cannot set")
        assert stored(typed_program, name) == before
    assert gltools.gl_error() == 0


GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS = 0x8B4D
GL_MAX_IMAGE_UNITS = 0x8F38


def gl_integer(name):
    value = ctypes.c_int()
    gltools.function("glGetIntegerv")(name, ctypes.byref(value))
    return value.value


@pytest.mark.parametrize("name, limit, unit", [("s", GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, "a texture unit"),
                                               ("sarr[1]", GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, "a texture unit"),
                                               ("s[0]", GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, "a texture unit"),
                                               ("uimg", GL_MAX_IMAGE_UNITS, "an image unit")])
def test_samplers_and_images_take_the_units_the_context_has(typed_program, name, limit, unit):
    units = gl_integer(limit)
    typed_program.SetInt(name, units - 1)
    assert uniform_values(typed_program, name, 1, ctypes.c_int) == [units - 1]
    for refused in (-1, units, 2**31 - 1):
        with pytest.raises(ValueError) as error:
            typed_program.SetInt(name, refused)
        assert str(error.value) == (f"Program::SetInt: uniform '{name}' of program 'typed' has type "
                                    f"{TAKEN_BY[name][0]}, which takes {unit} from 0 to {units - 1}, not {refused}")
        assert uniform_values(typed_program, name, 1, ctypes.c_int) == [units - 1]
        assert gltools.gl_error() == 0


_rows = np.arange(16, dtype=np.float32).reshape(4, 4)
_translation = np.array([[1, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 7], [0, 0, 0, 1]], dtype=np.float32)


@pytest.mark.parametrize("matrix, slots", [
    (_rows, [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15]),
    (_translation, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1]),
    (_rows.T, list(range(16))),
    (unaligned(_rows), [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15]),
], ids=["row-major", "translation", "transposed view", "unaligned"])
def test_matrix_arrives_column_by_column(program, matrix, slots):
    program.SetMat4("m", matrix)
    assert uniform_values(program, "m", 16) == slots


DIMENSIONS_MESSAGE = ("nparray_to_matrix: incompatible array dimensions. It requires an (n, n) array, "
                      "so two dimensions are required")
SIZE_MESSAGE = "nparray_to_matrix: incompatible array size. It expects a (n, n) matrix of size 'n'"


@pytest.mark.parametrize("setter, name, value, message", [
    ("SetMat4", "m", np.zeros(16), DIMENSIONS_MESSAGE),
    ("SetMat4", "m", np.zeros((1, 4, 4)), DIMENSIONS_MESSAGE),
    ("SetMat4", "m", np.zeros((3, 3)), SIZE_MESSAGE),
    ("SetMat4", "m", np.zeros((4, 5)), SIZE_MESSAGE),
    ("SetVec2", "v2", 1.0, "Incompatible array size, expected 2 elements"),
    ("SetVec3", "v3", [1, 2, 3, 4], "Incompatible array size, expected 3 elements"),
])
def test_wrong_shapes_leave_the_uniform_alone(program, setter, name, value, message):
    count = 16 if setter == "SetMat4" else int(setter[-1])
    before = uniform_values(program, name, count)
    with pytest.raises(RuntimeError) as error:
        getattr(program, setter)(name, value)
    assert str(error.value) == message
    assert uniform_values(program, name, count) == before


@pytest.mark.parametrize("kind, attribute", [
    ("shader", attribute) for attribute in ("name", "type", "source", "opengl_id", "compiled")
] + [("program", attribute) for attribute in ("name", "opengl_id", "linked", "num_shaders")])
def test_properties_are_read_only(program, kind, attribute):
    target = program if kind == "program" else rb.Shader("s", ShaderType.VERTEX, STAGE_SOURCES[ShaderType.VERTEX])
    with pytest.raises(AttributeError):
        setattr(target, attribute, getattr(target, attribute))


def test_bind_unbind_and_setters_keep_the_bound_program(program):
    other = rb.Program("other", VERTEX_SOURCE, FRAGMENT_SOURCE)
    other.Bind()
    assert current_program() == other.opengl_id
    program.SetFloat("f", 2.5)
    assert current_program() == other.opengl_id
    assert uniform_values(program, "f", 1) == [2.5]
    other.Unbind()
    assert current_program() == 0


# Mesa makes every context 4.5 unless told otherwise; before 4.1 the loader has
# no glProgramUniform, so the setters must bind the program for each upload.
@pytest.mark.parametrize("version", ["3.3", "4.0"])
def test_setters_on_a_context_before_gl_4_1(python_run, version):
    result = python_run(
        "import ctypes, sys\n"
        f"sys.path.insert(0, {str(Path(gltools.__file__).parent)!r})\n"
        "import geomix, gltools, numpy as np, renderer_bindings as rb\n"
        "window = rb.Window(8, 8, rb.WindowBackend.TYPE_EGL)\n"
        "print(gltools.function('glGetString')(0x1F02).decode().split()[0])\n"
        "print(gltools.symbol_address('glad_glProgramUniform1f'))\n"
        f"program = rb.Program('basic', {VERTEX_SOURCE!r}, {FRAGMENT_SOURCE!r})\n"
        f"other = rb.Program('other', {VERTEX_SOURCE!r}, {FRAGMENT_SOURCE!r})\n"
        "other.Bind()\n"
        "program.SetInt('i', 7)\n"
        "program.SetFloat('f', 2.5)\n"
        "program.SetVec2('v2', [1, 2])\n"
        "program.SetVec3('v3', [3, 4, 5])\n"
        "program.SetVec4('v4', [6, 7, 8, 9])\n"
        "program.SetMat4('m', np.arange(16).reshape(4, 4))\n"
        "try:\n"
        "    program.SetVec4('v2', [1, 2, 3, 4])\n"
        "except TypeError as error:\n"
        "    print(error, gltools.gl_error())\n"
        "bound = ctypes.c_int()\n"
        f"gltools.function('glGetIntegerv')({GL_CURRENT_PROGRAM}, ctypes.byref(bound))\n"
        "print(bound.value == other.opengl_id)\n"
        "def read(name, count, kind=ctypes.c_float):\n"
        "    values = (kind * count)()\n"
        "    location = gltools.function('glGetUniformLocation')(program.opengl_id, name.encode())\n"
        "    getter = 'glGetUniformiv' if kind is ctypes.c_int else 'glGetUniformfv'\n"
        "    gltools.function(getter)(program.opengl_id, location, values)\n"
        "    return list(values)\n"
        "print(read('i', 1, ctypes.c_int), read('f', 1), read('v2', 2), read('v3', 3), read('v4', 4))\n"
        "print(read('m', 16))\n", env={"MESA_GL_VERSION_OVERRIDE": version})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        version, "0", "Program::SetVec4: uniform 'v2' of program 'basic' has type vec2, which SetVec4 cannot set 0",
        "True", "[7] [2.5] [1.0, 2.0] [3.0, 4.0, 5.0] [6.0, 7.0, 8.0, 9.0]",
        str([float(slot) for slot in [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15]])]


def error_lines(capfd):
    return [line for line in capfd.readouterr().err.splitlines() if "[error]" in line]


def test_compile_failure_is_logged(gl_window, capfd):
    shader = rb.Shader("broken", ShaderType.FRAGMENT, "not glsl")
    assert not shader.compiled
    [line] = error_lines(capfd)
    assert "Shader 'broken' (FRAGMENT) failed to compile" in line


def test_program_with_a_broken_stage_is_not_linked(gl_window, capfd):
    program = rb.Program("half", VERTEX_SOURCE, "not glsl")
    assert (program.linked, program.num_shaders) == (False, 1)
    lines = error_lines(capfd)
    assert "Shader 'half' (FRAGMENT) failed to compile" in lines[0]
    assert "Program 'half' was not linked" in lines[1]


def test_link_failure_is_logged(gl_window, capfd):
    without_main = "#version 330 core\nout vec4 c;\nvoid helper() { c = vec4(1.0); }"
    program = rb.Program("mainless", VERTEX_SOURCE, without_main)
    assert (program.linked, program.num_shaders) == (False, 2)
    [line] = error_lines(capfd)
    assert "Program 'mainless' failed to link" in line and "main" in line.split("link", 1)[1]


def test_unknown_uniform_is_ignored_with_one_warning(program, capfd):
    program.SetFloat("f", 1.0)
    for _ in range(3):
        program.SetFloat("absent", 1.0)
        program.SetVec4(b"absent", [1, 2, 3, 4])
    warnings = [line for line in capfd.readouterr().err.splitlines() if "[warning]" in line]
    assert warnings == ["[core] [warning] Program 'basic' has no active uniform 'absent'; "
                        "values set to it are ignored"]
    assert uniform_values(program, "f", 1) == [1.0]


def test_without_a_context_the_calls_are_refused(python_run):
    result = python_run(
        "import geomix, renderer_bindings as rb\n"
        "for make in (lambda: rb.Shader('s', rb.ShaderType.VERTEX, 'src'), lambda: rb.Program('p', 'v', 'f')):\n"
        "    try:\n"
        "        make()\n"
        "    except RuntimeError as error:\n"
        "        print(error)\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"{call}: no OpenGL context is current; open a Window first"
                                          for call in ("Shader::Shader", "Program::Program")]
