#include <pybind11/pybind11.h>

#include "areas.h"

namespace py = pybind11;

void DefineManagers(py::module_&) {}
