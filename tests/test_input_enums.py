import pickle

import pytest

import renderer_bindings as rb

KEY_RUNS = [
    (["SPACE"], 32), (["APOSTROPHE"], 39), (["COMMA", "MINUS", "PERIOD", "SLASH"], 44),
    ([str(d) for d in range(10)], 48), (["SEMICOLON"], 59), (["EQUAL"], 61),
    ([chr(c) for c in range(ord("A"), ord("Z") + 1)], 65),
    (["LEFT_BRACKET", "BACKSLASH", "RIGHT_BRACKET"], 91), (["GRAVE_ACCENT"], 96),
    (["WORLD_1", "WORLD_2"], 161),
    (["ESCAPE", "ENTER", "TAB", "BACKSPACE", "INSERT", "DELETE", "RIGHT", "LEFT", "DOWN", "UP",
      "PAGE_UP", "PAGE_DOWN", "HOME", "END"], 256),
    (["CAPS_LOCK", "SCROLL_LOCK", "NUM_LOCK", "PRINT_SCREEN", "PAUSE"], 280),
    ([f"F{n}" for n in range(1, 26)], 290),
    ([f"KP_{d}" for d in range(10)], 320),
    (["KP_DECIMAL", "KP_DIVIDE", "KP_MULTIPLY", "KP_SUBTRACT", "KP_ADD", "KP_ENTER", "KP_EQUAL"], 330),
    (["LEFT_SHIFT", "LEFT_CONTROL", "LEFT_ALT", "LEFT_SUPER", "RIGHT_SHIFT", "RIGHT_CONTROL",
      "RIGHT_ALT", "RIGHT_SUPER", "MENU"], 340),
]
EXPECTED_KEYS = [(f"KEY_{name}", first + i) for names, first in KEY_RUNS for i, name in enumerate(names)]

EXPECTED_MEMBERS = {
    rb.KeyAction: [("RELEASED", 0), ("PRESSED", 1), ("REPEAT", 2)],
    rb.ButtonAction: [("BUTTON_RELEASED", 0), ("BUTTON_PRESSED", 1)],
    rb.Mouse: [("BUTTON_LEFT", 0), ("BUTTON_RIGHT", 1), ("BUTTON_MIDDLE", 2)],
    rb.Keys: EXPECTED_KEYS,
}
INPUT_ENUMS = list(EXPECTED_MEMBERS)


@pytest.mark.parametrize("enum", INPUT_ENUMS, ids=lambda e: e.__name__)
def test_members_values_and_order(enum):
    members = [(name, int(member)) for name, member in enum.__members__.items()]
    assert members == EXPECTED_MEMBERS[enum]
    for name, value in members:
        member = getattr(enum, name)
        assert (member.name, member.value, str(member), repr(member)) == (
            name, value, f"{enum.__name__}.{name}", f"<{enum.__name__}.{name}: {value}>")
    assert enum.__doc__.startswith("Members:")


def test_keys_has_120_strictly_increasing_values():
    values = [value for _, value in EXPECTED_KEYS]
    assert len(rb.Keys.__members__) == 120
    assert values == sorted(set(values))


@pytest.mark.parametrize("member, number", [
    (rb.Keys.KEY_ESCAPE, 256), (rb.Keys.KEY_A, 65), (rb.KeyAction.REPEAT, 2),
    (rb.Mouse.BUTTON_MIDDLE, 2), (rb.ButtonAction.BUTTON_PRESSED, 1),
])
def test_equal_and_hash_like_their_integers(member, number):
    assert member == number and number == member
    assert not (member != number)
    assert hash(member) == hash(number)
    assert {number: "x"}[member] == "x"
    assert member != number + 1


def test_members_of_different_input_enums_with_equal_values_are_equal():
    assert rb.Mouse.BUTTON_LEFT == rb.ButtonAction.BUTTON_RELEASED
    assert rb.KeyAction.PRESSED == rb.ButtonAction.BUTTON_PRESSED


def test_none_is_unequal():
    assert not (rb.Keys.KEY_A == None)  # noqa: E711
    assert rb.Keys.KEY_A != None  # noqa: E711


@pytest.mark.parametrize("compare", [
    lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b,
    lambda a, b: a + b, lambda a, b: a | b,
])
def test_no_ordering_or_arithmetic(compare):
    with pytest.raises(TypeError):
        compare(rb.Keys.KEY_A, rb.Keys.KEY_B)


def test_construction_from_integers():
    built = rb.Keys(65)
    assert built == rb.Keys.KEY_A and built is not rb.Keys.KEY_A
    assert rb.Keys(999).name == "???"
    assert pickle.loads(pickle.dumps(rb.KeyAction.REPEAT)) == rb.KeyAction.REPEAT


@pytest.mark.parametrize("value", [-1, 4294967296, 1.5, None, "65"])
def test_construction_refusals(value):
    with pytest.raises(TypeError):
        rb.Keys(value)


def test_members_pass_as_integers():
    assert [10, 20, 30][rb.Mouse.BUTTON_MIDDLE] == 30
    assert int(rb.Keys.KEY_SPACE) == 32
