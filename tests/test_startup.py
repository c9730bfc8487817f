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


# One object of every class of both modules, and of a Python class with two bound bases.
SAMPLES = textwrap.dedent("""
    import inspect
    import geomix, renderer_bindings as rb

    class VectorAndConfig(geomix.Vector3, rb.WindowConfig):
        pass

    def sample(cls):
        if hasattr(cls, "__members__"):
            return next(iter(cls.__members__.values()))
        try:
            return cls()
        except (TypeError, RuntimeError):
            return cls.__new__(cls)

    def text(obj):
        try:
            return repr(obj)
        except TypeError as error:
            return str(error)

    CLASSES = [c for m in (rb, geomix) for c in vars(m).values() if inspect.isclass(c)] + [VectorAndConfig]
""")


def test_class_assignment_between_different_wrapped_types_is_refused(python_run):
    # Accepted, the object's value would be read as the other class's: a crash
    # would kill the interpreter, so the assignments run in a child.
    code = SAMPLES + textwrap.dedent("""
        assignments, wrong = 0, []
        for cls in CLASSES:
            for other in CLASSES:
                for assign in (setattr, object.__setattr__):
                    if other is cls:
                        continue
                    obj = sample(cls)
                    before = text(obj)
                    assignments += 1
                    try:
                        assign(obj, "__class__", other)
                        wrong.append(f"{cls.__name__} -> {other.__name__}: accepted")
                    except TypeError as error:
                        if "does not wrap the C++ type" not in str(error):
                            wrong.append(f"{cls.__name__} -> {other.__name__}: {error}")
                    if type(obj) is not cls or text(obj) != before:
                        wrong.append(f"{cls.__name__} -> {other.__name__}: changed")
        print(len(CLASSES), assignments, wrong)
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    classes, assignments, wrong = result.stdout.split(" ", 2)
    assert int(classes) == len([n for n in MODULE_NAMES if n[0].isupper()]) + 4
    assert int(assignments) == 2 * int(classes) * (int(classes) - 1) and wrong.strip() == "[]"


class PyConfig(rb.WindowConfig):
    pass


class OtherPyConfig(rb.WindowConfig):
    pass


class SlottedWindow(rb.Window):
    __slots__ = ()


class VectorAndConfig(geomix.Vector3, rb.WindowConfig):
    def __init__(self, *args):
        geomix.Vector3.__init__(self, *args)
        rb.WindowConfig.__init__(self)


class OtherVectorAndConfig(geomix.Vector3, rb.WindowConfig):
    pass


@pytest.mark.parametrize("make, other, read", [
    (PyConfig, OtherPyConfig, lambda obj: obj.width),
    (lambda: rb.Window(8, 8, rb.WindowBackend.TYPE_EGL), SlottedWindow, lambda obj: obj.width),
    (lambda: SlottedWindow(8, 8, rb.WindowBackend.TYPE_EGL), rb.Window, lambda obj: obj.width),
    (lambda: VectorAndConfig(1, 2, 3), OtherVectorAndConfig, lambda obj: (obj.x, obj.z, obj.width)),
], ids=["python-subclasses", "window-to-python-subclass", "python-subclass-to-window", "two-bases"])
def test_class_assignment_between_classes_of_one_wrapped_type_is_kept(gl_window, make, other, read):
    obj = make()
    value = read(obj)
    obj.__class__ = other
    assert type(obj) is other and read(obj) == value
    gl_window.Begin()


@pytest.mark.parametrize("assign, message", [
    (lambda obj: delattr(obj, "__class__"), "can't delete __class__ attribute"),
    (lambda obj: setattr(obj, "__class__", 5), "__class__ must be set to a class"),
    (lambda obj: setattr(obj, "__class__", PyConfig), "deallocator differs"),
    (lambda obj: setattr(obj, "__class__", object), "only supported for mutable types"),
], ids=["delete", "not-a-class", "other-deallocator", "plain-class"])
def test_class_assignment_keeps_pythons_own_checks(assign, message):
    config = rb.WindowConfig()
    config.width = 5
    with pytest.raises(TypeError, match=re.escape(message)):
        assign(config)
    assert type(config) is rb.WindowConfig and config.width == 5


def test_pickle_and_the_common_instance_base_raise(python_run):
    # pybind11's instance base wraps no C++ type; making an instance of it, as
    # pickle's protocols 0 and 1 do, ended the process.
    code = SAMPLES + textwrap.dedent("""
        import copy, pickle
        base = rb.InputManager.__mro__[1]

        class Derived(base):
            pass

        outcomes = set()
        for cls in CLASSES:
            obj = sample(cls)
            for protocol in range(6):
                try:
                    same = pickle.loads(pickle.dumps(obj, protocol)) == obj
                    outcomes.add(f"{protocol} {'enumeration' if hasattr(cls, '__members__') else cls.__name__}: "
                                 f"{'round trip' if same else 'changed'}")
                except (TypeError, pickle.PicklingError) as error:
                    outcomes.add(f"{protocol}: {type(error).__name__}")
        for call in (base, lambda: base.__new__(base), Derived, lambda: copy.copy(rb.WindowConfig())):
            try:
                call()
                outcomes.add("call: made")
            except TypeError as error:
                outcomes.add(f"call: {error}")
        print(sorted(outcomes))
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    assert eval(result.stdout) == sorted(
        [f"{protocol}: TypeError" for protocol in range(6)] +
        [f"{protocol} enumeration: round trip" for protocol in range(2, 6)] +
        ["call: cannot create 'pybind11_object' instances: the class wraps no C++ type",
         "call: cannot create 'Derived' instances: the class wraps no C++ type",
         "call: cannot pickle 'renderer_bindings.WindowConfig' object"])


@pytest.mark.parametrize("code, expected", [
    ("class Factory(rb.WindowConfig):\n"
     "    def __new__(cls):\n"
     "        return object()\n"
     "print(type(Factory()).__name__, type(type(Factory).__call__(Factory)).__name__)", "object object"),
    ("class Unbuilt(rb.WindowConfig):\n"
     "    def __init__(self):\n"
     "        pass\n"
     "Unbuilt()", "TypeError: renderer_bindings.WindowConfig.__init__() must be called when overriding __init__"),
    ("class ClassRaises:\n"
     "    @property\n"
     "    def __class__(self):\n"
     "        raise RuntimeError\n"
     "rb.WindowConfig.attribute = ClassRaises()\n"
     "rb.WindowConfig.attribute = 5\n"
     "print(rb.WindowConfig.attribute)", "5"),
    ("class ClaimsStaticProperty:\n"
     "    __class__ = type(vars(rb.Keys)['__members__'])\n"
     "rb.WindowConfig.attribute = ClaimsStaticProperty()\n"
     "type(rb.WindowConfig).__setattr__(rb.WindowConfig, 'attribute', 5)\n"
     "print(rb.WindowConfig.attribute)", "5"),
    ("rb.Keys.__members__ = {}", "AttributeError: property of 'pybind11_type' object has no setter"),
], ids=["new-returns-another-object", "init-not-called", "class-attribute-raises", "class-attribute-claims",
        "static-property"])
def test_metaclass_reads_only_what_it_made(python_run, code, expected):
    # pybind11's metaclass read a foreign object as an instance, and called a
    # missing setter slot of an object that claimed to be a static property.
    script = "import geomix, renderer_bindings as rb\ntry:\n" + textwrap.indent(code, "    ") + (
        "\nexcept Exception as error:\n    print(f'{type(error).__name__}: {error}')\n")
    result = python_run(script)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == expected


# Fails the allocations from `first` on, one at a time, each in a fresh call,
# until the call gets through: every allocation that the call makes is failed
# once. Prints each class's outcomes and the references its class gained.
ALLOCATION_FAILURES = textwrap.dedent("""
    import inspect, sys, _testcapi
    import geomix, renderer_bindings as rb

    def failures(cls, call):
        errors = 0
        references = sys.getrefcount(cls)
        for allocation in range(100):
            _testcapi.set_nomemory(allocation, allocation + 1)
            try:
                made = call()
            except MemoryError:
                errors += 1
                continue
            finally:
                _testcapi.remove_mem_hooks()
            del made
            return errors, sys.getrefcount(cls) - references
        return errors, "never made"
""")


def test_instances_made_while_memory_runs_out_raise_memory_error(python_run):
    code = ALLOCATION_FAILURES + textwrap.dedent("""
        classes = [c for m in (rb, geomix) for c in vars(m).values() if inspect.isclass(c)]
        outcomes = {cls.__name__: failures(cls, lambda new=cls.__new__, cls=cls: new(cls)) for cls in classes}
        outcomes["BufferElement()"] = failures(rb.BufferElement, rb.BufferElement)
        outcomes["WindowConfig()"] = failures(rb.WindowConfig, rb.WindowConfig)
        outcomes["Vector4(1, 2, 3, 4)"] = failures(geomix.Vector4, lambda: geomix.Vector4(1, 2, 3, 4))
        # Instances of values returned from C++.
        layout, config = rb.BufferLayout([["a", rb.ElementType.FLOAT_4, False]]), rb.WindowConfig()
        outcomes["GetElementByIndex"] = failures(rb.BufferElement, lambda get=layout.GetElementByIndex: get(0))
        outcomes["type"] = failures(rb.ElementType, lambda get=rb.BufferElement.type.fget, e=layout[0]: get(e))
        outcomes["clear_color"] = failures(geomix.Vector4, lambda get=rb.WindowConfig.clear_color.fget: get(config))
        print(len(classes), sorted((name, outcome) for name, outcome in outcomes.items() if outcome[1] != 0 or
                                   outcome[0] == 0))
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split(" ", 1) == [str(len([n for n in MODULE_NAMES if n[0].isupper()]) + 3), "[]\n"]


@pytest.mark.parametrize("bases", ["rb.BufferElement, rb.WindowConfig", "geomix.Vector2, geomix.Vector3",
                                   "rb.ProjectionData, geomix.Vector4"])
def test_class_of_two_wrapped_bases_made_while_memory_runs_out_is_freed(python_run, bases):
    # Such an instance keeps its values in memory of their own, allocated after
    # the object: a failure there left the object and a reference to its class.
    code = ALLOCATION_FAILURES + textwrap.dedent(f"""
        class Both({bases}):
            pass
        Both.__new__(Both)
        print(failures(Both, lambda: Both.__new__(Both)))
    """)
    result = python_run(code)
    assert result.returncode == 0, result.stderr
    errors, references = eval(result.stdout)
    assert errors >= 2 and references == 0
