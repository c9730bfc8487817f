#include "gl_context.h"

#include <stdexcept>
#include <string>

namespace renderer::detail {

namespace {
thread_local IWindowImpl* current_context = nullptr;
}

void RequireCurrentContext(char const* call) {
    if (current_context == nullptr || glad_glGetString == nullptr) {
        throw std::runtime_error(std::string(call) +
                                 ": no OpenGL context is current; open a Window first");
    }
}

bool HasCurrentContext() { return current_context != nullptr && glad_glGetString != nullptr; }

void SetCurrentContext(IWindowImpl* impl) { current_context = impl; }

IWindowImpl* CurrentContext() { return current_context; }

void LoadGL(GLADloadfunc load, char const* backend) {
    if (gladLoadGL(load) == 0) {
        throw std::runtime_error(std::string("Window: could not load OpenGL through ") + backend);
    }
}

bool WantsCoreProfile(WindowConfig const& config) {
    return config.gl_version_major > 3 || (config.gl_version_major == 3 && config.gl_version_minor >= 2);
}

}  // namespace renderer::detail
