#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "math/vector.h"

namespace renderer {

namespace detail {
class GLContext;
enum class UniformSetter : int;
}  // namespace detail

// Thrown by a uniform setter of a kind that GL does not take for the uniform's
// type (SetVec4 on a vec2, SetFloat on a sampler, ...); nothing is set.
class UniformTypeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class eShaderType : int {
    VERTEX = 0,
    FRAGMENT = 1,
    GEOMETRY = 2,
    COMPUTE = 3,
    TESSELLATION_CONTROL = 4,
    TESSELLATION_EVALUATION = 5,
};

std::string ToString(eShaderType const& type);

// One compiled shader stage. A stage that fails to compile keeps compiled false.
class Shader {
public:
    Shader(char const* name, eShaderType const& type, char const* source);
    ~Shader();

    Shader(Shader const&) = delete;
    Shader& operator=(Shader const&) = delete;

    std::string name;
    eShaderType type;
    std::string source;
    uint32_t opengl_id = 0;
    bool compiled = false;

private:
    void Compile();

    std::shared_ptr<detail::GLContext> m_Context;
};

// A program linked from a vertex and a fragment stage, with its uniform setters.
class Program {
public:
    Program(char const* name, char const* vertex_source, char const* fragment_source);
    ~Program();

    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;

    void Bind() const;
    void Unbind() const;

    void SetInt(char const* uniform, int value);
    void SetFloat(char const* uniform, float value);
    void SetVec2(char const* uniform, math::Vector2<float> const& value);
    void SetVec3(char const* uniform, math::Vector3<float> const& value);
    void SetVec4(char const* uniform, math::Vector4<float> const& value);
    void SetMat4(char const* uniform, math::Matrix4<float> const& value);

    std::string name;
    uint32_t opengl_id = 0;
    bool linked = false;

private:
    // What the setters need of one uniform name, looked up once.
    struct UniformSlot {
        // -1 for names the program does not have.
        int location;
        // As GL reports it.
        uint32_t type;
        // The setters GL takes for it, as bits of detail::SetterBit.
        unsigned setters;
        // The GL limit below which a sampler's or an image's unit stays; 0 for other types.
        uint32_t unit_limit;
        // That limit's value in the program's context, read with the type.
        int32_t units;
    };

    void Link(Shader const& vertex, Shader const& fragment);
    UniformSlot const& Uniform(char const* uniform);
    // The uniform a setter writes to, after the setter's checks; its location
    // is -1 when the program has no such uniform.
    UniformSlot const& SetterTarget(detail::UniformSetter setter, char const* call, char const* uniform);
    // The part of a refusal's text that names the uniform and its type.
    std::string Describe(char const* call, char const* uniform, UniformSlot const& slot) const;

    std::shared_ptr<detail::GLContext> m_Context;
    // Set when the context can write a program's uniforms without binding it.
    bool m_SetsUniformsDirectly = false;
    std::unordered_map<std::string, UniformSlot> m_Uniforms;

public:
    uint32_t num_shaders = 0;
};

}  // namespace renderer
