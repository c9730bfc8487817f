#include "gl_context.h"

#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace renderer::detail {

namespace {

// Windows open in the process, on any thread, and those of them whose context
// a thread holds.
std::atomic<int> open_contexts{0};
std::atomic<int> held_contexts{0};

// The pointer is what the checks compare; the shared record keeps what it
// points at alive, even when the window goes on another thread.
thread_local GLContext* current_context = nullptr;

// A thread that ends with a context current releases it, so that another
// thread can make it current.
struct CurrentRecord {
    std::shared_ptr<GLContext> record;

    ~CurrentRecord() { ReleaseContextOnThreadEnd(); }
};
thread_local CurrentRecord current_record;

// The back end of a closed window, given up by the thread that had its
// context current: released from this thread, then destroyed.
void ReleaseKept(std::unique_ptr<IWindowImpl> kept) noexcept {
    if (!kept) return;
    try {
        kept->ReleaseCurrent();
    } catch (std::exception const&) {
        // Destroyed all the same: nothing else would release it.
    }
}

void DeleteName(GLNameKind kind, GLuint name) {
    switch (kind) {
        case GLNameKind::BUFFER: glDeleteBuffers(1, &name); return;
        case GLNameKind::VERTEX_ARRAY: glDeleteVertexArrays(1, &name); return;
        case GLNameKind::TEXTURE: glDeleteTextures(1, &name); return;
        case GLNameKind::SHADER: glDeleteShader(name); return;
        case GLNameKind::PROGRAM: glDeleteProgram(name); return;
    }
}

// What is current on this thread: a window's context, none, or the context
// another user of OpenGL put in place of the window's it last made current.
enum class ThreadContext { WINDOW, NONE, REPLACED };

ThreadContext CurrentOnThisThread() {
    if (current_context == nullptr || !current_context->open() || glad_glGetString == nullptr) {
        return ThreadContext::NONE;
    }
    return current_context->IsCurrent() ? ThreadContext::WINDOW : ThreadContext::REPLACED;
}

void const* CurrentVersionString() { return glGetString(GL_VERSION); }

// Mesa's dispatch library reads its current context from thread-local storage
// in a few instructions; any other driver is told apart by its version string,
// which Mesa and others keep one of per context, through the GL dispatch.
ContextQuery DriverContextQuery() {
    static ContextQuery const query = [] {
        void* glapi = dlopen("libglapi.so.0", RTLD_NOW | RTLD_NOLOAD);
        auto mesa = reinterpret_cast<ContextQuery>(glapi == nullptr ? nullptr : dlsym(glapi, "_glapi_get_context"));
        return mesa != nullptr && mesa() != nullptr ? mesa : &CurrentVersionString;
    }();
    return query;
}

constexpr char kReplaced[] = "another user of OpenGL changed the context current on this thread; ";

[[noreturn]] void ThrowNoContext(char const* call) {
    int const open = open_contexts.load();
    char const* advice = "call a window's Begin() first";
    if (open == 0) {
        advice = "open a Window first";
    } else if (held_contexts.load() == open) {
        // This thread holds none of them, so Begin() would be refused for each.
        advice = "the context of every open window is current on another thread: open a Window on this "
                 "thread, or call a window's Begin() once its thread has made another window current, opened "
                 "one or ended";
    }
    throw std::runtime_error(std::string(call) + ": no OpenGL context is current; " + advice);
}

}  // namespace

GLContext::GLContext(IWindowImpl* window, ContextQuery current, int major, int minor)
    : m_Thread(std::this_thread::get_id()),
      m_Window(window),
      m_Current(current),
      m_Native(current()),
      m_DriverQuery(DriverContextQuery()),
      m_DriverContext(m_DriverQuery()),
      m_Major(major),
      m_Minor(minor) {
    ++open_contexts;
    ++held_contexts;
}

bool GLContext::ClaimForThisThread() {
    std::thread::id const self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::thread::id const holder = m_Thread.load();
    if (holder == self) return true;
    if (holder != std::thread::id{}) return false;
    m_Thread.store(self);
    if (open()) ++held_contexts;
    return true;
}

std::unique_ptr<IWindowImpl> GLContext::EndClaim() {
    if (m_Thread.load() != std::this_thread::get_id()) return nullptr;
    m_Thread.store(std::thread::id{});
    if (open()) --held_contexts;
    return std::move(m_Kept);
}

void GLContext::Unclaim() {
    std::unique_ptr<IWindowImpl> kept;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        kept = EndClaim();
    }
    ReleaseKept(std::move(kept));
}

