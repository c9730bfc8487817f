#include "image_file.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// After <cstdio>: the header uses FILE and size_t.
#include <jpeglib.h>

#include "file_input.h"
#include "image_decoding.h"
#include "printable.h"

namespace renderer::detail {

namespace {

std::string MiB(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

void RequireReadableShape(ImageShape shape) {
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
}

DecodedImage AllocateImage(ImageShape shape) {
    RequireReadableShape(shape);
    DecodedImage image;
    image.width = shape.width;
    image.height = shape.height;
    image.channels = shape.channels;
    image.pixels.reset(new unsigned char[static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) *
                                         shape.channels]);
    return image;
}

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

// Decoding work allowed, in full scans over every block of the image: a
// baseline file takes one and libjpeg's own progression about five. A
// scan costs, for each block it covers, the coefficients of its band and a
// fixed share for visiting the block, about what an empty refinement scan
// spends; a scan of the DC terms decodes a code for every block and costs a
// full band. Without the bound a small progressive file of many valid empty
// scans kept the decoder busy for a minute.
constexpr unsigned long long kFullScansAllowed = 8;
constexpr unsigned long long kBlockVisitCost = 64;
constexpr unsigned long long kFullScanCost = kBlockVisitCost + 64;

// libjpeg reports an error by calling FailJpeg, which jumps back to the
// setjmp of the step that called libjpeg; as for libpng, nothing in the steps
// or the callbacks has a destructor for the jump to skip.
struct JpegState {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    unsigned long long work_left = 0;
    int charged_scans = 0;
    char reason[256] = "";
};

[[noreturn]] void FailJpeg(j_common_ptr common) {
    auto* state = static_cast<JpegState*>(common->client_data);
    common->err->format_message(common, state->reason);
    std::longjmp(state->jump, 1);
}

// Warnings, among them a file that ends early, fail the decoding: without
// them every pixel is written.
void OnJpegMessage(j_common_ptr common, int level) {
    if (level < 0) FailJpeg(common);
}

unsigned long long BlockCount(jpeg_component_info const& component) {
    return static_cast<unsigned long long>(component.width_in_blocks) * component.height_in_blocks;
}

// libjpeg calls this before each step of reading; each scan is charged once,
// before its data is decoded.
void ChargeScanWork(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* state = static_cast<JpegState*>(common->client_data);
    if (info->input_scan_number == state->charged_scans) return;
    state->charged_scans = info->input_scan_number;
    unsigned long long blocks = 0;
    for (int i = 0; i < info->comps_in_scan; ++i) blocks += BlockCount(*info->cur_comp_info[i]);
    int band = info->Ss == 0 ? 64 : std::clamp(info->Se - info->Ss + 1, 1, 64);
    unsigned long long cost = blocks * (kBlockVisitCost + static_cast<unsigned long long>(band));
    if (cost > state->work_left) {
        std::snprintf(state->reason, sizeof state->reason,
                      "scan %d takes the decoding work past %llu full scans of the image", info->input_scan_number,
                      kFullScansAllowed);
        std::longjmp(state->jump, 1);
    }
    state->work_left -= cost;
}

// Reads the header and asks for grey, RGB or CMYK samples; false, with the
// reason in state, when libjpeg refuses the file.
bool ReadJpegHeader(JpegState* state, unsigned char const* data, size_t size, ImageShape* shape) {
    if (setjmp(state->jump)) return false;
    jpeg_create_decompress(&state->info);
    jpeg_mem_src(&state->info, data, size);
    jpeg_read_header(&state->info, TRUE);
    switch (state->info.jpeg_color_space) {
        case JCS_GRAYSCALE: state->info.out_color_space = JCS_GRAYSCALE; break;
        case JCS_YCbCr:
        case JCS_RGB: state->info.out_color_space = JCS_RGB; break;
        case JCS_CMYK:
        case JCS_YCCK: state->info.out_color_space = JCS_CMYK; break;
        default:
            std::snprintf(state->reason, sizeof state->reason,
                          "a JPEG image of %d components that are not grey, YCbCr, RGB, CMYK or YCCK",
                          state->info.num_components);
            return false;
    }
    jpeg_calc_output_dimensions(&state->info);
    shape->width = static_cast<int>(state->info.output_width);
    shape->height = static_cast<int>(state->info.output_height);
    shape->channels = state->info.output_components;
    unsigned long long blocks = 0;
    for (int i = 0; i < state->info.num_components; ++i) blocks += BlockCount(state->info.comp_info[i]);
    state->work_left = blocks * kFullScanCost * kFullScansAllowed;
    return true;
}

// Decodes every scan, then reads on to the end of the image, so that a
// truncated file fails rather than leaving rows unwritten.
bool ReadJpegRows(JpegState* state, JSAMPARRAY rows) {
    if (setjmp(state->jump)) return false;
    jpeg_start_decompress(&state->info);
    while (state->info.output_scanline < state->info.output_height) {
        jpeg_read_scanlines(&state->info, rows + state->info.output_scanline,
                            state->info.output_height - state->info.output_scanline);
    }
    jpeg_finish_decompress(&state->info);
    return true;
}

class JpegReader {
public:
    JpegReader(unsigned char const* data, size_t size) : m_Data(data), m_Size(size) {
        m_State.info.err = jpeg_std_error(&m_State.errors);
        m_State.errors.error_exit = &FailJpeg;
        m_State.errors.emit_message = &OnJpegMessage;
        m_State.progress.progress_monitor = &ChargeScanWork;
        m_State.info.client_data = &m_State;
    }
    ~JpegReader() { jpeg_destroy_decompress(&m_State.info); }

