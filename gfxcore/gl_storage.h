#pragma once

#include <glad/gl.h>

#include <string>

namespace renderer::detail {

// GL reports storage it could not allocate only through its error flag, which
// keeps the first error since it was last read: the flag is read empty before
// the allocating calls and checked after them.
void ClearGLErrors();

// Reads the flag that the allocating calls since ClearGLErrors left: throws
// std::bad_alloc for GL_OUT_OF_MEMORY and std::runtime_error for any other
// error, naming the call and what it allocated.
void RequireStorageAllocated(char const* call, std::string const& what);

}  // namespace renderer::detail
