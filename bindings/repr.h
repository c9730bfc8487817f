#pragma once

// __repr__ builders: the module's templates, filled by Python's str.format, and
// the library's ToString() texts.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "math/vector.h"

namespace bindings {

namespace py = pybind11;

template <typename... Values>
py::str FormatTemplate(char const* text, Values&&... values) {
    return py::str(text).format(std::forward<Values>(values)...);
}

// The library's ToString() text, decoded as strict UTF-8.
template <typename T>
py::str LibraryText(T const& object) {
    return py::str(object.ToString());
}

// "Vector4f(x, y, z, w)", each component as a default-formatted double.
std::string ColorText(math::Vector4<float> const& color);

}  // namespace bindings
