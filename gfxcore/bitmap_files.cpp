// BMP and TGA files, decoded by stb_image once their headers and the extent of
// their pixel data have passed the checks here. stb reads past the end of its
// input as zeros, leaves the rows of a short uncompressed TGA unwritten, and
// takes colours from uninitialised palette entries for indexes past a BMP
// palette: every such file is refused before stb sees it. No other format of
// stb's is compiled in.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "image_decoding.h"

namespace renderer::detail {

namespace {

uint32_t Le16(unsigned char const* at) { return at[0] | static_cast<uint32_t>(at[1]) << 8; }

uint32_t Le32(unsigned char const* at) { return Le16(at) | Le16(at + 2) << 16; }

std::string Text(long long value) { return std::to_string(value); }

// stb's image of the content, which must have the shape the header promised.
DecodedImage DecodeWithStb(unsigned char const* data, size_t size, ImageShape shape, char const* format) {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 0), &stbi_image_free);
    if (!decoded) throw DecodeFailure(std::string(format) + " decoder: " + stbi_failure_reason());
    if (width != shape.width || height != shape.height || channels != shape.channels) {
        throw DecodeFailure(std::string(format) + " decoder: an image of " + Text(width) + "x" + Text(height) + "x" +
                            Text(channels) + " where the header gives " + Text(shape.width) + "x" +
                            Text(shape.height) + "x" + Text(shape.channels));
    }
    DecodedImage image = AllocateImage(shape);
    std::memcpy(image.pixels.get(), decoded.get(),
                static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels));
    return image;
}

[[noreturn]] void FailIndex(char const* table, unsigned index, unsigned colours) {
    throw DecodeFailure(std::string("a pixel refers to entry ") + Text(index) + " of a " + table + " of " +
                        Text(colours) + " colours");
}

constexpr size_t kBmpFileHeader = 14;
constexpr uint32_t kBmpColourMasks = 3;  // BI_BITFIELDS

}  // namespace

DecodedImage DecodeBmp(unsigned char const* data, size_t size) {
    auto ends_early = [] { return DecodeFailure("a BMP file that ends before its pixels do"); };
    if (size < kBmpFileHeader + 4) throw ends_early();
    uint32_t const pixels_at = Le32(data + 10);
    uint32_t const header = Le32(data + kBmpFileHeader);
    if (header != 40 && header != 108 && header != 124) {
        throw DecodeFailure("a BMP header of " + Text(header) + " bytes; headers of 40, 108 and 124 bytes are read");
    }
    if (size < kBmpFileHeader + header) throw ends_early();
    unsigned char const* info = data + kBmpFileHeader;
    auto const width = static_cast<int32_t>(Le32(info + 4));
    auto const height = static_cast<int32_t>(Le32(info + 8));
    uint32_t const planes = Le16(info + 12);
    uint32_t const bits = Le16(info + 14);
    uint32_t const compression = Le32(info + 16);
    if (planes != 1) throw DecodeFailure("a BMP file of " + Text(planes) + " planes");
    if (bits != 8 && bits != 24 && bits != 32) {
        throw DecodeFailure("a BMP file of " + Text(bits) + " bits a pixel; 8-bit palettes and 24- and 32-bit " +
                            "pixels are read");
    }
    bool const masks = compression == kBmpColourMasks;
    if (compression != 0 && !(masks && bits == 32)) {
        throw DecodeFailure("a BMP file of compression " + Text(compression) +
                            "; uncompressed files and 32-bit files with colour masks are read");
    }
    // A negative height stores the rows top first.
    long long const rows = height < 0 ? -static_cast<long long>(height) : height;
    // Uncompressed 32-bit pixels carry alpha, masked ones when the header has an alpha mask.
    bool const alpha = bits == 32 && (compression == 0 || (header >= 108 && Le32(info + 52) != 0));
    ImageShape const shape{width, static_cast<int>(std::min<long long>(rows, INT_MAX)), alpha ? 4 : 3};
    RequireReadableShape(shape);

    // With a 40-byte header the three colour masks follow it.
    size_t const headers_end = kBmpFileHeader + header + (header == 40 && masks ? 12 : 0);
    uint32_t colours = 0;
    if (bits == 8) {
        if (pixels_at < headers_end + 4 || pixels_at > headers_end + 4 * 256) {
            throw DecodeFailure("a BMP palette of " + Text(static_cast<long long>(pixels_at) - headers_end) +
                                " bytes; 1 to 256 entries of 4 bytes are read");
        }
        colours = static_cast<uint32_t>(pixels_at - headers_end) / 4;
    } else if (pixels_at != headers_end) {
        throw DecodeFailure("BMP pixels at byte " + Text(pixels_at) + ", not right after the header at byte " +
                            Text(static_cast<long long>(headers_end)));
    }
    // Rows are padded to 4 bytes.
    size_t const row_bytes = (static_cast<size_t>(shape.width) * bits + 31) / 32 * 4;
    if (pixels_at > size || (size - pixels_at) / row_bytes < static_cast<size_t>(shape.height)) throw ends_early();
    if (bits == 8) {
        for (int y = 0; y < shape.height; ++y) {
            unsigned char const* row = data + pixels_at + y * row_bytes;
            for (int x = 0; x < shape.width; ++x) {
                if (row[x] >= colours) FailIndex("BMP palette", row[x], colours);
            }
        }
    }
    return DecodeWithStb(data, size, shape, "BMP");
}

