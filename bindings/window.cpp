#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include "areas.h"
#include "numpy_conversions.h"
#include "renderer/window.h"
#include "repr.h"

namespace py = pybind11;
using renderer::eWindowBackend;
using renderer::Window;
using renderer::WindowConfig;

namespace {

constexpr char kWindowConfigTemplate[] =
    "<WindowConfig\n  title: \"{}\"\n  width: {}\n  height: {}\n  backend: {}\n  clear_color: {}\n"
    "  gl_version_major: {}\n  gl_version_minor: {}\n>";

constexpr char kWindowTemplate[] =
    "<Window\n  title: \"{}\"\n  active: {}\n  width: {}\n  height: {}\n  clear_color: {}\n  backend: {}\n>";

}  // namespace

void DefineWindow(py::module_& m) {
    py::enum_<eWindowBackend>(m, "WindowBackend")
        .value("TYPE_NONE", eWindowBackend::TYPE_NONE)
        .value("TYPE_GLFW", eWindowBackend::TYPE_GLFW)
        .value("TYPE_EGL", eWindowBackend::TYPE_EGL);

    py::class_<WindowConfig>(m, "WindowConfig")
        .def(py::init<>())
        .def_readwrite("clear_color", &WindowConfig::clear_color)
        .def_readwrite("backend", &WindowConfig::backend)
        .def_readwrite("width", &WindowConfig::width)
        .def_readwrite("height", &WindowConfig::height)
        .def_readwrite("title", &WindowConfig::title)
        .def_readwrite("gl_version_major", &WindowConfig::gl_version_major)
        .def_readwrite("gl_version_minor", &WindowConfig::gl_version_minor)
        .def("__repr__", [](WindowConfig const& config) {
            return bindings::FormatTemplate(kWindowConfigTemplate, py::str(config.title), config.width,
                                            config.height, py::str(renderer::ToString(config.backend)),
                                            bindings::ColorText(config.clear_color), config.gl_version_major,
                                            config.gl_version_minor);
        });

    py::class_<Window, std::shared_ptr<Window>>(m, "Window")
        .def(py::init<WindowConfig>())
        .def(py::init<int, int, eWindowBackend>(), py::arg("width"), py::arg("height"),
             py::arg("backend") = eWindowBackend::TYPE_GLFW)
        .def("EnableCursor", &Window::EnableCursor)
        .def("DisableCursor", &Window::DisableCursor)
        .def("Begin", &Window::Begin)
        .def("End", &Window::End)
        .def("RequestClose", &Window::RequestClose)
        .def("RegisterKeyboardCallback", &Window::RegisterKeyboardCallback)
        .def("RegisterMouseButtonCallback", &Window::RegisterMouseButtonCallback)
        .def("RegisterMouseMoveCallback", &Window::RegisterMouseMoveCallback)
        .def("RegisterScrollCallback", &Window::RegisterScrollCallback)
        .def("RegisterResizeCallback", &Window::RegisterResizeCallback)
        .def("SetClearColor",
             [](Window& window, bindings::InputArray<float> const& color) {
                 window.SetClearColor(bindings::nparray_to_vec4(color));
             })
        .def_property_readonly("active", &Window::active)
        .def_property_readonly("clear_color", &Window::clear_color)
        .def_property_readonly("width", &Window::width)
        .def_property_readonly("height", &Window::height)
        .def_property_readonly("title", &Window::title)
        .def_property_readonly("backend", &Window::backend)
        .def("__repr__", [](Window const& window) {
            return bindings::FormatTemplate(kWindowTemplate, py::str(window.title()), window.active(),
                                            window.width(), window.height(),
                                            bindings::ColorText(window.clear_color()),
                                            py::str(renderer::ToString(window.backend())));
        });
}
