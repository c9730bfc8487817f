#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "areas.h"
#include "file_reading.h"
#include "numpy_conversions.h"
#include "renderer/texture.h"
#include "repr.h"
#include "utils/logger.h"

namespace py = pybind11;

namespace bindings {

// An image path as the text constructors take it: str, bytes or bytearray, whole
// (embedded NULs included), or None for a null path.
struct ImagePath {
    std::optional<std::string> text;
};

}  // namespace bindings

namespace pybind11::detail {

// Accepts what the char const* conversion accepts, None only when conversion is
// allowed, and keeps the whole text so that a NUL in it can be refused.
template <>
struct type_caster<bindings::ImagePath> {
    PYBIND11_TYPE_CASTER(bindings::ImagePath, const_name("str"));

    bool load(handle source, bool convert) {
        if (!source) return false;
        if (source.is_none()) {
            if (!convert) return false;
            value.text.reset();
            return true;
        }
        make_caster<std::string> text;
        if (!text.load(source, convert)) return false;
        value.text = cast_op<std::string&&>(std::move(text));
        return true;
    }
};

}  // namespace pybind11::detail

using bindings::ImagePath;
using renderer::eStorageType;
using renderer::eTextureFilter;
using renderer::eTextureFormat;
using renderer::eTextureIntFormat;
using renderer::eTextureWrap;
using renderer::Texture;
using renderer::TextureData;

namespace {

using ImageArray = bindings::InputArray<uint8_t>;

// The path for the library, which takes a C string: a path with a NUL would open
// the file named by the part before it.
char const* WholePath(ImagePath const& path, char const* call) {
    if (!path.text) return nullptr;
    if (path.text->find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string(call) + ": the path contains a NUL character");
    }
    return path.text->c_str();
}

std::shared_ptr<TextureData> TextureDataFromFile(ImagePath const& path) {
    char const* whole = WholePath(path, "TextureData");
    return bindings::WithoutInterpreterLock([whole] { return std::make_shared<TextureData>(whole); });
}

// Only the image is read without the lock; the texture is made from it with the lock.
std::shared_ptr<Texture> TextureFromFile(ImagePath const& path) {
    char const* whole = WholePath(path, "Texture");
    Texture::RequireImagePath(whole);
    std::shared_ptr<TextureData> image =
        bindings::WithoutInterpreterLock([whole] { return std::make_shared<TextureData>(whole); });
    return std::make_shared<Texture>(std::move(image));
}

struct ImageExtents {
    int height;
    int width;
    int channels;
};

// The first three extents of an image array, refused when the record cannot
// describe them or when the array holds fewer elements than they span (a later
// extent of 0), so that the library never reads past the array's data.
ImageExtents ImageExtentsOf(ImageArray const& array) {
    if (array.ndim() < 3) {
        throw std::runtime_error("TextureData > numpy constructor only supports RGB and RGBA images for now");
    }
    py::ssize_t height = array.shape(0);
    py::ssize_t width = array.shape(1);
    py::ssize_t channels = array.shape(2);
    constexpr py::ssize_t limit = std::numeric_limits<int>::max();
    if (height > limit || width > limit || channels > limit || width * channels > limit) {
        throw std::runtime_error("TextureData > height " + std::to_string(height) + ", width " +
                                 std::to_string(width) + ", channels " + std::to_string(channels) +
                                 ": each and the row length (width * channels) must fit in a signed 32-bit integer");
    }
    py::ssize_t needed = height * width * channels;
    if (array.size() < needed) {
        throw std::runtime_error("TextureData > the array holds " + std::to_string(array.size()) +
                                 " elements, fewer than height * width * channels = " + std::to_string(needed));
    }
    return {static_cast<int>(height), static_cast<int>(width), static_cast<int>(channels)};
}

std::shared_ptr<TextureData> TextureDataFromArray(ImageArray const& array) {
    ImageExtents extents = ImageExtentsOf(array);
    bindings::ElementView<uint8_t> pixels(array);
    return std::make_shared<TextureData>(extents.width, extents.height, extents.channels, pixels.data());
}

// The record's pixels as a writable (height, width, channels) view that keeps the
// TextureData object alive; a record without pixels gets an unconnected array.
py::array_t<uint8_t> PixelView(std::shared_ptr<TextureData> const& data) {
    py::ssize_t width = data->width();
    py::ssize_t channels = data->channels();
    std::vector<py::ssize_t> shape{data->height(), width, channels};
    std::vector<py::ssize_t> strides{width * channels, channels, 1};
    if (data->pixels() == nullptr) return py::array_t<uint8_t>(std::move(shape), std::move(strides));
    return py::array_t<uint8_t>(std::move(shape), std::move(strides), data->pixels(), py::cast(data));
}