    JpegReader(JpegReader const&) = delete;
    JpegReader& operator=(JpegReader const&) = delete;

    DecodedImage Decode() {
        ImageShape shape{};
        if (!ReadJpegHeader(&m_State, m_Data, m_Size, &shape)) throw DecodeFailure(m_State.reason);
        m_State.info.progress = &m_State.progress;
        DecodedImage image = AllocateImage(shape);
        size_t row_bytes = static_cast<size_t>(shape.width) * shape.channels;
        std::vector<JSAMPROW> rows(static_cast<size_t>(shape.height));
        for (size_t y = 0; y < rows.size(); ++y) rows[y] = image.pixels.get() + y * row_bytes;
        if (!ReadJpegRows(&m_State, rows.data())) throw DecodeFailure(m_State.reason);
        return shape.channels == 4 ? InkToRgb(image) : std::move(image);
    }

private:
    // Four-channel (CMYK or YCCK) images are given as RGB, each colour channel
    // scaled by the fourth as stored (Adobe's inverted ink values).
    static DecodedImage InkToRgb(DecodedImage const& ink) {
        DecodedImage image = AllocateImage({ink.width, ink.height, 3});
        size_t count = static_cast<size_t>(ink.width) * static_cast<size_t>(ink.height);
        for (size_t i = 0; i < count; ++i) {
            unsigned char const* from = ink.pixels.get() + 4 * i;
            for (int c = 0; c < 3; ++c) {
                unsigned int scaled = from[c] * from[3] + 128u;
                image.pixels[3 * i + c] = static_cast<unsigned char>((scaled + (scaled >> 8)) >> 8);
            }
        }
        return image;
    }

    unsigned char const* m_Data;
    size_t m_Size;
    JpegState m_State;
};

bool StartsWith(std::string const& content, char const* magic, size_t length) {
    return content.size() >= length && std::memcmp(content.data(), magic, length) == 0;
}

DecodedImage Decode(std::string const& content) {
    auto const* data = reinterpret_cast<unsigned char const*>(content.data());
    if (StartsWith(content, "\x89PNG\r\n\x1a\n", 8)) return PngReader(data, content.size()).Decode();
    if (StartsWith(content, "\xFF\xD8\xFF", 3)) return JpegReader(data, content.size()).Decode();
    if (StartsWith(content, "BM", 2)) return DecodeBmp(data, content.size());
    if (HasTgaHeader(data, content.size())) return DecodeTga(data, content.size());
    throw DecodeFailure("not a PNG, JPEG, BMP or TGA file, the formats read");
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
