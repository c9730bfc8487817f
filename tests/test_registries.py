import ctypes
import gc
import re
import weakref
from dataclasses import dataclass

import numpy as np
import pytest

import gltools
import renderer_bindings as rb
from png_images import write_png

VERTEX_SOURCE = "#version 330 core\nlayout(location = 0) in vec3 p;\nvoid main() { gl_Position = vec4(p, 1.0); }\n"
FRAGMENT_SOURCE = "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n"
SLOTS = 128
GL_TEXTURE_BINDING_2D = 0x8069


@pytest.fixture(scope="session")
def png_path(tmp_path_factory):
    pixels = np.array([[(255, 0, 0, 255), (0, 255, 0, 255)], [(0, 0, 255, 255), (255, 255, 255, 128)]], np.uint8)
    return write_png(tmp_path_factory.mktemp("images") / "checker.png", pixels)


@dataclass
class Twin:
    """One registry class and how to make and keep its resources."""
    registry: type
    noun: str
    gl_is: str

    def make(self, name, png_path):
        if self.noun == "Program":
            return rb.Program(name, VERTEX_SOURCE, FRAGMENT_SOURCE)
        return rb.Texture(str(png_path))

    def cache(self, registry, name, resource):
        if self.noun == "Program":
            registry.CacheProgram(resource)
        else:
            registry.CacheTexture(name, resource)

    def call(self, registry, verb, *arguments):
        """verb "Get" calls GetProgram or GetTexture, "Get{}ByIndex" GetProgramByIndex..."""
        name = verb.format(self.noun) if "{}" in verb else verb + self.noun
        return getattr(registry, name)(*arguments)

    def gl_name(self, resource):
        if self.noun == "Program":
            return resource.opengl_id
        resource.Bind()
        name = ctypes.c_int()
        gltools.function("glGetIntegerv")(GL_TEXTURE_BINDING_2D, ctypes.byref(name))
        resource.Unbind()
        return name.value

    def exists_in_gl(self, resource):
        return gltools.function(self.gl_is)(self.gl_name(resource)) == 1


TWINS = [Twin(rb.ShaderManager, "Program", "glIsProgram"), Twin(rb.TextureManager, "Texture", "glIsTexture")]


@pytest.fixture(params=TWINS, ids=lambda twin: twin.registry.__name__)
def twin(request):
    return request.param


@pytest.fixture
def filled(gl_window, twin, png_path):
    """A registry holding resources a, b, c, in that order, and the resources."""
    registry = twin.registry()
    resources = [twin.make(name, png_path) for name in "abc"]
    for name, resource in zip("abc", resources):
        twin.cache(registry, name, resource)
    return registry, resources


def count(twin, registry):
    return twin.call(registry, "GetNum{}s")


def test_new_registry_is_empty(twin):
    registry = twin.registry()
    assert len(registry) == count(twin, registry) == 0 and not registry
    assert list(registry) == [] and twin.call(registry, "Get", "a") is None
    assert repr(registry).startswith("<" + twin.registry.__name__)


def test_lookups_return_the_held_objects(twin, filled):
    registry, (a, b, c) = filled
    assert len(registry) == count(twin, registry) == 3 and registry
    assert registry["a"] is a and registry[b"b"] is b and registry[bytearray(b"c")] is c
    assert twin.call(registry, "Get", "a") is a and twin.call(registry, "Get{}ByIndex", 2) is c
    assert registry[0] is a and registry[True] is b
    assert registry["missing"] is None
    assert list(registry) == [a, b, c] and c in registry
    assert repr(registry).splitlines()[2:5] == ['  0: "a"', '  1: "b"', '  2: "c"']


@pytest.mark.parametrize("key, error", [(3, IndexError), (2**32 - 1, IndexError), (-1, TypeError),
                                        (2**32, TypeError), (1.5, TypeError), (None, TypeError)])
def test_refused_keys(twin, filled, key, error):
    registry, _ = filled
    with pytest.raises(error):
        registry[key]
    if error is TypeError and key is not None:
        with pytest.raises(TypeError):
            twin.call(registry, "Get{}ByIndex", key)


@pytest.mark.parametrize("verb, arguments", [("Get", (None,)), ("Delete", (None,)), ("Get", (1,))])
def test_refused_names(twin, filled, verb, arguments):
    registry, _ = filled
    with pytest.raises(TypeError):
        twin.call(registry, verb, *arguments)
    assert len(registry) == 3


def test_keyword_arguments_are_refused(twin, filled):
    registry, _ = filled
    with pytest.raises(TypeError):
        twin.call(registry, "Get", name="a")


def test_a_new_object_after_the_last_reference_goes(twin, filled):
    registry, resources = filled
    gl_name = twin.gl_name(resources[0])
    first = weakref.ref(resources[0])
    resources.clear()
    gc.collect()
    assert first() is None
    again = registry["a"]
    assert twin.gl_name(again) == gl_name and twin.exists_in_gl(again)
    assert registry[0] is again


def test_resources_outlive_deletion_and_the_registry(twin, filled):
    registry, (a, b, c) = filled
    kept = registry["b"]
    twin.call(registry, "Delete", "b")
    twin.call(registry, "Delete", "missing")
    assert registry["b"] is None and len(registry) == 2
    del registry
    gc.collect()
    assert kept is b and twin.exists_in_gl(kept) and twin.exists_in_gl(a)


