#pragma once

#include <cstddef>
#include <memory>

namespace renderer::detail {

// Bounds on what an image file may make the decoder allocate: the largest side
// GL implementations commonly accept, the decoded pixels, and the file itself.
constexpr int kMaxImageSide = 16384;
constexpr size_t kMaxImagePixelBytes = size_t{256} << 20;
constexpr size_t kMaxImageFileBytes = size_t{256} << 20;

// 8-bit pixels, row after row without padding, channels bytes per pixel (1 to 4).
struct DecodedImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<unsigned char[]> pixels;
};

// Decodes the PNG, JPEG, BMP or TGA file at path. Grey, grey + alpha, RGB and
// RGBA PNG images keep their channels, a transparency chunk adds alpha,
// palettes are expanded to RGB or RGBA, samples of fewer than 8 bits are
// scaled up and 16-bit samples keep their high byte; JPEG images give grey or
// RGB; BMP images RGB, or RGBA for 32-bit pixels with alpha; TGA images grey,
// RGB or RGBA as stored or as their colour map gives. Rows come top first.
// Throws std::runtime_error "<failure> \"<path>\": <reason>" for an
// unreadable, unsupported, oversized, corrupt or truncated file.
DecodedImage ReadImageFile(char const* path, char const* failure);

}  // namespace renderer::detail
