#pragma once

#include <glad/gl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/window.h"

namespace renderer::detail {

// The kinds of GL name an object owns, each with its own delete call.
enum class GLNameKind { BUFFER, VERTEX_ARRAY, TEXTURE, SHADER, PROGRAM };

// A back end's own query of the context current on the calling thread.
using ContextQuery = void const* (*)();

// One window's GL context as the objects made in it see it. Every GL object
// holds the record of the context it was made in, so it can tell whether that
// context is current and release its name there and nowhere else. GL names are
// per context: the same number in another window is another object.
class GLContext {
public:
    GLContext(IWindowImpl* window, ContextQuery current, int major, int minor);

    GLContext(GLContext const&) = delete;
    GLContext& operator=(GLContext const&) = delete;

    // False once the window is gone, together with every name made in it.
    bool open() const { return m_Open.load(std::memory_order_acquire); }
    // The window's back end, while the record is open.
    IWindowImpl* window() const { return m_Window; }
    bool HasVersion(int major, int minor) const { return m_Major > major || (m_Major == major && m_Minor >= minor); }
    // Whether this context is the one really current on the calling thread:
    // another user of EGL or GLX in the process may have made its own current.
    bool IsCurrent() const {
        return (m_DriverContext != nullptr && m_DriverQuery() == m_DriverContext) || m_Current() == m_Native;
    }

    // A context is current on one thread at a time. The record is made with its
    // context current on the making thread; making it current elsewhere claims
    // it first, which fails while another thread holds it.
    bool ClaimForThisThread();
    // Gives the claim up when this thread holds it; the back end of a window
    // closed meanwhile is then released from this thread and destroyed.
    void Unclaim();
    bool CurrentOnAnotherThread() const;
    // The calling thread ends with the context current: it is released there,
    // so that another thread can make it current.
    void ReleaseOnThreadEnd() noexcept;

    // Deletes the name now when this context is current on the calling thread,
    // else keeps it for the next time the context is made current (objects may
    // be dropped on any thread). A closed context deletes nothing.
    void Release(GLNameKind kind, GLuint name) noexcept;
    // Deletes the kept names; the context must be current on this thread.
    void FlushPendingReleases();
    // The window is going: its context frees its names, kept or not. While
    // another thread has the context current, the window's back end stays
    // until that thread lets it go; otherwise it is handed back to be destroyed.
    std::unique_ptr<IWindowImpl> Close(std::unique_ptr<IWindowImpl> window);

private:
    struct PendingRelease {
        GLNameKind kind;
        GLuint name;
    };

    // Under the lock: ends this thread's claim and hands over what a window
    // closed meanwhile left for it.
    std::unique_ptr<IWindowImpl> EndClaim();

    std::mutex m_Mutex;
    std::vector<PendingRelease> m_Pending;
    std::atomic<bool> m_Open{true};
    // The thread holding the context; empty for none. Changed under the lock.
    std::atomic<std::thread::id> m_Thread;
    // The back end of the closed window, for the thread holding the context.
    std::unique_ptr<IWindowImpl> m_Kept;
    IWindowImpl* m_Window;
    ContextQuery m_Current;
    // The back end's handle of the context, as its query returns it.
    void const* m_Native;
    // The driver's own handle of the context current on the thread, and this
    // context's: comparing them tells cheaply that this context is current,
    // where the back ends' queries cost a system call each under libglvnd. When
    // they differ, the back end's query decides.
    ContextQuery m_DriverQuery;
    void const* m_DriverContext;
    int m_Major;
    int m_Minor;
};

// A record for the context of window, which must be current on this thread:
// the context's version is read from it, and its handle from current.
std::shared_ptr<GLContext> MakeContextRecord(IWindowImpl* window, ContextQuery current);

// The record of the open window's context current on this thread, which a GL
// object made now belongs to; throws std::runtime_error naming the call when
// there is none. Every library call that makes a GL object starts with it.
std::shared_ptr<GLContext> const& RequireCurrentContext(char const* call);

// Throws std::runtime_error naming the call unless owner, the record of what
// is used, is open and current on this thread; every other GL call on an
// object starts with it. what names the object in the message.
void RequireOwnContext(GLContext const* owner, char const* call, char const* what = "the object");

// The record current on this thread (empty for none), and setting it.
std::shared_ptr<GLContext> const& CurrentContext();
void SetCurrentContext(std::shared_ptr<GLContext> record);

// Loads the GL entry points through a back end's lookup; throws on failure.
void LoadGL(GLADloadfunc load, char const* backend);

// Profiles exist from OpenGL 3.2 up; such versions get the core profile.
bool WantsCoreProfile(WindowConfig const& config);

// Back ends, and their queries of the current context.
std::unique_ptr<IWindowImpl> CreateEglWindow(WindowConfig const& config);
std::unique_ptr<IWindowImpl> CreateGlfwWindow(WindowConfig const& config);
void const* CurrentEglContext();
void const* CurrentGlfwContext();

}  // namespace renderer::detail
