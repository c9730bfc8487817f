// Windows on a display through GLFW.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "gl_context.h"
#include "utils/logger.h"

namespace renderer::detail {

namespace {

std::string LastGlfwError() {
    char const* description = nullptr;
    glfwGetError(&description);
    return std::string("Window (GLFW): ") + (description ? description : "unknown error");
}

// GLFW is started with the first window and shut down with the last one.
class GlfwLibraryShare {
public:
    GlfwLibraryShare() {
        if (s_Users == 0 && glfwInit() == GLFW_FALSE) throw std::runtime_error(LastGlfwError());
        ++s_Users;
    }
    ~GlfwLibraryShare() {
        if (--s_Users == 0) {
            s_PendingException = nullptr;
            glfwTerminate();
        }
    }
    GlfwLibraryShare(GlfwLibraryShare const&) = delete;
    GlfwLibraryShare& operator=(GlfwLibraryShare const&) = delete;

    // The first exception thrown by a callback since the last poll. Callbacks
    // run inside GLFW's C frames, which an exception must not cross; one poll
    // serves every window, so the slot is shared.
    static inline std::exception_ptr s_PendingException;

private:
    static inline int s_Users = 0;
};

// Calls a registered callback from a GLFW callback. The callback is copied
// first because it may replace itself while running.
template <typename Callback, typename... Args>
void Dispatch(Callback const& registered, Args... args) {
    if (!registered) return;
    Callback callback = registered;
    try {
        callback(args...);
    } catch (std::exception const& error) {
        if (!GlfwLibraryShare::s_PendingException) {
            GlfwLibraryShare::s_PendingException = std::current_exception();
        } else {
            utils::Logger::GetInstance().core_logger()->error(
                "Window (GLFW): a further exception from a callback in the same poll was dropped: {}",
                error.what());
        }
    } catch (...) {
        if (!GlfwLibraryShare::s_PendingException) {
            GlfwLibraryShare::s_PendingException = std::current_exception();
        }
    }
}

struct GlfwWindowDeleter {
    void operator()(GLFWwindow* window) const { glfwDestroyWindow(window); }
};

class GlfwWindow final : public IWindowImpl {
public:
    explicit GlfwWindow(WindowConfig const& config) {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, config.gl_version_major);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, config.gl_version_minor);
        glfwWindowHint(GLFW_OPENGL_PROFILE,
                       WantsCoreProfile(config) ? GLFW_OPENGL_CORE_PROFILE : GLFW_OPENGL_ANY_PROFILE);
        glfwGetError(nullptr);
        m_Window.reset(glfwCreateWindow(config.width, config.height, config.title.c_str(), nullptr, nullptr));
        if (!m_Window) throw std::runtime_error(LastGlfwError());

        GLFWwindow* window = m_Window.get();
        glfwSetWindowUserPointer(window, this);
        glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int /*scancode*/, int action, int mods) {
            Dispatch(From(w).m_Keyboard, key, action, mods);
        });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int /*mods*/) {
            double x = 0.0, y = 0.0;
            glfwGetCursorPos(w, &x, &y);
            Dispatch(From(w).m_MouseButton, button, action, x, y);
        });
        glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
            Dispatch(From(w).m_MouseMove, x, y);
        });
        glfwSetScrollCallback(window, [](GLFWwindow* w, double x_offset, double y_offset) {
            Dispatch(From(w).m_Scroll, x_offset, y_offset);
        });
        glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int width, int height) {
            Dispatch(From(w).m_Resize, width, height);
        });

        MakeCurrent();
        LoadGL(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress), "GLFW");
    }

    void MakeCurrent() override {
        glfwGetError(nullptr);
        glfwMakeContextCurrent(m_Window.get());
        if (glfwGetError(nullptr) != GLFW_NO_ERROR) throw std::runtime_error(LastGlfwError());
    }
    void ReleaseCurrent() override {
        if (glfwGetCurrentContext() == m_Window.get()) glfwMakeContextCurrent(nullptr);
    }
    void SwapBuffers() override { glfwSwapBuffers(m_Window.get()); }
    void PollEvents() override {
        glfwPollEvents();
        if (auto pending = std::exchange(GlfwLibraryShare::s_PendingException, nullptr)) {
            std::rethrow_exception(pending);
        }
    }
    bool ShouldClose() const override { return glfwWindowShouldClose(m_Window.get()) == GLFW_TRUE; }
    void RequestClose() override { glfwSetWindowShouldClose(m_Window.get(), GLFW_TRUE); }
    void SetCursorEnabled(bool enabled) override {
        glfwSetInputMode(m_Window.get(), GLFW_CURSOR, enabled ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_DISABLED);
    }
    void FramebufferSize(int& width, int& height) const override {
        glfwGetFramebufferSize(m_Window.get(), &width, &height);
    }

    void SetKeyboardCallback(KeyboardCallback const& callback) override { m_Keyboard = callback; }
    void SetMouseButtonCallback(MouseButtonCallback const& callback) override { m_MouseButton = callback; }
    void SetMouseMoveCallback(MouseMoveCallback const& callback) override { m_MouseMove = callback; }
    void SetScrollCallback(ScrollCallback const& callback) override { m_Scroll = callback; }
    void SetResizeCallback(ResizeCallback const& callback) override { m_Resize = callback; }

private:
    static GlfwWindow& From(GLFWwindow* window) {
        return *static_cast<GlfwWindow*>(glfwGetWindowUserPointer(window));
    }

    GlfwLibraryShare m_Library;
    std::unique_ptr<GLFWwindow, GlfwWindowDeleter> m_Window;
    KeyboardCallback m_Keyboard;
    MouseButtonCallback m_MouseButton;
    MouseMoveCallback m_MouseMove;
    ScrollCallback m_Scroll;
    ResizeCallback m_Resize;
};

}  // namespace

std::unique_ptr<IWindowImpl> CreateGlfwWindow(WindowConfig const& config) {
    return std::make_unique<GlfwWindow>(config);
}

}  // namespace renderer::detail
