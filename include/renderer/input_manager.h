/*
 * Keeps the input state that window events are fed into: one byte per key code below kNumKeys and
 * one per mouse button below kNumButtons, plus the cursor position and scroll values. The query
 * and getter methods read that state back.
 */
#pragma once

#include <cstdint>
#include <string>

#include "math/vector.h"

namespace renderer {

// Input-state tracker fed with window events. A value-initialised tracker is
// all zeros: nothing down, cursor at the origin, no scroll.
class InputManager {
public:
    // These are the sizes of the two flag arrays in InputState.
    static constexpr int kNumKeys = 2048;
    static constexpr int kNumButtons = 16;

    void CallbackKey(int key, int action);
    void CallbackMouseButton(int button, int action, float x, float y);
    void CallbackMouseMove(float x, float y);
    void CallbackScroll(float x_offset, float y_offset);

    bool IsKeyDown(int key) const;
    bool IsMouseDown(int button) const;

    math::Vector2<float> GetCursorPosition() const { return m_CursorPosition; }
    float GetScrollOffX() const { return m_ScrollOffX; }
    float GetScrollOffY() const { return m_ScrollOffY; }
    float GetScrollAccumX() const { return m_ScrollAccumX; }
    float GetScrollAccumY() const { return m_ScrollAccumY; }

    std::string ToString() const;

private:
    struct InputState {
        uint8_t keys_down[kNumKeys];
        uint8_t buttons_down[kNumButtons];
    };

    InputState m_State;
    math::Vector2<float> m_CursorPosition;
    float m_ScrollOffX;
    float m_ScrollOffY;
    float m_ScrollAccumX;
    float m_ScrollAccumY;
};

// The build stops here unless the cursor's vector type is exactly 8 bytes, the size of two floats.
static_assert(sizeof(math::Vector2<float>) == 8);

}  // namespace renderer
