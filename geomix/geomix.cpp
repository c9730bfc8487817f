// Python types of the library's vector types, registered globally so that every
// module on the same pybind11 registry converts them.
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>

#include <array>
#include <sstream>
#include <stdexcept>
#include <string>

#include "math/vector.h"
#include "call_guards.h"

namespace py = pybind11;

namespace {

// The component count is the vector's size over a float's: a three-float Vector3 of 12 bytes gives
// 3. This holds only while each vector type holds its floats and nothing else, with no padding.
template <typename Vector>
constexpr size_t kSize = sizeof(Vector) / sizeof(float);

// Views the vector as a contiguous float array, so index i reaches the i-th component in
// declaration order.
template <typename Vector>
float* Components(Vector& v) {
    return reinterpret_cast<float*>(&v);
}

template <typename Vector>
float const* Components(Vector const& v) {
    return reinterpret_cast<float const*>(&v);
}

// Follows Python's negative indexing: for a Vector3, index -1 becomes 2, while -4 becomes -1 and
// raises IndexError, as does 3.
template <typename Vector>
size_t CheckedIndex(Vector const&, py::ssize_t index) {
    constexpr auto n = static_cast<py::ssize_t>(kSize<Vector>);
    if (index < 0) index += n;
    if (index < 0 || index >= n) throw py::index_error("vector index out of range");
    return static_cast<size_t>(index);
}

// Compares with float !=, so a NaN component makes a vector unequal even to itself, and 0.0 equals
// -0.0.
template <typename Vector>
bool Equal(Vector const& a, Vector const& b) {
    for (size_t i = 0; i < kSize<Vector>; ++i) {
        if (Components(a)[i] != Components(b)[i]) return false;
    }
    return true;
}

template <typename Vector>
std::string Repr(char const* name, Vector const& v) {
    std::ostringstream text;
    text << name << "(";
    // The stream's default formatting prints whole values without a point, as in Vector2(1, 2.5).
    for (size_t i = 0; i < kSize<Vector>; ++i) text << (i ? ", " : "") << Components(v)[i];
    text << ")";
    return text.str();
}

template <typename Vector, typename... Floats>
void DefineVector(py::module_& m, char const* name, std::array<char const*, kSize<Vector>> fields) {
    auto cls = py::class_<Vector>(m, name, py::buffer_protocol());
    cls.def(py::init<>());
    cls.def(py::init([](Floats... values) { return Vector{values...}; }));
    for (size_t i = 0; i < fields.size(); ++i) {
        // Each property's accessors capture their own index by value, so each name reaches its own
        // component.
        cls.def_property(
            fields[i], [i](Vector const& v) { return Components(v)[i]; },
            [i](Vector& v, float value) { Components(v)[i] = value; });
    }
    cls.def("__len__", [](Vector const&) { return kSize<Vector>; });
    cls.def("__getitem__", [](Vector const& v, py::ssize_t i) { return Components(v)[CheckedIndex(v, i)]; });
    cls.def("__setitem__",
            [](Vector& v, py::ssize_t i, float value) { Components(v)[CheckedIndex(v, i)] = value; });
    // An operator: an operand of another type gives NotImplemented, so == is False and != True.
    cls.def("__eq__", &Equal<Vector>, py::is_operator());
    cls.def("__repr__", [name](Vector const& v) { return Repr(name, v); });
    // The buffer points at the vector's own floats as kSize items a float apart, so a writable
    // view of it changes the vector.
    cls.def_buffer([](Vector& v) {
        return py::buffer_info(Components(v), sizeof(float), py::format_descriptor<float>::format(), 1,
                               {static_cast<py::ssize_t>(kSize<Vector>)},
                               {static_cast<py::ssize_t>(sizeof(float))});
    });
}

}  // namespace

PYBIND11_MODULE(geomix, m) {
    DefineVector<math::Vector2<float>, float, float>(m, "Vector2", {"x", "y"});
    DefineVector<math::Vector3<float>, float, float, float>(m, "Vector3", {"x", "y", "z"});
    DefineVector<math::Vector4<float>, float, float, float, float>(m, "Vector4", {"x", "y", "z", "w"});
    bindings::GuardEveryCall(m);
}
