/*
 * Keeps shader programs and textures in two name-keyed registries, each built on the shared Store,
 * Find, Remove, At and Describe helpers over a fixed slot table. Loading runs in two steps:
 * ShaderManager reads both source files into ProgramSources, and TextureManager checks the path.
 * The build step then constructs the resource, stores it under its name (replacing what the name
 * held) and returns it to the caller.
 */
#include "renderer/resource_manager.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "file_input.h"
#include "registry.h"

namespace renderer {

namespace {

// Owner names that begin the registries' exception messages and ToString output.
constexpr char kShaderManager[] = "ShaderManager";
constexpr char kTextureManager[] = "TextureManager";

// The C library would open the path only up to an embedded NUL: another file.
void RequireWholePath(std::string const& path, char const* call) {
    if (path.find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string(call) + ": the path contains a NUL character");
    }
}

// Shader sources are text of a few kilobytes; the bound keeps a wrong path from
// filling memory.
constexpr size_t kMaxShaderSourceBytes = size_t{64} << 20;

// The whole file, byte for byte; a file that cannot be opened or read, is not a
// regular file or is larger than the bound throws std::runtime_error naming it.
std::string ReadTextFile(std::string const& path, char const* call) {
    // The path is checked before any file access, so a path with an embedded NUL throws
    // invalid_argument rather than a read error.
    RequireWholePath(path, call);
    return detail::ReadRegularFile(path.c_str(), kMaxShaderSourceBytes, std::string(call) + ": cannot read");
}

}  // namespace

std::shared_ptr<Program> ShaderManager::LoadProgram(std::string const& name, std::string const& vertex_path,
                                                    std::string const& fragment_path) {
    return BuildProgram(name, ReadProgramSources(vertex_path, fragment_path));
}

ShaderManager::ProgramSources ShaderManager::ReadProgramSources(std::string const& vertex_path,
                                                                std::string const& fragment_path) {
    ProgramSources sources;
    // Both files are read before any GL object exists, so a missing fragment file throws with no
    // program built and no registry entry made.
    sources.vertex = ReadTextFile(vertex_path, "ShaderManager::LoadProgram");
    sources.fragment = ReadTextFile(fragment_path, "ShaderManager::LoadProgram");
    return sources;
}

std::shared_ptr<Program> ShaderManager::BuildProgram(std::string const& name, ProgramSources const& sources) {
    // The Program constructor compiles and links, logging rather than throwing on compile or link
    // failure, so an unlinked program is still stored and returned.
    auto program = std::make_shared<Program>(name.c_str(), sources.vertex.c_str(), sources.fragment.c_str());
    detail::Store(kShaderManager, m_Programs, m_Count, m_NameToIndex, name, program);
    return program;
}

void ShaderManager::CacheProgram(std::shared_ptr<Program> program) {
    if (!program) return;
    // Copied first because Store's arguments are evaluated in unspecified order: if program were
    // moved out before program->name was read, the read would go through an empty pointer.
    std::string const name = program->name;
    detail::Store(kShaderManager, m_Programs, m_Count, m_NameToIndex, name, std::move(program));
}

std::shared_ptr<Program> ShaderManager::GetProgram(std::string const& name) {
    return detail::Find(m_Programs, m_NameToIndex, name);
}

void ShaderManager::DeleteProgram(std::string const& name) { detail::Remove(m_Programs, m_Count, m_NameToIndex, name); }

std::shared_ptr<Program> ShaderManager::GetProgramByIndex(unsigned int index) {
    return detail::At(kShaderManager, m_Programs, m_Count, index);
}

std::string ShaderManager::ToString() const { return detail::Describe(kShaderManager, m_NameToIndex, m_Count); }

std::shared_ptr<Texture> TextureManager::LoadTexture(std::string const& name, std::string const& path) {
    RequireTexturePath(path);
    // RequireTexturePath runs before the decode, so a missing context or bad path never costs a
    // file read.
    return BuildTexture(name, std::make_shared<TextureData>(path.c_str()));
}

void TextureManager::RequireTexturePath(std::string const& path) {
    RequireWholePath(path, "TextureManager::LoadTexture");
    Texture::RequireImagePath(path.c_str());
}

std::shared_ptr<Texture> TextureManager::BuildTexture(std::string const& name, std::shared_ptr<TextureData> image) {
    auto texture = std::make_shared<Texture>(std::move(image));
    detail::Store(kTextureManager, m_Textures, m_Count, m_NameToIndex, name, texture);
    return texture;
}

void TextureManager::CacheTexture(std::string const& name, std::shared_ptr<Texture> texture) {
    // A null texture is ignored rather than stored, as CacheProgram does.
    if (!texture) return;
    detail::Store(kTextureManager, m_Textures, m_Count, m_NameToIndex, name, std::move(texture));
}

std::shared_ptr<Texture> TextureManager::GetTexture(std::string const& name) {
    return detail::Find(m_Textures, m_NameToIndex, name);
}

void TextureManager::DeleteTexture(std::string const& name) { detail::Remove(m_Textures, m_Count, m_NameToIndex, name); }

std::shared_ptr<Texture> TextureManager::GetTextureByIndex(unsigned int index) {
    return detail::At(kTextureManager, m_Textures, m_Count, index);
}

std::string TextureManager::ToString() const { return detail::Describe(kTextureManager, m_NameToIndex, m_Count); }

}  // namespace renderer
