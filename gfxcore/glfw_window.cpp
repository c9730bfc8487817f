// Windows on a display through GLFW.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "utils/logger.h"
#include "x11_errors.h"

#include <GL/glx.h>

namespace renderer::detail {

namespace {

// X window sizes are 16-bit on the wire, and positions plus sizes must stay in
// the signed 16-bit coordinate space.
constexpr int kMaxDisplaySize = 32767;
// Well below 256 KiB, the largest request an X server takes without the
// BIG-REQUESTS extension, in whatever encoding the title's properties get.
constexpr std::size_t kMaxTitleBytes = 65535;

std::string LastGlfwError() {
    char const* description = nullptr;
    glfwGetError(&description);
    return std::string("Window (GLFW): ") + (description ? description : "unknown error");
}

void LogError(std::string const& message) { utils::Logger::GetInstance().core_logger()->error("{}", message); }

// Throws naming call when the X server refused a request made since the last check.
void CheckXErrors(char const* call) {
    std::string error = TakeXError();
    if (!error.empty()) throw std::runtime_error(std::string("Window (GLFW): ") + call + " failed: " + error);
}

// The same for paths that must not throw (destruction).
void LogXErrors(char const* call) noexcept {
    try {
        std::string error = TakeXError();
        if (!error.empty()) LogError(std::string("Window (GLFW): ") + call + " failed: " + error);
    } catch (std::exception const&) {
        // Out of memory while describing or logging it: nothing is left to report with.
    }
}

// GLFW is started with the first window and shut down with the last one.
// Most of GLFW may only be called on the thread that started it.
class GlfwLibraryShare {
public:
    GlfwLibraryShare() {
        if (s_Users == 0) {
            if (glfwInit() == GLFW_FALSE) throw std::runtime_error(LastGlfwError());
            s_Thread = std::this_thread::get_id();
            TrapXErrors();
        }
        ++s_Users;
    }
    ~GlfwLibraryShare() {
        if (--s_Users == 0) {
            s_PendingException = nullptr;
            TrapXErrors();
            glfwTerminate();
            std::string error = ForgetXDisplay();
            if (!error.empty()) LogError("Window (GLFW): glfwTerminate failed: " + error);
        }
    }
    GlfwLibraryShare(GlfwLibraryShare const&) = delete;
    GlfwLibraryShare& operator=(GlfwLibraryShare const&) = delete;

    static bool OnItsThread() { return std::this_thread::get_id() == s_Thread; }

    // The first exception thrown by a callback since the last poll. Callbacks
    // run inside GLFW's C frames, which an exception must not cross; one poll
    // serves every window, so the slot is shared.
    static inline std::exception_ptr s_PendingException;

private:
    // Windows released on other threads take a share there.
    static inline std::atomic<int> s_Users{0};
    static inline std::thread::id s_Thread;
};

// GLFW goes on using a window after calling its callbacks, and one poll
// dispatches the events of every window, so a window released while a poll
// runs is destroyed once the poll has returned. A window released on another
// thread is destroyed by GLFW's thread at its next GLFW call, before anything
// there can reach the window. A window comes here released from every thread.
class EventDispatch {
public:
    class Scope {
    public:
        Scope() { ++s_Depth; }
        ~Scope() {
            if (--s_Depth == 0) DestroyReleased();
        }
        Scope(Scope const&) = delete;
        Scope& operator=(Scope const&) = delete;
    };

    static bool Running() { return s_Depth > 0; }

    // From here on the window's callbacks find no window behind it.
    static void Release(GLFWwindow* window) {
        bool destroy_now = GlfwLibraryShare::OnItsThread() && !Running();
        {
            std::lock_guard<std::mutex> lock(s_Mutex);
            glfwSetWindowUserPointer(window, nullptr);
            if (!destroy_now) {
                if (s_KeepLibrary == nullptr) s_KeepLibrary = new GlfwLibraryShare;
                s_Released.push_back(window);
                return;
            }
        }
        Destroy(window);
        DestroyReleased();
    }

    // On GLFW's thread, outside a poll: destroys the windows released meanwhile.
    static void DestroyReleasedElsewhere() noexcept {
        if (GlfwLibraryShare::OnItsThread() && !Running()) DestroyReleased();
    }

    // What a window's callbacks call, copied (a callback may replace itself
    // while it runs); empty once the window is released. The copy is made
    // under the lock, so copying a callback must not wait for another thread.
    template <typename Owner, typename Callback>
    static Callback Registered(GLFWwindow* window, Callback Owner::*slot) {
        std::lock_guard<std::mutex> lock(s_Mutex);
        auto* self = static_cast<Owner*>(glfwGetWindowUserPointer(window));
        return self != nullptr ? self->*slot : Callback();
    }

private:
    static void Destroy(GLFWwindow* window) noexcept {
        glfwDestroyWindow(window);
        LogXErrors("glfwDestroyWindow");
    }
    static void DestroyReleased() noexcept {
        std::vector<GLFWwindow*> released;
        GlfwLibraryShare* library = nullptr;
        {
            std::lock_guard<std::mutex> lock(s_Mutex);
            released.swap(s_Released);
            library = std::exchange(s_KeepLibrary, nullptr);
        }
        for (GLFWwindow* window : released) Destroy(window);
        delete library;
    }

