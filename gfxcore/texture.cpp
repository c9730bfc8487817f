/*
 * Decodes or copies pixel data into TextureData records and uploads them as 2D GL textures whose
 * sampling settings can change afterwards. A Texture built from a path checks context and path,
 * decodes the image, then uploads it. The channel count picks the GL formats, the size is checked
 * against the context's limit, mipmaps are generated and the stored filter, wrap and border
 * settings are applied. Filter and wrap setters convert the enumeration before changing anything,
 * and every setter binds the texture only for its GL call. The name and GL-value tables rely on
 * each enumeration numbering from 0 in table order.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "gl_context.h"
#include "gl_storage.h"
#include "image_file.h"
#include "renderer/texture.h"

namespace renderer {

namespace {

struct PixelLayout {
    eTextureIntFormat internal_format;
    GLint gl_internal_format;
    GLenum gl_format;
};

PixelLayout LayoutForChannels(int channels) {
    switch (channels) {
        case 1: return {eTextureIntFormat::RED, GL_R8, GL_RED};
        case 2: return {eTextureIntFormat::RG, GL_RG8, GL_RG};
        case 3: return {eTextureIntFormat::RGB, GL_RGB8, GL_RGB};
        case 4: return {eTextureIntFormat::RGBA, GL_RGBA8, GL_RGBA};
    }
    // A count of 0 or 5 throws here, before Upload makes any GL call.
    throw std::invalid_argument("Texture: an image of " + std::to_string(channels) +
                                " channels cannot be uploaded; 1 to 4 are supported");
}

// The enumerations run 0, 1, 2, ... in the order of these tables.
template <typename Entry, size_t N, typename Enum>
Entry const* Find(Entry const (&table)[N], Enum value) {
    // A value past the table end, such as 9 cast into a five-entry enumeration, gives null instead
    // of reading past the array.
    auto index = static_cast<size_t>(value);
    return index < N ? &table[index] : nullptr;
}

struct GLNamed {
    char const* name;
    GLint gl;
};

// Lets NameOf read names from both plain string tables and GLNamed tables.
char const* EntryName(char const* name) { return name; }
char const* EntryName(GLNamed const& entry) { return entry.name; }

template <typename Entry, size_t N, typename Enum>
char const* NameOf(Entry const (&table)[N], Enum value) {
    Entry const* entry = Find(table, value);
    return entry != nullptr ? EntryName(*entry) : "UNKNOWN";
}

constexpr char const* kFormats[] = {"RGB", "RGBA", "BGRA", "DEPTH", "STENCIL"};
constexpr char const* kStorages[] = {"UINT_8", "UINT_32", "FLOAT_32"};
constexpr char const* kIntFormats[] = {"RED", "RG", "RGB", "RGBA", "DEPTH", "DEPTH_STENCIL"};
constexpr GLNamed kFilters[] = {
    {"NEAREST", GL_NEAREST},
    {"LINEAR", GL_LINEAR},
    {"NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST},
    {"LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST},
    {"NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR},
    {"LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR},
};
constexpr GLNamed kWraps[] = {
    {"REPEAT", GL_REPEAT},
    {"REPEAT_MIRROR", GL_MIRRORED_REPEAT},
    {"CLAMP_TO_EDGE", GL_CLAMP_TO_EDGE},
    {"CLAMP_TO_BORDER", GL_CLAMP_TO_BORDER},
};

template <size_t N, typename Enum>
GLint GLValue(GLNamed const (&table)[N], Enum value, char const* what) {
    // Throws before any field or GL state changes, which is why the setters convert before
    // assigning.
    GLNamed const* entry = Find(table, value);
    if (entry == nullptr) {
        throw std::invalid_argument(std::string("Texture: unknown ") + what + " " +
                                    std::to_string(static_cast<int>(value)));
    }
    return entry->gl;
}

GLint GLFilter(eTextureFilter filter) { return GLValue(kFilters, filter, "filter"); }

GLint GLWrap(eTextureWrap mode) { return GLValue(kWraps, mode, "wrap mode"); }

// Grey + alpha and RGBA pixels carry alpha; every other layout is reported as RGB.
eTextureFormat FormatForChannels(int channels) {
    // Example: 3 channels and 1 channel both report RGB; 2 and 4 report RGBA.
    return channels == 2 || channels == 4 ? eTextureFormat::RGBA : eTextureFormat::RGB;
}

// Bytes of an image whose sizes have passed the record's limits; the row length
// fits in an int, so the product fits in size_t.
size_t ByteCount(int width, int height, int channels) {
    if (width < 0 || height < 0 || channels < 0) {
        throw std::invalid_argument("TextureData: width, height and channels must not be negative");
    }
    // Example: width 600,000,000 with 4 channels is 2.4e9 bytes per row, above 2,147,483,647, so
    // it throws; the 64-bit product keeps the check itself from overflowing.
    if (static_cast<int64_t>(width) * channels > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("TextureData: a row (width * channels bytes) must fit in a signed 32-bit integer");
    }
    return static_cast<size_t>(width) * channels * static_cast<size_t>(height);
}

// Binds a texture on the active unit for a few calls and then puts back the
// texture that was bound there, so that changing one texture's settings does
// not disturb what the caller has bound.
class ScopedBinding {
public:
    explicit ScopedBinding(GLuint texture) {
        // Only the 2D binding of the active unit is saved, and the destructor rebinds it even when
        // it was 0.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_Previous);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    ~ScopedBinding() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_Previous)); }

    ScopedBinding(ScopedBinding const&) = delete;
    ScopedBinding& operator=(ScopedBinding const&) = delete;

private:
    GLint m_Previous = 0;
};

void SetParameter(GLuint texture, GLenum name, GLint value) {
    ScopedBinding bound(texture);
    glTexParameteri(GL_TEXTURE_2D, name, value);
}

// The image of the file, read once the path has passed Texture's checks.
std::shared_ptr<TextureData> CheckedImage(char const* path) {
    // Runs ahead of the TextureData constructor in the delegating Texture constructor, so a
    // missing context throws before the file is decoded.
    Texture::RequireImagePath(path);
    return std::make_shared<TextureData>(path);
}

}  // namespace

TextureData::TextureData(char const* path) {
    if (path == nullptr) throw std::invalid_argument("TextureData: the image path is null");
    detail::DecodedImage image = detail::ReadImageFile(path, "TextureData: cannot load image");
    m_ImagePath = path;
    m_Width = image.width;
    m_Height = image.height;
    m_Channels = image.channels;
    m_Format = FormatForChannels(image.channels);
    // Last, so that nothing can throw once the record owns the memory.
    m_Pixels = image.pixels.release();
}

TextureData::TextureData(int width, int height, int channels, unsigned char const* pixels) {
    size_t bytes = ByteCount(width, height, channels);
    // Zero bytes, for example width 0, allows a null pointer; new[] of length 0 still gives a
    // non-null m_Pixels.
    if (pixels == nullptr && bytes != 0) throw std::invalid_argument("TextureData: the pixel pointer is null");
    m_Pixels = new unsigned char[bytes];
    if (bytes != 0) std::memcpy(m_Pixels, pixels, bytes);
    m_Width = width;
    m_Height = height;
    m_Channels = channels;
    m_Format = FormatForChannels(channels);
}

std::string TextureData::ToString() const {
    std::ostringstream text;
    text << "<TextureData\n  image_path: \"" << m_ImagePath << "\"\n  width: " << m_Width << "\n  height: " << m_Height
         << "\n  channels: " << m_Channels << "\n  format: " << NameOf(kFormats, m_Format)
         << "\n  storage: " << NameOf(kStorages, m_Storage) << "\n>";
    return text.str();
}

Texture::Texture(char const* path) : Texture(CheckedImage(path)) {}

Texture::Texture(std::shared_ptr<TextureData> data) {
    // The context is required first, so the data check and upload run only with a current context;
    // the destructor releases the name through it.
    m_Context = detail::RequireCurrentContext("Texture::Texture");
    if (!data) throw std::invalid_argument("Texture: the image data is empty");
    m_Data = std::move(data);
    Upload();
}

void Texture::RequireImagePath(char const* path) {
    // Uses the constructor's name, so a caller checking ahead, such as TextureManager, gets the
    // message the constructor would give.
    detail::RequireCurrentContext("Texture::Texture");
    if (path == nullptr) throw std::invalid_argument("Texture: the image path is null");
}

Texture::~Texture() { m_Context->Release(detail::GLNameKind::TEXTURE, m_OpenGLId); }

void Texture::Upload() {
    TextureData const& image = *m_Data;
    PixelLayout layout = LayoutForChannels(image.channels());
    // GL would refuse a larger image with only an error flag, leaving an empty texture.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Example: with a limit of 16384, a 20000x100 image throws here.
    if (image.width() > max_size || image.height() > max_size) {
        throw std::invalid_argument("Texture: an image of " + std::to_string(image.width()) + "x" +
                                    std::to_string(image.height()) + " exceeds the largest texture side, " +
                                    std::to_string(max_size));
    }
    m_InternalFormat = layout.internal_format;

    // The name is generated only after the checks above, so their throws leave nothing to delete.
    glGenTextures(1, &m_OpenGLId);
    ScopedBinding bound(m_OpenGLId);
    // Rows are packed without padding, whatever their length.
    GLint alignment = 4;
    // The caller's unpack alignment is saved and restored; with the default 4, a 3-channel row 5
    // pixels wide (15 bytes) would be read as padded to 16.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Pending GL errors are cleared right before the upload whose storage is checked below.
    detail::ClearGLErrors();
    glTexImage2D(GL_TEXTURE_2D, 0, layout.gl_internal_format, image.width(), image.height(), 0, layout.gl_format,
                 GL_UNSIGNED_BYTE, image.pixels());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glGenerateMipmap(GL_TEXTURE_2D);
    try {
        detail::RequireStorageAllocated("Texture::Texture", "an image of " + std::to_string(image.width()) + "x" +
                                                                std::to_string(image.height()) + " pixels");
    } catch (...) {
        // The constructor throws: no destructor deletes the name.
        glDeleteTextures(1, &m_OpenGLId);
        throw;
    }

    // Applied while the ScopedBinding still holds this texture; the caller's binding returns when
    // Upload ends.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLFilter(m_MinFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLFilter(m_MagFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLWrap(m_WrapModeU));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLWrap(m_WrapModeV));
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, &m_BorderColor.x);
}

void Texture::Bind() const {
    detail::RequireOwnContext(m_Context.get(), "Texture::Bind");
    // Always switches to unit 0, leaving it active for the caller.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_OpenGLId);
}

void Texture::Unbind() const {
    detail::RequireOwnContext(m_Context.get(), "Texture::Unbind");
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Texture::SetBorderColor(math::Vector4<float> const& color) {
    detail::RequireOwnContext(m_Context.get(), "Texture::SetBorderColor");
    // Assigned before the GL call, which reads four floats starting at the field's x component.
    m_BorderColor = color;
    ScopedBinding bound(m_OpenGLId);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, &m_BorderColor.x);
}

void Texture::SetMinFilter(eTextureFilter const& filter) {
    detail::RequireOwnContext(m_Context.get(), "Texture::SetMinFilter");
    // Converting first means an unknown filter throws with the field unchanged.
    GLint value = GLFilter(filter);
    m_MinFilter = filter;
    SetParameter(m_OpenGLId, GL_TEXTURE_MIN_FILTER, value);
}

void Texture::SetMagFilter(eTextureFilter const& filter) {
    detail::RequireOwnContext(m_Context.get(), "Texture::SetMagFilter");
    // GL ignores a mipmap filter for magnification, which would leave the field
    // reporting a setting the texture does not have.
    if (filter != eTextureFilter::NEAREST && filter != eTextureFilter::LINEAR) {
        throw std::invalid_argument(std::string("Texture::SetMagFilter: magnification takes NEAREST or LINEAR, not ") +
                                    NameOf(kFilters, filter));
    }
    m_MagFilter = filter;
    SetParameter(m_OpenGLId, GL_TEXTURE_MAG_FILTER, GLFilter(filter));
}

void Texture::SetWrapModeU(eTextureWrap const& mode) {
    detail::RequireOwnContext(m_Context.get(), "Texture::SetWrapModeU");
    GLint value = GLWrap(mode);
    m_WrapModeU = mode;
    SetParameter(m_OpenGLId, GL_TEXTURE_WRAP_S, value);
}

void Texture::SetWrapModeV(eTextureWrap const& mode) {
    detail::RequireOwnContext(m_Context.get(), "Texture::SetWrapModeV");
    GLint value = GLWrap(mode);
    m_WrapModeV = mode;
    SetParameter(m_OpenGLId, GL_TEXTURE_WRAP_T, value);
}

std::string Texture::ToString() const {
    auto const& c = m_BorderColor;
    std::ostringstream text;
    // m_Data is read unchecked; the constructor throws rather than leave it empty.
    text << "<Texture\n  opengl_id: " << m_OpenGLId << "\n  image_path: \"" << m_Data->image_path()
         << "\"\n  width: " << m_Data->width() << "\n  height: " << m_Data->height()
         << "\n  internal_format: " << NameOf(kIntFormats, m_InternalFormat) << "\n  border_color: (" << c.x << ", "
         << c.y << ", " << c.z << ", " << c.w << ")\n  min_filter: " << NameOf(kFilters, m_MinFilter)
         << "\n  mag_filter: " << NameOf(kFilters, m_MagFilter) << "\n  wrap_mode_u: " << NameOf(kWraps, m_WrapModeU)
         << "\n  wrap_mode_v: " << NameOf(kWraps, m_WrapModeV) << "\n>";
    return text.str();
}

}  // namespace renderer
