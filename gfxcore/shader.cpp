/*
 * Compiles GLSL stages and links them into programs on the current GL context, and sets program
 * uniforms with type checks. A Program builds one vertex and one fragment Shader, each compiling
 * on construction, and links only if both compiled; compile and link failures are logged with GL's
 * info log, not thrown. Every uniform setter goes through SetterTarget, which checks context and
 * name and gets the cached location, GLSL type and allowed setters from Uniform. Upload then
 * writes the value to the program directly on GL 4.1 or later, or binds it for the call.
 */
#include "renderer/shader.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "gl_context.h"
#include "uniform_types.h"
#include "utils/logger.h"

namespace renderer {

namespace {

void RequireText(char const* call, char const* what, char const* text) {
    if (text == nullptr) throw std::invalid_argument(std::string(call) + ": the " + what + " must not be null");
}

// The null check comes before the copy, since building a std::string from a null pointer is
// undefined.
std::string RequiredText(char const* call, char const* what, char const* text) {
    RequireText(call, what, text);
    return text;
}

// A value outside the six named stages falls out of the switch and throws instead of reaching
// glCreateShader.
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
    // GL counts the terminating NUL in the log length, so the string is built from the written
    // count rather than from length.
    if (length <= 0) return {};
    std::vector<char> text(static_cast<size_t>(length));
    GLsizei written = 0;
    get_log(id, length, &written, text.data());
    std::string log(text.data(), static_cast<size_t>(written));
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r' || log.back() == ' ')) log.pop_back();
    return log;
}

// Makes a program current for one uniform upload and puts the previous one back,
// so setting a uniform never changes which program draws (before GL 4.1, which
// has glProgramUniform, a uniform is set on the bound program).
class ProgramInUse {
public:
    explicit ProgramInUse(GLuint program) : m_Program(program) {
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        m_Previous = static_cast<GLuint>(previous);
        // When the program is already current, neither the constructor nor the destructor calls
        // glUseProgram.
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

// Keeps the values from taking part in deduction, so Params come from the GL function pointers
// alone; otherwise SetMat4's literal 1 (int) and GL_FALSE would deduce types clashing with GLsizei
// and GLboolean.
template <typename T>
struct NonDeduced {
    using type = T;
};

// Writes a uniform of program: through the program-addressed entry point when
// direct, else through the one for the bound program, bound for the call.
template <typename... Params>
void Upload(GLuint program, bool direct, GLint location, void(GLAD_API_PTR* to_program)(GLuint, GLint, Params...),
            void(GLAD_API_PTR* to_bound)(GLint, Params...), typename NonDeduced<Params>::type... values) {
    if (direct) {
        to_program(program, location, values...);
        return;
    }
    // The guard restores the previously current program when it leaves scope, after the upload.
    ProgramInUse const in_use(program);
    to_bound(location, values...);
}

}  // namespace

// Returns UNKNOWN rather than throwing for a value outside the enumeration, so it can be used
// inside error messages.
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
    // Taken first, so construction with no current context throws before any GL call; the
    // destructor later releases the name through this same context.
    m_Context = detail::RequireCurrentContext("Shader::Shader");
    name = RequiredText("Shader::Shader", "name", name_text);
    source = RequiredText("Shader::Shader", "source", source_text);
    // A failed compile is logged and recorded in compiled; only an unknown stage type throws.
    Compile();
}

Shader::~Shader() { m_Context->Release(detail::GLNameKind::SHADER, opengl_id); }

void Shader::Compile() {
    auto logger = utils::Logger::GetInstance().core_logger();
    opengl_id = glCreateShader(StageEnum(type));
    // 0 means the context could not create this stage; the shader then gets no source and is not
    // compiled.
    if (opengl_id == 0) {
        logger->error("Shader '{}' ({}): this context cannot create the stage", name, ToString(type));
        return;
    }
    GLchar const* text = source.data();
    // Passing an explicit length means GL reads exactly source.size() bytes, with no reliance on a
    // terminating NUL.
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
    m_Context = detail::RequireCurrentContext("Program::Program");
    // Checked once per program; setters later pick the program-addressed entry points from this
    // flag.
    m_SetsUniformsDirectly = m_Context->HasVersion(4, 1);
    name = RequiredText("Program::Program", "name", name_text);
    RequireText("Program::Program", "vertex source", vertex_source);
    RequireText("Program::Program", "fragment source", fragment_source);
    // The stages stay attached: deleting them when they go out of scope only
    // flags them, and GL frees them with the program.
    Shader const vertex(name_text, eShaderType::VERTEX, vertex_source);
    Shader const fragment(name_text, eShaderType::FRAGMENT, fragment_source);
    // The program object is created only after both stages are constructed, so a throwing stage
    // constructor leaves no program name behind.
    opengl_id = glCreateProgram();
    Link(vertex, fragment);
}

Program::~Program() { m_Context->Release(detail::GLNameKind::PROGRAM, opengl_id); }

void Program::Link(Shader const& vertex, Shader const& fragment) {
    auto logger = utils::Logger::GetInstance().core_logger();
    for (Shader const* stage : {&vertex, &fragment}) {
        // A stage that failed to compile is not attached, and num_shaders is raised once per
        // attached stage.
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
    detail::RequireOwnContext(m_Context.get(), "Program::Bind");
    glUseProgram(opengl_id);
}

void Program::Unbind() const {
    detail::RequireOwnContext(m_Context.get(), "Program::Unbind");
    glUseProgram(0);
}

Program::UniformSlot const& Program::Uniform(char const* uniform) {
    // Each uniform name queries GL once; a missing uniform is cached too, so its warning is logged
    // only on the first set.
    auto cached = m_Uniforms.find(uniform);
    if (cached != m_Uniforms.end()) return cached->second;
    // An unlinked program has no uniforms, and asking GL would only raise an error.
    UniformSlot slot{linked ? glGetUniformLocation(opengl_id, uniform) : -1, 0, 0, 0, 0};
    if (slot.location < 0) {
        utils::Logger::GetInstance().core_logger()->warn(
            "Program '{}' has no active uniform '{}'; values set to it are ignored", name, uniform);
        return m_Uniforms.emplace(uniform, slot).first->second;
    }
    slot.type = detail::ActiveUniformType(opengl_id, uniform);
    if (slot.type == 0) {
        // GL locates a name that no active uniform's name matches: GL is left to judge the setters.
        slot.setters = ~0u;
    } else {
        detail::UniformRules const rules = detail::RulesForUniformType(slot.type);
        slot.setters = rules.setters;
        slot.unit_limit = rules.unit_limit;
        // For sampler and image types unit_limit names the GL limit to query, and units receives
        // how many units the context has, which SetInt checks against.
        if (slot.unit_limit != 0) glGetIntegerv(slot.unit_limit, &slot.units);
    }
    return m_Uniforms.emplace(uniform, slot).first->second;
}

std::string Program::Describe(char const* call, char const* uniform, UniformSlot const& slot) const {
    return std::string(call) + ": uniform '" + uniform + "' of program '" + name + "' has type " +
           detail::RulesForUniformType(slot.type).glsl_name;
}

Program::UniformSlot const& Program::SetterTarget(detail::UniformSetter setter, char const* call,
                                                  char const* uniform) {
    detail::RequireOwnContext(m_Context.get(), call);
    RequireText(call, "uniform name", uniform);
    UniformSlot const& slot = Uniform(uniform);
    // A missing uniform passes with location -1 so the setter returns silently; a found one must
    // have this setter's bit set, or UniformTypeError names the uniform's GLSL type.
    if (slot.location >= 0 && (slot.setters & detail::SetterBit(setter)) == 0) {
        throw UniformTypeError(Describe(call, uniform, slot) + ", which " + detail::SetterName(setter) +
                               " cannot set");
    }
    return slot;
}

// A sampler or an image takes the number of a unit that the context has.
void Program::SetInt(char const* uniform, int value) {
    constexpr char call[] = "Program::SetInt";
    UniformSlot const& slot = SetterTarget(detail::UniformSetter::INT, call, uniform);
    if (slot.location < 0) return;
    // Example: with 16 texture units a sampler takes 0 to 15, so SetInt with 16 or -1 throws
    // naming the range 0 to 15.
    if (slot.unit_limit != 0 && (value < 0 || value >= slot.units)) {
        char const* unit = slot.unit_limit == GL_MAX_IMAGE_UNITS ? "an image" : "a texture";
        throw std::invalid_argument(Describe(call, uniform, slot) + ", which takes " + unit + " unit from 0 to " +
                                    std::to_string(slot.units - 1) + ", not " + std::to_string(value));
    }
    Upload(opengl_id, m_SetsUniformsDirectly, slot.location, glProgramUniform1i, glUniform1i, value);
}

void Program::SetFloat(char const* uniform, float value) {
    int const location = SetterTarget(detail::UniformSetter::FLOAT, "Program::SetFloat", uniform).location;
    if (location >= 0) Upload(opengl_id, m_SetsUniformsDirectly, location, glProgramUniform1f, glUniform1f, value);
}

void Program::SetVec2(char const* uniform, math::Vector2<float> const& value) {
    int const location = SetterTarget(detail::UniformSetter::VEC2, "Program::SetVec2", uniform).location;
    if (location < 0) return;
    Upload(opengl_id, m_SetsUniformsDirectly, location, glProgramUniform2f, glUniform2f, value.x, value.y);
}

void Program::SetVec3(char const* uniform, math::Vector3<float> const& value) {
    int const location = SetterTarget(detail::UniformSetter::VEC3, "Program::SetVec3", uniform).location;
    if (location < 0) return;
    Upload(opengl_id, m_SetsUniformsDirectly, location, glProgramUniform3f, glUniform3f, value.x, value.y, value.z);
}

void Program::SetVec4(char const* uniform, math::Vector4<float> const& value) {
    int const location = SetterTarget(detail::UniformSetter::VEC4, "Program::SetVec4", uniform).location;
    if (location < 0) return;
    Upload(opengl_id, m_SetsUniformsDirectly, location, glProgramUniform4f, glUniform4f, value.x, value.y, value.z,
           value.w);
}

// The matrix is stored column by column, as GL expects without transposing.
void Program::SetMat4(char const* uniform, math::Matrix4<float> const& value) {
    int const location = SetterTarget(detail::UniformSetter::MAT4, "Program::SetMat4", uniform).location;
    if (location < 0) return;
    // A count of 1 uploads a single mat4 read from value.data.
    Upload(opengl_id, m_SetsUniformsDirectly, location, glProgramUniformMatrix4fv, glUniformMatrix4fv, 1, GL_FALSE,
           value.data);
}

}  // namespace renderer
