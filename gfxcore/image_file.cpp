#include "image_file.h"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_input.h"
#include "printable.h"

namespace renderer::detail {

namespace {

// Why a file's content cannot be decoded; ReadImageFile adds the path.
struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ImageShape {
    int width;
    int height;
    int channels;
};

std::string MiB(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// An image of the shape with room for its pixels, which the decoder writes in full.
DecodedImage Allocate(ImageShape shape) {
    if (shape.width <= 0 || shape.height <= 0 || shape.width > kMaxImageSide || shape.height > kMaxImageSide) {
        throw DecodeFailure("an image of " + std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                            " pixels; each side is read up to " + std::to_string(kMaxImageSide));
    }
    size_t bytes = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) * shape.channels;
    if (bytes > kMaxImagePixelBytes) {
        throw DecodeFailure("an image of " + std::to_string(shape.width) + "x" + std::to_string(shape.height) + "x" +
                            std::to_string(shape.channels) + " bytes; images are read up to " +
                            MiB(kMaxImagePixelBytes));
    }
    DecodedImage image;
    image.width = shape.width;
    image.height = shape.height;
    image.channels = shape.channels;
    image.pixels.reset(new unsigned char[bytes]);
    return image;
}

// libpng reports an error by calling OnPngError, which jumps back to the setjmp
// of the step that called libpng. The steps are C-style functions: nothing
// in them or in the callbacks has a destructor for the jump to skip.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    unsigned char const* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    char reason[256] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->reason, sizeof state->reason, "%s", message);
    png_longjmp(png, 1);
}

constexpr png_uint_32 kImageDataChunk = 0x49444154;  // "IDAT"

// libpng reports some damage as a warning and decodes on. Damage to the image
// data means wrong pixels (a failed checksum, an unreadable stream after the
// last row), so such a warning fails the decoding, except the ones for data
// after a complete stream, whose checksum zlib has verified. Warnings about
// ancillary chunks (text, gamma, colour profiles) leave the pixels alone.
void OnPngWarning(png_structp png, png_const_charp message) {
    if (png_get_io_chunk_type(png) != kImageDataChunk) return;
    for (char const* after_complete_image : {"Extra compressed data", "Too much image data"}) {
        if (std::strstr(message, after_complete_image) != nullptr) return;
    }
    OnPngError(png, message);
}

void ReadPngBytes(png_structp png, png_bytep out, size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (length > state->size - state->offset) png_error(png, "the file ends before the image does");
    std::memcpy(out, state->data + state->offset, length);
    state->offset += length;
}

// Reads the header and asks for 8-bit grey, grey + alpha, RGB or RGBA rows,
// or, for palette images, one index a byte, which ExpandPalette turns into RGB
// or RGBA; false, with the reason in state, when libpng refuses the file.
bool ReadPngHeader(PngState* state, ImageShape* shape) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_set_read_fn(state->png, state, &ReadPngBytes);
    png_set_user_limits(state->png, kMaxImageSide, kMaxImageSide);
    png_read_info(state->png, state->info);
    png_byte colour_type = png_get_color_type(state->png, state->info);
    bool has_transparency = png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0;
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(state->png);
    } else {
        if (colour_type == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(state->png);
        if (has_transparency) png_set_tRNS_to_alpha(state->png);
    }
    png_set_strip_16(state->png);
    png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);
    shape->width = static_cast<int>(png_get_image_width(state->png, state->info));
    shape->height = static_cast<int>(png_get_image_height(state->png, state->info));
    shape->channels = png_get_channels(state->png, state->info);
    if (png_get_rowbytes(state->png, state->info) != static_cast<size_t>(shape->width) * shape->channels) {
        std::snprintf(state->reason, sizeof state->reason, "rows are not 8 bits a sample after conversion");
        return false;
    }
    if (colour_type == PNG_COLOR_TYPE_PALETTE) shape->channels = has_transparency ? 4 : 3;
    return true;
}

// Reads every row, then the chunks up to the end of the image, so that a
// truncated or corrupt file fails rather than leaving rows unwritten.
bool ReadPngRows(PngState* state, png_bytepp rows) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_read_image(state->png, rows);
    png_read_end(state->png, nullptr);
    return true;
}

// The colours of the indexes, with the transparency chunk's alpha when the
// image has four channels. libpng's own expansion would give an index past
// the palette black: such a pixel has no colour in the file, and fails.
void ExpandPalette(png_structp png, png_infop info, unsigned char const* indexes, DecodedImage const& image) {
    png_colorp palette = nullptr;
    int colours = 0;
    png_get_PLTE(png, info, &palette, &colours);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (image.channels == 4) png_get_tRNS(png, info, &alpha, &alphas, nullptr);
    unsigned char table[256][4];
    for (int i = 0; i < colours; ++i) {
        table[i][0] = palette[i].red;
        table[i][1] = palette[i].green;
        table[i][2] = palette[i].blue;
        table[i][3] = i < alphas ? alpha[i] : 255;
    }
    size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    unsigned char* out = image.pixels.get();
    for (size_t i = 0; i < count; ++i, out += image.channels) {
        int index = indexes[i];
        if (index >= colours) {
            throw DecodeFailure("a pixel refers to entry " + std::to_string(index) + " of a palette of " +
                                std::to_string(colours) + " colours");
        }
        std::memcpy(out, table[index], static_cast<size_t>(image.channels));
    }
}

