// Headless windows: a pbuffer surface on Mesa's surfaceless EGL platform.
#include <glad/egl.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "gl_context.h"

namespace renderer::detail {

namespace {

constexpr EGLenum kPlatformSurfacelessMesa = 0x31DD;

// The error of the EGL call that just failed: read before any other EGL call,
// which would replace it.
EGLint LastEglError() { return glad_eglGetError ? eglGetError() : EGL_SUCCESS; }

char const* EglErrorName(EGLint error) {
    static constexpr char const* kNames[] = {
        "EGL_SUCCESS", "EGL_NOT_INITIALIZED", "EGL_BAD_ACCESS", "EGL_BAD_ALLOC", "EGL_BAD_ATTRIBUTE",
        "EGL_BAD_CONFIG", "EGL_BAD_CONTEXT", "EGL_BAD_CURRENT_SURFACE", "EGL_BAD_DISPLAY", "EGL_BAD_MATCH",
        "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW", "EGL_BAD_PARAMETER", "EGL_BAD_SURFACE",
        "EGL_CONTEXT_LOST"};
    // EGL's error codes run consecutively from EGL_SUCCESS to EGL_CONTEXT_LOST in table order, so
    // EGL_BAD_ALLOC, 3 past EGL_SUCCESS, names kNames[3]. A code below EGL_SUCCESS wraps to a huge
    // size_t and falls to "unknown".
    auto index = static_cast<size_t>(error - EGL_SUCCESS);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "unknown";
}

// The default argument is evaluated at the call, before snprintf and the throw, so it captures the
// failing call's error; callers that must make another EGL call first read the error themselves
// and pass it in.
[[noreturn]] void ThrowEglError(char const* what, EGLint error = LastEglError()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(error));
    throw std::runtime_error(std::string("Window (EGL): ") + what + " failed, EGL error " + code + " (" +
                             EglErrorName(error) + ")");
}

// A pbuffer larger than the config allows would be refused, or made without
// storage that GL can draw into; the window's size must be one it has.
void RequirePbufferSize(EGLDisplay display, EGLConfig config, int width, int height) {
    EGLint max_width = 0;
    EGLint max_height = 0;
    if (!eglGetConfigAttrib(display, config, EGL_MAX_PBUFFER_WIDTH, &max_width)) {
        ThrowEglError("eglGetConfigAttrib");
    }
    if (!eglGetConfigAttrib(display, config, EGL_MAX_PBUFFER_HEIGHT, &max_height)) {
        ThrowEglError("eglGetConfigAttrib");
    }
    if (width > max_width || height > max_height) {
        throw std::invalid_argument("Window (EGL): " + std::to_string(width) + "x" + std::to_string(height) +
                                    " exceeds the largest headless window, " + std::to_string(max_width) + "x" +
                                    std::to_string(max_height));
    }
}

// One display for the process, opened with the first EGL window and kept.
EGLDisplay SurfacelessDisplay() {
    // Assigned only at the end, after every step has succeeded, so a throw leaves it
    // EGL_NO_DISPLAY and the next window tries again.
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

// An off-screen window is a fixed-size pbuffer surface with its own GL context. Creation goes
// config, surface, context, in that order, and each failure frees the surface and context made
// before it.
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
        // Only the first matching config is taken, so num_configs ends as 0 or 1.
        if (!eglChooseConfig(m_Display, config_attribs, &egl_config, 1, &num_configs)) {
            ThrowEglError("eglChooseConfig");
        }
        if (num_configs < 1) {
            throw std::runtime_error("Window (EGL): no config has an RGBA8 pbuffer with a 24-bit depth buffer");
        }
        // Checked before the surface is created, so an oversize request throws with nothing to
        // free.
        RequirePbufferSize(m_Display, egl_config, m_Width, m_Height);
        EGLint const surface_attribs[] = {EGL_WIDTH, m_Width, EGL_HEIGHT, m_Height, EGL_NONE};
        m_Surface = eglCreatePbufferSurface(m_Display, egl_config, surface_attribs);
        if (m_Surface == EGL_NO_SURFACE) ThrowEglError("eglCreatePbufferSurface");
        // eglCreateContext makes a context for the API bound on this thread, so OpenGL is bound
        // first; the error is read before eglDestroySurface can replace it.
        if (!eglBindAPI(EGL_OPENGL_API)) {
            EGLint const error = LastEglError();
            eglDestroySurface(m_Display, m_Surface);
            ThrowEglError("eglBindAPI", error);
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
            EGLint const error = LastEglError();
            eglDestroySurface(m_Display, m_Surface);
            ThrowEglError("eglCreateContext", error);
        }
        // From here both surface and context exist, so Destroy frees them on any failure; the
        // context is made current before LoadGL, which is given eglGetProcAddress to find the GL
        // entry points.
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
        if (!eglMakeCurrent(m_Display, m_Surface, m_Surface, m_Context)) {
            ThrowEglError("eglMakeCurrent");
        }
    }
    void ReleaseCurrent() override {
        // Clears the binding only when this window's context is current on the calling thread, so
        // another window's current context is left in place.
        if (eglGetCurrentContext() == m_Context) {
            eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    void SwapBuffers() override {
        // A pbuffer has no front buffer; finishing makes the frame readable.
        glFinish();
    }
    void PollEvents() override {}
    // PollEvents reads nothing, so only RequestClose ever makes this true.
    bool ShouldClose() const override { return m_CloseRequested; }
    void RequestClose() override { m_CloseRequested = true; }
    void SetCursorEnabled(bool) override {}
    // Returns the size given at creation, since the pbuffer is never resized here.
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
    // Shared by the destructor and the constructor's failure path; the context is released before
    // it and the surface are destroyed.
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

// Returns the context current on the calling thread as an opaque pointer, or EGL_NO_CONTEXT when
// there is none.
void const* CurrentEglContext() { return eglGetCurrentContext(); }

// A throw from the constructor propagates, so no partly built window is returned.
std::unique_ptr<IWindowImpl> CreateEglWindow(WindowConfig const& config) {
    return std::make_unique<EglWindow>(config);
}

}  // namespace renderer::detail
