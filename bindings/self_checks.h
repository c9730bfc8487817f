#pragma once

// Checks that every call into a module's bindings makes before any of its code
// runs, installed once over the whole module after its definitions:
// - None is refused as a method's object. pybind11 lets None through as `self` to
//   a method bound without argument annotations, and the C++ code would run on a
//   null object.
// - An instance whose C++ value was never built (made by `Class.__new__`, or left
//   so by a constructor that raised) is refused wherever it is passed, as the
//   object or as an argument. pybind11 would hand out lazily allocated,
//   uninitialised memory as the value.
// - A class is assigned to an instance's __class__ only when it wraps the same
//   C++ types as the instance's class. CPython accepts any class of the same
//   instance layout, which every pybind11 class shares, and the value inside
//   would then be read as another type.
// - pybind11's slots on the instance base and the metaclass, which every module
//   shares, let no C++ exception out through the interpreter (which ends the
//   process), read no other object as an instance and call no missing slot.
// Header-only so that each module compiles its own copy: a copy checks and
// forwards to its own module's pybind11 dispatcher. The checks on the types that
// every module on pybind11's registry shares are installed by the first module
// to load, and serve them all.
#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>
#include <stdexcept>

namespace bindings {

namespace self_checks {

namespace py = pybind11;

// pybind11 keeps the function that dispatches every binding's calls protected.
struct Dispatch : py::cpp_function {
    using py::cpp_function::dispatcher;
};

// A keyword-taking function as the PyMethodDef slot type, as pybind11 stores it.
inline PyCFunction AsMethodSlot(PyCFunctionWithKeywords function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// pybind11 registers an instance exactly when its value is in place: built by a
// constructor or adopted from C++.
inline bool IsBuilt(py::detail::instance* instance) {
    if (instance->simple_layout) return instance->simple_instance_registered;
    for (auto const& part : py::detail::values_and_holders(instance)) {
        if (!part.instance_registered()) return false;
    }
    return true;
}

// The common base of every pybind11 class, the same type for all modules.
inline PyTypeObject* InstanceBase() {
    static auto* const base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    return base;
}

inline bool IsUnbuiltInstance(PyObject* object) {
    // The common argument's class is made by `type`; a pybind11 class is made by
    // pybind11's metaclass (no class of these modules names another).
    if (Py_IS_TYPE(reinterpret_cast<PyObject*>(Py_TYPE(object)), &PyType_Type)) return false;
    return PyObject_TypeCheck(object, InstanceBase()) && !IsBuilt(reinterpret_cast<py::detail::instance*>(object));
}

inline void SetNotInitialised(PyObject* object, char const* function_name) {
    PyObject* type_name = PyType_GetName(Py_TYPE(object));
    if (type_name == nullptr) return;
    if (function_name != nullptr && *function_name != '\0') {
        PyErr_Format(PyExc_TypeError, "%s(): %U object is not initialised", function_name, type_name);
    } else {
        PyErr_Format(PyExc_TypeError, "%U object is not initialised", type_name);
    }
    Py_DECREF(type_name);
}

inline PyObject* RefuseUnbuilt(PyObject* capsule, PyObject* object) {
    auto const* record = static_cast<py::detail::function_record const*>(
        PyCapsule_GetPointer(capsule, py::detail::get_function_record_capsule_name()));
    SetNotInitialised(object, record != nullptr ? record->name : nullptr);
    return nullptr;
}

// The dispatcher of calls whose arguments from first_checked on may be instances;
// a constructor's first argument is the instance it builds.
template <Py_ssize_t first_checked>
PyObject* CheckedDispatch(PyObject* capsule, PyObject* arguments, PyObject* keywords) {
    Py_ssize_t count = PyTuple_GET_SIZE(arguments);
    for (Py_ssize_t i = first_checked; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(arguments, i);
        if (IsUnbuiltInstance(argument)) return RefuseUnbuilt(capsule, argument);
    }
    if (keywords != nullptr) {
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* argument = nullptr;
        while (PyDict_Next(keywords, &position, &name, &argument)) {
            if (IsUnbuiltInstance(argument)) return RefuseUnbuilt(capsule, argument);
        }
    }
    return Dispatch::dispatcher(capsule, arguments, keywords);
}

inline void Guard(py::handle function) {
    if (!function) return;
    py::handle unwrapped = py::detail::get_function(function);
    if (!unwrapped || !PyCFunction_Check(unwrapped.ptr())) return;
    PyObject* self = PyCFunction_GET_SELF(unwrapped.ptr());
    if (self == nullptr || !PyCapsule_CheckExact(self)) return;
    auto capsule = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(capsule)) return;
    auto* head = capsule.get_pointer<py::detail::function_record>();
    // Another module's functions go through that module's dispatcher and checks.
    if (head->def == nullptr || head->def->ml_meth != AsMethodSlot(&Dispatch::dispatcher)) return;
    head->def->ml_meth = AsMethodSlot(head->is_constructor ? &CheckedDispatch<1> : &CheckedDispatch<0>);
    for (auto* record = head; record != nullptr; record = record->next) {
        if (record->is_method && record->args.empty()) {
            // A record without a name refuses None and cannot be given by keyword,
            // so the object stays positional only.
            record->args.emplace_back(nullptr, nullptr, py::handle(), /*convert=*/true, /*none=*/false);
        }
    }
}

// Buffer exports read the value directly, not through a dispatched call.
// pybind11's export throws (through C callers, which aborts) for a Python class
// with two pybind11 bases: the error becomes a BufferError.
inline int CheckedGetBuffer(PyObject* object, Py_buffer* view, int flags) {
    if (view != nullptr) view->obj = nullptr;
    if (IsUnbuiltInstance(object)) {
        SetNotInitialised(object, nullptr);
        return -1;
    }
    try {
        return py::detail::pybind11_getbuffer(object, view, flags);
    } catch (std::exception const& error) {
        PyErr_SetString(PyExc_BufferError, error.what());
        return -1;
    }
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

inline void GuardBufferExport(PyTypeObject* type) {
    if (type->tp_as_buffer == nullptr || type->tp_as_buffer->bf_getbuffer != &py::detail::pybind11_getbuffer) return;
    type->tp_as_buffer->bf_getbuffer = &CheckedGetBuffer;
    RewrapSlot<getbufferproc>(type, "__buffer__", &py::detail::pybind11_getbuffer, &CheckedGetBuffer);
    PyType_Modified(type);
}

// pybind11 gives an enumeration's __doc__ through a static property whose getter
// reads its argument as a type object unchecked, so calling it on a member
// crashes. The text is fixed once the members are defined: it is kept as such.
inline void FixEnumerationDoc(PyTypeObject* type) {
    PyObject* doc = PyDict_GetItemString(type->tp_dict, "__doc__");
    auto* static_property = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().static_property_type);
    if (doc == nullptr || !PyObject_TypeCheck(doc, static_property)) return;
    py::object text = py::handle(reinterpret_cast<PyObject*>(type)).attr("__doc__");
    auto replaced = py::reinterpret_borrow<py::object>(doc);
    if (PyDict_SetItemString(type->tp_dict, "__doc__", text.ptr()) != 0) throw py::error_already_set();
    // The property keeps its own docstring in an instance dict that its
    // deallocation (Python's property's) never frees: it is cleared first.
    Py_TYPE(replaced.ptr())->tp_clear(replaced.ptr());
    PyType_Modified(type);
}

inline void GuardType(PyTypeObject* type) {
    FixEnumerationDoc(type);
    GuardBufferExport(type);
    // A type's __dict__ is a read-only mapping proxy, not a dict.
    for (py::handle attribute : py::handle(reinterpret_cast<PyObject*>(type)).attr("__dict__").attr("values")()) {
        if (PyObject_TypeCheck(attribute.ptr(), &PyProperty_Type)) {
            Guard(attribute.attr("fget"));
            Guard(attribute.attr("fset"));
            Guard(attribute.attr("fdel"));
        } else if (PyObject_TypeCheck(attribute.ptr(), &PyStaticMethod_Type) ||
                   PyObject_TypeCheck(attribute.ptr(), &PyClassMethod_Type)) {
            Guard(attribute.attr("__func__"));
        } else {
            Guard(attribute);
        }
    }
}

// What the checks on the shared types replace, recorded by the module that
// installed them: its own functions are the ones installed.
struct SharedTypeSlots {
    newfunc unchecked_new = nullptr;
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

// pybind11 makes an instance's layout for the C++ types its class wraps and
// throws for a class that wraps none: the common base itself (called, or by
// pickle's protocols 0 and 1, which call it to copy the object) or a Python
// class derived from it alone.
inline PyObject* CheckedNew(PyTypeObject* type, PyObject* arguments, PyObject* keywords) {
    try {
        if (py::detail::all_type_info(type).empty()) {
            PyErr_Format(PyExc_TypeError, "cannot create '%s' instances: the class wraps no C++ type", type->tp_name);
            return nullptr;
        }
        return Replaced().unchecked_new(type, arguments, keywords);
    } catch (...) {
        return RaiseTranslated();
    }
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
    replaced.unchecked_new = base->tp_new;
    ReplaceInheritedNew(base, replaced.unchecked_new, &CheckedNew);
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

// For bindings that take objects out of containers themselves: refuses an
// unbuilt instance as the dispatched calls do.
inline void RequireBuilt(pybind11::handle object) {
    if (self_checks::IsUnbuiltInstance(object.ptr())) {
        self_checks::SetNotInitialised(object.ptr(), nullptr);
        throw pybind11::error_already_set();
    }
}

// Installs the checks on every function, method, property accessor and buffer
// export that module m defines, and on the types all modules share.
inline void GuardEveryCall(pybind11::module_& m) {
    self_checks::GuardSharedTypes();
    for (auto entry : pybind11::reinterpret_borrow<pybind11::dict>(m.attr("__dict__"))) {
        pybind11::handle value = entry.second;
        if (PyType_Check(value.ptr())) {
            auto* type = reinterpret_cast<PyTypeObject*>(value.ptr());
            if (pybind11::detail::get_type_info(type) != nullptr) self_checks::GuardType(type);
        } else {
            self_checks::Guard(value);
        }
    }
}

}  // namespace bindings
