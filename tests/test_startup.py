import glob
import os
import re
import sys
import textwrap
from pathlib import Path

import pytest

import geomix
import renderer_bindings as rb

GEOMIX_MISSING = ("Didn't find required module geomix. Won't be able to access fields that are "
                  "geomix types, it will likely crash :(")
MODULE_FILE = Path(rb.__file__)


MODULE_NAMES = [
    "WindowBackend", "WindowConfig", "Window",
    "KeyAction", "Keys", "ButtonAction", "Mouse",
    "ShaderType", "Shader", "Program",
    "ElementType", "BufferElement", "BufferLayout",
    "BufferUsage", "VertexBuffer", "IndexBuffer", "VertexArray",
    "TextureFormat", "StorageType", "TextureData", "check_image_shape",
    "TextureWrap", "TextureFilter", "TextureIntFormat", "Texture",
    "InputManager", "ShaderManager", "TextureManager",
    "ProjectionType", "ProjectionData", "Camera",
]


def test_module_names_in_definition_order():
    defined = [name for name in vars(rb) if not (name.startswith("__") and name.endswith("__"))]
    assert defined == MODULE_NAMES


def test_module_doc_is_none():
    assert rb.__doc__ is None


@pytest.mark.parametrize("name", ["KEY_A", "PRESSED", "BUTTON_LEFT", "TYPE_GLFW"])
def test_enumeration_members_are_not_module_attributes(name):
    with pytest.raises(AttributeError):
        getattr(rb, name)


