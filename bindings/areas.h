#pragma once

#include <pybind11/pybind11.h>

// One definition function per binding area, called by start-up in this order.
void DefineWindow(pybind11::module_& m);
void DefineInput(pybind11::module_& m);
void DefineShaders(pybind11::module_& m);
void DefineBuffers(pybind11::module_& m);
void DefineTextures(pybind11::module_& m);
void DefineManagers(pybind11::module_& m);
void DefineCamera(pybind11::module_& m);
