/*
 * Exposes the projection kinds, the plain fields of ProjectionData, and a Camera built from
 * position, target and up vectors plus projection data. The vector arguments need the Python
 * vector types that geomix registers at import. Camera is held by shared_ptr, and its repr is
 * fixed text with no state shown.
 */
#include <pybind11/pybind11.h>

#include <memory>

#include "areas.h"
#include "renderer/camera.h"
#include "repr.h"

namespace py = pybind11;
using renderer::Camera;
using renderer::eProjectionType;
using renderer::ProjectionData;
using Vector3f = math::Vector3<float>;

void DefineCamera(py::module_& m) {
    py::enum_<eProjectionType>(m, "ProjectionType")
        .value("PERSPECTIVE", eProjectionType::PERSPECTIVE)
        .value("ORTHOGRAPHIC", eProjectionType::ORTHOGRAPHIC);

    py::class_<ProjectionData>(m, "ProjectionData")
        .def(py::init<>())
        .def_readwrite("projection", &ProjectionData::projection)
        .def_readwrite("fov", &ProjectionData::fov)
        .def_readwrite("aspect", &ProjectionData::aspect)
        .def_readwrite("width", &ProjectionData::width)
        .def_readwrite("height", &ProjectionData::height)
        .def_readwrite("near", &ProjectionData::near)
        .def_readwrite("far", &ProjectionData::far)
        .def("__repr__", &bindings::LibraryText<ProjectionData>);

    // Allocated with new, then adopted by the holder.
    py::class_<Camera, std::shared_ptr<Camera>>(m, "Camera")
        .def(py::init([](Vector3f const& position, Vector3f const& target, Vector3f const& up,
                         ProjectionData const& projection) {
            // The shared_ptr owns the camera from construction, and pybind11 adopts this holder as
            // the instance's value.
            return std::shared_ptr<Camera>(new Camera(position, target, up, projection));
        }))
        .def("__repr__", [](Camera const&) { return "<Camera>"; });
}
