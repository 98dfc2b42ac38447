// Picture files read back to their last row with their formats' own libraries, for tests that
// check the pages a scan writes. Header only: a test that calls these links libjpeg or libpng.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// libjpeg's header wants FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>

struct DecodedImage {
    uint32_t width = 0, height = 0;
    int channels = 0;
};

namespace image_files_detail {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

inline void JpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

}  // namespace image_files_detail

// FALSE for anything libjpeg cannot read to its end. The row buffer comes from libjpeg's own pool,
// so that the jump out of a failed read leaves nothing behind.
inline bool DecodeJpeg(const std::string& path, DecodedImage& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct info;
    image_files_detail::JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = image_files_detail::JpegFail;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                info.output_width * info.output_components, 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
    out = {info.output_width, info.output_height, info.output_components};
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return true;
}

// FALSE for anything libpng cannot read to its end.
inline bool DecodePng(const std::string& path, DecodedImage& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    out = {image.width, image.height, static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format))};
    return ok;
}
