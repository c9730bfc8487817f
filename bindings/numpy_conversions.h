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
#include <utility>

#include "element_count.h"
#include "math/vector.h"

namespace bindings {

namespace py = pybind11;

// An array of another dtype whose elements repeat along zero strides (a broadcast
// view) is converted through one element along each such axis, then broadcast
// back: its shape stays as given, for the bindings to check, and converting it
// costs no more memory than the array itself.
inline py::object CompactlyConvertible(py::handle source, py::dtype const& target) {
    auto const& api = py::detail::npy_api::get();
    if (!api.PyArray_Check_(source.ptr()) ||
        api.PyArray_EquivTypes_(py::detail::array_proxy(source.ptr())->descr, target.ptr())) {
        return py::reinterpret_borrow<py::object>(source);
    }
    auto array = py::reinterpret_borrow<py::array>(source);
    bool repeats = false;
    py::tuple one_along_repeats(array.ndim());
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        bool repeated = array.strides(axis) == 0 && array.shape(axis) > 1;
        repeats = repeats || repeated;
        one_along_repeats[axis] = repeated ? py::slice(0, 1, 1) : py::slice(py::none(), py::none(), py::none());
    }
    if (!repeats) return std::move(array);
    py::object compact = array[one_along_repeats];
    PyObject* converted = api.PyArray_FromAny_(compact.ptr(), target.inc_ref().ptr(), 0, 0,
                                               py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ |
                                                   py::array::forcecast,
                                               nullptr);
    if (converted == nullptr) {
        PyErr_Clear();
        return std::move(array);
    }
    return py::module_::import("numpy").attr("broadcast_to")(py::reinterpret_steal<py::object>(converted),
                                                             array.attr("shape"));
}

// What an array parameter hands NumPy's conversion. Where elements are read,
// a broadcast view of another dtype is converted compactly; where none is, the
// argument goes as it is, so that its shape and strides are those NumPy gives it.
struct ElementsRead {
    static py::object Source(py::handle source, py::dtype const& target) {
        return CompactlyConvertible(source, target);
    }
};

struct ElementsUnread {
    static py::object Source(py::handle source, py::dtype const&) {
        return py::reinterpret_borrow<py::object>(source);
    }
};

// NumPy's own descriptor of T, which arrays made with that dtype share; the
// reference is kept, as NumPy keeps the descriptor.
template <typename T>
PyObject* NativeDescriptor() {
    static PyObject* const descriptor = py::dtype::of<T>().release().ptr();
    return descriptor;
}

// An array argument of element type T: any object NumPy can turn into an array
// of T is accepted when conversion is allowed. Running out of memory for the
// conversion raises MemoryError; any other refusal matches no signature.
template <typename T, typename Policy>
class ArrayArgument : public py::array_t<T, py::array::forcecast> {
public:
    using Base = py::array_t<T, py::array::forcecast>;

    // Null: the value an argument caster holds before it loads, which would
    // cost as much as a conversion if it were an empty array.
    ArrayArgument() : Base(py::handle(), py::object::stolen_t{}) {}

    // Null when NumPy refuses source. A plain ndarray of T's own descriptor is
    // what the conversion would return unchanged, so it is taken as it is.
    static ArrayArgument Convert(py::handle source) {
        if (Py_TYPE(source.ptr()) == py::detail::npy_api::get().PyArray_Type_ &&
            py::detail::array_proxy(source.ptr())->descr == NativeDescriptor<T>()) {
            return ArrayArgument(source.inc_ref());
        }
        PyObject* converted = Base::raw_array_t(Policy::Source(source, py::dtype::of<T>()).ptr());
        if (converted == nullptr) {
            if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
            PyErr_Clear();
        }
        return ArrayArgument(converted);
    }

private:
    explicit ArrayArgument(py::handle owned) : Base(owned, py::object::stolen_t{}) {}
};

// The parameter type of an array argument whose elements are read.
template <typename T>
using InputArray = ArrayArgument<T, ElementsRead>;

// The parameter type of an array argument whose elements are never read: it is
// converted whole, as NumPy converts it, so its shape and strides are those of
// the converted array.
template <typename T>
using UnreadArray = ArrayArgument<T, ElementsUnread>;

// What reading elements in place through a T const* needs: one run in row-major
// order, each element at an address aligned for T.
constexpr int kReadableInPlace = py::array::c_style | py::detail::npy_api::NPY_ARRAY_ALIGNED_;

template <typename T>
using ReadableArray = py::array_t<T, kReadableInPlace | py::array::forcecast>;

// Number of elements of an accepted array: the product of its extents (1 for a
// zero-dimensional array), read from the shape alone. NumPy keeps that product
// within py::ssize_t.
template <typename T>
py::ssize_t ElementCount(InputArray<T> const& array) {
    return static_cast<py::ssize_t>(ProductOfExtents(array.shape(), static_cast<std::size_t>(array.ndim())));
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
// row-major order, held for the length of one library call. A C-contiguous,
// aligned array is read in place; any other (a view at an odd byte offset
// included) is copied once.
template <typename T>
class ElementView {
public:
    explicit ElementView(InputArray<T> const& array) : m_Array(RowMajor(array)) {}

    // Read from the array itself: a buffer request would cost more than most calls it serves.
    T const* data() const { return static_cast<T const*>(m_Array.data()); }

private:
    static py::array RowMajor(InputArray<T> const& array) {
        if ((array.flags() & kReadableInPlace) == kReadableInPlace) return array;
        auto copy = ReadableArray<T>::ensure(array);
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

namespace pybind11::detail {

template <typename T, typename Policy>
struct pyobject_caster<bindings::ArrayArgument<T, Policy>> {
    using Argument = bindings::ArrayArgument<T, Policy>;

    bool load(handle source, bool convert) {
        if (!convert && !Argument::Base::check_(source)) return false;
        value = Argument::Convert(source);
        return static_cast<bool>(value);
    }

    static handle cast(handle const& source, return_value_policy, handle) { return source.inc_ref(); }

    PYBIND11_TYPE_CASTER(Argument, handle_type_name<typename Argument::Base>::name);
};

}  // namespace pybind11::detail
