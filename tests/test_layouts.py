import gc

import numpy as np
import pytest
import renderer_bindings as rb

ET = rb.ElementType
TYPES_MESSAGE = "BufferLayout >>> elements from list must contain types (str,eElementType,bool)"


def test_default_element():
    element = rb.BufferElement()
    assert (element.name, element.type, element.count, element.size, element.offset, element.normalized) == (
        "none", ET.FLOAT_3, 3, 12, 0, False)


@pytest.mark.parametrize("element_type, count", [
    (ET.FLOAT_1, 1), (ET.FLOAT_2, 2), (ET.FLOAT_3, 3), (ET.FLOAT_4, 4),
    (ET.INT_1, 1), (ET.INT_2, 2), (ET.INT_3, 3), (ET.INT_4, 4),
])
def test_element_count_and_size(element_type, count):
    element = rb.BufferElement("a", element_type, False)
    assert (element.type, element.count, element.size, element.offset) == (element_type, count, 4 * count, 0)


@pytest.mark.parametrize("flag, stored", [
    (True, True), (False, False), (1, True), (0, False), (None, False), (2.5, True), (np.bool_(True), True),
])
def test_normalized_truth_rule(flag, stored):
    assert rb.BufferElement("a", ET.FLOAT_1, flag).normalized is stored
    element = rb.BufferElement()
    element.normalized = flag
    assert element.normalized is stored


@pytest.mark.parametrize("flag", ["yes", [1]])
def test_normalized_without_truth_value_is_refused(flag):
    with pytest.raises(TypeError):
        rb.BufferElement("a", ET.FLOAT_1, flag)
    with pytest.raises(TypeError):
        rb.BufferElement().normalized = flag


@pytest.mark.parametrize("name, element_type", [("a", 2), ("a", None), (None, None)])
def test_constructor_refuses_a_missing_or_plain_type(name, element_type):
    with pytest.raises(TypeError):
        rb.BufferElement(name, element_type, False)


def test_constructor_refuses_null_name():
    with pytest.raises(RuntimeError, match="^basic_string: construction from null is not valid$"):
        rb.BufferElement(None, ET.FLOAT_1, False)


@pytest.mark.parametrize("name", [b"bytes", bytearray(b"bytes")])
def test_constructor_takes_raw_bytes(name):
    assert rb.BufferElement(name, ET.FLOAT_1, False).name == "bytes"


def test_nul_cut_by_constructors_kept_by_property():
    assert rb.BufferElement("pos\0ition", ET.FLOAT_3, False).name == "pos"
    assert rb.BufferLayout([["pos\0ition", ET.FLOAT_3, False]])[0].name == "pos"
    element = rb.BufferElement()
    element.name = "pos\0ition"
    assert element.name == "pos\0ition"
    with pytest.raises(TypeError):
        element.name = None


@pytest.mark.parametrize("field", ["count", "size", "offset"])
def test_unsigned_fields(field):
    element = rb.BufferElement()
    setattr(element, field, 2**32 - 1)
    assert getattr(element, field) == 2**32 - 1
    for refused in (-1, 2**32, 1.5):
        with pytest.raises(TypeError):
            setattr(element, field, refused)
    assert getattr(element, field) == 2**32 - 1


def test_type_refers_into_the_record():
    element = rb.BufferElement("a", ET.FLOAT_3, False)
    seen = element.type
    element.type = ET.INT_4
    assert seen == ET.INT_4
    assert (element.count, element.size) == (3, 12)
    del element
    gc.collect()
    assert seen == ET.INT_4 and seen.name == "INT_4"
    with pytest.raises(TypeError):
        rb.BufferElement().type = 2
    with pytest.raises(TypeError):
        rb.BufferElement().type = None


def test_element_type_is_strict():
    assert ET.FLOAT_3 != 2
    assert int(ET.INT_1) == 4


@pytest.mark.parametrize("items, message", [
    ([("a", ET.FLOAT_3, False)], "BufferLayout >>> must pass a list of buffer elements to constructor"),
    ([("a", ET.FLOAT_3)], "BufferLayout >>> must pass a list of buffer elements to constructor"),
    ([["a", ET.FLOAT_3]], "BufferLayout >>> elements from list must contain 3 parameters"),
    ([[1, 2, 3, 4]], "BufferLayout >>> elements from list must contain 3 parameters"),
    ([[b"a", ET.FLOAT_3, False]], TYPES_MESSAGE),
    ([["a", 2, False]], TYPES_MESSAGE),
    ([["a", ET.FLOAT_3, 1]], TYPES_MESSAGE),
    ([["a", ET.FLOAT_3, None]], TYPES_MESSAGE),
    ([["a", ET.FLOAT_3, np.bool_(True)]], TYPES_MESSAGE),
    ([["a", ET.FLOAT_3, False], ["b", ET.FLOAT_3]], "BufferLayout >>> elements from list must contain 3 parameters"),
])
def test_list_builder_messages(items, message):
    with pytest.raises(RuntimeError) as raised:
        rb.BufferLayout(items)
    assert str(raised.value) == message


