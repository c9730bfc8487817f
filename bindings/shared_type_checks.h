#pragma once

// Checks on the types that every module on pybind11's registry shares, the
// common instance base and the metaclass, installed once by the first module to
// load and serving them all:
// - A class is assigned to an instance's __class__ only when it wraps the same
//   C++ types as the instance's class. CPython accepts any class of the same
//   instance layout, which every pybind11 class shares, and the value inside
//   would then be read as another type.
// - pybind11's slots on them let no C++ exception out through the interpreter
//   (which ends the process), read no other object as an instance, call no
//   missing slot and use no allocation that failed.
#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>
#include <stdexcept>

namespace bindings {

namespace self_checks {

namespace py = pybind11;

// The common base of every pybind11 class, the same type for all modules.
inline PyTypeObject* InstanceBase() {
    static auto* const base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    return base;
}

// A slot's wrapper in the type's dict (`__buffer__`, `__call__`, ...) calls the
// function it was made with, not the slot, and hands it on to Python subclasses:
// it is pointed at the replacement too.
template <typename Function>
void RewrapSlot(PyTypeObject* type, char const* name, Function replaced, Function replacement) {
    PyObject* wrapper = PyDict_GetItemString(type->tp_dict, name);
    if (wrapper == nullptr || !Py_IS_TYPE(wrapper, &PyWrapperDescr_Type)) return;
    auto* descriptor = reinterpret_cast<PyWrapperDescrObject*>(wrapper);
    if (descriptor->d_wrapped == reinterpret_cast<void*>(replaced)) {
        descriptor->d_wrapped = reinterpret_cast<void*>(replacement);
    }
}

// What the checks on the shared types replace, recorded by the module that
// installed them: its own functions are the ones installed.
struct SharedTypeSlots {
    PyGetSetDef const* object_class = nullptr;
};

inline SharedTypeSlots& Replaced() {
    static SharedTypeSlots slots;
    return slots;
}

inline PyObject* RaiseTranslated() {
    py::detail::translate_exception(std::current_exception());
    return nullptr;
}

// Frees an object as allocated, before its layout is in place: its own
// deallocation would read the layout.
inline void FreeUnmade(PyObject* made) {
    PyTypeObject* type = Py_TYPE(made);
    if (PyType_IS_GC(type)) PyObject_GC_UnTrack(made);
    type->tp_free(made);
    if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) Py_DECREF(type);
}

// pybind11 makes an instance's layout for the C++ types its class wraps and
// throws for a class that wraps none: the common base itself (called, or by
// pickle's protocols 0 and 1, which call it to copy the object) or a Python
// class derived from it alone. The rest is pybind11's own __new__, but for an
// allocation that fails, which raises MemoryError here: pybind11 read on from
// the null object, and left the object behind when its values' memory failed.
inline PyObject* CheckedNew(PyTypeObject* type, PyObject*, PyObject*) {
    try {
        if (py::detail::all_type_info(type).empty()) {
            PyErr_Format(PyExc_TypeError, "cannot create '%s' instances: the class wraps no C++ type", type->tp_name);
            return nullptr;
        }
    } catch (...) {
        return RaiseTranslated();
    }
    PyObject* made = nullptr;
    try {
        // A bound class's allocator throws where it has no memory.
        made = type->tp_alloc(type, 0);
    } catch (...) {
        return RaiseTranslated();
    }
    if (made == nullptr) return nullptr;
    try {
        reinterpret_cast<py::detail::instance*>(made)->allocate_layout();
    } catch (...) {
        FreeUnmade(made);
        return RaiseTranslated();
    }
    return made;
}

// A class of an instance's own C++ types keeps its value readable: a Python
// subclass of the same bound class, or the bound class itself. CPython's own
// checks (a class, of the same layout and deallocator) follow.
inline int SetClass(PyObject* object, PyObject* value, void*) {
    auto const* object_class = Replaced().object_class;
    if (value != nullptr && PyType_Check(value) &&
        PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(value), InstanceBase())) {
        auto* from = Py_TYPE(object);
        auto* to = reinterpret_cast<PyTypeObject*>(value);
        try {
            if (py::detail::all_type_info(from) != py::detail::all_type_info(to)) {
                PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' does not wrap the C++ type of '%s'",
                             to->tp_name, from->tp_name);
                return -1;
            }
        } catch (...) {
            RaiseTranslated();
            return -1;
        }
    }
    return object_class->set(object, value, object_class->closure);
}

