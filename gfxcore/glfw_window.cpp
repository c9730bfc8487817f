#include <stdexcept>

#include "gl_context.h"

namespace renderer::detail {

std::unique_ptr<IWindowImpl> CreateGlfwWindow(WindowConfig const&) {
    throw std::runtime_error("Window (GLFW): the GLFW back end is not available yet");
}

}  // namespace renderer::detail
