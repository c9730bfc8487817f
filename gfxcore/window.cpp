#include "renderer/window.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "gl_context.h"

namespace renderer {

namespace {

// Windows whose contexts are alive, oldest first. When the window whose context
// is current goes, the newest remaining one becomes current, so GL calls made
// afterwards still reach a live context.
std::vector<IWindowImpl*>& LiveContexts() {
    static std::vector<IWindowImpl*> contexts;
    return contexts;
}

// Keeps the list of live contexts in step with the window's back end object.
class TrackedImpl final : public IWindowImpl {
public:
    explicit TrackedImpl(std::unique_ptr<IWindowImpl> inner) : m_Inner(std::move(inner)) {
        LiveContexts().push_back(this);
        detail::SetCurrentContext(this);
    }
    ~TrackedImpl() override {
        auto& contexts = LiveContexts();
        contexts.erase(std::remove(contexts.begin(), contexts.end(), this), contexts.end());
        bool was_current = detail::CurrentContext() == this;
        m_Inner.reset();
        if (was_current) {
            detail::SetCurrentContext(nullptr);
            if (!contexts.empty()) contexts.back()->MakeCurrent();
        }
    }

    void MakeCurrent() override {
        m_Inner->MakeCurrent();
        detail::SetCurrentContext(this);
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
    std::unique_ptr<IWindowImpl> impl;
    switch (m_Config.backend) {
        case eWindowBackend::TYPE_EGL: impl = detail::CreateEglWindow(m_Config); break;
        case eWindowBackend::TYPE_GLFW: impl = detail::CreateGlfwWindow(m_Config); break;
        default:
            throw std::invalid_argument(
                "Window: a back end must be chosen (WindowBackend.TYPE_GLFW or WindowBackend.TYPE_EGL)");
    }
    m_Impl = std::make_unique<TrackedImpl>(std::move(impl));
    m_Active = true;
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
    m_Impl->PollEvents();
    m_Active = m_Active && !m_Impl->ShouldClose();
}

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

void Window::RegisterResizeCallback(ResizeCallback const& callback) { m_Impl->SetResizeCallback(callback); }

void Window::SetClearColor(math::Vector4<float> const& color) { m_Config.clear_color = color; }

}  // namespace renderer
