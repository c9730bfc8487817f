#include <pybind11/pybind11.h>

#include <stdexcept>

#include "areas.h"
#include "renderer/input.h"
#include "call_guards.h"
#include "utils/logger.h"

namespace py = pybind11;

namespace {

// The array-size computations are built for AVX2 (element_count.cpp): on a
// processor without it the import fails before any of them can run.
void RequireAvx2() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) {
        throw std::runtime_error(
            "renderer_bindings is built for x86-64 processors with AVX2, and this processor has no AVX2");
    }
}

// geomix registers the Python types of the vector types; without it the module
// still loads and only the bindings that need a vector type fail.
void ImportVectorModule() {
    PyObject* geomix = PyImport_ImportModule("geomix");
    if (geomix != nullptr) {
        Py_DECREF(geomix);
        return;
    }
    auto logger = utils::Logger::GetInstance().core_logger();
    if (logger->should_log(spdlog::level::err)) {
        logger->error(
            "Didn't find required module geomix. Won't be able to access fields that are geomix types, "
            "it will likely crash :(");
    }
    PyErr_Clear();
}

}  // namespace

PYBIND11_MODULE(renderer_bindings, m) {
    RequireAvx2();
    ImportVectorModule();

    DefineWindow(m);
    DefineInput(m);

    py::enum_<renderer::button_action::ButtonAction>(m, "ButtonAction")
        .value("BUTTON_RELEASED", renderer::button_action::BUTTON_RELEASED)
        .value("BUTTON_PRESSED", renderer::button_action::BUTTON_PRESSED);

    py::enum_<renderer::mouse::Mouse>(m, "Mouse")
        .value("BUTTON_LEFT", renderer::mouse::BUTTON_LEFT)
        .value("BUTTON_RIGHT", renderer::mouse::BUTTON_RIGHT)
        .value("BUTTON_MIDDLE", renderer::mouse::BUTTON_MIDDLE);

    DefineShaders(m);
    DefineBuffers(m);
    DefineTextures(m);
    DefineManagers(m);
    DefineCamera(m);

    bindings::GuardEveryCall(m);
}