def test_list_builder_refusals_outside_its_checks():
    with pytest.raises(TypeError):
        rb.BufferLayout((["a", ET.FLOAT_3, False],))
    with pytest.raises(UnicodeEncodeError):
        rb.BufferLayout([["\ud800", ET.FLOAT_3, False]])


class ItemList(list):
    pass


class Name(str):
    pass


def test_list_builder_takes_subclasses():
    layout = rb.BufferLayout(ItemList([ItemList([Name("a"), ET.FLOAT_2, True])]))
    assert (layout[0].name, layout[0].type, layout[0].normalized) == ("a", ET.FLOAT_2, True)


def test_offsets_and_stride():
    types = [ET.FLOAT_3, ET.FLOAT_2, ET.INT_4, ET.FLOAT_1]
    built = rb.BufferLayout([[f"e{i}", t, False] for i, t in enumerate(types)])
    added = rb.BufferLayout()
    for i, t in enumerate(types):
        added.AddElement(rb.BufferElement(f"e{i}", t, False))
    for layout in (built, added):
        assert [e.offset for e in layout] == [0, 12, 20, 36]
        assert (layout.stride, layout.num_elements, len(layout)) == (40, 4, 4)
        assert [e.name for e in layout] == ["e0", "e1", "e2", "e3"]


def sized(size, name="e"):
    element = rb.BufferElement(name, ET.FLOAT_4, False)
    element.size = size
    return element


@pytest.mark.parametrize("sizes, refused", [
    ([2**32 - 16], 16), ([2**32 - 1], 1), ([2**31, 2**31 - 1], 1), ([2**32 - 1], 2**32 - 1), ([], 2**32 - 1),
], ids=["wraps-to-0", "one-past", "two-then-one", "largest-twice", "largest-alone"])
def test_a_stride_past_32_bits_is_refused_and_the_layout_kept(sizes, refused):
    layout = rb.BufferLayout()
    for size in sizes:
        layout.AddElement(sized(size))
    before = (layout.stride, [(e.name, e.offset, e.size) for e in layout])
    if sum(sizes) + refused < 2**32:
        layout.AddElement(sized(refused, "last"))
        assert (layout.stride, layout[len(sizes)].offset) == (2**32 - 1, before[0])
        return
    with pytest.raises(OverflowError, match=r'element "last" of \d+ bytes after \d+ bytes makes a stride past'):
        layout.AddElement(sized(refused, "last"))
    assert (layout.stride, [(e.name, e.offset, e.size) for e in layout]) == before


@pytest.mark.parametrize("make", [rb.BufferLayout, lambda: rb.BufferLayout([])])
def test_empty_layout(make):
    layout = make()
    assert (layout.stride, layout.num_elements, len(layout), bool(layout), list(layout)) == (0, 0, 0, False, [])


def test_indexing():
    layout = rb.BufferLayout([["a", ET.FLOAT_3, False], ["b", ET.INT_1, True]])
    assert layout.GetElementByIndex(1).name == "b"
    with pytest.raises(TypeError):
        layout[-1]
    with pytest.raises(TypeError):
        layout[1.0]
    with pytest.raises(IndexError):
        layout[2]
    with pytest.raises(IndexError):
        layout.GetElementByIndex(2**64 - 1)


def test_layout_holds_copies():
    element = rb.BufferElement("a", ET.FLOAT_3, False)
    layout = rb.BufferLayout()
    layout.AddElement(element)
    element.name = "changed"
    layout[0].name = "changed"
    elements = list(layout)
    elements[0].type = ET.INT_1
    assert (layout[0].name, layout[0].type) == ("a", ET.FLOAT_3)
    assert layout[0] is not layout[0]
    with pytest.raises(TypeError):
        layout.AddElement(None)


def test_reprs_are_the_library_texts():
    layout = rb.BufferLayout([["position", ET.FLOAT_3, False], ["colour", ET.FLOAT_4, True]])
    assert repr(layout[1]) in repr(layout)
    assert "colour" in repr(layout[1]) and "FLOAT_4" in repr(layout[1])
