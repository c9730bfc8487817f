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
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image_decoding.h"

namespace renderer::detail {

namespace {

uint32_t Le16(unsigned char const* at) { return at[0] | static_cast<uint32_t>(at[1]) << 8; }

uint32_t Le32(unsigned char const* at) { return Le16(at) | Le16(at + 2) << 16; }

std::string Text(long long value) { return std::to_string(value); }

// What stb reads: the bytes of the spans, one after another.
struct StbInput {
    struct Span {
        unsigned char const* data;
        size_t size;
    };
    Span spans[2];
    size_t at = 0;

    size_t Size() const { return spans[0].size + spans[1].size; }
};

int ReadStbInput(void* user, char* out, int size) {
    auto* input = static_cast<StbInput*>(user);
    size_t const wanted = static_cast<size_t>(size);
    size_t copied = 0;
    size_t span_start = 0;
    for (StbInput::Span const& span : input->spans) {
        size_t const span_end = span_start + span.size;
        if (input->at < span_end && copied < wanted) {
            size_t const count = std::min(span_end - input->at, wanted - copied);
            std::memcpy(out + copied, span.data + (input->at - span_start), count);
            copied += count;
            input->at += count;
        }
        span_start = span_end;
    }
    return static_cast<int>(copied);
}

// A negative count steps back.
void SkipStbInput(void* user, int count) {
    auto* input = static_cast<StbInput*>(user);
    size_t const steps = count < 0 ? 0 - static_cast<size_t>(count) : static_cast<size_t>(count);
    input->at = count < 0 ? input->at - std::min(input->at, steps) : std::min(input->Size(), input->at + steps);
}

int StbInputEnds(void* user) {
    auto const* input = static_cast<StbInput const*>(user);
    return input->at >= input->Size() ? 1 : 0;
}

// stb's image of the input, which must have the shape the header promised.
DecodedImage DecodeWithStb(StbInput input, ImageShape shape, char const* format) {
    stbi_io_callbacks const callbacks{&ReadStbInput, &SkipStbInput, &StbInputEnds};
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
        stbi_load_from_callbacks(&callbacks, &input, &width, &height, &channels, 0), &stbi_image_free);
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
constexpr uint32_t kBmpCoreHeader = 12;  // OS/2's: 16-bit extents, no compression, 3-byte palette entries
constexpr uint32_t kBmpColourMasks = 3;  // BI_BITFIELDS
// The one header kind stb is given: the 108-byte one, with four masks.
constexpr size_t kStbBmpHeader = 108;

void PutLe16(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char* at, uint32_t value) {
    PutLe16(at, value & 0xFFFF);
    PutLe16(at + 2, value >> 16);
}

// Each mask a single run of bits, no bit in two masks: a gap or a shared bit
// would make colours the file does not hold.
void RequireSeparateRuns(uint32_t const (&masks)[4]) {
    uint32_t seen = 0;
    bool separate = true;
    for (uint32_t mask : masks) {
        uint32_t const lowest = mask & (0 - mask);
        separate = separate && ((mask + lowest) & mask) == 0 && (seen & mask) == 0;
        seen |= mask;
    }
    if (!separate) {
        char text[96];
        std::snprintf(text, sizeof text, "BMP colour masks 0x%08X, 0x%08X, 0x%08X, 0x%08X", masks[0], masks[1],
                      masks[2], masks[3]);
        throw DecodeFailure(std::string(text) + " with a gap in a mask or a bit in two");
    }
}

}  // namespace

DecodedImage DecodeBmp(unsigned char const* data, size_t size) {
    auto ends_early = [] { return DecodeFailure("a BMP file that ends before its pixels do"); };
    if (size < kBmpFileHeader + 4) throw ends_early();
    uint32_t const pixels_at = Le32(data + 10);
    uint32_t const header = Le32(data + kBmpFileHeader);
    if (header != kBmpCoreHeader && header != 40 && header != 56 && header != 108 && header != 124) {
        throw DecodeFailure("a BMP header of " + Text(header) +
                            " bytes; headers of 12, 40, 56, 108 and 124 bytes are read");
    }
    if (size < kBmpFileHeader + header) throw ends_early();
    unsigned char const* info = data + kBmpFileHeader;
    bool const core = header == kBmpCoreHeader;
    auto const width = core ? static_cast<int32_t>(Le16(info + 4)) : static_cast<int32_t>(Le32(info + 4));
    auto const height = core ? static_cast<int32_t>(Le16(info + 6)) : static_cast<int32_t>(Le32(info + 8));
    uint32_t const planes = Le16(info + (core ? 8 : 12));
    uint32_t const bits = Le16(info + (core ? 10 : 14));
    uint32_t const compression = core ? 0 : Le32(info + 16);
    if (planes != 1) throw DecodeFailure("a BMP file of " + Text(planes) + " planes");
    if (bits != 8 && bits != 24 && (bits != 32 || core)) {
        throw DecodeFailure("a BMP file of " + Text(bits) + " bits a pixel; 8-bit palettes, 24-bit pixels and, " +
                            "after headers other than the core one, 32-bit pixels are read");
    }
    bool const masked = compression == kBmpColourMasks;
    if (compression != 0 && !(masked && bits == 32)) {
        throw DecodeFailure("a BMP file of compression " + Text(compression) +
                            "; uncompressed files and 32-bit files with colour masks are read");
    }
    // With a 40-byte header the three colour masks follow it; the longer
    // headers hold them and an alpha mask.
    size_t const headers_end = kBmpFileHeader + header + (header == 40 && masked ? 12 : 0);
    if (size < headers_end) throw ends_early();
    uint32_t masks[4] = {0, 0, 0, 0};
    if (masked) {
        for (int i = 0; i < (header == 40 ? 3 : 4); ++i) masks[i] = Le32(info + 40 + 4 * i);
        RequireSeparateRuns(masks);
    }
    // A negative height stores the rows top first.
    long long const rows = height < 0 ? -static_cast<long long>(height) : height;
    // Uncompressed 32-bit pixels carry alpha, masked ones when there is an alpha mask.
    bool const alpha = bits == 32 && (compression == 0 || masks[3] != 0);
    ImageShape const shape{width, static_cast<int>(std::min<long long>(rows, INT_MAX)), alpha ? 4 : 3};
    RequireReadableShape(shape);

    if (pixels_at < headers_end) {
        throw DecodeFailure("BMP pixels at byte " + Text(pixels_at) + ", within the headers, which end at byte " +
                            Text(static_cast<long long>(headers_end)));
    }
    // The palette follows the headers: the entries the header counts (all 256
    // when it counts none), as far as they come before the pixels.
    size_t const entry_bytes = core ? 3 : 4;
    uint32_t colours = 0;
    if (bits == 8) {
        uint32_t const counted = core ? 0 : Le32(info + 32);
        colours = static_cast<uint32_t>(
            std::min<size_t>(counted == 0 || counted > 256 ? 256 : counted, (pixels_at - headers_end) / entry_bytes));
        if (colours == 0) throw DecodeFailure("a BMP palette without entries before the pixels");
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

    // stb is given the headers as one kind, the palette right after them and
    // the pixels right after it: what it reads of other kinds is not the file
    // (a core palette short by four entries, a 56-byte header's masks taken
    // from after it, pixels refused unless right after the headers).
    std::vector<unsigned char> headers(kBmpFileHeader + kStbBmpHeader + 4 * static_cast<size_t>(colours), 0);
    unsigned char* out = headers.data();
    out[0] = 'B';
    out[1] = 'M';
    PutLe32(out + 10, static_cast<uint32_t>(headers.size()));
    out += kBmpFileHeader;
    PutLe32(out, kStbBmpHeader);
    PutLe32(out + 4, static_cast<uint32_t>(width));
    PutLe32(out + 8, static_cast<uint32_t>(height));
    PutLe16(out + 12, 1);
    PutLe16(out + 14, bits);
    PutLe32(out + 16, compression);
    PutLe32(out + 32, colours);
    for (int i = 0; i < 4; ++i) PutLe32(out + 40 + 4 * i, masks[i]);
    out += kStbBmpHeader;
    for (uint32_t i = 0; i < colours; ++i, out += 4) {
        std::memcpy(out, data + headers_end + i * entry_bytes, 3);
    }
    return DecodeWithStb({{{headers.data(), headers.size()}, {data + pixels_at, row_bytes * shape.height}}}, shape,
                         "BMP");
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
    DecodedImage image = DecodeWithStb({{{data, size}, {nullptr, 0}}}, shape, "TGA");
    // stb puts the first row at the top or the bottom as the file says, but
    // never mirrors a row stored from the right.
    if ((descriptor & kTgaRightOrigin) != 0) MirrorRows(image);
    return image;
}

}  // namespace renderer::detail
