/*
 * Maps a GL uniform type enum to the rules a setter check needs, and finds the type of the active
 * uniform that a name designates. RulesForUniformType searches the constant kTypes table for the
 * enum. From the matching row it derives the setter bitmask (SettersFor) and the unit limit
 * (UnitLimitFor); a type missing from the table gets a hex name, no setters and no limit.
 * ActiveUniformType walks the program's active uniforms through GL and compares each listed name
 * with the forms the requested name can take. No state is kept beyond the table.
 */
#include "uniform_types.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace renderer::detail {

namespace {

// Kind of a row's components. SAMPLER and IMAGE rows get the one-int setter and a unit limit,
// while MATRIX and OTHER rows get no setter except GL_FLOAT_MAT4, which gets MAT4.
enum class Component { FLOAT, DOUBLE, INT, UINT, BOOL, MATRIX, SAMPLER, IMAGE, OTHER };

// One row of kTypes: a GL type enum with its GLSL spelling and the facts that SettersFor and
// UnitLimitFor read.
struct UniformType {
    // Compared with the enum passed in; the first row holding an equal value is used.
    GLenum type;
    // A string literal with static storage, copied into UniformRules::glsl_name.
    char const* glsl_name;
    Component component;
    // Components of a scalar or a vector; 0 for the rest.
    int count;
};

// The sampler and image types of one dimensionality, with float, int and uint results.
#define TYPE_FAMILY(gl_kind, glsl_kind, gl_shape, glsl_shape, component)                       \
    {GL_##gl_kind##_##gl_shape, glsl_kind glsl_shape, component, 0},                           \
        {GL_INT_##gl_kind##_##gl_shape, "i" glsl_kind glsl_shape, component, 0},               \
        {GL_UNSIGNED_INT_##gl_kind##_##gl_shape, "u" glsl_kind glsl_shape, component, 0}
// Each expands to three rows, and EACH_SHAPE applies it to eleven shapes, giving 33 sampler rows
// and 33 image rows. Example: SAMPLERS(2D, "2D") yields GL_SAMPLER_2D "sampler2D",
// GL_INT_SAMPLER_2D "isampler2D" and GL_UNSIGNED_INT_SAMPLER_2D "usampler2D", by joining adjacent
// literals.
#define SAMPLERS(gl_shape, glsl_shape) TYPE_FAMILY(SAMPLER, "sampler", gl_shape, glsl_shape, Component::SAMPLER)
#define IMAGES(gl_shape, glsl_shape) TYPE_FAMILY(IMAGE, "image", gl_shape, glsl_shape, Component::IMAGE)
// The dimensionalities that samplers and images both come in.
#define EACH_SHAPE(FAMILY)                                                                                    \
    FAMILY(1D, "1D"), FAMILY(2D, "2D"), FAMILY(3D, "3D"), FAMILY(CUBE, "Cube"), FAMILY(1D_ARRAY, "1DArray"), \
        FAMILY(2D_ARRAY, "2DArray"), FAMILY(CUBE_MAP_ARRAY, "CubeArray"), FAMILY(2D_MULTISAMPLE, "2DMS"),    \
        FAMILY(2D_MULTISAMPLE_ARRAY, "2DMSArray"), FAMILY(BUFFER, "Buffer"), FAMILY(2D_RECT, "2DRect")

// Built at compile time and searched linearly. The shadow samplers are listed by hand as single
// rows, since TYPE_FAMILY would also add int and uint rows for them.
constexpr UniformType kTypes[] = {
    {GL_FLOAT, "float", Component::FLOAT, 1},
    {GL_FLOAT_VEC2, "vec2", Component::FLOAT, 2},
    {GL_FLOAT_VEC3, "vec3", Component::FLOAT, 3},
    {GL_FLOAT_VEC4, "vec4", Component::FLOAT, 4},
    {GL_DOUBLE, "double", Component::DOUBLE, 1},
    {GL_DOUBLE_VEC2, "dvec2", Component::DOUBLE, 2},
    {GL_DOUBLE_VEC3, "dvec3", Component::DOUBLE, 3},
    {GL_DOUBLE_VEC4, "dvec4", Component::DOUBLE, 4},
    {GL_INT, "int", Component::INT, 1},
    {GL_INT_VEC2, "ivec2", Component::INT, 2},
    {GL_INT_VEC3, "ivec3", Component::INT, 3},
    {GL_INT_VEC4, "ivec4", Component::INT, 4},
    {GL_UNSIGNED_INT, "uint", Component::UINT, 1},
    {GL_UNSIGNED_INT_VEC2, "uvec2", Component::UINT, 2},
    {GL_UNSIGNED_INT_VEC3, "uvec3", Component::UINT, 3},
    {GL_UNSIGNED_INT_VEC4, "uvec4", Component::UINT, 4},
    {GL_BOOL, "bool", Component::BOOL, 1},
    {GL_BOOL_VEC2, "bvec2", Component::BOOL, 2},
    {GL_BOOL_VEC3, "bvec3", Component::BOOL, 3},
    {GL_BOOL_VEC4, "bvec4", Component::BOOL, 4},
    {GL_FLOAT_MAT2, "mat2", Component::MATRIX, 0},
    {GL_FLOAT_MAT3, "mat3", Component::MATRIX, 0},
    {GL_FLOAT_MAT4, "mat4", Component::MATRIX, 0},
    {GL_FLOAT_MAT2x3, "mat2x3", Component::MATRIX, 0},
    {GL_FLOAT_MAT2x4, "mat2x4", Component::MATRIX, 0},
    {GL_FLOAT_MAT3x2, "mat3x2", Component::MATRIX, 0},
    {GL_FLOAT_MAT3x4, "mat3x4", Component::MATRIX, 0},
    {GL_FLOAT_MAT4x2, "mat4x2", Component::MATRIX, 0},
    {GL_FLOAT_MAT4x3, "mat4x3", Component::MATRIX, 0},
    {GL_DOUBLE_MAT2, "dmat2", Component::MATRIX, 0},
    {GL_DOUBLE_MAT3, "dmat3", Component::MATRIX, 0},
    {GL_DOUBLE_MAT4, "dmat4", Component::MATRIX, 0},
    {GL_DOUBLE_MAT2x3, "dmat2x3", Component::MATRIX, 0},
    {GL_DOUBLE_MAT2x4, "dmat2x4", Component::MATRIX, 0},
    {GL_DOUBLE_MAT3x2, "dmat3x2", Component::MATRIX, 0},
    {GL_DOUBLE_MAT3x4, "dmat3x4", Component::MATRIX, 0},
    {GL_DOUBLE_MAT4x2, "dmat4x2", Component::MATRIX, 0},
    {GL_DOUBLE_MAT4x3, "dmat4x3", Component::MATRIX, 0},
    EACH_SHAPE(SAMPLERS),
    {GL_SAMPLER_1D_SHADOW, "sampler1DShadow", Component::SAMPLER, 0},
    {GL_SAMPLER_2D_SHADOW, "sampler2DShadow", Component::SAMPLER, 0},
    {GL_SAMPLER_1D_ARRAY_SHADOW, "sampler1DArrayShadow", Component::SAMPLER, 0},
    {GL_SAMPLER_2D_ARRAY_SHADOW, "sampler2DArrayShadow", Component::SAMPLER, 0},
    {GL_SAMPLER_CUBE_SHADOW, "samplerCubeShadow", Component::SAMPLER, 0},
    {GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW, "samplerCubeArrayShadow", Component::SAMPLER, 0},
    {GL_SAMPLER_2D_RECT_SHADOW, "sampler2DRectShadow", Component::SAMPLER, 0},
    EACH_SHAPE(IMAGES),
    {GL_UNSIGNED_INT_ATOMIC_COUNTER, "atomic_uint", Component::OTHER, 0},
};

#undef EACH_SHAPE
#undef IMAGES
#undef SAMPLERS
#undef TYPE_FAMILY

// Examples: bool sets INT|FLOAT, which is 1|2 = 3; vec3 sets VEC3 = 8; ivec2 sets nothing, as no
// setter loads two ints; mat3 and dmat4 also set nothing.
unsigned SettersFor(UniformType const& type) {
    auto takes_floats = [&](int count) {
        return (type.component == Component::FLOAT || type.component == Component::BOOL) && type.count == count;
    };
    unsigned setters = 0;
    // Requiring count 1 keeps ivecN and bvecN out of the one-int call.
    if ((type.component == Component::INT || type.component == Component::BOOL) && type.count == 1) {
        setters |= SetterBit(UniformSetter::INT);
    }
    // A sampler or image value is a unit index loaded by one int. Its count is 0, so no float bit
    // follows.
    if (type.component == Component::SAMPLER || type.component == Component::IMAGE) {
        setters |= SetterBit(UniformSetter::INT);
    }
    if (takes_floats(1)) setters |= SetterBit(UniformSetter::FLOAT);
    if (takes_floats(2)) setters |= SetterBit(UniformSetter::VEC2);
    if (takes_floats(3)) setters |= SetterBit(UniformSetter::VEC3);
    if (takes_floats(4)) setters |= SetterBit(UniformSetter::VEC4);
    // Matched by enum rather than by component, since every matrix row shares Component::MATRIX.
    if (type.type == GL_FLOAT_MAT4) setters |= SetterBit(UniformSetter::MAT4);
    return setters;
}

// Returns the enum of the limit to query, not the limit's value; 0 means no unit check applies.
GLenum UnitLimitFor(UniformType const& type) {
    switch (type.component) {
        case Component::SAMPLER: return GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS;
        case Component::IMAGE: return GL_MAX_IMAGE_UNITS;
        default: return 0;
    }
}

bool EndsWithFirstSubscript(std::string_view name) {
    constexpr std::string_view first = "[0]";
    // True for "a[0]" but false for "[0]" alone, because the size must exceed three so that a name
    // precedes the subscript.
    return name.size() > first.size() && name.substr(name.size() - first.size()) == first;
}

// The name without its last subscript ("a[1]" gives "a"); the name itself when it has none.
std::string_view WithoutLastSubscript(std::string_view name) {
    // A name that does not end in ']' has no subscript to drop. For "a[0][2]" the result is
    // "a[0]", since only the last pair goes.
    if (name.empty() || name.back() != ']') return name;
    auto open = name.rfind('[');
    return open == std::string_view::npos ? name : name.substr(0, open);
}

}  // namespace

char const* SetterName(UniformSetter setter) {
    switch (setter) {
        case UniformSetter::INT: return "SetInt";
        case UniformSetter::FLOAT: return "SetFloat";
        case UniformSetter::VEC2: return "SetVec2";
        case UniformSetter::VEC3: return "SetVec3";
        case UniformSetter::VEC4: return "SetVec4";
        case UniformSetter::MAT4: return "SetMat4";
    }
    // Reached only for a value outside the enumerators, since each enumerator returns inside the
    // switch.
    return "a setter";
}

UniformRules RulesForUniformType(GLenum type) {
    for (auto const& known : kTypes) {
        if (known.type == type) return {known.glsl_name, SettersFor(known), UnitLimitFor(known)};
    }
    // Example: an unknown type 0x1 yields "GL type 0x0001" with setters 0. The 32 bytes hold the
    // 10-character prefix, up to 8 hex digits and the terminator.
    char number[32];
    std::snprintf(number, sizeof number, "GL type 0x%04X", static_cast<unsigned>(type));
    return {number, 0, 0};
}

// An active array is listed once, by the name of its first element; a name
// ending in "[0]" also designates a uniform that is no array.
GLenum ActiveUniformType(GLuint program, std::string const& name) {
    // If the queries fail, both values stay 0, so the loop runs no times and 0 is returned.
    GLint count = 0;
    GLint max_length = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &max_length);
    // The reported maximum counts the terminator. A size of at least 1 keeps text.data() valid
    // when the program reports 0.
    std::vector<char> text(static_cast<size_t>(max_length > 0 ? max_length : 1));
    std::string const with_first_subscript = name + "[0]";
    std::string_view const array_name = WithoutLastSubscript(name);
    // Example: "b[0]" gives itself = "b", which matches a uniform b that is no array. "c" gives
    // with_first_subscript = "c[0]", which matches an array c.
    std::string_view const itself = EndsWithFirstSubscript(name) ? array_name : std::string_view(name);
    for (GLint index = 0; index < count; ++index) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(index), static_cast<GLsizei>(text.size()), &length, &size,
                           &type, text.data());
        // length excludes the terminator, so the view holds only the name.
        std::string_view const active(text.data(), static_cast<size_t>(length));
        if (active == name || active == itself || active == with_first_subscript) return type;
        // Any subscript on the requested name selects the array. "a[1]" has array_name "a" and
        // matches the listed "a[0]" once its 3-character "[0]" is cut off.
        if (EndsWithFirstSubscript(active) && active.substr(0, active.size() - 3) == array_name) return type;
    }
    return 0;
}

}  // namespace renderer::detail
