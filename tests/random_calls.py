"""Randomized calls into renderer_bindings and geomix with hostile arguments.

Run by tests/test_random_calls.py in child processes, or by hand:

    python tests/random_calls.py --seed 1 --calls 5000 --log /tmp/calls.log

Every call target (constructor, method, property accessor, free function) is
found in the modules themselves; argument types are read from the pybind11
signatures, and each argument is either a plausible value of that type or a
hostile one. Before each call its description goes into a ring of records in
the log file, so that whoever reads the log after a crash or a hang sees the
last calls. A call passes when it returns or raises an ordinary exception; a
SystemError (an exception leaking out of C++ untranslated, a broken error
state), or a refused __class__ assignment that changed the object, ends the run
with exit code 3.
"""
import argparse
import copy
import gc
import inspect
import math
import os
import pickle
import random
import re
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

import geomix  # noqa: E402  (registers the vector types before the module loads)
import renderer_bindings as rb  # noqa: E402
from png_images import write_png  # noqa: E402

MODULES = (rb, geomix)
RECORD_SIZE = 1024
RING = 32
FAULT_EXIT = 3


VERTEX_SOURCE = """#version 330 core
layout(location = 0) in vec3 position;
uniform mat4 model;
uniform vec4 tint;
out vec4 colour;
void main() { colour = tint; gl_Position = model * vec4(position, 1.0); }
"""
FRAGMENT_SOURCE = """#version 330 core
in vec4 colour;
uniform sampler2D image;
uniform float scale;
uniform int level;
uniform vec2 offset;
uniform vec3 shift;
out vec4 result;
void main() { result = colour * texture(image, offset) * scale + vec4(shift, float(level)); }
"""


class Raises(Exception):
    """Raised by the hostile objects' conversion methods."""


class Fault(Exception):
    """A fault the driver finds itself, reported as a SystemError is."""


class RaisingIndex:
    def __index__(self):
        raise Raises("__index__")

    def __int__(self):
        raise Raises("__int__")


class RaisingFloat:
    def __float__(self):
        raise Raises("__float__")


class RaisingBool:
    def __bool__(self):
        raise Raises("__bool__")


class RaisingSequence:
    def __len__(self):
        raise Raises("__len__")

    def __getitem__(self, index):
        raise Raises("__getitem__")

    def __iter__(self):
        raise Raises("__iter__")


class RaisingArray:
    def __array__(self, *args, **kwargs):
        raise Raises("__array__")


HOSTILE_OBJECTS = [RaisingIndex, RaisingFloat, RaisingBool, RaisingSequence, RaisingArray]

EDGE_INTS = [0, 1, -1, 2, 3, 4, 7, 16, 255, 256, 2**15, 2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32 - 1, 2**32,
             2**63 - 1, 2**63, -2**63, 2**64, 10**30, -10**30]
SMALL_INTS = [0, 1, 2, 3, 4, 5, 8, 16, 32]
OUT_OF_RANGE_INTS = [-1, -2**31 - 1, 2**32, 2**64, 10**30]
EDGE_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 1e-45, 1e38, 3.5e38, -3.5e38, 1e308, math.nan, -math.nan, math.inf,
               -math.inf, 2.0**31, 2.0**64]

# Broadcast shapes that cost no memory, each with an extent or an element count
# beyond any 32-bit count; a smaller one could ask for gigabytes legitimately.
HUGE_SHAPES = [(2**40,), (2**31, 2**31), (2**20, 2**20, 2**20), (1, 2**31, 4), (2**33, 2, 3), (4, 2**62)]
SHAPES = [(), (0,), (1,), (2,), (3,), (4,), (16,), (4, 4), (2, 2), (0, 4), (4, 0), (2, 2, 3), (2, 2, 4), (1, 1, 1),
          (3, 2, 4), (0, 0, 0), (2, 0, 3), (1, 2, 1, 2, 1), (2, 3, 4, 1, 2)]
DTYPES = [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64, np.float16,
          np.float32, np.float64, np.longdouble, np.complex64, np.complex128, np.clongdouble, object, "U3", "S3",
          "V4", "datetime64[s]", "timedelta64[ms]", [("a", "f4"), ("b", "i4")]]


