import textwrap

import numpy as np
import pytest

import geomix

VECTORS = [(geomix.Vector2, "xy"), (geomix.Vector3, "xyz"), (geomix.Vector4, "xyzw")]


@pytest.mark.parametrize("cls, fields", VECTORS, ids=lambda v: getattr(v, "__name__", ""))
def test_vector_basics(cls, fields):
    n = len(fields)
    assert list(cls()) == [0.0] * n
    values = [0.5 * (i + 1) for i in range(n)]
    v = cls(*values)
    assert [getattr(v, f) for f in fields] == values
    assert len(v) == n and v[-1] == values[-1]
    setattr(v, fields[0], 7)
    assert v[0] == 7.0
    assert v == cls(7, *values[1:]) and not (v == cls())
    assert repr(v) == f"{cls.__name__}(" + ", ".join(f"{x:g}" for x in [7, *values[1:]]) + ")"
    with pytest.raises(IndexError):
        v[n]


@pytest.mark.parametrize("cls, fields", VECTORS, ids=lambda v: getattr(v, "__name__", ""))
def test_numpy_view_of_a_vector(cls, fields):
    v = cls(*range(1, len(fields) + 1))
    array = np.asarray(v)
    assert array.dtype == np.float32 and array.tolist() == list(range(1, len(fields) + 1))
    array[0] = 9
    assert v[0] == 9.0


def test_float32_storage():
    assert geomix.Vector2(0.1, 0).x == pytest.approx(0.10000000149011612, abs=0)


@pytest.mark.parametrize("other", [None, 1, "xyz", [1.0, 2.0, 3.0], geomix.Vector2(1, 2), geomix.Vector4(1, 2, 3, 0)],
                         ids=repr)
def test_comparison_with_another_type_is_unequal(other):
    v = geomix.Vector3(1, 2, 3)
    assert (v == other) is False and (v != other) is True
    assert v.__eq__(other) is NotImplemented
    assert v not in [other] and [other].count(v) == 0


def test_equal_vectors_compare_equal():
    assert geomix.Vector3(1, 2, 3) == geomix.Vector3(1, 2, 3)
    assert not (geomix.Vector3(1, 2, 3) != geomix.Vector3(1, 2, 3))
    assert geomix.Vector3(1, 2, 3) != geomix.Vector3(1, 2, 4)


class SubVector(geomix.Vector3):
    pass


@pytest.mark.parametrize("export", [memoryview, lambda v: type(v).__buffer__(v, 0)], ids=["memoryview", "__buffer__"])
@pytest.mark.parametrize("cls", [geomix.Vector3, SubVector], ids=["vector", "subclass"])
def test_buffer_export_of_an_unbuilt_vector_is_refused(cls, export):
    assert np.asarray(memoryview(cls(1, 2, 3))).tolist() == [1, 2, 3]
    with pytest.raises(TypeError, match=f"^{cls.__name__} object is not initialised$"):
        export(cls.__new__(cls))


def test_buffer_export_with_two_registered_bases_raises(python_run):
    # pybind11's export throws through CPython here; the process would abort.
    result = python_run(textwrap.dedent("""
        import geomix, renderer_bindings as rb

        class Both(geomix.Vector3, rb.WindowConfig):
            def __init__(self):
                geomix.Vector3.__init__(self, 1, 2, 3)
                rb.WindowConfig.__init__(self)

        try:
            memoryview(Both())
        except BufferError as error:
            print("BufferError:", error)
    """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("BufferError: ") and "multiple pybind11-registered bases" in result.stdout