bool GLContext::CurrentOnAnotherThread() const {
    std::thread::id const holder = m_Thread.load();
    return holder != std::thread::id{} && holder != std::this_thread::get_id();
}

void GLContext::ReleaseOnThreadEnd() noexcept {
    std::unique_ptr<IWindowImpl> kept;
    {
        // Closing takes the lock first, so the window stays while it is released.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (open()) {
            try {
                m_Window->ReleaseCurrent();
            } catch (std::exception const&) {
                // Nothing is left on this thread to report to.
            }
        }
        kept = EndClaim();
    }
    ReleaseKept(std::move(kept));
}

void GLContext::Release(GLNameKind kind, GLuint name) noexcept {
    if (name == 0) return;
    if (current_context == this && open() && IsCurrent()) {
        DeleteName(kind, name);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Closing takes the lock too, so a name is never kept past the close.
    if (!open()) return;
    try {
        m_Pending.push_back({kind, name});
    } catch (std::bad_alloc const&) {
        // Without memory to keep it, the name stays allocated until the window goes.
    }
}

void GLContext::FlushPendingReleases() {
    std::vector<PendingRelease> pending;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pending.swap(m_Pending);
    }
    for (auto const& release : pending) DeleteName(release.kind, release.name);
}

std::unique_ptr<IWindowImpl> GLContext::Close(std::unique_ptr<IWindowImpl> window) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Open.exchange(false, std::memory_order_acq_rel)) {
        --open_contexts;
        if (m_Thread.load() != std::thread::id{}) --held_contexts;
    }
    m_Pending.clear();
    // Destroying the context there would free what that thread has current.
    if (CurrentOnAnotherThread()) m_Kept = std::move(window);
    return window;
}

std::shared_ptr<GLContext> MakeContextRecord(IWindowImpl* window, ContextQuery current) {
    int major = 0;
    int minor = 0;
    // "major.minor[.release] ..." in every profile, also before GL 3.0 has the integer queries.
    auto const* text = reinterpret_cast<char const*>(glGetString(GL_VERSION));
    if (text == nullptr || std::sscanf(text, "%d.%d", &major, &minor) != 2) major = minor = 0;
    return std::make_shared<GLContext>(window, current, major, minor);
}

std::shared_ptr<GLContext> const& RequireCurrentContext(char const* call) {
    switch (CurrentOnThisThread()) {
        case ThreadContext::WINDOW: return current_record.record;
        case ThreadContext::REPLACED:
            throw std::runtime_error(std::string(call) + ": " + kReplaced + "call a window's Begin() first");
        case ThreadContext::NONE: break;
    }
    ThrowNoContext(call);
}

void RequireOwnContext(GLContext const* owner, char const* call, char const* what) {
    if (owner == current_context && owner != nullptr && owner->open() && owner->IsCurrent()) return;
    std::string text = std::string(call) + ": ";
    if (owner != nullptr && !owner->open()) throw std::runtime_error(text + what + " belongs to a closed window");
    ThreadContext const state = CurrentOnThisThread();
    if (state == ThreadContext::NONE && owner == nullptr) ThrowNoContext(call);
    if (state == ThreadContext::NONE) text += "no OpenGL context is current; ";
    if (state == ThreadContext::REPLACED) text += kReplaced;
    text += what;
    if (owner != nullptr && owner->CurrentOnAnotherThread()) {
        throw std::runtime_error(text + " belongs to a window whose context is current on another thread");
    }
    if (state != ThreadContext::WINDOW) {
        throw std::runtime_error(text + " belongs to an open window: call that window's Begin() first");
    }
    throw std::runtime_error(text + " belongs to another window; call that window's Begin() first");
}

std::shared_ptr<GLContext> const& CurrentContext() { return current_record.record; }

void SetCurrentContext(std::shared_ptr<GLContext> record) {
    std::shared_ptr<GLContext> previous = std::exchange(current_record.record, std::move(record));
    current_context = current_record.record.get();
    if (previous && previous != current_record.record) previous->Unclaim();
}

void LoadGL(GLADloadfunc load, char const* backend) {
    if (gladLoadGL(load) == 0) {
        throw std::runtime_error(std::string("Window: could not load OpenGL through ") + backend);
    }
}

bool WantsCoreProfile(WindowConfig const& config) {
    return config.gl_version_major > 3 || (config.gl_version_major == 3 && config.gl_version_minor >= 2);
}

}  // namespace renderer::detail

namespace renderer {

void ReleaseContextOnThreadEnd() noexcept {
    detail::current_context = nullptr;
    if (auto ending = std::move(detail::current_record.record)) ending->ReleaseOnThreadEnd();
}

}  // namespace renderer