def plain_array(rng, dtype, shape):
    size = int(np.prod(shape)) if shape else 1
    data = np.arange(size, dtype=np.float64) * rng.choice([1, -1, 0.5, 300]) + rng.choice([0, 1e9, -7])
    if dtype is object:
        values = [rng.choice([1.5, None, "x", RaisingFloat(), 2**70]) for _ in range(size)]
        array = np.empty(size, dtype=object)
        array[:] = values
        return array.reshape(shape)
    try:
        return data.astype(dtype).reshape(shape)
    except (TypeError, ValueError):
        return np.zeros(shape, dtype=dtype)


def array_value(rng):
    dtype = rng.choice(DTYPES) if rng.random() < 0.5 else rng.choice([np.float32, np.uint8, np.uint32])
    kind = rng.randrange(8)
    if kind == 0:
        return np.broadcast_to(plain_array(rng, dtype, ()), rng.choice(HUGE_SHAPES))
    shape = rng.choice(SHAPES)
    array = plain_array(rng, dtype, shape)
    if kind == 1 and array.ndim:
        array = np.repeat(array, 2, axis=0)[::2]  # non-contiguous, same shape
    elif kind == 2 and array.ndim:
        array = array[::-1]
    elif kind == 3:
        array.setflags(write=False)
    elif kind == 4 and array.ndim:
        array = np.broadcast_to(array[:1], array.shape)
    elif kind == 5:
        array = np.asfortranarray(array)
    return array


def converts_to_a_huge_array(value):
    return isinstance(value, np.ndarray) and value.dtype != np.uint8 and value.size > 2**20


def string_value(rng):
    return rng.choice(["", "x", "model", "tint", "image", "a\x00b", "\ud800", "\udfff\ud800", "é漢字", "x" * 5000,
                       "{}", "{0:>99999999}", "%s%s%n", "/", "/nonexistent", "p", "basic", VERTEX_SOURCE,
                       FRAGMENT_SOURCE, VERTEX_SOURCE + "\x00junk", "#version 330 core\nvoid main() {"])


def bytes_value(rng):
    return rng.choice([b"", b"\x00", b"\xff" * 16, bytearray(b"abcd"), memoryview(b"\x00\x01\x02\x03")])


def ragged_list(rng, depth=0):
    items = []
    for _ in range(rng.randrange(5)):
        choice = rng.random()
        if choice < 0.3 and depth < 3:
            items.append(ragged_list(rng, depth + 1))
        elif choice < 0.6:
            items.append(rng.choice(EDGE_FLOATS + SMALL_INTS))
        else:
            items.append(rng.choice([None, "x", RaisingFloat(), [], (1, 2)]))
    return items


def layout_list(rng, pool):
    items = []
    for _ in range(rng.randrange(4)):
        entry = [string_value(rng) if rng.random() < 0.2 else "a", member_value(rng, rb.ElementType),
                 rng.random() < 0.5]
        if rng.random() < 0.15:
            entry[rng.randrange(3)] = any_value(rng, pool, depth=1)
        if rng.random() < 0.1:
            entry = entry[:rng.randrange(4)]
        items.append(entry)
    return items


def callback_value(rng):
    def raising(*args):
        raise Raises("callback")
    return rng.choice([lambda *args: None, raising, lambda *args: 2**70, print, len, rb.check_image_shape])


def enumerations():
    return [c for c in MODULE_CLASSES if hasattr(c, "__members__")]


def member_value(rng, enum):
    members = list(enum.__members__.values())
    return rng.choice(members)


class Pool:
    """Live objects by class, plus unbuilt ones, for receivers and arguments."""

    def __init__(self):
        self.objects = {}

    def add(self, obj):
        if is_module_object(obj):
            objects = self.objects.setdefault(type(obj), [])
            objects.append(obj)
            if len(objects) > 24:
                del objects[0]

    def pick(self, rng, cls):
        built = [obj for kind, objs in self.objects.items() if issubclass(kind, cls) for obj in objs]
        if built and rng.random() < 0.85:
            return rng.choice(built)
        kinds = [c for c in ALL_CLASSES if issubclass(c, cls)]
        unbuilt = rng.choice(kinds)
        return unbuilt.__new__(unbuilt)

    def any(self, rng):
        classes = [c for c, objs in self.objects.items() if objs]
        if not classes:
            return None
        return rng.choice(self.objects[rng.choice(classes)])

    def take(self, rng):
        """Removes a random object from the pool and returns it."""
        classes = [c for c, objs in self.objects.items() if objs]
        if not classes:
            return None
        objs = self.objects[rng.choice(classes)]
        return objs.pop(rng.randrange(len(objs)))


