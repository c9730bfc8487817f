/*
 * Keeps what the window's input callbacks report: down flags per code for keys and mouse buttons,
 * the latest cursor position, and scroll as both the most recent offsets and running sums, which
 * the query methods and ToString read.
 */
#include "renderer/input_manager.h"

#include <fmt/format.h>

#include <vector>

#include "renderer/input.h"

namespace renderer {

namespace {

// Keys and mouse buttons share the action codes: pressed and repeat mean down,
// released means up. Codes outside the table and unknown actions change nothing.
template <size_t N>
void RecordAction(uint8_t (&down)[N], int code, int action) {
    if (code < 0 || code >= static_cast<int>(N)) return;
    if (action == key_action::PRESSED || action == key_action::REPEAT) {
        down[code] = 1;
    } else if (action == key_action::RELEASED) {
        down[code] = 0;
    }
}

template <size_t N>
bool IsDown(uint8_t const (&down)[N], int code) {
    // Out-of-range codes read as up rather than indexing past the table.
    return code >= 0 && code < static_cast<int>(N) && down[code] != 0;
}

template <size_t N>
std::vector<int> DownCodes(uint8_t const (&down)[N]) {
    std::vector<int> codes;
    for (size_t code = 0; code < N; ++code) {
        // Codes are listed in ascending order.
        if (down[code]) codes.push_back(static_cast<int>(code));
    }
    return codes;
}

}  // namespace

void InputManager::CallbackKey(int key, int action) { RecordAction(m_State.keys_down, key, action); }

void InputManager::CallbackMouseButton(int button, int action, float x, float y) {
    RecordAction(m_State.buttons_down, button, action);
    // A button event also moves the cursor, so the position matches where the click happened.
    m_CursorPosition = {x, y};
}

void InputManager::CallbackMouseMove(float x, float y) { m_CursorPosition = {x, y}; }

void InputManager::CallbackScroll(float x_offset, float y_offset) {
    // The offsets hold only the last event, while the sums grow over every scroll and nothing here
    // resets them: scrolls of 1 then 2 leave offset 2 and accum 3.
    m_ScrollOffX = x_offset;
    m_ScrollOffY = y_offset;
    m_ScrollAccumX += x_offset;
    m_ScrollAccumY += y_offset;
}

bool InputManager::IsKeyDown(int key) const { return IsDown(m_State.keys_down, key); }

bool InputManager::IsMouseDown(int button) const { return IsDown(m_State.buttons_down, button); }

std::string InputManager::ToString() const {
    return fmt::format(
        "<InputManager\n  keys_down: [{}]\n  buttons_down: [{}]\n  cursor_position: ({}, {})\n"
        "  scroll_offset: ({}, {})\n  scroll_accum: ({}, {})\n>",
        fmt::join(DownCodes(m_State.keys_down), ", "), fmt::join(DownCodes(m_State.buttons_down), ", "),
        m_CursorPosition.x, m_CursorPosition.y, m_ScrollOffX, m_ScrollOffY, m_ScrollAccumX, m_ScrollAccumY);
}

// Pins the object's size to 2064 bytes plus one cursor vector and four floats, so adding or
// resizing a member stops the build until this is updated.
static_assert(sizeof(InputManager) == 2064 + sizeof(math::Vector2<float>) + 4 * sizeof(float));

}  // namespace renderer
