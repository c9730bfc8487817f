#include "renderer/shader.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "gl_context.h"
#include "utils/logger.h"

namespace renderer {

namespace {

std::string RequiredText(char const* call, char const* what, char const* text) {
    if (text == nullptr) throw std::invalid_argument(std::string(call) + ": the " + what + " must not be null");
    return text;
}

GLenum StageEnum(eShaderType type) {
    switch (type) {
        case eShaderType::VERTEX: return GL_VERTEX_SHADER;
        case eShaderType::FRAGMENT: return GL_FRAGMENT_SHADER;
        case eShaderType::GEOMETRY: return GL_GEOMETRY_SHADER;
        case eShaderType::COMPUTE: return GL_COMPUTE_SHADER;
        case eShaderType::TESSELLATION_CONTROL: return GL_TESS_CONTROL_SHADER;
        case eShaderType::TESSELLATION_EVALUATION: return GL_TESS_EVALUATION_SHADER;
    }
    throw std::invalid_argument("Shader::Shader: unknown shader type " + std::to_string(static_cast<int>(type)));
}

// The info log of a shader or a program, without the trailing line break.
std::string InfoLog(GLuint id, PFNGLGETSHADERIVPROC get_parameter, PFNGLGETSHADERINFOLOGPROC get_log) {
    GLint length = 0;
    get_parameter(id, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return {};
    std::vector<char> text(static_cast<size_t>(length));
    GLsizei written = 0;
    get_log(id, length, &written, text.data());
    std::string log(text.data(), static_cast<size_t>(written));
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r' || log.back() == ' ')) log.pop_back();
    return log;
}

// Makes a program current for one uniform upload and puts the previous one back,
// so setting a uniform never changes which program draws (GL 3.3 has no
// glProgramUniform).
class ProgramInUse {
public:
    explicit ProgramInUse(GLuint program) : m_Program(program) {
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        m_Previous = static_cast<GLuint>(previous);
        if (m_Previous != m_Program) glUseProgram(m_Program);
    }
    ~ProgramInUse() {
        if (m_Previous != m_Program) glUseProgram(m_Previous);
    }

    ProgramInUse(ProgramInUse const&) = delete;
    ProgramInUse& operator=(ProgramInUse const&) = delete;

private:
    GLuint m_Program;
    GLuint m_Previous = 0;
};

}  // namespace

std::string ToString(eShaderType const& type) {
    switch (type) {
        case eShaderType::VERTEX: return "VERTEX";
        case eShaderType::FRAGMENT: return "FRAGMENT";
        case eShaderType::GEOMETRY: return "GEOMETRY";
        case eShaderType::COMPUTE: return "COMPUTE";
        case eShaderType::TESSELLATION_CONTROL: return "TESSELLATION_CONTROL";
        case eShaderType::TESSELLATION_EVALUATION: return "TESSELLATION_EVALUATION";
    }
    return "UNKNOWN";
}

Shader::Shader(char const* name_text, eShaderType const& shader_type, char const* source_text)
    : type(shader_type) {
    detail::RequireCurrentContext("Shader::Shader");
    name = RequiredText("Shader::Shader", "name", name_text);
    source = RequiredText("Shader::Shader", "source", source_text);
    Compile();
}

Shader::~Shader() {
    if (opengl_id != 0 && detail::HasCurrentContext()) glDeleteShader(opengl_id);
}

void Shader::Compile() {
    auto logger = utils::Logger::GetInstance().core_logger();
    opengl_id = glCreateShader(StageEnum(type));
    if (opengl_id == 0) {
        logger->error("Shader '{}' ({}): this context cannot create the stage", name, ToString(type));
        return;
    }
    GLchar const* text = source.data();
    GLint const length = static_cast<GLint>(source.size());
    glShaderSource(opengl_id, 1, &text, &length);
    glCompileShader(opengl_id);
    GLint status = GL_FALSE;
    glGetShaderiv(opengl_id, GL_COMPILE_STATUS, &status);
    compiled = status == GL_TRUE;
    if (!compiled) {
        logger->error("Shader '{}' ({}) failed to compile: {}", name, ToString(type),
                      InfoLog(opengl_id, glGetShaderiv, glGetShaderInfoLog));
    }
}

Program::Program(char const* name_text, char const* vertex_source, char const* fragment_source) {
    detail::RequireCurrentContext("Program::Program");
    name = RequiredText("Program::Program", "name", name_text);
    RequiredText("Program::Program", "vertex source", vertex_source);
    RequiredText("Program::Program", "fragment source", fragment_source);
    // The stages stay attached: deleting them when they go out of scope only
    // flags them, and GL frees them with the program.
    Shader const vertex(name_text, eShaderType::VERTEX, vertex_source);
    Shader const fragment(name_text, eShaderType::FRAGMENT, fragment_source);
    opengl_id = glCreateProgram();
    Link(vertex, fragment);
}

Program::~Program() {
    if (opengl_id != 0 && detail::HasCurrentContext()) glDeleteProgram(opengl_id);
}

void Program::Link(Shader const& vertex, Shader const& fragment) {
    auto logger = utils::Logger::GetInstance().core_logger();
    for (Shader const* stage : {&vertex, &fragment}) {
        if (!stage->compiled) continue;
        glAttachShader(opengl_id, stage->opengl_id);
        ++num_shaders;
    }
    // A program linked from the vertex stage alone would link, yet draw nothing
    // of what was asked.
    if (num_shaders != 2) {
        logger->error("Program '{}' was not linked: a stage failed to compile", name);
        return;
    }
    glLinkProgram(opengl_id);
    GLint status = GL_FALSE;
    glGetProgramiv(opengl_id, GL_LINK_STATUS, &status);
    linked = status == GL_TRUE;
    if (!linked) {
        logger->error("Program '{}' failed to link: {}", name, InfoLog(opengl_id, glGetProgramiv, glGetProgramInfoLog));
    }
}

void Program::Bind() const {
    detail::RequireCurrentContext("Program::Bind");
    glUseProgram(opengl_id);
}

void Program::Unbind() const {
    detail::RequireCurrentContext("Program::Unbind");
    glUseProgram(0);
}

int Program::UniformLocation(char const* uniform) {
    auto cached = m_UniformLocations.find(uniform);
    if (cached != m_UniformLocations.end()) return cached->second;
    // An unlinked program has no uniforms, and asking GL would only raise an error.
    int const location = linked ? glGetUniformLocation(opengl_id, uniform) : -1;
    if (location < 0) {
        utils::Logger::GetInstance().core_logger()->warn(
            "Program '{}' has no active uniform '{}'; values set to it are ignored", name, uniform);
    }
    m_UniformLocations.emplace(uniform, location);
    return location;
}

template <typename Upload>
void Program::SetUniform(char const* call, char const* uniform, Upload const& upload) {
    detail::RequireCurrentContext(call);
    RequiredText(call, "uniform name", uniform);
    int const location = UniformLocation(uniform);
    if (location < 0) return;
    ProgramInUse const in_use(opengl_id);
    upload(location);
}

void Program::SetInt(char const* uniform, int value) {
    SetUniform("Program::SetInt", uniform, [&](int location) { glUniform1i(location, value); });
}

void Program::SetFloat(char const* uniform, float value) {
    SetUniform("Program::SetFloat", uniform, [&](int location) { glUniform1f(location, value); });
}

void Program::SetVec2(char const* uniform, math::Vector2<float> const& value) {
    SetUniform("Program::SetVec2", uniform, [&](int location) { glUniform2f(location, value.x, value.y); });
}

void Program::SetVec3(char const* uniform, math::Vector3<float> const& value) {
    SetUniform("Program::SetVec3", uniform,
               [&](int location) { glUniform3f(location, value.x, value.y, value.z); });
}

void Program::SetVec4(char const* uniform, math::Vector4<float> const& value) {
    SetUniform("Program::SetVec4", uniform,
               [&](int location) { glUniform4f(location, value.x, value.y, value.z, value.w); });
}

void Program::SetMat4(char const* uniform, math::Matrix4<float> const& value) {
    // The matrix is stored column by column, as GL expects without transposing.
    SetUniform("Program::SetMat4", uniform,
               [&](int location) { glUniformMatrix4fv(location, 1, GL_FALSE, value.data); });
}

}  // namespace renderer