KINDS, ARRAY, UNBUILT = 14, 6, [10]


def any_value(rng, pool, depth=0, kinds=range(KINDS)):
    kind = rng.choice(kinds)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice(EDGE_INTS)
    if kind == 2:
        return rng.choice(EDGE_FLOATS)
    if kind == 3:
        return string_value(rng)
    if kind == 4:
        exporter = pool.any(rng)
        if rng.random() < 0.3 and isinstance(exporter, (geomix.Vector2, geomix.Vector3, geomix.Vector4)):
            return memoryview(exporter)
        return bytes_value(rng)
    if kind == 5:
        return ragged_list(rng)
    if kind == 6:
        return array_value(rng)
    if kind == 7:
        return member_value(rng, rng.choice(enumerations()))
    if kind == 8:
        return pool.any(rng)
    if kind == 9:
        return rng.choice(HOSTILE_OBJECTS)()
    if kind == 10:
        cls = rng.choice(ALL_CLASSES)
        return cls.__new__(cls)
    if kind == 11:
        return callback_value(rng)
    if kind == 12 and depth == 0:
        return layout_list(rng, pool)
    return rng.choice([True, False, object(), (), {}, 1j, Path("/nonexistent")])


COMPARISONS = {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"}

MODULE_TYPE = re.compile(r"^(renderer_bindings|geomix)\.(\w+)$")


def typed_value(rng, pool, annotation):
    """A plausible value for a pybind11 signature's type annotation."""
    match = MODULE_TYPE.match(annotation)
    if match:
        cls = getattr(sys.modules[match.group(1)], match.group(2))
        if hasattr(cls, "__members__") and rng.random() < 0.7:
            return member_value(rng, cls)
        return pool.pick(rng, cls)
    if annotation == "int":
        return rng.choice(SMALL_INTS) if rng.random() < 0.7 else rng.choice(EDGE_INTS)
    if annotation == "float":
        return rng.uniform(-2, 2) if rng.random() < 0.6 else rng.choice(EDGE_FLOATS)
    if annotation == "str":
        return string_value(rng)
    if annotation == "bool":
        return rng.choice([True, False])
    if annotation.startswith("numpy.ndarray"):
        if rng.random() < 0.5:
            return plain_array(rng, rng.choice([np.float32, np.uint8, np.uint32, np.float64]),
                               rng.choice([(2,), (3,), (4,), (4, 4), (2, 2, 3), (2, 2, 4), (3, 3)]))
        return array_value(rng)
    if annotation == "list":
        return layout_list(rng, pool) if rng.random() < 0.7 else ragged_list(rng)
    if annotation.startswith("Callable"):
        return callback_value(rng)
    return any_value(rng, pool)


def split_parameters(text):
    parts, depth, current = [], 0, ""
    for char in text:
        if char in "[(<":
            depth += 1
        elif char in "])>":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current.strip())
    return parts


SIGNATURE = re.compile(r"^(?:\d+\. )?\w*\((.*)\) -> ", re.MULTILINE)


def overloads(function):
    """Each overload's parameters as (name, annotation, has_default): from the pybind11 signatures in
    the docstring, else (Python's slot wrappers) from inspect, with any annotation."""
    found = []
    for match in SIGNATURE.finditer(getattr(function, "__doc__", None) or ""):
        if match.group(1) == "*args, **kwargs":
            continue
        parameters = []
        for part in split_parameters(match.group(1)):
            name, _, rest = part.partition(": ")
            annotation, _, default = rest.partition(" = ")
            parameters.append((name, annotation, bool(default)))
        found.append(parameters)
    if found:
        return found
    try:
        parameters = inspect.signature(function).parameters.items()
        return [[(name, "object", p.default is not p.empty) for name, p in parameters]]
    except (TypeError, ValueError):
        return [[("self", "object", False)]]


MODULE_CLASSES = [c for m in MODULES for c in vars(m).values() if inspect.isclass(c)]


class VectorAndConfig(geomix.Vector3, rb.WindowConfig):
    """A Python class with two pybind11 bases."""

    def __init__(self, *args):
        geomix.Vector3.__init__(self, *args)
        rb.WindowConfig.__init__(self)


