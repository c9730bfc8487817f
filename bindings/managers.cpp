/*
 * Binds the input, shader and texture registries, each held by shared_ptr and created
 * value-initialised. Loading a program or texture has two steps. The files are first read without
 * the interpreter lock, and the result is then registered under the lock, because the registries
 * have no lock of their own. Indexing a registry goes to the by-name getter first and falls back
 * to the by-index one.
 */
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>

#include "areas.h"
#include "file_reading.h"
#include "renderer/input_manager.h"
#include "renderer/resource_manager.h"
#include "repr.h"

namespace py = pybind11;
using renderer::InputManager;
using renderer::Program;
using renderer::ShaderManager;
using renderer::Texture;
using renderer::TextureData;
using renderer::TextureManager;

namespace {

// The module allocates these itself: value-initialisation gives the library's
// empty state without a constructor of its own.
template <typename T>
std::shared_ptr<T> ValueInitialised() {
    // With empty parentheses, new T() value-initialises the object, so members of a type without
    // its own constructor start zeroed.
    return std::shared_ptr<T>(new T());
}

// The registries have no lock of their own: the interpreter lock guards their
// slots and names, so only the files are read without it.
std::shared_ptr<Program> LoadProgram(ShaderManager& registry, std::string const& name, std::string const& vertex_path,
                                     std::string const& fragment_path) {
    // The paths were converted to std::string before the lock is released, so the lambda touches
    // no Python object. The sources come back by value.
    ShaderManager::ProgramSources sources = bindings::WithoutInterpreterLock(
        [&] { return ShaderManager::ReadProgramSources(vertex_path, fragment_path); });
    // Building runs only after the lock is held again, so the registry and any GL calls happen in
    // this thread's context.
    return registry.BuildProgram(name, sources);
}

std::shared_ptr<Texture> LoadTexture(TextureManager& registry, std::string const& name, std::string const& path) {
    // The path is checked while the lock is still held, so a refused path raises before any file
    // is read.
    TextureManager::RequireTexturePath(path);
    std::shared_ptr<TextureData> image =
        bindings::WithoutInterpreterLock([&] { return std::make_shared<TextureData>(path.c_str()); });
    return registry.BuildTexture(name, std::move(image));
}

}  // namespace

void DefineManagers(py::module_& m) {
    py::class_<InputManager, std::shared_ptr<InputManager>>(m, "InputManager")
        .def(py::init(&ValueInitialised<InputManager>))
        .def("CallbackKey", &InputManager::CallbackKey)
        .def("CallbackMouseButton", &InputManager::CallbackMouseButton)
        .def("CallbackMouseMove", &InputManager::CallbackMouseMove)
        .def("CallbackScroll", &InputManager::CallbackScroll)
        .def("IsKeyDown", &InputManager::IsKeyDown)
        .def("IsMouseDown", &InputManager::IsMouseDown)
        .def("GetCursorPosition", &InputManager::GetCursorPosition)
        .def("GetScrollOffX", &InputManager::GetScrollOffX)
        .def("GetScrollOffY", &InputManager::GetScrollOffY)
        .def("GetScrollAccumX", &InputManager::GetScrollAccumX)
        .def("GetScrollAccumY", &InputManager::GetScrollAccumY)
        .def("__repr__", &bindings::LibraryText<InputManager>);

    // pybind11 tries the __getitem__ overloads in the order they are defined: GetProgram first,
    // then GetProgramByIndex when the argument does not convert for GetProgram.
    py::class_<ShaderManager, std::shared_ptr<ShaderManager>>(m, "ShaderManager")
        .def(py::init(&ValueInitialised<ShaderManager>))
        .def("LoadProgram", &LoadProgram)
        .def("CacheProgram", &ShaderManager::CacheProgram)
        .def("GetProgram", &ShaderManager::GetProgram)
        .def("DeleteProgram", &ShaderManager::DeleteProgram)
        .def("GetProgramByIndex", &ShaderManager::GetProgramByIndex)
        .def("GetNumPrograms", &ShaderManager::GetNumPrograms)
        .def("__getitem__", &ShaderManager::GetProgram)
        .def("__getitem__", &ShaderManager::GetProgramByIndex)
        .def("__len__", &ShaderManager::GetNumPrograms)
        .def("__repr__", &bindings::LibraryText<ShaderManager>);

    // As with programs, __getitem__ tries GetTexture before GetTextureByIndex.
    py::class_<TextureManager, std::shared_ptr<TextureManager>>(m, "TextureManager")
        .def(py::init(&ValueInitialised<TextureManager>))
        .def("LoadTexture", &LoadTexture)
        .def("CacheTexture", &TextureManager::CacheTexture)
        .def("GetTexture", &TextureManager::GetTexture)
        .def("DeleteTexture", &TextureManager::DeleteTexture)
        .def("GetTextureByIndex", &TextureManager::GetTextureByIndex)
        .def("GetNumTextures", &TextureManager::GetNumTextures)
        .def("__getitem__", &TextureManager::GetTexture)
        .def("__getitem__", &TextureManager::GetTextureByIndex)
        .def("__len__", &TextureManager::GetNumTextures)
        .def("__repr__", &bindings::LibraryText<TextureManager>);
}
