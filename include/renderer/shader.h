#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "math/vector.h"

namespace renderer {

namespace detail {
class GLContext;
}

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
    void Link(Shader const& vertex, Shader const& fragment);
    int UniformLocation(char const* uniform);
    // The location a setter writes to, -1 for none, after the setter's checks.
    int SetterLocation(char const* call, char const* uniform);

    std::shared_ptr<detail::GLContext> m_Context;
    // Set when the context can write a program's uniforms without binding it.
    bool m_SetsUniformsDirectly = false;
    // Location per uniform name, -1 for names the program does not have.
    std::unordered_map<std::string, int> m_UniformLocations;

public:
    uint32_t num_shaders = 0;
};

}  // namespace renderer
