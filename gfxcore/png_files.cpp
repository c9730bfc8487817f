// PNG files, decoded by libpng.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image_decoding.h"

namespace renderer::detail {

namespace {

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

constexpr png_uint_32 kImageDataChunk = 0x49444154;     // "IDAT"
constexpr png_uint_32 kPaletteChunk = 0x504C5445;       // "PLTE"
constexpr png_uint_32 kTransparencyChunk = 0x74524E53;  // "tRNS"

// libpng reports some damage as a warning and decodes on. Damage to the image
// data means wrong pixels (a failed checksum, an unreadable stream after the
// last row), so such a warning fails the decoding, except the ones for data
// after a complete stream, whose checksum zlib has verified. A palette or
// transparency chunk that fails its checksum would be dropped, and its colours
// or alpha with it: it fails too. The other chunks are skipped unread, and
// warnings about them leave the pixels alone.
void OnPngWarning(png_structp png, png_const_charp message) {
    png_uint_32 const chunk = png_get_io_chunk_type(png);
    if (chunk == kPaletteChunk || chunk == kTransparencyChunk) {
        if (std::strstr(message, "CRC error") != nullptr) OnPngError(png, message);
        return;
    }
    if (chunk != kImageDataChunk) return;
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
    // Every chunk but the header, palette, transparency, image data and end is
    // skipped without being read into memory, inflated or kept: the pixels
    // need none of them, and so what a file costs is bounded by its image
    // (128 text chunks inflating to 8 MB each cost a gigabyte). A chunk whose
    // length claims more than the file holds ends the file as it is skipped.
    png_set_keep_unknown_chunks(state->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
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
        DecodedImage image = AllocateImage(shape);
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

}  // namespace

DecodedImage DecodePng(unsigned char const* data, size_t size) { return PngReader(data, size).Decode(); }

}  // namespace renderer::detail
