/*
 * Copies text through unchanged where it forms valid UTF-8 and replaces every other byte with a
 * four-character \xNN escape, scanning left to right one sequence at a time.
 */
#include "printable.h"

#include <cstdio>

namespace renderer::detail {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t SequenceLength(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = length > 1 ? byte(i + 1) : 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F)) {
        return 0;  // overlong forms, surrogates, beyond U+10FFFF
    }
    return length;
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = SequenceLength(text, i);
        if (length == 0) {
            // Five chars hold the four of the escape plus the terminating NUL; byte 0xFF becomes
            // \xFF.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
            result += escaped;
            // Only the bad byte is skipped, so a valid sequence after it is still copied; a
            // sequence cut short at the end escapes each of its bytes.
            ++i;
        } else {
            result.append(text.substr(i, length));
            i += length;
        }
    }
    return result;
}

}  // namespace renderer::detail
