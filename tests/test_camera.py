import gc

import pytest

import geomix
import renderer_bindings as rb

PERSPECTIVE, ORTHOGRAPHIC = rb.ProjectionType.PERSPECTIVE, rb.ProjectionType.ORTHOGRAPHIC


def vec3(x, y, z):
    return geomix.Vector3(x, y, z)


@pytest.fixture
def projection():
    return rb.ProjectionData()


@pytest.mark.parametrize("field, default", [
    ("projection", PERSPECTIVE), ("fov", 45.0), ("aspect", 1.0), ("width", 2.0), ("height", 2.0),
    ("near", 0.10000000149011612), ("far", 1000.0),
])
def test_projection_defaults(projection, field, default):
    assert getattr(projection, field) == default


@pytest.mark.parametrize("value, stored", [(60, 60.0), (0.1, 0.10000000149011612), (True, 1.0), (1e300, float("inf"))])
def test_float_fields_narrow_to_single_precision(projection, value, stored):
    projection.far = value
    assert type(projection.far) is float and projection.far == stored


@pytest.mark.parametrize("field, value", [("aspect", "wide"), ("aspect", None), ("projection", 1),
                                          ("projection", None), ("projection", rb.WindowBackend.TYPE_EGL)])
def test_refused_assignments_leave_the_field(projection, field, value):
    before = getattr(projection, field)
    with pytest.raises(TypeError):
        setattr(projection, field, value)
    assert getattr(projection, field) == before


def test_projection_field_is_aliased_and_keeps_the_record_alive(projection):
    kind = projection.projection
    projection.projection = ORTHOGRAPHIC
    assert kind == ORTHOGRAPHIC
    del projection
    gc.collect()
    assert kind == ORTHOGRAPHIC and kind.name == "ORTHOGRAPHIC"


def test_projection_type_is_strict():
    assert ORTHOGRAPHIC != 1 and int(ORTHOGRAPHIC) == 1 and PERSPECTIVE.value == 0
    with pytest.raises(TypeError):
        rb.ProjectionData(1)


def test_projection_repr_shows_the_fields(projection):
    projection.projection = ORTHOGRAPHIC
    projection.fov = 60
    text = repr(projection)
    assert text.startswith("<ProjectionData") and "projection: ORTHOGRAPHIC" in text and "fov: 60" in text


@pytest.mark.parametrize("kind", [PERSPECTIVE, ORTHOGRAPHIC])
def test_camera_builds_from_three_vectors_and_a_projection(projection, kind):
    projection.projection = kind
    camera = rb.Camera(vec3(0, 0, 5), vec3(0, 0, 0), vec3(0, 1, 0), projection)
    assert repr(camera) == "<Camera>"


# v: a vector, p: a ProjectionData, n: None, f: a float.
@pytest.mark.parametrize("layout", ["pvvp", "vpvp", "vvpp", "vvvv", "nvvp", "vnvp", "vvnp", "vvvn", "fvvp"])
def test_camera_refuses_misplaced_arguments(projection, layout):
    pieces = {"v": vec3(0, 1, 0), "p": projection, "n": None, "f": 1.0}
    with pytest.raises(TypeError):
        rb.Camera(*(pieces[c] for c in layout))


@pytest.mark.parametrize("call", [
    lambda p: rb.Camera(vec3(0, 0, 5), vec3(0, 0, 0), vec3(0, 1, 0)),
    lambda p: rb.Camera(position=vec3(0, 0, 5), target=vec3(0, 0, 0), up=vec3(0, 1, 0), projection=p),
])
def test_camera_refuses_wrong_counts_and_keywords(projection, call):
    with pytest.raises(TypeError):
        call(projection)


@pytest.mark.parametrize("position, target, up", [
    ((1, 2, 3), (1, 2, 3), (0, 1, 0)),
    ((0, 0, 5), (0, 0, 0), (0, 0, 1)),
    ((0, 0, 5), (0, 0, 0), (0, 0, 0)),
])
def test_degenerate_camera_is_refused(projection, position, target, up):
    with pytest.raises(ValueError, match="Camera"):
        rb.Camera(vec3(*position), vec3(*target), vec3(*up), projection)


@pytest.mark.parametrize("kind, field, value", [
    (rb.ProjectionType.PERSPECTIVE, "fov", 0.0),
    (rb.ProjectionType.PERSPECTIVE, "fov", 180.0),
    (rb.ProjectionType.PERSPECTIVE, "aspect", 0.0),
    (rb.ProjectionType.PERSPECTIVE, "far", 0.1),
    (rb.ProjectionType.PERSPECTIVE, "near", float("nan")),
    (rb.ProjectionType.ORTHOGRAPHIC, "width", 0.0),
    (rb.ProjectionType.ORTHOGRAPHIC, "height", float("inf")),
    (rb.ProjectionType.ORTHOGRAPHIC, "near", 1000.0),
])
def test_projection_that_gives_no_finite_matrix_is_refused(kind, field, value):
    projection = rb.ProjectionData()
    projection.projection = kind
    setattr(projection, field, value)
    with pytest.raises(ValueError, match="Camera"):
        rb.Camera(vec3(0, 0, 5), vec3(0, 0, 0), vec3(0, 1, 0), projection)
