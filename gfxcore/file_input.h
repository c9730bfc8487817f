#pragma once

#include <cstddef>
#include <string>

namespace renderer::detail {

// The whole content of the regular file at path, of at most max_bytes bytes.
// What is not a regular file (a directory, a device, a FIFO) is refused without
// reading from it or waiting for it. Any failure throws std::runtime_error
// "<failure> \"<path>\": <reason>".
std::string ReadRegularFile(char const* path, size_t max_bytes, std::string const& failure);

}  // namespace renderer::detail
