#pragma once

#include <glad/gl.h>

#include <memory>

#include "renderer/window.h"

namespace renderer::detail {

// Throws std::runtime_error naming the call when no window's context is current
// on this thread; every library call that issues GL commands starts with it.
void RequireCurrentContext(char const* call);

// True while some window's context is current on this thread (for destructors,
// which release GL objects only when they can).
bool HasCurrentContext();

// Marks the context of impl as current (or none, for nullptr) on this thread.
void SetCurrentContext(IWindowImpl* impl);
IWindowImpl* CurrentContext();

// Loads the GL entry points through a back end's lookup; throws on failure.
void LoadGL(GLADloadfunc load, char const* backend);

// Profiles exist from OpenGL 3.2 up; such versions get the core profile.
bool WantsCoreProfile(WindowConfig const& config);

// Back ends.
std::unique_ptr<IWindowImpl> CreateEglWindow(WindowConfig const& config);
std::unique_ptr<IWindowImpl> CreateGlfwWindow(WindowConfig const& config);

}  // namespace renderer::detail
