#pragma once

// What the decoders of the image formats share; ReadImageFile picks one by
// the file's content.
#include <cstddef>
#include <stdexcept>

#include "image_file.h"

namespace renderer::detail {

// Why a file's content cannot be decoded; ReadImageFile adds the path.
struct DecodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ImageShape {
    int width;
    int height;
    int channels;
};

// Throws DecodeFailure unless an image of the shape is within the limits.
void RequireReadableShape(ImageShape shape);

// An image of the shape, within the limits, with room for its pixels, which
// the decoder writes in full.
DecodedImage AllocateImage(ImageShape shape);

// PNG files of every colour type and bit depth.
DecodedImage DecodePng(unsigned char const* data, size_t size);

// Baseline and progressive JPEG files of grey, YCbCr, RGB, CMYK or YCCK
// samples.
DecodedImage DecodeJpeg(unsigned char const* data, size_t size);

// BMP files of 8-bit palette, 24-bit or 32-bit pixels, uncompressed or with
// colour masks, rows bottom or top first, after a core, 40-, 56-, 108- or
// 124-byte header.
DecodedImage DecodeBmp(unsigned char const* data, size_t size);

// Whether the content has the header of a TGA file, a format without a
// signature: a known colour map and image type.
bool HasTgaHeader(unsigned char const* data, size_t size);

// TGA files of 8-bit grey, 24- or 32-bit true colour, or 8-bit indexes into a
// 24- or 32-bit colour map, uncompressed or run-length encoded, from any
// corner.
DecodedImage DecodeTga(unsigned char const* data, size_t size);

}  // namespace renderer::detail
