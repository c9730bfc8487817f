"""GL calls through the loader that renderer_bindings exports.

The module has no draw call of its own; programs that draw or read pixels back
call the module's own glad pointers, which are the ones the library has loaded.
"""
import ctypes

import numpy as np
import renderer_bindings

GL_COLOR_BUFFER_BIT = 0x4000
GL_DEPTH_TEST = 0x0B71
GL_TRIANGLES = 0x0004
GL_UNSIGNED_INT = 0x1405
GL_UNSIGNED_BYTE = 0x1401
GL_FLOAT = 0x1406
GL_RGBA = 0x1908
GL_ARRAY_BUFFER = 0x8892
GL_ELEMENT_ARRAY_BUFFER = 0x8893
GL_BUFFER_SIZE = 0x8764

_module = ctypes.CDLL(renderer_bindings.__file__)

# Prototypes of the entry points used here: name -> (result, argument types).
_PROTOTYPES = {
    "glReadPixels": (None, [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p]),
    "glDrawElements": (None, [ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p]),
    "glDrawElementsInstanced": (None, [ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p,
                                       ctypes.c_int]),
    "glDrawArrays": (None, [ctypes.c_uint, ctypes.c_int, ctypes.c_int]),
    "glGetString": (ctypes.c_char_p, [ctypes.c_uint]),
    "glEnable": (None, [ctypes.c_uint]),
    "glGetError": (ctypes.c_uint, []),
    "glFinish": (None, []),
    "glGetIntegerv": (None, [ctypes.c_uint, ctypes.c_void_p]),
    "glGetUniformLocation": (ctypes.c_int, [ctypes.c_uint, ctypes.c_char_p]),
    "glGetUniformfv": (None, [ctypes.c_uint, ctypes.c_int, ctypes.c_void_p]),
    "glGetUniformiv": (None, [ctypes.c_uint, ctypes.c_int, ctypes.c_void_p]),
    "glBindBuffer": (None, [ctypes.c_uint, ctypes.c_uint]),
    "glGetBufferSubData": (None, [ctypes.c_uint, ctypes.c_ssize_t, ctypes.c_ssize_t, ctypes.c_void_p]),
    "glGetBufferParameteriv": (None, [ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p]),
    "glGetTexParameteriv": (None, [ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p]),
    "glGetTexParameterfv": (None, [ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p]),
    "glGetVertexAttribiv": (None, [ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p]),
    "glIsBuffer": (ctypes.c_ubyte, [ctypes.c_uint]),
    "glIsProgram": (ctypes.c_ubyte, [ctypes.c_uint]),
    "glIsTexture": (ctypes.c_ubyte, [ctypes.c_uint]),
    "glIsShader": (ctypes.c_ubyte, [ctypes.c_uint]),
    "glGetShaderiv": (None, [ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p]),
    "glIsVertexArray": (ctypes.c_ubyte, [ctypes.c_uint]),
    "glBindVertexArray": (None, [ctypes.c_uint]),
    "glBindTexture": (None, [ctypes.c_uint, ctypes.c_uint]),
}


# Views of the module's glad_<name> variables, read afresh on every call (the
# library loads them when a window opens), and the ctypes function made for
# each, with the address it was made for: making one costs more than most calls.
_pointers = {}
_functions = {}


def symbol_address(name):
    """Address stored in the module's exported variable `name` (0 when unloaded)."""
    return ctypes.c_void_p.in_dll(_module, name).value or 0


def function(name):
    """The GL entry point `name` as a ctypes function, through glad_<name>."""
    pointer = _pointers.get(name)
    if pointer is None:
        pointer = _pointers[name] = ctypes.c_void_p.in_dll(_module, "glad_" + name)
    address = pointer.value
    if not address:
        raise RuntimeError(f"{name} is not loaded: open a Window first")
    made = _functions.get(name)
    if made is None or made[0] != address:
        result, arguments = _PROTOTYPES[name]
        made = _functions[name] = (address, ctypes.CFUNCTYPE(result, *arguments)(address))
    return made[1]


def read_pixels(x, y, width, height):
    """RGBA bytes of a framebuffer region, as a (height, width, 4) uint8 array, bottom row first."""
    pixels = np.zeros((height, width, 4), dtype=np.uint8)
    function("glReadPixels")(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.ctypes.data)
    return pixels


def read_pixel(x, y):
    return tuple(int(v) for v in read_pixels(x, y, 1, 1)[0, 0])


def draw_elements(count, mode=GL_TRIANGLES):
    function("glDrawElements")(mode, count, GL_UNSIGNED_INT, None)


def draw_elements_instanced(count, instances, mode=GL_TRIANGLES):
    function("glDrawElementsInstanced")(mode, count, GL_UNSIGNED_INT, None, instances)


def enable(capability):
    function("glEnable")(capability)


def gl_error():
    return function("glGetError")()


def buffer_data(buffer_id, count, dtype=np.float32):
    """The first count elements of a GL buffer object, read back through the array target."""
    data = np.zeros(count, dtype=dtype)
    function("glBindBuffer")(GL_ARRAY_BUFFER, buffer_id)
    function("glGetBufferSubData")(GL_ARRAY_BUFFER, 0, data.nbytes, data.ctypes.data)
    return data


def buffer_size(buffer_id):
    """The size in bytes of a GL buffer object's storage, read through the array target."""
    value = ctypes.c_int()
    function("glBindBuffer")(GL_ARRAY_BUFFER, buffer_id)
    function("glGetBufferParameteriv")(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, ctypes.byref(value))
    return value.value


def vertex_attrib(index, parameter):
    """glGetVertexAttribiv for the bound vertex array."""
    value = ctypes.c_int()
    function("glGetVertexAttribiv")(index, parameter, ctypes.byref(value))
    return value.value