# Python subclasses of the classes, whose instances the bindings take as well.
SUBCLASSES = [type(f"Py{c.__name__}", (c,), {}) for c in MODULE_CLASSES if not hasattr(c, "__members__")] + [
    VectorAndConfig]
ALL_CLASSES = MODULE_CLASSES + SUBCLASSES


def bound_classes(cls):
    return [c for c in cls.__mro__ if c in MODULE_CLASSES]


def is_module_object(value):
    return isinstance(value, tuple(MODULE_CLASSES))


class Target:
    """One callable the campaign calls: how to reach it and its overloads."""

    def __init__(self, label, function, cls=None, kind="function", member=None):
        self.label = label
        self.member = member
        self.function = function
        self.cls = cls
        self.kind = kind
        self.overloads = overloads(function)


def targets():
    found = []
    for module in MODULES:
        for name, value in vars(module).items():
            if name.startswith("__"):
                continue
            if inspect.isclass(value):
                found.append(Target(f"{value.__name__}()", value.__init__, value, "constructor", "()"))
                for member_name, member in vars(value).items():
                    label = f"{value.__name__}.{member_name}"
                    if isinstance(member, property):
                        for accessor in ("fget", "fset"):
                            function = getattr(member, accessor)
                            if function is not None:
                                found.append(Target(f"{label}.{accessor}", function, value, "accessor",
                                                    member_name))
                    elif callable(member) and not inspect.isclass(member):
                        found.append(Target(label, getattr(value, member_name), value, "method", member_name))
            elif callable(value):
                found.append(Target(f"{name}", value))
    for subclass in SUBCLASSES:
        found.append(Target(f"{subclass.__name__}()", subclass.__init__, subclass, "constructor", "()"))
    return found


def describe(value, depth=0):
    """A short text for the log; of the modules' objects it reads only an enumeration member's name."""
    if isinstance(value, np.ndarray):
        return (f"ndarray(dtype={value.dtype}, shape={value.shape}, strides={value.strides}, "
                f"c={value.flags.c_contiguous}, writeable={value.flags.writeable})")
    if isinstance(value, (list, tuple)) and depth < 2:
        inner = ", ".join(describe(v, depth + 1) for v in value[:6])
        return f"[{inner}{', ...' if len(value) > 6 else ''}]" if isinstance(value, list) else f"({inner})"
    if is_module_object(value):
        if hasattr(type(value), "__members__"):
            try:
                return f"{type(value).__name__}.{value.name}"
            except TypeError:
                return f"<unbuilt {type(value).__name__}>"
        return f"<{type(value).__name__} at {id(value):#x}>"
    if isinstance(value, str):
        return repr(value[:40]) + ("..." if len(value) > 40 else "")
    if isinstance(value, (int, float, bytes, bool, type(None))):
        return repr(value)[:60]
    return f"<{type(value).__name__}>"