@pytest.mark.parametrize("deleted", ["a", "b", "c"])
def test_deletion_closes_the_gap(twin, filled, png_path, deleted):
    registry, resources = filled
    twin.call(registry, "Delete", deleted)
    remaining = [r for name, r in zip("abc", resources) if name != deleted]
    assert list(registry) == remaining
    assert [registry[name] for name in "abc" if name != deleted] == remaining
    added = twin.make("d", png_path)
    twin.cache(registry, "d", added)
    assert registry[2] is added and registry["d"] is added and len(registry) == 3


def test_a_name_cached_again_is_replaced(twin, filled, png_path):
    registry, (a, b, c) = filled
    newer = twin.make("b", png_path)
    twin.cache(registry, "b", newer)
    assert list(registry) == [a, newer, c]


def test_caching_nothing_changes_nothing(filled):
    registry, resources = filled
    if isinstance(registry, rb.ShaderManager):
        assert registry.CacheProgram(None) is None
    else:
        assert registry.CacheTexture("a", None) is None
    assert list(registry) == resources


def test_full_table_refuses_a_new_name(twin, filled, png_path):
    registry, _ = filled
    for index in range(3, SLOTS):
        twin.cache(registry, f"r{index}", twin.make(f"r{index}", png_path))
    extra = twin.make("extra", png_path)
    with pytest.raises(ValueError, match="128"):
        twin.cache(registry, "extra", extra)
    assert len(registry) == SLOTS and registry["extra"] is None
    replacement = twin.make("a", png_path)
    twin.cache(registry, "a", replacement)
    assert registry[0] is replacement and len(registry) == SLOTS


def test_cache_program_refuses_a_texture(gl_window, png_path):
    with pytest.raises(TypeError):
        rb.ShaderManager().CacheProgram(rb.Texture(str(png_path)))


@pytest.fixture
def shader_files(tmp_path):
    vertex, fragment = tmp_path / "basic.vert", tmp_path / "basic.frag"
    vertex.write_text(VERTEX_SOURCE)
    fragment.write_text(FRAGMENT_SOURCE)
    return str(vertex), str(fragment)


def test_load_program_from_files(gl_window, shader_files):
    registry = rb.ShaderManager()
    program = registry.LoadProgram("basic", *shader_files)
    assert program.linked and program.name == "basic" and program.num_shaders == 2
    assert registry["basic"] is program and len(registry) == 1


# An empty name leaves the folder itself, which opens but cannot be read.
@pytest.mark.parametrize("place, unreadable", [(0, "missing.glsl"), (1, "missing.glsl"), (1, "")])
def test_load_program_names_an_unreadable_path(gl_window, shader_files, tmp_path, place, unreadable):
    paths = list(shader_files)
    paths[place] = str(tmp_path / unreadable)
    registry = rb.ShaderManager()
    with pytest.raises(RuntimeError, match=f'cannot read "{re.escape(paths[place])}"'):
        registry.LoadProgram("basic", *paths)
    assert len(registry) == 0


@pytest.mark.parametrize("arguments", [(None, "v", "f"), ("p", None, "f"), ("p", "v", None)])
def test_load_program_refuses_none(arguments):
    with pytest.raises(TypeError):
        rb.ShaderManager().LoadProgram(*arguments)


def test_load_texture_from_a_file(gl_window, png_path):
    registry = rb.TextureManager()
    texture = registry.LoadTexture("checker", str(png_path))
    data = texture.texture_data()
    assert (data.width, data.height, data.channels) == (2, 2, 4)
    assert registry["checker"] is texture and registry[0] is texture


def test_load_texture_names_a_missing_file(gl_window, tmp_path):
    path = str(tmp_path / "nowhere.png")
    with pytest.raises(RuntimeError, match=re.escape(path)):
        rb.TextureManager().LoadTexture("t", path)


# Each path names a readable file up to the NUL, so only the whole path is refused.
@pytest.mark.parametrize("place", ["vertex", "fragment", "image"])
def test_paths_with_a_nul_are_refused(gl_window, shader_files, png_path, place):
    vertex, fragment = shader_files
    registry, load = {
        "vertex": (rb.ShaderManager(), lambda r: r.LoadProgram("p", vertex + "\0.glsl", fragment)),
        "fragment": (rb.ShaderManager(), lambda r: r.LoadProgram("p", vertex, fragment + "\0.glsl")),
        "image": (rb.TextureManager(), lambda r: r.LoadTexture("t", str(png_path) + "\0.png")),
    }[place]
    with pytest.raises(ValueError, match="NUL"):
        load(registry)
    assert len(registry) == 0


# Paths are bytes to the library; the message quotes bytes that are not UTF-8 escaped.
@pytest.mark.parametrize("load", [
    lambda path: rb.ShaderManager().LoadProgram("p", path, path),
    lambda path: rb.TextureManager().LoadTexture("t", path),
    lambda path: rb.TextureData(path),
], ids=["program", "texture", "image data"])
def test_unreadable_path_that_is_not_utf8_is_quoted_escaped(gl_window, tmp_path, load):
    path = bytes(tmp_path) + b"/caf\xe9.png"
    with pytest.raises(RuntimeError, match=re.escape(f'"{tmp_path}/caf\\xE9.png"')):
        load(path)
