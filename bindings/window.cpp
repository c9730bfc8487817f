#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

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

enum CallbackKind : std::size_t { kKeyboard, kMouseButton, kMouseMove, kScroll, kResize, kCallbackKinds };

// Every window made from Python: it holds the Python callables its callbacks
// call where the garbage collector sees them (through the type's traversal),
// so a window whose callback refers back to it is collected once unreachable.
class PythonWindow final : public Window {
public:
    using Window::Window;

    std::array<py::object, kCallbackKinds> callables;
};

// join() returns once the interpreter has cleared a thread's state, before the
// thread's own end releases the window context current on it: the release is
// tied to that state too, whose values go before join() returns. Called before
// each call that may leave a context current on the thread.
void ReleaseContextWithThisPythonThread() {
    static PyObject* const key = PyUnicode_InternFromString("renderer_bindings.release_window_context");
    if (key == nullptr) throw py::error_already_set();
    PyObject* state = PyThreadState_GetDict();
    if (state == nullptr) return;
    if (PyDict_GetItemWithError(state, key) != nullptr) return;
    if (PyErr_Occurred()) throw py::error_already_set();
    auto thread = std::make_unique<std::thread::id>(std::this_thread::get_id());
    py::capsule release(thread.get(), [](void* pointer) {
        std::unique_ptr<std::thread::id> owner(static_cast<std::thread::id*>(pointer));
        // The interpreter clears the states of other threads as it shuts down.
        if (*owner == std::this_thread::get_id()) renderer::ReleaseContextOnThreadEnd();
    });
    thread.release();
    if (PyDict_SetItem(state, key, release.ptr()) != 0) throw py::error_already_set();
}

template <typename... Arguments>
std::shared_ptr<Window> MakeWindow(Arguments&&... arguments) {
    ReleaseContextWithThisPythonThread();
    return std::make_shared<PythonWindow>(std::forward<Arguments>(arguments)...);
}

// A registration's argument. The binding library's conversion to a function
// object decides what is accepted (None, callables) and unwraps a plain C++
// function; the Python callable is kept apart, for the window to hold.
template <typename Signature>
struct CallbackArgument {
    std::function<Signature> converted;
    py::object callable;
};

}  // namespace

namespace pybind11::detail {

template <typename Signature>
struct type_caster<CallbackArgument<Signature>> {
    using FunctionCaster = make_caster<std::function<Signature>>;
    PYBIND11_TYPE_CASTER(CallbackArgument<Signature>, FunctionCaster::name);

    bool load(handle source, bool convert) {
        FunctionCaster function;
        if (!function.load(source, convert)) return false;
        value.converted = cast_op<std::function<Signature>&&>(std::move(function));
        value.callable = reinterpret_borrow<object>(source);
        return true;
    }
};

}  // namespace pybind11::detail

namespace {

// The window holds the callable; the library gets a function that calls the
// held one, so it keeps no Python reference of its own. A plain C++ function
// is handed over as it is and called without Python.
template <CallbackKind kind, typename... Arguments>
auto Registration(void (Window::*registration)(std::function<void(Arguments...)> const&)) {
    return [registration](Window& window, CallbackArgument<void(Arguments...)> argument) {
        auto& record = static_cast<PythonWindow&>(window);
        if (!argument.converted) {
            record.callables[kind] = py::object();
            (window.*registration)(nullptr);
            return;
        }
        record.callables[kind] = std::move(argument.callable);
        if (argument.converted.template target<void (*)(Arguments...)>() != nullptr) {
            (window.*registration)(argument.converted);
            return;
        }
        (window.*registration)([&record](Arguments... arguments) {
            py::gil_scoped_acquire gil;
            // Kept while it runs: it may replace itself or release the window.
            py::object registered = record.callables[kind];
            if (registered) registered(arguments...);
        });
    };
}

// Null while the instance holds no built window (before or after __init__ failed).
PythonWindow* BuiltWindow(PyObject* self) {
    auto holder = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
    if (!holder.holder_constructed()) return nullptr;
    return static_cast<PythonWindow*>(holder.value_ptr<Window>());
}

int VisitCallables(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (auto* window = BuiltWindow(self)) {
        for (auto const& callable : window->callables) Py_VISIT(callable.ptr());
    }
    return 0;
}

int ClearCallables(PyObject* self) {
    if (auto* window = BuiltWindow(self)) {
        auto dropped = std::move(window->callables);
    }
    return 0;
}

void CollectWithCallables(PyHeapTypeObject* heap_type) {
    auto* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = VisitCallables;
    type->tp_clear = ClearCallables;
}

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

    py::class_<Window, std::shared_ptr<Window>>(m, "Window", py::custom_type_setup(CollectWithCallables))
        .def(py::init([](WindowConfig config) { return MakeWindow(std::move(config)); }))
        .def(py::init([](int width, int height, eWindowBackend backend) { return MakeWindow(width, height, backend); }),
             py::arg("width"), py::arg("height"), py::arg("backend") = eWindowBackend::TYPE_GLFW)
        .def("EnableCursor", &Window::EnableCursor)
        .def("DisableCursor", &Window::DisableCursor)
        .def("Begin",
             [](Window& window) {
                 ReleaseContextWithThisPythonThread();
                 window.Begin();
             })
        .def("End", &Window::End)
        .def("RequestClose", &Window::RequestClose)
        .def("RegisterKeyboardCallback", Registration<kKeyboard>(&Window::RegisterKeyboardCallback))
        .def("RegisterMouseButtonCallback", Registration<kMouseButton>(&Window::RegisterMouseButtonCallback))
        .def("RegisterMouseMoveCallback", Registration<kMouseMove>(&Window::RegisterMouseMoveCallback))
        .def("RegisterScrollCallback", Registration<kScroll>(&Window::RegisterScrollCallback))
        .def("RegisterResizeCallback", Registration<kResize>(&Window::RegisterResizeCallback))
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