class Log:
    """The last RING call descriptions, in fixed-size records of a file."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
        self.step = 0

    def write(self, text):
        record = f"{self.step}\t{text}".encode("utf-8", "backslashreplace")[:RECORD_SIZE - 1]
        os.pwrite(self.fd, record.ljust(RECORD_SIZE - 1) + b"\n", (self.step % RING) * RECORD_SIZE)
        self.step += 1


def read_log(path):
    """The logged calls, oldest first, as (step, text)."""
    records = []
    data = Path(path).read_bytes()
    for offset in range(0, len(data), RECORD_SIZE):
        line = data[offset:offset + RECORD_SIZE].decode("utf-8", "replace").rstrip()
        step, _, text = line.partition("\t")
        if step.isdigit():
            records.append((int(step), text))
    return sorted(records)


def built_objects(paths):
    """A working object of each class that needs particular arguments, so that calls reach the library."""
    layout = rb.BufferLayout([["position", rb.ElementType.FLOAT_3, False]])
    data = rb.TextureData(np.arange(64, dtype=np.uint8).reshape(4, 4, 4))
    vertices = np.arange(9, dtype=np.float32)
    objects = [layout, data, rb.Texture(data), rb.Program("basic", VERTEX_SOURCE, FRAGMENT_SOURCE),
               rb.Shader("vertex", rb.ShaderType.VERTEX, VERTEX_SOURCE),
               rb.VertexBuffer(layout, rb.BufferUsage.DYNAMIC, vertices),
               rb.IndexBuffer(rb.BufferUsage.STATIC, np.arange(3, dtype=np.uint32)), rb.VertexArray(),
               rb.Camera(geomix.Vector3(0, 0, 3), geomix.Vector3(0, 0, 0), geomix.Vector3(0, 1, 0),
                         rb.ProjectionData())]
    for cls in ALL_CLASSES:
        try:
            objects.append(cls())
        except TypeError:
            pass
    shaders, textures = rb.ShaderManager(), rb.TextureManager()
    shaders.LoadProgram("loaded", paths[0], paths[1])
    textures.LoadTexture("loaded", paths[2])
    return objects + [shaders, textures]


class Campaign:
    def __init__(self, seed, log, workdir):
        self.rng = random.Random(seed)
        self.log = log
        self.pool = Pool()
        self.targets = targets()
        self.windows_left = 4
        work = Path(workdir)
        (work / "vertex.glsl").write_text(VERTEX_SOURCE)
        (work / "fragment.glsl").write_text(FRAGMENT_SOURCE)
        image = write_png(work / "image.png", np.arange(16, dtype=np.uint8).reshape(2, 2, 4))
        self.paths = [str(work / name) for name in ("vertex.glsl", "fragment.glsl")] + [str(image)]
        self.windows = [rb.Window(16, 16, rb.WindowBackend.TYPE_EGL) for _ in range(2)]
        for window in self.windows:
            self.pool.add(window)
            window.Begin()
            for obj in built_objects(self.paths):
                self.pool.add(obj)

    def arguments_for(self, target):
        rng = self.rng
        parameters = rng.choice(target.overloads)
        has_receiver = target.kind != "function" and bool(parameters)
        if has_receiver:
            parameters = parameters[1:]
        arguments, keywords = [], {}
        for name, annotation, has_default in parameters:
            if has_default and rng.random() < 0.3:
                continue
            value = typed_value(self.rng, self.pool, annotation) if rng.random() < 0.75 else any_value(rng,
                                                                                                      self.pool)
            if annotation == "int" and "size" in name:
                # A size the type can hold is a real allocation of that many bytes.
                value = rng.choice(SMALL_INTS + OUT_OF_RANGE_INTS)
            if annotation == "str" and rng.random() < 0.1:
                value = rng.choice(self.paths)
            if not name.startswith("arg") and rng.random() < 0.2:
                keywords[name] = value
            else:
                arguments.append(value)
        roll = rng.random()
        if roll < 0.05 and arguments:
            arguments.pop()
        elif roll < 0.1:
            arguments.append(any_value(rng, self.pool))
        elif roll < 0.12:
            keywords[rng.choice(["self", "value", "x", "arg0"])] = any_value(rng, self.pool)
        receiver = None
        if has_receiver:
            receiver = self.pool.pick(rng, target.cls) if rng.random() < 0.9 else any_value(rng, self.pool)
        return receiver, arguments, keywords

    def call(self, target):
        receiver, arguments, keywords = self.arguments_for(target)
        if target.label.rpartition(".")[2] in COMPARISONS:
            # NumPy compares a huge broadcast array element by element, in as much memory.
            arguments = [a for a in arguments if not isinstance(a, np.ndarray)]
            keywords = {k: v for k, v in keywords.items() if not isinstance(v, np.ndarray)}
        if target.label == "check_image_shape":
            # It converts an array of another dtype whole: a huge broadcast one would take as much memory.
            arguments = [a for a in arguments if not converts_to_a_huge_array(a)]
        if target.cls is not None and issubclass(target.cls, rb.Window) and target.member in ("()", "__init__"):
            # Each window costs a context and, on GLFW, an X window: a few per process.
            if self.windows_left == 0:
                return
            self.windows_left -= 1
        if self.links_a_fragment_stage_writing_gl_position(target, arguments):
            return
        if target.kind == "constructor":
            self.log.write(f"{target.label}{self.text(arguments, keywords)}")
            self.pool.add(target.cls(*arguments, **keywords))
            return
        call_arguments = ([receiver] if target.kind != "function" else []) + arguments
        self.log.write(f"{target.label}{self.text(call_arguments, keywords)}")
        result = target.function(*call_arguments, **keywords)
        self.pool.add(result)

    def links_a_fragment_stage_writing_gl_position(self, target, arguments):
        """Mesa's GLSL compiler (22.3) accepts a fragment stage that writes gl_Position, and
        linking it then reads freed memory inside Mesa, where AddressSanitizer stops the
        process; the campaign hands programs no such fragment stage."""
        if target.cls is None or len(arguments) < 3:
            return False
        fragment = arguments[2]
        if issubclass(target.cls, rb.Program) and target.member in ("()", "__init__"):
            return isinstance(fragment, (str, bytes, bytearray)) and b"gl_Position" in (
                fragment.encode("utf-8", "surrogatepass") if isinstance(fragment, str) else bytes(fragment))
        if issubclass(target.cls, rb.ShaderManager) and target.member == "LoadProgram":
            return isinstance(fragment, str) and fragment == self.paths[0]
        return False

    @staticmethod
    def text(arguments, keywords):
        parts = [describe(a) for a in arguments] + [f"{k}={describe(v)}" for k, v in keywords.items()]
        return "(" + ", ".join(parts) + ")"

    def protocol(self):
        """Python-level operations on a pooled object: its special methods reached through the language."""
        rng = self.rng
        obj = self.pool.any(rng) if rng.random() < 0.9 else any_value(rng, self.pool, kinds=UNBUILT)
        # Comparands are no arrays: NumPy would compare a huge broadcast array element by element.
        other = any_value(rng, self.pool, kinds=[k for k in range(KINDS) if k != ARRAY])
        new_class, pickle_protocol = rng.choice(ALL_CLASSES), rng.randrange(6)
        name, operation = rng.choice([
            ("repr", repr), ("str", str), ("bool", bool), ("len", len), ("list", list), ("hash", hash),
            ("memoryview", memoryview), ("np.asarray", np.asarray), ("copy", copy.copy), ("dir", dir),
            ("==", lambda o: o == other), ("!=", lambda o: o != other),
            ("in", lambda o: o in [None, 1, o]), ("getattr", lambda o: getattr(o, rng.choice(["x", "name", "w"]))),
            (f"__class__ = {new_class.__name__}", lambda o: self.assign_class(o, new_class)),
            (f"pickle.dumps protocol {pickle_protocol}", lambda o: pickle.dumps(o, pickle_protocol)),
        ])
        self.log.write(f"{name}({describe(obj)}, other={describe(other)})")
        operation(obj)

    @staticmethod
    def assign_class(obj, new_class):
        """Only a class of the same bound classes is accepted; a refused one leaves the object as it was."""
        before = type(obj)
        try:
            obj.__class__ = new_class
        except TypeError:
            if type(obj) is not before:
                raise Fault(f"a refused __class__ assignment made a {before.__name__} a {type(obj).__name__}")
            repr(obj)
            return
        if bound_classes(new_class) != bound_classes(before):
            raise Fault(f"__class__ assignment made a {before.__name__} a {new_class.__name__}")

    def step(self):
        rng = self.rng
        roll = rng.random()
        if roll < 0.005:
            window = rng.choice(self.windows)
            self.log.write(f"Window.Begin(<Window at {id(window):#x}>); built_objects()")
            window.Begin()
            for obj in built_objects(self.paths):
                self.pool.add(obj)
        elif roll < 0.02:
            released = self.pool.take(rng)
            self.log.write(f"release {describe(released)}")
            del released
        elif roll < 0.05:
            self.log.write("gc.collect()")
            gc.collect()
        elif roll < 0.08:
            window = rng.choice(self.windows)
            self.log.write(f"Window.Begin(<Window at {id(window):#x}>)")
            window.Begin()
        elif roll < 0.16:
            self.protocol()
        else:
            self.call(rng.choice(self.targets))

    def run(self, calls):
        started = time.monotonic()
        while self.log.step < calls:
            try:
                self.step()
            except (SystemError, Fault) as error:
                self.log.write(f"FAULT {type(error).__name__}: {error}")
                print(f"{type(error).__name__} after step {self.log.step - 2}: {error}", file=sys.stderr)
                os._exit(FAULT_EXIT)
            except Exception:  # noqa: BLE001 (every ordinary exception is a refusal, as it should be)
                pass
        self.log.write(f"done in {time.monotonic() - started:.1f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--calls", type=int, required=True)
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    log = Log(options.log)
    with tempfile.TemporaryDirectory() as workdir:
        Campaign(options.seed, log, workdir).run(options.calls)
    return 0


if __name__ == "__main__":
    sys.exit(main())