    static inline int s_Depth = 0;
    // Guards the windows' user pointers and what waits for destruction.
    static inline std::mutex s_Mutex;
    static inline std::vector<GLFWwindow*> s_Released;
    // The library outlives the windows waiting for destruction. Not freed at
    // exit: GLFW is not shut down then, as with windows still open.
    static inline GlfwLibraryShare* s_KeepLibrary = nullptr;
};

// Calls a registered callback from a GLFW callback.
template <typename Callback, typename... Args>
void Dispatch(Callback const& callback, Args... args) {
    if (!callback) return;
    try {
        callback(args...);
    } catch (std::exception const& error) {
        if (!GlfwLibraryShare::s_PendingException) {
            GlfwLibraryShare::s_PendingException = std::current_exception();
        } else {
            LogError(std::string("Window (GLFW): a further exception from a callback in the same poll was dropped: ") +
                     error.what());
        }
    } catch (...) {
        if (!GlfwLibraryShare::s_PendingException) {
            GlfwLibraryShare::s_PendingException = std::current_exception();
        }
    }
}

struct GlfwWindowDeleter {
    void operator()(GLFWwindow* window) const {
        if (glfwGetCurrentContext() == window) glfwMakeContextCurrent(nullptr);
        EventDispatch::Release(window);
    }
};

// The largest viewport of the GLFW contexts, learnt from the first one.
struct ViewportLimit {
    int width = 0;
    int height = 0;
    bool Known() const { return width > 0; }
};
ViewportLimit viewport_limit;

void RequireViewportFits(WindowConfig const& config) {
    if (viewport_limit.Known() && (config.width > viewport_limit.width || config.height > viewport_limit.height)) {
        throw std::invalid_argument("Window (GLFW): width and height must be at most " +
                                    std::to_string(viewport_limit.width) + " x " +
                                    std::to_string(viewport_limit.height) + " (GL_MAX_VIEWPORT_DIMS)");
    }
}

// The limit belongs to the contexts, so the first window learns it from a
// hidden one-pixel window with the same hints, and a window too large is refused
// before it is made: making one can already fail fatally, in the transfer of its
// first image to the X server. A probe that fails leaves the error to the window.
void LearnViewportLimit() {
    if (viewport_limit.Known()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* probe = glfwCreateWindow(1, 1, "", nullptr, nullptr);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    if (probe == nullptr) return;
    glfwMakeContextCurrent(probe);
    auto get_integers = reinterpret_cast<PFNGLGETINTEGERVPROC>(glfwGetProcAddress("glGetIntegerv"));
    GLint dimensions[2] = {0, 0};
    if (get_integers != nullptr) get_integers(GL_MAX_VIEWPORT_DIMS, dimensions);
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(probe);
    CheckXErrors("glfwCreateWindow");
    viewport_limit = {dimensions[0], dimensions[1]};
}

// GLFW's contexts are GLX's; the query comes from GLFW's GLX library.
using GlxContextQuery = GLXContext (*)();
std::atomic<GlxContextQuery> glx_current_context{nullptr};

void RequireDisplayable(WindowConfig const& config) {
    if (config.width > kMaxDisplaySize || config.height > kMaxDisplaySize) {
        throw std::invalid_argument("Window (GLFW): width and height must be at most " +
                                    std::to_string(kMaxDisplaySize) + " (the X server's window size limit)");
    }
    if (config.title.size() > kMaxTitleBytes) {
        throw std::invalid_argument("Window (GLFW): the title must be at most " + std::to_string(kMaxTitleBytes) +
                                    " bytes long in UTF-8, not " + std::to_string(config.title.size()));
    }
    RequireViewportFits(config);
}

class GlfwWindow final : public IWindowImpl {
public:
    explicit GlfwWindow(WindowConfig const& config) {
        EventDispatch::DestroyReleasedElsewhere();
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, config.gl_version_major);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, config.gl_version_minor);
        glfwWindowHint(GLFW_OPENGL_PROFILE,
                       WantsCoreProfile(config) ? GLFW_OPENGL_CORE_PROFILE : GLFW_OPENGL_ANY_PROFILE);
        LearnViewportLimit();
        RequireViewportFits(config);
        glfwGetError(nullptr);
        m_Window.reset(glfwCreateWindow(config.width, config.height, config.title.c_str(), nullptr, nullptr));
        if (!m_Window) throw std::runtime_error(LastGlfwError());
        CheckXErrors("glfwCreateWindow");

        GLFWwindow* window = m_Window.get();
        glfwSetWindowUserPointer(window, this);
        glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int /*scancode*/, int action, int mods) {
            Dispatch(EventDispatch::Registered(w, &GlfwWindow::m_Keyboard), key, action, mods);
        });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int /*mods*/) {
            auto callback = EventDispatch::Registered(w, &GlfwWindow::m_MouseButton);
            if (!callback) return;
            double x = 0.0, y = 0.0;
            glfwGetCursorPos(w, &x, &y);
            Dispatch(callback, button, action, x, y);
        });
        glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
            Dispatch(EventDispatch::Registered(w, &GlfwWindow::m_MouseMove), x, y);
        });
        glfwSetScrollCallback(window, [](GLFWwindow* w, double x_offset, double y_offset) {
            Dispatch(EventDispatch::Registered(w, &GlfwWindow::m_Scroll), x_offset, y_offset);
        });
        glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int width, int height) {
            Dispatch(EventDispatch::Registered(w, &GlfwWindow::m_Resize), width, height);
        });

        MakeCurrent();
        LoadGL(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress), "GLFW");
        // Looked up again with each window: GLFW loads its GLX library anew when it starts again.
        auto query = reinterpret_cast<GlxContextQuery>(glfwGetProcAddress("glXGetCurrentContext"));
        if (query == nullptr) throw std::runtime_error("Window (GLFW): could not load glXGetCurrentContext");
        glx_current_context.store(query, std::memory_order_relaxed);
    }

    void MakeCurrent() override {
        EventDispatch::DestroyReleasedElsewhere();
        glfwGetError(nullptr);
        glfwMakeContextCurrent(m_Window.get());
        CheckXErrors("glfwMakeContextCurrent");
        if (glfwGetError(nullptr) != GLFW_NO_ERROR) throw std::runtime_error(LastGlfwError());
    }
    void ReleaseCurrent() override {
        if (glfwGetCurrentContext() == m_Window.get()) glfwMakeContextCurrent(nullptr);
    }
    void SwapBuffers() override {
        glfwSwapBuffers(m_Window.get());
        CheckXErrors("glfwSwapBuffers");
    }
    // One poll serves every window; a poll asked for from inside a callback
    // leaves the events to the poll that is running.
    void PollEvents() override {
        if (EventDispatch::Running()) return;
        EventDispatch::DestroyReleasedElsewhere();
        {
            EventDispatch::Scope dispatching;
            glfwPollEvents();
        }
        auto pending = std::exchange(GlfwLibraryShare::s_PendingException, nullptr);
        std::string error = TakeXError();
        if (!error.empty()) {
            if (pending) LogError("Window (GLFW): an exception from a callback was dropped for an X error");
            throw std::runtime_error("Window (GLFW): glfwPollEvents failed: " + error);
        }
        if (pending) std::rethrow_exception(pending);
    }
    bool ShouldClose() const override { return glfwWindowShouldClose(m_Window.get()) == GLFW_TRUE; }
    void RequestClose() override { glfwSetWindowShouldClose(m_Window.get(), GLFW_TRUE); }
    void SetCursorEnabled(bool enabled) override {
        glfwSetInputMode(m_Window.get(), GLFW_CURSOR, enabled ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_DISABLED);
        CheckXErrors("glfwSetInputMode");
    }
    void FramebufferSize(int& width, int& height) const override {
        glfwGetFramebufferSize(m_Window.get(), &width, &height);
        CheckXErrors("glfwGetFramebufferSize");
    }

    void SetKeyboardCallback(KeyboardCallback const& callback) override { m_Keyboard = callback; }
    void SetMouseButtonCallback(MouseButtonCallback const& callback) override { m_MouseButton = callback; }
    void SetMouseMoveCallback(MouseMoveCallback const& callback) override { m_MouseMove = callback; }
    void SetScrollCallback(ScrollCallback const& callback) override { m_Scroll = callback; }
    void SetResizeCallback(ResizeCallback const& callback) override { m_Resize = callback; }

private:
    GlfwLibraryShare m_Library;
    KeyboardCallback m_Keyboard;
    MouseButtonCallback m_MouseButton;
    MouseMoveCallback m_MouseMove;
    ScrollCallback m_Scroll;
    ResizeCallback m_Resize;
    // Last, so that it is released before the callbacks go.
    std::unique_ptr<GLFWwindow, GlfwWindowDeleter> m_Window;
};

}  // namespace

// GLFW's own record of the current context sees only its own calls; GLX's
// sees every user of GLX in the process.
void const* CurrentGlfwContext() { return glx_current_context.load(std::memory_order_relaxed)(); }

std::unique_ptr<IWindowImpl> CreateGlfwWindow(WindowConfig const& config) {
    RequireDisplayable(config);
    return std::make_unique<GlfwWindow>(config);
}

}  // namespace renderer::detail
