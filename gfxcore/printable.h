#pragma once

#include <string>
#include <string_view>

namespace renderer::detail {

// The text with every byte that is not part of valid UTF-8 written as \xNN, so
// that a message quoting a file path is itself valid UTF-8.
std::string Printable(std::string_view text);

}  // namespace renderer::detail
