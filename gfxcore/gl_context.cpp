#include "gl_context.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace renderer::detail {

namespace {

// Windows open in the process, on any thread.
std::atomic<int> open_contexts{0};

// The pointer is what the checks compare; the shared record keeps what it
// points at alive, even when the window goes on another thread.
thread_local GLContext* current_context = nullptr;

// A thread that ends with a context current releases it, so that another
// thread can make it current.
struct CurrentRecord {
    std::shared_ptr<GLContext> record;

    ~CurrentRecord() {
        current_context = nullptr;
        if (auto ending = std::move(record)) ending->ReleaseOnThreadEnd();
    }
};
thread_local CurrentRecord current_record;

void DeleteName(GLNameKind kind, GLuint name) {
    switch (kind) {
        case GLNameKind::BUFFER: glDeleteBuffers(1, &name); return;
        case GLNameKind::VERTEX_ARRAY: glDeleteVertexArrays(1, &name); return;
        case GLNameKind::TEXTURE: glDeleteTextures(1, &name); return;
        case GLNameKind::SHADER: glDeleteShader(name); return;
        case GLNameKind::PROGRAM: glDeleteProgram(name); return;
    }
}

bool HasCurrentContext() {
    return current_context != nullptr && current_context->open() && glad_glGetString != nullptr;
}

[[noreturn]] void ThrowNoContext(char const* call) {
    char const* advice = open_contexts.load() > 0 ? "call a window's Begin() first" : "open a Window first";
    throw std::runtime_error(std::string(call) + ": no OpenGL context is current; " + advice);
}

}  // namespace

GLContext::GLContext(IWindowImpl* window, int major, int minor)
    : m_Thread(std::this_thread::get_id()), m_Window(window), m_Major(major), m_Minor(minor) {
    ++open_contexts;
}

bool GLContext::ClaimForThisThread() {
    std::thread::id const self = std::this_thread::get_id();
    std::thread::id holder{};
    return m_Thread.compare_exchange_strong(holder, self) || holder == self;
}

void GLContext::Unclaim() {
    std::thread::id self = std::this_thread::get_id();
    m_Thread.compare_exchange_strong(self, std::thread::id{});
}

bool GLContext::CurrentOnAnotherThread() const {
    std::thread::id const holder = m_Thread.load();
    return holder != std::thread::id{} && holder != std::this_thread::get_id();
}

void GLContext::ReleaseOnThreadEnd() noexcept {
    {
        // Closing takes the lock first, so the window stays while it is released.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (open()) {
            try {
                m_Window->ReleaseCurrent();
            } catch (std::exception const&) {
                // Nothing is left on this thread to report to.
            }
        } else {
            ReleaseOrphanedEglContext();
        }
    }
    Unclaim();
}

void GLContext::Release(GLNameKind kind, GLuint name) noexcept {
    if (name == 0) return;
    if (current_context == this && open()) {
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

void GLContext::Close() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Open.exchange(false, std::memory_order_acq_rel)) --open_contexts;
    m_Pending.clear();
}

std::shared_ptr<GLContext> MakeContextRecord(IWindowImpl* window) {
    int major = 0;
    int minor = 0;
    // "major.minor[.release] ..." in every profile, also before GL 3.0 has the integer queries.
    auto const* version = reinterpret_cast<char const*>(glGetString(GL_VERSION));
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2) major = minor = 0;
    return std::make_shared<GLContext>(window, major, minor);
}

std::shared_ptr<GLContext> const& RequireCurrentContext(char const* call) {
    if (!HasCurrentContext()) ThrowNoContext(call);
    return current_record.record;
}

void RequireOwnContext(GLContext const* owner, char const* call, char const* what) {
    if (owner == current_context && owner != nullptr && owner->open()) return;
    std::string text = std::string(call) + ": ";
    if (owner != nullptr && !owner->open()) throw std::runtime_error(text + what + " belongs to a closed window");
    bool const none_current = !HasCurrentContext();
    if (none_current && owner == nullptr) ThrowNoContext(call);
    if (none_current) text += "no OpenGL context is current; ";
    text += what;
    if (owner != nullptr && owner->CurrentOnAnotherThread()) {
        throw std::runtime_error(text + " belongs to a window whose context is current on another thread");
    }
    if (none_current) throw std::runtime_error(text + " belongs to an open window: call that window's Begin() first");
    throw std::runtime_error(text + " belongs to another window; call that window's Begin() first");
}

std::shared_ptr<GLContext> const& CurrentContext() { return current_record.record; }

void SetCurrentContext(std::shared_ptr<GLContext> record) {
    if (current_record.record && current_record.record != record) current_record.record->Unclaim();
    current_context = record.get();
    current_record.record = std::move(record);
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
