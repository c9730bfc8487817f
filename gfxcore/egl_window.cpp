// Headless windows: a pbuffer surface on Mesa's surfaceless EGL platform.
#include <glad/egl.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "gl_context.h"

namespace renderer::detail {

namespace {

constexpr EGLenum kPlatformSurfacelessMesa = 0x31DD;

[[noreturn]] void ThrowEglError(char const* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", glad_eglGetError ? static_cast<unsigned>(eglGetError()) : 0u);
    throw std::runtime_error(std::string("Window (EGL): ") + what + " failed, EGL error " + code);
}

// One display for the process, opened with the first EGL window and kept.
EGLDisplay SurfacelessDisplay() {
    static EGLDisplay display = EGL_NO_DISPLAY;
    if (display != EGL_NO_DISPLAY) return display;
    if (gladLoaderLoadEGL(EGL_NO_DISPLAY) == 0) {
        throw std::runtime_error("Window (EGL): could not load libEGL");
    }
    // Without a display the loader sees EGL 1.0 only, so the 1.5 platform entry
    // point is looked up directly; the display's own load then finds 1.5.
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(eglGetProcAddress("eglGetPlatformDisplay"));
    if (get_platform_display == nullptr) {
        throw std::runtime_error("Window (EGL): eglGetPlatformDisplay is not available (EGL 1.5 is needed)");
    }
    EGLDisplay candidate = get_platform_display(kPlatformSurfacelessMesa, EGL_DEFAULT_DISPLAY, nullptr);
    if (candidate == EGL_NO_DISPLAY) ThrowEglError("eglGetPlatformDisplay (surfaceless)");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(candidate, &major, &minor)) ThrowEglError("eglInitialize");
    if (gladLoaderLoadEGL(candidate) == 0) {
        throw std::runtime_error("Window (EGL): could not load the EGL entry points of the display");
    }
    display = candidate;
    return display;
}

class EglWindow final : public IWindowImpl {
public:
    explicit EglWindow(WindowConfig const& config) : m_Width(config.width), m_Height(config.height) {
        m_Display = SurfacelessDisplay();
        EGLint const config_attribs[] = {
            EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
            EGL_DEPTH_SIZE, 24, EGL_NONE};
        EGLConfig egl_config = nullptr;
        EGLint num_configs = 0;
        if (!eglChooseConfig(m_Display, config_attribs, &egl_config, 1, &num_configs) || num_configs < 1) {
            ThrowEglError("eglChooseConfig");
        }
        EGLint const surface_attribs[] = {EGL_WIDTH, m_Width, EGL_HEIGHT, m_Height, EGL_NONE};
        m_Surface = eglCreatePbufferSurface(m_Display, egl_config, surface_attribs);
        if (m_Surface == EGL_NO_SURFACE) ThrowEglError("eglCreatePbufferSurface");
        if (!eglBindAPI(EGL_OPENGL_API)) {
            eglDestroySurface(m_Display, m_Surface);
            ThrowEglError("eglBindAPI");
        }
        EGLint const context_attribs[] = {
            EGL_CONTEXT_MAJOR_VERSION, config.gl_version_major,
            EGL_CONTEXT_MINOR_VERSION, config.gl_version_minor,
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            WantsCoreProfile(config) ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT
                                     : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
            EGL_NONE};
        m_Context = eglCreateContext(m_Display, egl_config, EGL_NO_CONTEXT, context_attribs);
        if (m_Context == EGL_NO_CONTEXT) {
            eglDestroySurface(m_Display, m_Surface);
            ThrowEglError("eglCreateContext");
        }
        try {
            MakeCurrent();
            LoadGL(reinterpret_cast<GLADloadfunc>(eglGetProcAddress), "EGL");
        } catch (...) {
            Destroy();
            throw;
        }
    }

    ~EglWindow() override { Destroy(); }

    void MakeCurrent() override {
        if (!eglMakeCurrent(m_Display, m_Surface, m_Surface, m_Context)) ThrowEglError("eglMakeCurrent");
    }
    void ReleaseCurrent() override {
        if (eglGetCurrentContext() == m_Context) {
            eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    void SwapBuffers() override {
        // A pbuffer has no front buffer; finishing makes the frame readable.
        glFinish();
    }
    void PollEvents() override {}
    bool ShouldClose() const override { return m_CloseRequested; }
    void RequestClose() override { m_CloseRequested = true; }
    void SetCursorEnabled(bool) override {}
    void FramebufferSize(int& width, int& height) const override {
        width = m_Width;
        height = m_Height;
    }
    // A headless window has no input: callbacks are accepted and never called.
    void SetKeyboardCallback(KeyboardCallback const&) override {}
    void SetMouseButtonCallback(MouseButtonCallback const&) override {}
    void SetMouseMoveCallback(MouseMoveCallback const&) override {}
    void SetScrollCallback(ScrollCallback const&) override {}
    void SetResizeCallback(ResizeCallback const&) override {}

private:
    void Destroy() {
        ReleaseCurrent();
        eglDestroyContext(m_Display, m_Context);
        eglDestroySurface(m_Display, m_Surface);
    }

    int m_Width;
    int m_Height;
    EGLDisplay m_Display = EGL_NO_DISPLAY;
    EGLSurface m_Surface = EGL_NO_SURFACE;
    EGLContext m_Context = EGL_NO_CONTEXT;
    bool m_CloseRequested = false;
};

}  // namespace

std::unique_ptr<IWindowImpl> CreateEglWindow(WindowConfig const& config) {
    return std::make_unique<EglWindow>(config);
}

}  // namespace renderer::detail
