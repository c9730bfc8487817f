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
// - An instance that cannot be allocated raises MemoryError, where pybind11
//   would read on from the null object.
// Header-only so that each module compiles its own copy: a copy checks and
// forwards to its own module's pybind11 dispatcher. Installing them also
// installs the checks on the types that every module shares.
#include <pybind11/pybind11.h>

#include <exception>
#include <new>

#include "shared_type_checks.h"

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

// pybind11 reads on from what a class's tp_alloc returns, null or not, also
// where it makes the instance of a value returned from C++: the bound classes
// get an allocator that throws instead, which the call translates to MemoryError.
inline PyObject* ThrowingAlloc(PyTypeObject* type, Py_ssize_t items) {
    PyObject* made = PyType_GenericAlloc(type, items);
    if (made == nullptr) {
        PyErr_Clear();
        throw std::bad_alloc();
    }
    return made;
}

inline void GuardType(PyTypeObject* type) {
    FixEnumerationDoc(type);
    GuardBufferExport(type);
    if (type->tp_alloc == &PyType_GenericAlloc) type->tp_alloc = &ThrowingAlloc;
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
