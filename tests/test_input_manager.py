import pytest

import geomix
import renderer_bindings as rb

PRESSED, REPEAT, RELEASED = rb.KeyAction.PRESSED, rb.KeyAction.REPEAT, rb.KeyAction.RELEASED
NUM_KEYS, NUM_BUTTONS = 2048, 16


@pytest.fixture
def tracker():
    return rb.InputManager()


def scroll_values(tracker):
    return (tracker.GetScrollOffX(), tracker.GetScrollOffY(), tracker.GetScrollAccumX(), tracker.GetScrollAccumY())


def test_new_tracker_is_all_zeros(tracker):
    assert scroll_values(tracker) == (0.0, 0.0, 0.0, 0.0)
    assert tracker.GetCursorPosition() == geomix.Vector2(0.0, 0.0)
    assert not any(tracker.IsKeyDown(key) for key in range(NUM_KEYS))
    assert not any(tracker.IsMouseDown(button) for button in range(NUM_BUTTONS))


@pytest.mark.parametrize("actions, down", [
    ([PRESSED], True),
    ([REPEAT], True),
    ([PRESSED, RELEASED], False),
    ([PRESSED, RELEASED, REPEAT], True),
    ([PRESSED, 7], True),  # an unknown action changes nothing
])
def test_actions_mark_keys_and_buttons(tracker, actions, down):
    for action in actions:
        tracker.CallbackKey(rb.Keys.KEY_W, action)
        tracker.CallbackMouseButton(rb.Mouse.BUTTON_RIGHT, action, 0.0, 0.0)
    assert tracker.IsKeyDown(rb.Keys.KEY_W) is down
    assert tracker.IsMouseDown(rb.Mouse.BUTTON_RIGHT) is down
    assert not tracker.IsKeyDown(rb.Keys.KEY_S)
    assert not tracker.IsMouseDown(rb.Mouse.BUTTON_LEFT)


def test_enumeration_members_pass_as_their_values(tracker):
    tracker.CallbackKey(32, 1)
    tracker.CallbackMouseButton(2, rb.ButtonAction.BUTTON_PRESSED, 0, 0)
    assert tracker.IsKeyDown(rb.Keys.KEY_SPACE)
    assert tracker.IsMouseDown(rb.Mouse.BUTTON_MIDDLE)
    assert "keys_down: [32]" in repr(tracker)


@pytest.mark.parametrize("key, button", [(0, 0), (NUM_KEYS - 1, NUM_BUTTONS - 1)])
def test_edges_of_the_state_are_tracked(tracker, key, button):
    tracker.CallbackKey(key, PRESSED)
    tracker.CallbackMouseButton(button, PRESSED, 0, 0)
    assert tracker.IsKeyDown(key) and tracker.IsMouseDown(button)


@pytest.mark.parametrize("key, button", [(-1, -1), (NUM_KEYS, NUM_BUTTONS), (2**31 - 1, 2**31 - 1),
                                         (-2**31, -2**31)])
def test_codes_outside_the_state_are_ignored(tracker, key, button):
    tracker.CallbackKey(key, PRESSED)
    tracker.CallbackMouseButton(button, PRESSED, 0, 0)
    assert not tracker.IsKeyDown(key) and not tracker.IsMouseDown(button)
    assert "keys_down: []" in repr(tracker) and "buttons_down: []" in repr(tracker)


def test_cursor_follows_moves_and_button_events(tracker):
    tracker.CallbackMouseMove(10, 20)
    assert tracker.GetCursorPosition() == geomix.Vector2(10.0, 20.0)
    tracker.CallbackMouseButton(0, PRESSED, 0.1, 0.2)
    position = tracker.GetCursorPosition()
    assert (position.x, position.y) == (0.10000000149011612, 0.20000000298023224)


def test_cursor_position_is_a_copy(tracker):
    tracker.CallbackMouseMove(1.0, 2.0)
    first, second = tracker.GetCursorPosition(), tracker.GetCursorPosition()
    assert first is not second
    first.x = 99.0
    tracker.CallbackMouseMove(3.0, 4.0)
    assert (first.x, first.y) == (99.0, 2.0)
    assert second == geomix.Vector2(1.0, 2.0)
    assert tracker.GetCursorPosition() == geomix.Vector2(3.0, 4.0)


def test_scroll_sets_offsets_and_accumulates(tracker):
    tracker.CallbackScroll(0.1, -1)
    tracker.CallbackScroll(0.5, -2)
    # 0.1 + 0.5, summed in single precision.
    assert scroll_values(tracker) == (0.5, -2.0, 0.6000000238418579, -3.0)


@pytest.mark.parametrize("call", [
    lambda t: t.CallbackKey(1.0, 1),
    lambda t: t.CallbackKey(2**31, 1),
    lambda t: t.CallbackKey(-2**31 - 1, 1),
    lambda t: t.CallbackKey(1),
    lambda t: t.CallbackMouseMove("1", 2),
    lambda t: t.CallbackScroll(None, 0),
    lambda t: t.IsKeyDown(None),
    lambda t: t.IsMouseDown(0.0),
    lambda t: t.CallbackKey(key=1, action=1),
    lambda t: t.CallbackMouseMove(x=1.0, y=2.0),
    lambda t: rb.InputManager(1),
])
def test_refused_arguments(tracker, call):
    with pytest.raises(TypeError):
        call(tracker)
    assert scroll_values(tracker) == (0.0, 0.0, 0.0, 0.0)
    assert not tracker.IsKeyDown(1)
