#pragma once

#include <functional>
#include <memory>
#include <string>

#include "math/vector.h"

namespace renderer {

enum class eWindowBackend : int {
    TYPE_NONE = 0,
    TYPE_GLFW = 1,
    TYPE_EGL = 2,
};

std::string ToString(eWindowBackend const& backend);

struct WindowConfig {
    eWindowBackend backend = eWindowBackend::TYPE_NONE;
    int width = 1024;
    int height = 768;
    std::string title = "Application Window";
    math::Vector4<float> clear_color{0.2f, 0.2f, 0.2f, 1.0f};
    int gl_version_major = 3;
    int gl_version_minor = 3;
};

using KeyboardCallback = std::function<void(int, int, int)>;
using MouseButtonCallback = std::function<void(int, int, double, double)>;
using MouseMoveCallback = std::function<void(double, double)>;
using ScrollCallback = std::function<void(double, double)>;
using ResizeCallback = std::function<void(int, int)>;

// What a windowing back end does for a Window; one implementation per back end.
class IWindowImpl {
public:
    virtual ~IWindowImpl() = default;

    virtual void MakeCurrent() = 0;
    // Detaches the context from this thread if it is current, so that another
    // windowing API may make its own context current.
    virtual void ReleaseCurrent() = 0;
    virtual void SwapBuffers() = 0;
    virtual void PollEvents() = 0;
    virtual bool ShouldClose() const = 0;
    virtual void RequestClose() = 0;
    virtual void SetCursorEnabled(bool enabled) = 0;
    virtual void FramebufferSize(int& width, int& height) const = 0;

    virtual void SetKeyboardCallback(KeyboardCallback const& callback) = 0;
    virtual void SetMouseButtonCallback(MouseButtonCallback const& callback) = 0;
    virtual void SetMouseMoveCallback(MouseMoveCallback const& callback) = 0;
    virtual void SetScrollCallback(ScrollCallback const& callback) = 0;
    virtual void SetResizeCallback(ResizeCallback const& callback) = 0;
};

class Window {
public:
    explicit Window(WindowConfig config);
    Window(int width, int height, eWindowBackend backend);
    ~Window() = default;

    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    void EnableCursor();
    void DisableCursor();
    void Begin();
    void End();
    void RequestClose();

    void RegisterKeyboardCallback(KeyboardCallback const& callback);
    void RegisterMouseButtonCallback(MouseButtonCallback const& callback);
    void RegisterMouseMoveCallback(MouseMoveCallback const& callback);
    void RegisterScrollCallback(ScrollCallback const& callback);
    void RegisterResizeCallback(ResizeCallback const& callback);

    void SetClearColor(math::Vector4<float> const& color);

    bool active() const { return m_Active; }
    math::Vector4<float> clear_color() const { return m_Config.clear_color; }
    int width() const { return m_Config.width; }
    int height() const { return m_Config.height; }
    std::string title() const { return m_Config.title; }
    eWindowBackend backend() const { return m_Config.backend; }

private:
    void Open();
    void UpdateActive();

    WindowConfig m_Config;
    bool m_Active = false;
    std::unique_ptr<IWindowImpl> m_Impl;
};

// The calling thread is ending: the window context current on it is released
// now, as the thread's own end would release it later. For callers that see a
// thread end before it has run its thread-local destructors (a joined Python
// thread), so that a thread that has ended holds no context.
void ReleaseContextOnThreadEnd() noexcept;

}  // namespace renderer
