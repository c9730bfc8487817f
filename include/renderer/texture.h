#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "math/vector.h"

namespace renderer {

namespace detail {
class GLContext;
}

enum class eTextureFormat : int {
    RGB = 0,
    RGBA = 1,
    BGRA = 2,
    DEPTH = 3,
    STENCIL = 4,
};

enum class eStorageType : int {
    UINT_8 = 0,
    UINT_32 = 1,
    FLOAT_32 = 2,
};

// An image in memory. It owns its pixel memory, allocated as an array of bytes,
// laid out row after row, each pixel channels bytes.
class TextureData {
public:
    explicit TextureData(char const* path);
    TextureData(int width, int height, int channels, unsigned char const* pixels);
    ~TextureData() { delete[] m_Pixels; }

    TextureData(TextureData const&) = delete;
    TextureData& operator=(TextureData const&) = delete;

    int width() const { return m_Width; }
    int height() const { return m_Height; }
    int channels() const { return m_Channels; }
    eStorageType storage() const { return m_Storage; }
    eTextureFormat format() const { return m_Format; }
    std::string image_path() const { return m_ImagePath; }
    unsigned char* pixels() const { return m_Pixels; }

    std::string ToString() const;

private:
    int m_Width = 0;
    int m_Height = 0;
    int m_Channels = 0;
    eStorageType m_Storage = eStorageType::UINT_8;
    eTextureFormat m_Format = eTextureFormat::RGB;
    std::string m_ImagePath;
    unsigned char* m_Pixels = nullptr;
};

enum class eTextureWrap : int {
    REPEAT = 0,
    REPEAT_MIRROR = 1,
    CLAMP_TO_EDGE = 2,
    CLAMP_TO_BORDER = 3,
};

enum class eTextureFilter : int {
    NEAREST = 0,
    LINEAR = 1,
    NEAREST_MIPMAP_NEAREST = 2,
    LINEAR_MIPMAP_NEAREST = 3,
    NEAREST_MIPMAP_LINEAR = 4,
    LINEAR_MIPMAP_LINEAR = 5,
};

enum class eTextureIntFormat : int {
    RED = 0,
    RG = 1,
    RGB = 2,
    RGBA = 3,
    DEPTH = 4,
    DEPTH_STENCIL = 5,
};

// A GL 2D texture made from an image, which it keeps. The fields that the
// Python bindings read come first, in an order they rely on.
class Texture {
public:
    // RequireImagePath(path), then Texture(std::make_shared<TextureData>(path)).
    explicit Texture(char const* path);
    explicit Texture(std::shared_ptr<TextureData> data);

    // What Texture(path) checks before it reads the file: a context current on
    // this thread and a path. A caller may then read the file as TextureData,
    // which makes no GL call and touches nothing shared, while other threads
    // run, and make the texture from it afterwards.
    static void RequireImagePath(char const* path);

    ~Texture();

    Texture(Texture const&) = delete;
    Texture& operator=(Texture const&) = delete;

    void Bind() const;
    void Unbind() const;

    void SetBorderColor(math::Vector4<float> const& color);
    void SetMinFilter(eTextureFilter const& filter);
    void SetMagFilter(eTextureFilter const& filter);
    void SetWrapModeU(eTextureWrap const& mode);
    void SetWrapModeV(eTextureWrap const& mode);

    uint32_t opengl_id() const { return m_OpenGLId; }
    math::Vector4<float> border_color() const { return m_BorderColor; }
    eTextureIntFormat internal_format() const { return m_InternalFormat; }
    eTextureFilter min_filter() const { return m_MinFilter; }
    eTextureFilter mag_filter() const { return m_MagFilter; }
    eTextureWrap wrap_mode_u() const { return m_WrapModeU; }
    eTextureWrap wrap_mode_v() const { return m_WrapModeV; }
    std::shared_ptr<TextureData> texture_data() const { return m_Data; }

    std::string ToString() const;

private:
    void Upload();

    uint32_t m_OpenGLId = 0;
    math::Vector4<float> m_BorderColor{0.0f, 0.0f, 0.0f, 0.0f};
    eTextureIntFormat m_InternalFormat = eTextureIntFormat::RGBA;
    eTextureFilter m_MinFilter = eTextureFilter::LINEAR_MIPMAP_LINEAR;
    eTextureFilter m_MagFilter = eTextureFilter::LINEAR;
    eTextureWrap m_WrapModeU = eTextureWrap::REPEAT;
    eTextureWrap m_WrapModeV = eTextureWrap::REPEAT;
    std::shared_ptr<TextureData> m_Data;
    std::shared_ptr<detail::GLContext> m_Context;
};

}  // namespace renderer