// Logs the array's shape and strides as accepted; no element is read.
void CheckImageShape(bindings::UnreadArray<uint8_t> const& array) {
    py::buffer_info info = array.request(false);
    auto logger = utils::Logger::GetInstance().core_logger();
    for (size_t i = 0; i < info.shape.size(); ++i) logger->info("shape-({0}) = {1}", i, info.shape[i]);
    for (size_t i = 0; i < info.strides.size(); ++i) logger->info("stride-({0}) = {1}", i, info.strides[i]);
}

}  // namespace

void DefineTextures(py::module_& m) {
    py::enum_<eTextureFormat>(m, "TextureFormat")
        .value("RGB", eTextureFormat::RGB)
        .value("RGBA", eTextureFormat::RGBA)
        .value("BGRA", eTextureFormat::BGRA)
        .value("DEPTH", eTextureFormat::DEPTH)
        .value("STENCIL", eTextureFormat::STENCIL);

    py::enum_<eStorageType>(m, "StorageType")
        .value("UINT_8", eStorageType::UINT_8)
        .value("UINT_32", eStorageType::UINT_32)
        .value("FLOAT_32", eStorageType::FLOAT_32);

    py::class_<TextureData, std::shared_ptr<TextureData>>(m, "TextureData")
        .def(py::init(&TextureDataFromFile))
        .def(py::init(&TextureDataFromArray))
        .def_property_readonly("width", &TextureData::width)
        .def_property_readonly("height", &TextureData::height)
        .def_property_readonly("channels", &TextureData::channels)
        .def_property_readonly("image_path", &TextureData::image_path)
        .def_property_readonly("format", &TextureData::format)
        .def_property_readonly("storage", &TextureData::storage)
        .def("numpy", &PixelView)
        .def("__repr__", &bindings::LibraryText<TextureData>);

    m.def("check_image_shape", &CheckImageShape);

    py::enum_<eTextureWrap>(m, "TextureWrap")
        .value("REPEAT", eTextureWrap::REPEAT)
        .value("REPEAT_MIRROR", eTextureWrap::REPEAT_MIRROR)
        .value("CLAMP_TO_EDGE", eTextureWrap::CLAMP_TO_EDGE)
        .value("CLAMP_TO_BORDER", eTextureWrap::CLAMP_TO_BORDER);

    py::enum_<eTextureFilter>(m, "TextureFilter")
        .value("NEAREST", eTextureFilter::NEAREST)
        .value("LINEAR", eTextureFilter::LINEAR)
        .value("NEAREST_MIPMAP_NEAREST", eTextureFilter::NEAREST_MIPMAP_NEAREST)
        .value("LINEAR_MIPMAP_NEAREST", eTextureFilter::LINEAR_MIPMAP_NEAREST)
        .value("NEAREST_MIPMAP_LINEAR", eTextureFilter::NEAREST_MIPMAP_LINEAR)
        .value("LINEAR_MIPMAP_LINEAR", eTextureFilter::LINEAR_MIPMAP_LINEAR);

    py::enum_<eTextureIntFormat>(m, "TextureIntFormat")
        .value("RED", eTextureIntFormat::RED)
        .value("RG", eTextureIntFormat::RG)
        .value("RGB", eTextureIntFormat::RGB)
        .value("RGBA", eTextureIntFormat::RGBA)
        .value("DEPTH", eTextureIntFormat::DEPTH)
        .value("DEPTH_STENCIL", eTextureIntFormat::DEPTH_STENCIL);

    py::class_<Texture, std::shared_ptr<Texture>>(m, "Texture")
        .def(py::init(&TextureFromFile))
        .def(py::init([](std::shared_ptr<TextureData> data) { return std::make_shared<Texture>(std::move(data)); }))
        .def("Bind", &Texture::Bind)
        .def("Unbind", &Texture::Unbind)
        .def_property("border_color", &Texture::border_color, &Texture::SetBorderColor)
        .def_property("min_filter", &Texture::min_filter, &Texture::SetMinFilter)
        .def_property("mag_filter", &Texture::mag_filter, &Texture::SetMagFilter)
        .def_property("wrap_mode_u", &Texture::wrap_mode_u, &Texture::SetWrapModeU)
        .def_property("wrap_mode_v", &Texture::wrap_mode_v, &Texture::SetWrapModeV)
        .def_property_readonly("internal_format", &Texture::internal_format)
        .def("texture_data", &Texture::texture_data)
        .def("__repr__", &bindings::LibraryText<Texture>);
}
