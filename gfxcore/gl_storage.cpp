#include "gl_storage.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace renderer::detail {

namespace {

// An allocation failure with a text that names the call.
class StorageUnavailable : public std::bad_alloc {
public:
    explicit StorageUnavailable(std::string text) : m_Text(std::move(text)) {}
    char const* what() const noexcept override { return m_Text.c_str(); }

private:
    std::string m_Text;
};

}  // namespace

// A driver may keep one flag for each kind of error; a lost context would report
// itself without end, hence the bound.
void ClearGLErrors() {
    int read = 0;
    while (read < 16 && glGetError() != GL_NO_ERROR) ++read;
}

void RequireStorageAllocated(char const* call, std::string const& what) {
    GLenum const error = glGetError();
    if (error == GL_NO_ERROR) return;
    ClearGLErrors();
    if (error == GL_OUT_OF_MEMORY) throw StorageUnavailable(std::string(call) + ": GL has no memory for " + what);
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(error));
    throw std::runtime_error(std::string(call) + ": GL error " + code + " while allocating " + what);
}

}  // namespace renderer::detail