def test_shared_registry_key(python_run):
    code = textwrap.dedent("""
        import ctypes, renderer_bindings
        api = ctypes.pythonapi
        api.PyInterpreterState_Get.restype = ctypes.c_void_p
        api.PyInterpreterState_GetDict.restype = ctypes.py_object
        api.PyInterpreterState_GetDict.argtypes = [ctypes.c_void_p]
        state = api.PyInterpreterState_GetDict(api.PyInterpreterState_Get())
        print(sorted(k for k in state if "pybind11" in k))
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['__pybind11_internals_v5_gcc_libstdcpp_cxxabi1017__']"


@pytest.fixture
def raising_geomix(tmp_path):
    (tmp_path / "geomix.py").write_text("raise RuntimeError('broken vector module')\n")
    return tmp_path


@pytest.mark.parametrize("block_geomix", [
    "sys.modules['geomix'] = None",
    "sys.path.insert(0, {raising_dir!r})",
], ids=["absent", "raising"])
def test_missing_geomix_logs_once_and_import_succeeds(python_run, raising_geomix, block_geomix):
    setup = block_geomix.format(raising_dir=str(raising_geomix))
    code = textwrap.dedent(f"""
        import sys
        {setup}
        import renderer_bindings as rb
        assert sys.exc_info() == (None, None, None)
        config = rb.WindowConfig()
        try:
            config.clear_color
        except TypeError:
            print("clear_color: TypeError")
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "clear_color: TypeError"
    lines = result.stderr.splitlines()
    assert len(lines) == 1
    assert lines[0].endswith(GEOMIX_MISSING)
    assert "error" in lines[0]


def test_geomix_imported_first_logs_nothing(python_run):
    result = python_run("import geomix, renderer_bindings; renderer_bindings.WindowConfig().clear_color")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


def load_extension_code(path, before=""):
    """Code that loads the extension file at path as renderer_bindings and prints the ImportError."""
    return textwrap.dedent(f"""
        import importlib.machinery, importlib.util, sys
        {before}
        loader = importlib.machinery.ExtensionFileLoader("renderer_bindings", {str(path)!r})
        spec = importlib.util.spec_from_file_location("renderer_bindings", {str(path)!r}, loader=loader)
        try:
            importlib.util.module_from_spec(spec)
        except ImportError as error:
            print(error)
            print(sys.version)
    """)


def _other_interpreters():
    root = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv"))
    found = sorted(glob.glob(str(root / "versions" / "3.1[13]*" / "bin" / "python3.1[13]")))
    return found[:1]


@pytest.mark.parametrize("python", _other_interpreters() or [pytest.param(None, marks=pytest.mark.skip(
    reason="no Python 3.11 or 3.13 interpreter on this machine"))])
def test_version_mismatch_under_another_interpreter(python_run, python):
    result = python_run(load_extension_code(MODULE_FILE), python=python)
    assert result.returncode == 0, result.stderr
    message, version = result.stdout.splitlines()[0], result.stdout.splitlines()[1]
    assert message == ("Python version mismatch: module was compiled for Python 3.12, but the interpreter "
                       f"version is incompatible: {version}.")


def test_second_copy_of_the_module_fails_on_registered_types(python_run, tmp_path):
    copy = tmp_path / MODULE_FILE.name
    copy.write_bytes(MODULE_FILE.read_bytes())
    for library in ("libGfxCore.so", "libBaseCore.so"):
        (tmp_path / library).symlink_to(MODULE_FILE.parent / library)
    result = python_run(load_extension_code(copy, before="import renderer_bindings"))
    assert result.returncode == 0, result.stderr
    assert re.search(r'"WindowBackend" is already registered!$', result.stdout.splitlines()[0])


def test_methods_refuse_none_as_their_object(python_run):
    # A crash here would kill the interpreter, so the calls run in a child.
    code = textwrap.dedent("""
        import inspect
        import geomix, renderer_bindings as rb

        calls = []
        for cls in vars(rb).values():
            if not inspect.isclass(cls):
                continue
            for name, member in vars(cls).items():
                if isinstance(member, property):
                    calls.append((f"{cls.__name__}.{name}.fget", member.fget, ()))
                    if member.fset is not None:
                        calls.append((f"{cls.__name__}.{name}.fset", member.fset, (0,)))
                elif callable(member) and not name.startswith("__"):
                    calls.append((f"{cls.__name__}.{name}", member, ()))
        calls += [
            ("BufferLayout.GetElementByIndex", rb.BufferLayout.GetElementByIndex, (0,)),
            ("Program.SetInt", rb.Program.SetInt, ("u", 1)),
            ("Window.SetClearColor", rb.Window.SetClearColor, ([0, 0, 0, 1],)),
            ("InputManager.CallbackKey", rb.InputManager.CallbackKey, (1, 1)),
            ("ShaderManager.GetProgram", rb.ShaderManager.GetProgram, ("p",)),
            ("TextureManager.__getitem__", rb.TextureManager.__getitem__, (0,)),
        ]
        accepted = []
        for label, function, arguments in calls:
            try:
                function(None, *arguments)
                accepted.append(label)
            except Exception:
                pass
        print(len(calls), accepted)
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    count, accepted = result.stdout.split(" ", 1)
    assert int(count) > 50 and accepted.strip() == "[]"


@pytest.mark.parametrize("call", [
    lambda w, layout: rb.Window.Begin(self=w),
    lambda w, layout: rb.Window.active.fget(self=w),
    lambda w, layout: rb.BufferLayout.__len__(self=layout),
    lambda w, layout: geomix.Vector3.__len__(self=geomix.Vector3()),
], ids=["method", "property getter", "special method", "vector"])
def test_methods_take_their_object_positionally_only(gl_window, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(gl_window, rb.BufferLayout())


UNBUILT_CHECK = textwrap.dedent("""
    import inspect
    import geomix, renderer_bindings as rb

    def calls_on(cls, obj):
        # Every method, property accessor and special method of cls, called on obj;
        # the buffer slots are called through memoryview.
        for name, member in vars(cls).items():
            if name in ("__buffer__", "__release_buffer__"):
                continue
            if isinstance(member, property):
                yield f"{name}.fget", lambda m=member: m.fget(obj)
                if member.fset is not None:
                    yield f"{name}.fset", lambda m=member: m.fset(obj, 0)
            elif callable(member) and name not in ("__init__", "__setstate__", "__new__"):
                yield name, lambda m=member: m(obj)
        yield "buffer", lambda: memoryview(obj)

    def refusals(obj):
        cls = type(obj)
        accepted, count = [], 0
        for label, call in calls_on(cls, obj):
            if label == "buffer" and cls.__module__ != "geomix":
                continue
            count += 1
            try:
                call()
                accepted.append(label)
            except TypeError as error:
                if f"{cls.__name__} object is not initialised" not in str(error):
                    accepted.append(f"{label}: {error}")
        return count, accepted
""")


def test_unbuilt_instances_are_refused_by_every_binding(python_run):
    code = UNBUILT_CHECK + textwrap.dedent("""
        classes = [c for m in (rb, geomix) for c in vars(m).values() if inspect.isclass(c)]
        total, accepted = 0, []
        for cls in classes:
            count, wrong = refusals(cls.__new__(cls))
            total += count
            accepted += [f"{cls.__name__}.{label}" for label in wrong]
        print(len(classes), total, accepted)
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    classes, total, accepted = result.stdout.split(" ", 2)
    assert int(classes) == len([n for n in MODULE_NAMES if n[0].isupper()]) + 3
    assert int(total) > 300 and accepted.strip() == "[]"


@pytest.mark.parametrize("cls, arguments", [
    ("rb.Window", "8, 8, rb.WindowBackend.TYPE_NONE"),
    ("rb.TextureData", "np.zeros((2, 2), np.uint8)"),
    ("rb.Texture", "'/nonexistent.png'"),
    ("rb.BufferLayout", "[1]"),
    ("rb.Camera", "geomix.Vector3(), geomix.Vector3(), geomix.Vector3(), rb.ProjectionData()"),
])
def test_instances_whose_constructor_raised_are_refused(python_run, cls, arguments):
    code = UNBUILT_CHECK + textwrap.dedent(f"""
        import numpy as np
        obj = {cls}.__new__({cls})
        try:
            obj.__init__({arguments})
        except (ValueError, RuntimeError):
            pass
        print(refusals(obj))
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    count, accepted = eval(result.stdout)
    assert count >= 1 and accepted == []


@pytest.mark.parametrize("call", [
    lambda unbuilt: rb.VertexArray().AddVertexBuffer(unbuilt(rb.VertexBuffer)),
    lambda unbuilt: rb.VertexArray().AddVertexBuffer(buffer=unbuilt(rb.VertexBuffer)),
    lambda unbuilt: rb.Window(unbuilt(rb.WindowConfig)),
    lambda unbuilt: rb.Window(8, 8, unbuilt(rb.WindowBackend)),
    lambda unbuilt: rb.BufferLayout().AddElement(unbuilt(rb.BufferElement)),
    lambda unbuilt: rb.BufferLayout([["a", unbuilt(rb.ElementType), False]]),
    lambda unbuilt: setattr(rb.WindowConfig(), "clear_color", unbuilt(geomix.Vector4)),
    lambda unbuilt: rb.Texture(unbuilt(rb.TextureData)),
    lambda unbuilt: rb.WindowBackend.TYPE_EGL == unbuilt(rb.WindowBackend),
], ids=["argument", "keyword", "constructor", "enumeration", "value", "in a list", "setter", "holder",
        "comparison"])
def test_unbuilt_instances_are_refused_as_arguments(gl_window, call):
    with pytest.raises(TypeError, match=r"^(\w+\(\): )?\w+ object is not initialised$"):
        call(lambda cls: cls.__new__(cls))


def test_init_after_a_raising_one_builds_the_object(gl_window):
    window = rb.Window.__new__(rb.Window)
    with pytest.raises(ValueError):
        window.__init__(8, 8, rb.WindowBackend.TYPE_NONE)
    window.__init__(8, 8, rb.WindowBackend.TYPE_EGL)
    assert (window.width, window.height, window.backend) == (8, 8, rb.WindowBackend.TYPE_EGL)
    gl_window.Begin()


def test_second_init_leaves_a_built_object_unchanged():
    config = rb.WindowConfig()
    config.width = 5
    config.__init__()
    layout = rb.BufferLayout([["a", rb.ElementType.FLOAT_3, False]])
    layout.__init__([])
    assert config.width == 5 and len(layout) == 1 and layout.stride == 12


ENUMERATIONS = [value for value in vars(rb).values() if isinstance(value, type) and hasattr(value, "__members__")]


@pytest.mark.parametrize("enumeration", ENUMERATIONS, ids=lambda e: e.__name__)
def test_enumeration_doc_is_text_listing_the_members(enumeration):
    # pybind11's own __doc__ getter crashes when called on a member; the text stays.
    doc = vars(enumeration)["__doc__"]
    assert isinstance(doc, str) and enumeration.__doc__ == doc
    assert doc == "Members:" + "".join(f"\n\n  {name}" for name in enumeration.__members__)
