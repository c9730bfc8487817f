// JPEG files, decoded through libjpeg's interface of libjpeg-turbo.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// After <cstdio>: the header uses FILE and size_t.
#include <jpeglib.h>
// The codes of libjpeg's messages; after <jpeglib.h>, which it needs.
#include <jerror.h>

#include "image_decoding.h"

namespace renderer::detail {

namespace {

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
    bool before_first_scan = true;
    char reason[256] = "";
};

[[noreturn]] void FailJpeg(j_common_ptr common) {
    auto* state = static_cast<JpegState*>(common->client_data);
    common->err->format_message(common, state->reason);
    std::longjmp(state->jump, 1);
}

// Warnings about the image data, among them a file that ends early, fail the
// decoding: without them every pixel is written. Those about metadata leave
// the pixels alone: a JFIF revision other than 1, an Adobe transform code
// libjpeg does not know (it takes four components as YCCK, three as YCbCr),
// and bytes between two markers before the first scan, which it skips. Bytes
// after a scan's data are not metadata: the scan held more than its blocks.
void OnJpegMessage(j_common_ptr common, int level) {
    if (level >= 0) return;
    int const code = common->err->msg_code;
    bool const before_first_scan = static_cast<JpegState*>(common->client_data)->before_first_scan;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || (code == JWRN_EXTRANEOUS_DATA && before_first_scan)) {
        return;
    }
    FailJpeg(common);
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
    state->before_first_scan = false;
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

}  // namespace

DecodedImage DecodeJpeg(unsigned char const* data, size_t size) { return JpegReader(data, size).Decode(); }

}  // namespace renderer::detail
