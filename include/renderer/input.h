/*
 * Names input codes as unscoped enums, each in its own namespace, so enumerators are written
 * qualified, as in keys::KEY_A, and convert implicitly to unsigned int. Enumerators without a
 * value count up by one from the previous one.
 */
#pragma once

// Input codes, valued as GLFW's key codes, actions and mouse button numbers.
namespace renderer {

namespace key_action {
enum KeyAction : unsigned int {
    RELEASED = 0,
    PRESSED = 1,
    REPEAT = 2,
};
}  // namespace key_action

namespace button_action {
enum ButtonAction : unsigned int {
    BUTTON_RELEASED = 0,
    BUTTON_PRESSED = 1,
};
}  // namespace button_action

namespace mouse {
enum Mouse : unsigned int {
    BUTTON_LEFT = 0,
    BUTTON_RIGHT = 1,
    BUTTON_MIDDLE = 2,
};
}  // namespace mouse

namespace keys {
enum Keys : unsigned int {
    KEY_SPACE = 32,
    KEY_APOSTROPHE = 39,
    KEY_COMMA = 44,
    KEY_MINUS = 45,
    KEY_PERIOD = 46,
    KEY_SLASH = 47,
    // Digits run from 48 to 57 (KEY_9), the ASCII codes of '0' to '9'.
    KEY_0 = 48, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
    KEY_SEMICOLON = 59,
    KEY_EQUAL = 61,
    // Letters run from 65 to 90 (KEY_Z), the ASCII capitals.
    KEY_A = 65, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_LEFT_BRACKET = 91,
    KEY_BACKSLASH = 92,
    KEY_RIGHT_BRACKET = 93,
    KEY_GRAVE_ACCENT = 96,
    KEY_WORLD_1 = 161,
    KEY_WORLD_2 = 162,
    // Counted up from 256, so KEY_END is 269.
    KEY_ESCAPE = 256, KEY_ENTER, KEY_TAB, KEY_BACKSPACE, KEY_INSERT, KEY_DELETE, KEY_RIGHT, KEY_LEFT,
    KEY_DOWN, KEY_UP, KEY_PAGE_UP, KEY_PAGE_DOWN, KEY_HOME, KEY_END,
    KEY_CAPS_LOCK = 280, KEY_SCROLL_LOCK, KEY_NUM_LOCK, KEY_PRINT_SCREEN, KEY_PAUSE,
    // KEY_F25 is 314.
    KEY_F1 = 290, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11,
    KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21,
    KEY_F22, KEY_F23, KEY_F24, KEY_F25,
    // KEY_KP_9 is 329.
    KEY_KP_0 = 320, KEY_KP_1, KEY_KP_2, KEY_KP_3, KEY_KP_4, KEY_KP_5, KEY_KP_6, KEY_KP_7, KEY_KP_8,
    KEY_KP_9,
    KEY_KP_DECIMAL = 330, KEY_KP_DIVIDE, KEY_KP_MULTIPLY, KEY_KP_SUBTRACT, KEY_KP_ADD, KEY_KP_ENTER,
    KEY_KP_EQUAL,
    // KEY_MENU is 348.
    KEY_LEFT_SHIFT = 340, KEY_LEFT_CONTROL, KEY_LEFT_ALT, KEY_LEFT_SUPER, KEY_RIGHT_SHIFT,
    KEY_RIGHT_CONTROL, KEY_RIGHT_ALT, KEY_RIGHT_SUPER, KEY_MENU,
};
}  // namespace keys

}  // namespace renderer
