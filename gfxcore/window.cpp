#include "renderer/window.h"

#include <stdexcept>
#include <utility>

#include "gl_context.h"
#include "utils/logger.h"

namespace renderer {

namespace {

// Makes a context current again on a path that must not throw (a failure
// already on its way out): a failure is logged.
void RestoreCurrent(IWindowImpl& impl) noexcept {
    try {
        impl.MakeCurrent();
    } catch (std::exception const& error) {
        utils::Logger::GetInstance().core_logger()->error("Window: could not make the previous context current: {}",
                                                          error.what());
    }
}

// Releases from this thread the context current on it and returns the back end
// of its window, or nullptr when there is none (any more). The back end of a
// window closed on another thread meanwhile goes as the record lets it go.
IWindowImpl* ReleaseCurrentOpenContext() {
    auto const& current = detail::CurrentContext();
    if (!current) return nullptr;
    if (!current->open()) {
        detail::SetCurrentContext(nullptr);
        return nullptr;
    }
    IWindowImpl* window = current->window();
    window->ReleaseCurrent();
    return window;
}

// Keeps the record of the window's context in step with the back end object.
// When the window whose context is current goes, no context is current: making
// another window's context current would let GL calls meant for the closed
// window reach that window's objects, which have the same names.
class TrackedImpl final : public IWindowImpl {
public:
    TrackedImpl(std::unique_ptr<IWindowImpl> inner, detail::ContextQuery current)
        : m_Inner(std::move(inner)), m_Record(detail::MakeContextRecord(this, current)) {
        detail::SetCurrentContext(m_Record);
    }
    // The callbacks call into the Window, which is going, while the back end
    // may stay for the thread that has its context current.
    ~TrackedImpl() override {
        m_Inner->SetKeyboardCallback(nullptr);
        m_Inner->SetMouseButtonCallback(nullptr);
        m_Inner->SetMouseMoveCallback(nullptr);
        m_Inner->SetScrollCallback(nullptr);
        m_Inner->SetResizeCallback(nullptr);
        std::unique_ptr<IWindowImpl> inner = m_Record->Close(std::move(m_Inner));
        if (detail::CurrentContext() == m_Record) detail::SetCurrentContext(nullptr);
    }

