#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

// Where the floors store what they read, so the reads are not optimised away.
volatile float sink;

template <size_t N>
void ReadFloats(char const* name, py::array_t<float> const& array) {
    if (array.size() != static_cast<py::ssize_t>(N)) {
        throw std::runtime_error("expected " + std::to_string(N) + " elements");
    }
    std::array<float, N> values;
    float const* data = array.data();
    for (size_t i = 0; i < N; ++i) values[i] = data[i];
    sink = values[N - 1] + static_cast<float>(name[0]);
}

void ReadFloat(char const* name, float value) { sink = value + static_cast<float>(name[0]); }

// A bound class whose methods take what the uniform setters take: the floor of
// a method call, without the library behind it.
struct Uniforms {
    template <size_t N>
    void ReadNamed(char const* name, py::array_t<float> const& array) {
        ReadFloats<N>(name, array);
    }
    void ReadNamedFloat(char const* name, float value) { ReadFloat(name, value); }
};

}  // namespace

PYBIND11_MODULE(bench_floor, m) {
    m.def("read_16_floats", &ReadFloats<16>);
    m.def("read_4_floats", &ReadFloats<4>);
    m.def("read_float", &ReadFloat);
    py::class_<Uniforms>(m, "Uniforms")
        .def(py::init<>())
        .def("read_16_floats", &Uniforms::ReadNamed<16>)
        .def("read_4_floats", &Uniforms::ReadNamed<4>)
        .def("read_float", &Uniforms::ReadNamedFloat);
}
