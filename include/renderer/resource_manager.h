#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "renderer/shader.h"
#include "renderer/texture.h"

namespace renderer {

constexpr uint32_t kMaxRegistrySlots = 128;

// Named registry of linked programs; slots 0 to count - 1 are filled.
class ShaderManager {
public:
    struct ProgramSources {
        std::string vertex;
        std::string fragment;
    };

    // BuildProgram(name, ReadProgramSources(vertex_path, fragment_path)).
    std::shared_ptr<Program> LoadProgram(std::string const& name, std::string const& vertex_path,
                                         std::string const& fragment_path);
    // The sources of the two files. It makes no GL call and touches no
    // registry, so that a caller may let other threads run while they are read.
    static ProgramSources ReadProgramSources(std::string const& vertex_path, std::string const& fragment_path);
    // Compiles and links the sources into a program kept under name.
    std::shared_ptr<Program> BuildProgram(std::string const& name, ProgramSources const& sources);
    void CacheProgram(std::shared_ptr<Program> program);
    std::shared_ptr<Program> GetProgram(std::string const& name);
    void DeleteProgram(std::string const& name);
    std::shared_ptr<Program> GetProgramByIndex(unsigned int index);
    uint32_t GetNumPrograms() const { return m_Count; }

    std::string ToString() const;

private:
    std::array<std::shared_ptr<Program>, kMaxRegistrySlots> m_Programs;
    uint32_t m_Count;
    std::unordered_map<std::string, uint32_t> m_NameToIndex;
};

// Named registry of textures; slots 0 to count - 1 are filled.
class TextureManager {
public:
    // RequireTexturePath(path), then
    // BuildTexture(name, std::make_shared<TextureData>(path)).
    std::shared_ptr<Texture> LoadTexture(std::string const& name, std::string const& path);
    // What LoadTexture checks before it reads the file: a path without NUL
    // characters, and what Texture::RequireImagePath checks. A caller may then
    // read the file as TextureData, which touches no registry, while other
    // threads run.
    static void RequireTexturePath(std::string const& path);
    // Uploads the image into a texture kept under name.
    std::shared_ptr<Texture> BuildTexture(std::string const& name, std::shared_ptr<TextureData> image);
    void CacheTexture(std::string const& name, std::shared_ptr<Texture> texture);
    std::shared_ptr<Texture> GetTexture(std::string const& name);
    void DeleteTexture(std::string const& name);
    std::shared_ptr<Texture> GetTextureByIndex(unsigned int index);
    uint32_t GetNumTextures() const { return m_Count; }

    std::string ToString() const;

private:
    std::array<std::shared_ptr<Texture>, kMaxRegistrySlots> m_Textures;
    uint32_t m_Count;
    std::unordered_map<std::string, uint32_t> m_NameToIndex;
};

}  // namespace renderer