inline PyObject* GetClass(PyObject* object, void*) {
    auto const* object_class = Replaced().object_class;
    return object_class->get(object, object_class->closure);
}

// pybind11's metaclass call reads what the class's __new__ returned as an
// instance, to see that __init__ built its values; a Python subclass's __new__
// may return any object, which CPython hands back without __init__.
inline PyObject* CheckedMetaCall(PyObject* type, PyObject* arguments, PyObject* keywords) {
    PyObject* made = PyType_Type.tp_call(type, arguments, keywords);
    if (made == nullptr || !PyObject_TypeCheck(made, InstanceBase())) return made;
    try {
        for (auto const& part : py::detail::values_and_holders(reinterpret_cast<py::detail::instance*>(made))) {
            if (!part.holder_constructed()) {
                PyErr_Format(PyExc_TypeError, "%.200s.__init__() must be called when overriding __init__",
                             part.type->type->tp_name);
                Py_DECREF(made);
                return nullptr;
            }
        }
    } catch (...) {
        Py_DECREF(made);
        return RaiseTranslated();
    }
    return made;
}

// `Class.name = value` goes to the setter of a static property of that name, as
// pybind11's metaclass does, but only for a real one: pybind11 asks
// PyObject_IsInstance, which follows a __class__ attribute and counts its error
// as a yes, and then calls a setter slot that a plain object lacks.
inline int CheckedMetaSetattr(PyObject* type, PyObject* name, PyObject* value) {
    auto* static_property = py::detail::get_internals().static_property_type;
    PyObject* found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(type), name);
    if (found != nullptr && value != nullptr && PyObject_TypeCheck(found, static_property) &&
        !PyObject_TypeCheck(value, static_property)) {
        auto held = py::reinterpret_borrow<py::object>(found);  // the setter may drop the class's reference
        return Py_TYPE(found)->tp_descr_set(found, type, value);
    }
    return PyType_Type.tp_setattro(type, name, value);
}

// A class inherits tp_new when it is made: the classes made before the checks
// were installed get the checked one here, but for those with a __new__ of
// their own (and whatever inherits that).
inline void ReplaceInheritedNew(PyTypeObject* type, newfunc replaced, newfunc replacement) {
    if (type->tp_new != replaced) return;
    type->tp_new = replacement;
    for (py::handle subclass : py::handle(reinterpret_cast<PyObject*>(type)).attr("__subclasses__")()) {
        ReplaceInheritedNew(reinterpret_cast<PyTypeObject*>(subclass.ptr()), replaced, replacement);
    }
}

inline PyGetSetDef const* ObjectClassAttribute() {
    for (PyGetSetDef const* entry = PyBaseObject_Type.tp_getset; entry->name != nullptr; ++entry) {
        if (std::strcmp(entry->name, "__class__") == 0) return entry;
    }
    throw std::runtime_error("object has no __class__ attribute");
}

// Installs the checks on pybind11's common instance base and its metaclass once
// for every module: the checked __class__ on the base marks them installed.
inline void GuardSharedTypes() {
    PyTypeObject* base = InstanceBase();
    if (PyDict_GetItemString(base->tp_dict, "__class__") != nullptr) return;
    auto& replaced = Replaced();
    replaced.object_class = ObjectClassAttribute();
    static PyGetSetDef class_attribute{"__class__", &GetClass, &SetClass, replaced.object_class->doc, nullptr};
    auto descriptor = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(base, &class_attribute));
    if (!descriptor || PyDict_SetItemString(base->tp_dict, "__class__", descriptor.ptr()) != 0) {
        throw py::error_already_set();
    }
    ReplaceInheritedNew(base, base->tp_new, &CheckedNew);
    PyType_Modified(base);

    PyTypeObject* metaclass = py::detail::get_internals().default_metaclass;
    RewrapSlot<ternaryfunc>(metaclass, "__call__", metaclass->tp_call, &CheckedMetaCall);
    metaclass->tp_call = &CheckedMetaCall;
    RewrapSlot<setattrofunc>(metaclass, "__setattr__", metaclass->tp_setattro, &CheckedMetaSetattr);
    RewrapSlot<setattrofunc>(metaclass, "__delattr__", metaclass->tp_setattro, &CheckedMetaSetattr);
    metaclass->tp_setattro = &CheckedMetaSetattr;
    PyType_Modified(metaclass);
}

}  // namespace self_checks

}  // namespace bindings
