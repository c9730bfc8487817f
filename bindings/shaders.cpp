/*
 * Defines the ShaderType enumeration and the Shader and Program classes on the module, both held
 * by std::shared_ptr. Program's vector and matrix uniform setters take a float input array, which
 * goes through the shared numpy conversions before the Program setter is called. A local exception
 * translator turns the library's UniformTypeError into a Python TypeError. Both reprs fill fixed
 * templates through Python's str.format.
 */
#include <pybind11/pybind11.h>

#include <exception>
#include <memory>

#include "areas.h"
#include "numpy_conversions.h"
#include "renderer/shader.h"
#include "repr.h"

namespace py = pybind11;
using bindings::InputArray;
using renderer::eShaderType;
using renderer::Program;
using renderer::Shader;

namespace {

// Four placeholders filled in order; the type slot gets the library's ToString text of the enum
// rather than the enum object.
constexpr char kShaderTemplate[] = "Shader(name={}, type={}, opengl_id={}, compiled={})";
constexpr char kProgramTemplate[] = "Program(name={}, opengl_id={}, linked={}, num_shaders={})";

// A uniform setter fed from an array through one of the shared conversions.
template <auto Setter, auto Convert>
void SetFromArray(Program& program, char const* uniform, InputArray<float> const& value) {
    (program.*Setter)(uniform, Convert(value));
}

// A setter of the wrong kind for a uniform is a wrong argument type to Python.
void TranslateUniformTypeErrors(std::exception_ptr error) {
    // Rethrowing lets only UniformTypeError be caught here; any other exception leaves the
    // translator, and pybind11 then tries its next registered translator.
    try {
        if (error) std::rethrow_exception(error);
    } catch (renderer::UniformTypeError const& mismatch) {
        PyErr_SetString(PyExc_TypeError, mismatch.what());
    }
}

}  // namespace

void DefineShaders(py::module_& m) {
    // Registered as local, so it handles only exceptions thrown from this module's bindings.
    py::register_local_exception_translator(&TranslateUniformTypeErrors);

    py::enum_<eShaderType>(m, "ShaderType")
        .value("VERTEX", eShaderType::VERTEX)
        .value("FRAGMENT", eShaderType::FRAGMENT)
        .value("GEOMETRY", eShaderType::GEOMETRY)
        .value("COMPUTE", eShaderType::COMPUTE)
        .value("TESSELLATION_CONTROL", eShaderType::TESSELLATION_CONTROL)
        .value("TESSELLATION_EVALUATION", eShaderType::TESSELLATION_EVALUATION);

    // The type property returns the enum by value through a lambda; the other fields are read-only
    // views of the members.
    py::class_<Shader, std::shared_ptr<Shader>>(m, "Shader")
        .def(py::init<char const*, eShaderType const&, char const*>())
        .def_readonly("name", &Shader::name)
        .def_property_readonly("type", [](Shader const& shader) { return shader.type; })
        .def_readonly("source", &Shader::source)
        .def_readonly("opengl_id", &Shader::opengl_id)
        .def_readonly("compiled", &Shader::compiled)
        .def("__repr__", [](Shader const& shader) {
            return bindings::FormatTemplate(kShaderTemplate, py::str(shader.name),
                                            py::str(renderer::ToString(shader.type)), shader.opengl_id,
                                            shader.compiled);
        });

    // SetInt and SetFloat are bound directly; each vector and matrix setter is a SetFromArray
    // instantiation, so Python passes an array that is converted before the uniform is set.
    py::class_<Program, std::shared_ptr<Program>>(m, "Program")
        .def(py::init<char const*, char const*, char const*>())
        .def("Bind", &Program::Bind)
        .def("Unbind", &Program::Unbind)
        .def("SetInt", &Program::SetInt)
        .def("SetFloat", &Program::SetFloat)
        .def("SetVec2", &SetFromArray<&Program::SetVec2, bindings::nparray_to_vec2>)
        .def("SetVec3", &SetFromArray<&Program::SetVec3, bindings::nparray_to_vec3>)
        .def("SetVec4", &SetFromArray<&Program::SetVec4, bindings::nparray_to_vec4>)
        .def("SetMat4", &SetFromArray<&Program::SetMat4, bindings::nparray_to_matrix>)
        .def_readonly("name", &Program::name)
        .def_readonly("opengl_id", &Program::opengl_id)
        .def_readonly("linked", &Program::linked)
        .def_readonly("num_shaders", &Program::num_shaders)
        .def("__repr__", [](Program const& program) {
            return bindings::FormatTemplate(kProgramTemplate, py::str(program.name), program.opengl_id,
                                            program.linked, program.num_shaders);
        });
}
