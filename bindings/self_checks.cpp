// pybind11 lets None through as `self` to a method bound without argument
// annotations, and the C++ code then runs on a null object. Giving each such
// method the `self` record that annotated methods get makes the dispatcher
// refuse None, so `Class.method(None)` raises TypeError instead of crashing.
#include <pybind11/pybind11.h>

#include <cstring>

#include "areas.h"

namespace py = pybind11;

namespace {

void RequireSelf(py::handle function) {
    if (!function) return;
    py::handle unwrapped = py::detail::get_function(function);
    if (!unwrapped || !PyCFunction_Check(unwrapped.ptr())) return;
    PyObject* self = PyCFunction_GET_SELF(unwrapped.ptr());
    if (self == nullptr || !PyCapsule_CheckExact(self)) return;
    auto capsule = py::reinterpret_borrow<py::capsule>(self);
    if (capsule.name() != py::detail::get_function_record_capsule_name()) return;
    for (auto* record = capsule.get_pointer<py::detail::function_record>(); record != nullptr;
         record = record->next) {
        if (record->is_method && record->args.empty()) {
            // The record frees its argument names with free() when it goes.
            record->args.emplace_back(strdup("self"), nullptr, py::handle(), /*convert=*/true, /*none=*/false);
        }
    }
}

}  // namespace

void RefuseNoneAsSelf(py::module_& m) {
    for (auto entry : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        py::handle value = entry.second;
        if (!PyType_Check(value.ptr()) ||
            py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) == nullptr) {
            continue;
        }
        // A type's __dict__ is a read-only mapping proxy, not a dict.
        for (py::handle attribute : value.attr("__dict__").attr("values")()) {
            if (PyObject_TypeCheck(attribute.ptr(), &PyProperty_Type)) {
                RequireSelf(attribute.attr("fget"));
                RequireSelf(attribute.attr("fset"));
            } else {
                RequireSelf(attribute);
            }
        }
    }
}
