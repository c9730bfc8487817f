#pragma once

#include <glad/gl.h>

#include <string>

namespace renderer::detail {

// The program's uniform setters, each loading what one glUniform* call loads.
enum class UniformSetter : int { INT, FLOAT, VEC2, VEC3, VEC4, MAT4 };

constexpr unsigned SetterBit(UniformSetter setter) { return 1u << static_cast<unsigned>(setter); }

// The setter's name as Program declares it ("SetVec2").
char const* SetterName(UniformSetter setter);

// What GL lets the setters do with a uniform of one type.
struct UniformRules {
    // The GLSL name of the type, or its number for a type this library does not know.
    std::string glsl_name;
    // SetterBit of each setter whose call GL takes for the type: the call's
    // component type and count must be the uniform's, a bool uniform takes the
    // int and float calls of its count, and a sampler or an image the one-int
    // call alone.
    unsigned setters;
    // For a sampler or an image, whose value names a unit, the GL limit that
    // the unit must stay below; 0 for other types.
    GLenum unit_limit;
};

UniformRules RulesForUniformType(GLenum type);

// The type of the active uniform of program that name designates, as the
// location lookup reads names: an array's name, with or without a subscript,
// designates the array's elements, and any uniform's name followed by "[0]" the
// uniform itself. 0 when no active uniform matches.
GLenum ActiveUniformType(GLuint program, std::string const& name);

}  // namespace renderer::detail