namespace {

constexpr size_t kTgaHeader = 18;
constexpr int kTgaColourMapped = 1;
constexpr int kTgaTrueColour = 2;
constexpr int kTgaRunLength = 8;  // added to the image type
constexpr unsigned kTgaRightOrigin = 0x10;
constexpr unsigned kTgaInterleaving = 0xC0;

bool IsTgaPixelSize(unsigned bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Walks the pixel data from at: whole, for the count of pixels, and each
// colour-map index within the map's colours (none for an image without a map).
void RequireWholeTgaPixels(unsigned char const* data, size_t size, size_t at, size_t count, size_t pixel_bytes,
                           bool run_length, unsigned colours) {
    auto ends_early = [] { return DecodeFailure("a TGA file that ends before its pixels do"); };
    auto take = [&](size_t values) {
        if (size - at < values * pixel_bytes) throw ends_early();
        for (size_t i = 0; colours != 0 && i < values; ++i) {
            if (data[at + i] >= colours) FailIndex("TGA colour map", data[at + i], colours);
        }
        at += values * pixel_bytes;
    };
    if (!run_length) {
        take(count);
        return;
    }
    // Packets: a header byte of a repeat flag and count - 1, then one pixel
    // to repeat or count pixels as stored.
    while (count != 0) {
        if (at == size) throw ends_early();
        unsigned const packet = data[at++];
        size_t const covered = std::min<size_t>((packet & 0x7F) + 1, count);
        take((packet & 0x80) != 0 ? 1 : covered);
        count -= covered;
    }
}

void MirrorRows(DecodedImage& image) {
    size_t const channels = static_cast<size_t>(image.channels);
    for (int y = 0; y < image.height; ++y) {
        unsigned char* row = image.pixels.get() + static_cast<size_t>(y) * image.width * channels;
        for (int left = 0, right = image.width - 1; left < right; ++left, --right) {
            std::swap_ranges(row + left * channels, row + (left + 1) * channels, row + right * channels);
        }
    }
}

}  // namespace

bool HasTgaHeader(unsigned char const* data, size_t size) {
    if (size < kTgaHeader) return false;
    unsigned const map = data[1];
    unsigned const type = data[2];
    bool const mapped = map == 1 && (type == 1 || type == 9);
    bool const unmapped = map == 0 && (type == 2 || type == 3 || type == 10 || type == 11);
    return (mapped || unmapped) && (!mapped || IsTgaPixelSize(data[7])) && Le16(data + 12) != 0 &&
           Le16(data + 14) != 0 && IsTgaPixelSize(data[16]);
}

DecodedImage DecodeTga(unsigned char const* data, size_t size) {
    unsigned const id_bytes = data[0];
    int const type = data[2] & ~kTgaRunLength;
    bool const run_length = (data[2] & kTgaRunLength) != 0;
    unsigned const map_first = Le16(data + 3);
    unsigned const map_entries = Le16(data + 5);
    unsigned const map_bits = data[7];
    int const width = static_cast<int>(Le16(data + 12));
    int const height = static_cast<int>(Le16(data + 14));
    unsigned const bits = data[16];
    unsigned const descriptor = data[17];
    int channels = 0;
    if (type == kTgaColourMapped) {
        if (bits != 8) {
            throw DecodeFailure("a TGA colour map indexed by " + Text(bits) + " bits; 8-bit indexes are read");
        }
        if (map_bits != 24 && map_bits != 32) {
            throw DecodeFailure("a TGA colour map of " + Text(map_bits) +
                                "-bit entries; 24- and 32-bit entries are read");
        }
        if (map_first != 0) {
            throw DecodeFailure("a TGA colour map from entry " + Text(map_first) + "; maps from entry 0 are read");
        }
        if (map_entries == 0) throw DecodeFailure("a TGA colour map without entries");
        channels = static_cast<int>(map_bits / 8);
    } else if (type == kTgaTrueColour) {
        if (bits != 24 && bits != 32) {
            throw DecodeFailure("a TGA true-colour file of " + Text(bits) +
                                " bits a pixel; 24- and 32-bit pixels are read");
        }
        channels = static_cast<int>(bits / 8);
    } else {
        if (bits != 8) throw DecodeFailure("a TGA grey file of " + Text(bits) + " bits a pixel; 8-bit pixels are read");
        channels = 1;
    }
    if ((descriptor & kTgaInterleaving) != 0) throw DecodeFailure("a TGA file of interleaved rows");
    ImageShape const shape{width, height, channels};
    RequireReadableShape(shape);

    size_t const map_bytes = type == kTgaColourMapped ? map_entries * (map_bits / 8) : 0;
    size_t const pixels_at = kTgaHeader + id_bytes + map_bytes;
    if (pixels_at > size) throw DecodeFailure("a TGA file that ends before its pixels do");
    RequireWholeTgaPixels(data, size, pixels_at, static_cast<size_t>(width) * static_cast<size_t>(height), bits / 8,
                          run_length, type == kTgaColourMapped ? map_entries : 0);
    DecodedImage image = DecodeWithStb(data, size, shape, "TGA");
    // stb puts the first row at the top or the bottom as the file says, but
    // never mirrors a row stored from the right.
    if ((descriptor & kTgaRightOrigin) != 0) MirrorRows(image);
    return image;
}

}  // namespace renderer::detail