    // A context current on another thread is refused before anything changes.
    // Contexts of different windowing APIs (EGL, GLX under GLFW) cannot be
    // current on one thread together, so the one current here is released first.
    void MakeCurrent() override {
        if (detail::CurrentContext() == m_Record) {
            m_Inner->MakeCurrent();
        } else {
            if (!m_Record->ClaimForThisThread()) {
                throw std::runtime_error(
                    "Window::Begin: the window's OpenGL context is current on another thread, and a context can be "
                    "current on only one thread at a time");
            }
            try {
                ReleaseCurrentOpenContext();
                m_Inner->MakeCurrent();
            } catch (...) {
                m_Record->Unclaim();
                throw;
            }
        }
        detail::SetCurrentContext(m_Record);
        m_Record->FlushPendingReleases();
    }
    void ReleaseCurrent() override {
        m_Inner->ReleaseCurrent();
        if (detail::CurrentContext() == m_Record) detail::SetCurrentContext(nullptr);
    }
    void SwapBuffers() override { m_Inner->SwapBuffers(); }
    void PollEvents() override { m_Inner->PollEvents(); }
    bool ShouldClose() const override { return m_Inner->ShouldClose(); }
    void RequestClose() override { m_Inner->RequestClose(); }
    void SetCursorEnabled(bool enabled) override { m_Inner->SetCursorEnabled(enabled); }
    void FramebufferSize(int& width, int& height) const override { m_Inner->FramebufferSize(width, height); }
    void SetKeyboardCallback(KeyboardCallback const& cb) override { m_Inner->SetKeyboardCallback(cb); }
    void SetMouseButtonCallback(MouseButtonCallback const& cb) override { m_Inner->SetMouseButtonCallback(cb); }
    void SetMouseMoveCallback(MouseMoveCallback const& cb) override { m_Inner->SetMouseMoveCallback(cb); }
    void SetScrollCallback(ScrollCallback const& cb) override { m_Inner->SetScrollCallback(cb); }
    void SetResizeCallback(ResizeCallback const& cb) override { m_Inner->SetResizeCallback(cb); }

private:
    std::unique_ptr<IWindowImpl> m_Inner;
    std::shared_ptr<detail::GLContext> m_Record;
};

}  // namespace

std::string ToString(eWindowBackend const& backend) {
    switch (backend) {
        case eWindowBackend::TYPE_NONE: return "NONE";
        case eWindowBackend::TYPE_GLFW: return "GLFW";
        case eWindowBackend::TYPE_EGL: return "EGL";
    }
    return "UNKNOWN";
}

Window::Window(WindowConfig config) : m_Config(std::move(config)) { Open(); }

Window::Window(int width, int height, eWindowBackend backend) {
    m_Config.width = width;
    m_Config.height = height;
    m_Config.backend = backend;
    Open();
}

void Window::Open() {
    if (m_Config.width <= 0 || m_Config.height <= 0) {
        throw std::invalid_argument("Window: width and height must be positive");
    }
    auto create = [this]() {
        switch (m_Config.backend) {
            case eWindowBackend::TYPE_EGL:
                return std::make_unique<TrackedImpl>(detail::CreateEglWindow(m_Config), detail::CurrentEglContext);
            case eWindowBackend::TYPE_GLFW:
                return std::make_unique<TrackedImpl>(detail::CreateGlfwWindow(m_Config), detail::CurrentGlfwContext);
            default:
                throw std::invalid_argument(
                    "Window: a back end must be chosen (WindowBackend.TYPE_GLFW or WindowBackend.TYPE_EGL)");
        }
    };
    // A new context becomes current, so the current one (perhaps of another
    // windowing API) is released first, and taken back if the window fails.
    IWindowImpl* previous = ReleaseCurrentOpenContext();
    try {
        m_Impl = create();
    } catch (...) {
        if (previous != nullptr) RestoreCurrent(*previous);
        throw;
    }
    m_Active = true;
    RegisterResizeCallback(nullptr);
}

void Window::EnableCursor() { m_Impl->SetCursorEnabled(true); }

void Window::DisableCursor() { m_Impl->SetCursorEnabled(false); }

void Window::Begin() {
    m_Impl->MakeCurrent();
    int width = m_Config.width;
    int height = m_Config.height;
    m_Impl->FramebufferSize(width, height);
    glViewport(0, 0, width, height);
    auto const& c = m_Config.clear_color;
    glClearColor(c.x, c.y, c.z, c.w);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void Window::End() {
    m_Impl->SwapBuffers();
    try {
        m_Impl->PollEvents();
    } catch (...) {
        UpdateActive();
        throw;
    }
    UpdateActive();
}

void Window::UpdateActive() { m_Active = m_Active && !m_Impl->ShouldClose(); }

void Window::RequestClose() {
    m_Impl->RequestClose();
    m_Active = false;
}

void Window::RegisterKeyboardCallback(KeyboardCallback const& callback) { m_Impl->SetKeyboardCallback(callback); }

void Window::RegisterMouseButtonCallback(MouseButtonCallback const& callback) {
    m_Impl->SetMouseButtonCallback(callback);
}

void Window::RegisterMouseMoveCallback(MouseMoveCallback const& callback) { m_Impl->SetMouseMoveCallback(callback); }

void Window::RegisterScrollCallback(ScrollCallback const& callback) { m_Impl->SetScrollCallback(callback); }

// The window's width and height follow its size as the events report it.
void Window::RegisterResizeCallback(ResizeCallback const& callback) {
    m_Impl->SetResizeCallback([this, callback](int width, int height) {
        m_Config.width = width;
        m_Config.height = height;
        if (callback) callback(width, height);
    });
}

void Window::SetClearColor(math::Vector4<float> const& color) { m_Config.clear_color = color; }

}  // namespace renderer