class PngReader {
public:
    PngReader(unsigned char const* data, size_t size) {
        m_State.data = data;
        m_State.size = size;
        m_State.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_State, &OnPngError, &OnPngWarning);
        if (m_State.png != nullptr) m_State.info = png_create_info_struct(m_State.png);
        if (m_State.info == nullptr) {
            png_destroy_read_struct(&m_State.png, nullptr, nullptr);
            throw std::bad_alloc();
        }
    }
    ~PngReader() { png_destroy_read_struct(&m_State.png, &m_State.info, nullptr); }

    PngReader(PngReader const&) = delete;
    PngReader& operator=(PngReader const&) = delete;

    DecodedImage Decode() {
        ImageShape shape{};
        if (!ReadPngHeader(&m_State, &shape)) throw DecodeFailure(m_State.reason);
        DecodedImage image = Allocate(shape);
        bool indexed = png_get_color_type(m_State.png, m_State.info) == PNG_COLOR_TYPE_PALETTE;
        std::unique_ptr<unsigned char[]> indexes;
        unsigned char* decoded = image.pixels.get();
        if (indexed) {
            indexes.reset(new unsigned char[static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height)]);
            decoded = indexes.get();
        }
        size_t row_bytes = static_cast<size_t>(shape.width) * (indexed ? 1 : shape.channels);
        std::vector<png_bytep> rows(static_cast<size_t>(shape.height));
        for (size_t y = 0; y < rows.size(); ++y) rows[y] = decoded + y * row_bytes;
        if (!ReadPngRows(&m_State, rows.data())) throw DecodeFailure(m_State.reason);
        if (indexed) ExpandPalette(m_State.png, m_State.info, indexes.get(), image);
        return image;
    }

private:
    PngState m_State;
};

class JpegDecoder {
public:
    JpegDecoder() : m_Handle(tjInitDecompress()) {
        if (m_Handle == nullptr) throw std::runtime_error(tjGetErrorStr2(nullptr));
    }
    ~JpegDecoder() { tjDestroy(m_Handle); }

    JpegDecoder(JpegDecoder const&) = delete;
    JpegDecoder& operator=(JpegDecoder const&) = delete;

    DecodedImage Decode(unsigned char const* data, size_t size) {
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colourspace = 0;
        if (tjDecompressHeader3(m_Handle, data, size, &width, &height, &subsampling, &colourspace) != 0) Fail();
        if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) return DecodeInk(data, size, width, height);
        bool grey = colourspace == TJCS_GRAY;
        DecodedImage image = Allocate({width, height, grey ? 1 : 3});
        Decompress(data, size, image, grey ? TJPF_GRAY : TJPF_RGB);
        return image;
    }

private:
    // Warnings, among them a file that ends early, fail the decoding: without
    // them every pixel is written.
    void Decompress(unsigned char const* data, size_t size, DecodedImage const& image, int pixel_format) {
        if (tjDecompress2(m_Handle, data, size, image.pixels.get(), image.width, 0, image.height, pixel_format,
                          TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
            Fail();
        }
    }

    // Four-channel (CMYK or YCCK) images are given as RGB, each colour channel
    // scaled by the fourth as stored (Adobe's inverted ink values).
    DecodedImage DecodeInk(unsigned char const* data, size_t size, int width, int height) {
        DecodedImage ink = Allocate({width, height, 4});
        Decompress(data, size, ink, TJPF_CMYK);
        DecodedImage image = Allocate({width, height, 3});
        size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < count; ++i) {
            unsigned char const* from = ink.pixels.get() + 4 * i;
            for (int c = 0; c < 3; ++c) {
                unsigned int scaled = from[c] * from[3] + 128u;
                image.pixels[3 * i + c] = static_cast<unsigned char>((scaled + (scaled >> 8)) >> 8);
            }
        }
        return image;
    }

    [[noreturn]] void Fail() { throw DecodeFailure(tjGetErrorStr2(m_Handle)); }

    tjhandle m_Handle;
};

bool StartsWith(std::string const& content, char const* magic, size_t length) {
    return content.size() >= length && std::memcmp(content.data(), magic, length) == 0;
}

DecodedImage Decode(std::string const& content) {
    auto const* data = reinterpret_cast<unsigned char const*>(content.data());
    if (StartsWith(content, "\x89PNG\r\n\x1a\n", 8)) return PngReader(data, content.size()).Decode();
    if (StartsWith(content, "\xFF\xD8\xFF", 3)) return JpegDecoder().Decode(data, content.size());
    throw DecodeFailure("not a PNG or JPEG file, the formats read");
}

}  // namespace

DecodedImage ReadImageFile(char const* path, char const* failure) {
    std::string const content = ReadRegularFile(path, kMaxImageFileBytes, failure);
    try {
        return Decode(content);
    } catch (DecodeFailure const& error) {
        throw std::runtime_error(std::string(failure) + " \"" + Printable(path) + "\": " + error.what());
    }
}

}  // namespace renderer::detail
