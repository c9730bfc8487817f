#pragma once

// Shared NumPy argument handling: typed array parameters with forced casting,
// row-major reading and the vector conversions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "math/vector.h"

namespace bindings {

namespace py = pybind11;

// The parameter type of every array argument: any object NumPy can turn into an
// array of T is accepted when conversion is allowed.
template <typename T>
using InputArray = py::array_t<T, py::array::forcecast>;

template <typename T>
using CContiguousArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Number of elements of an accepted array: the product of its extents (1 for a
// zero-dimensional array), read from the shape alone.
template <typename T>
py::ssize_t ElementCount(InputArray<T> const& array) {
    return array.size();
}

// The element count of an accepted array times unit_size, as the unsigned 32-bit
// count a library call takes. A count too wide for it is refused, not cut to its
// low bits; the check reads the shape only, so nothing is copied first.
template <typename T>
unsigned int CountFor32BitCall(InputArray<T> const& array, unsigned int unit_size, char const* call) {
    constexpr unsigned long long limit = std::numeric_limits<unsigned int>::max();
    auto elements = static_cast<unsigned long long>(ElementCount<T>(array));
    if (elements > limit / unit_size) {
        throw std::overflow_error(std::string(call) + ": an array of " + std::to_string(elements) +
                                  " elements is too large (at most " + std::to_string(limit / unit_size) + ")");
    }
    return static_cast<unsigned int>(elements * unit_size);
}

// A read-only view of an accepted array's elements as one contiguous run in
// row-major order, held for the length of one library call. A C-contiguous
// array is read in place; any other is copied once.
template <typename T>
class ElementView {
public:
    explicit ElementView(InputArray<T> const& array) : m_Array(RowMajor(array)) {}

    // Read from the array itself: a buffer request would cost more than most calls it serves.
    T const* data() const { return static_cast<T const*>(m_Array.data()); }

private:
    static py::array RowMajor(InputArray<T> const& array) {
        if (array.flags() & py::array::c_style) return array;
        auto copy = CContiguousArray<T>::ensure(array);
        if (!copy) throw std::bad_alloc();
        return std::move(copy);
    }

    py::array m_Array;
};

// N floats of an accepted array, taken in row-major order; any shape holding
// exactly N elements is accepted.
template <typename Vector>
Vector nparray_to_vector(InputArray<float> const& array) {
    constexpr size_t n = sizeof(Vector) / sizeof(float);
    if (ElementCount<float>(array) != static_cast<py::ssize_t>(n)) {
        throw std::runtime_error("Incompatible array size, expected " + std::to_string(n) + " elements");
    }
    Vector result;
    {
        ElementView<float> view(array);
        auto* components = reinterpret_cast<float*>(&result);
        for (size_t i = 0; i < n; ++i) components[i] = view.data()[i];
    }
    return result;
}

inline math::Vector2<float> nparray_to_vec2(InputArray<float> const& array) {
    return nparray_to_vector<math::Vector2<float>>(array);
}

inline math::Vector3<float> nparray_to_vec3(InputArray<float> const& array) {
    return nparray_to_vector<math::Vector3<float>>(array);
}

math::Vector4<float> nparray_to_vec4(InputArray<float> const& array);

// A (4, 4) array as a column-major matrix: element [i][j] goes to slot 4*j + i.
math::Matrix4<float> nparray_to_matrix(InputArray<float> const& array);

}  // namespace bindings
