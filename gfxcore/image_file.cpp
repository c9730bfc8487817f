/*
 * Reads an image file whole, up to kMaxImageFileBytes, picks a decoder by the content's leading
 * bytes, and returns that decoder's DecodedImage. Decoders report problems as DecodeFailure, which
 * ReadImageFile rewraps as std::runtime_error naming the failure text and the printable path.
 * RequireReadableShape and AllocateImage are the bounds every decoder relies on before pixels are
 * written.
 */
#include "image_file.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "file_input.h"
#include "image_decoding.h"
#include "printable.h"

namespace renderer::detail {

namespace {

// Whole mebibytes, rounded down: 256 << 20 bytes prints as 256 MiB.
std::string MiB(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

void RequireReadableShape(ImageShape shape) {
    // Sides are checked first, so the product below only multiplies positive sides of at most
    // 16384, done in size_t.
    if (shape.width <= 0 || shape.height <= 0 || shape.width > kMaxImageSide || shape.height > kMaxImageSide) {
        throw DecodeFailure("an image of " + std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                            " pixels; each side is read up to " + std::to_string(kMaxImageSide));
    }
    size_t bytes = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) * shape.channels;
    // The limit is inclusive: 16384x16384 with 1 channel is exactly 256 MiB and passes, while the
    // same size with 2 channels fails.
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

bool StartsWith(std::string const& content, char const* magic, size_t length) {
    return content.size() >= length && std::memcmp(content.data(), magic, length) == 0;
}

DecodedImage Decode(std::string const& content) {
    auto const* data = reinterpret_cast<unsigned char const*>(content.data());
    // Formats with signatures are tried first; TGA has none and is only a header test, so it comes
    // last.
    if (StartsWith(content, "\x89PNG\r\n\x1a\n", 8)) return DecodePng(data, content.size());
    if (StartsWith(content, "\xFF\xD8\xFF", 3)) return DecodeJpeg(data, content.size());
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
