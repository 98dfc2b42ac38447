// Test pages in the three output formats. The libraries report errors by long jumps, so the
// writers keep only plain C state between the jump point and the calls that may jump.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <cstdlib>
#include <vector>

#include "devsim_scanner/scanner_program.h"

namespace devsim {
namespace {

// Red rises from left to right and green from top to bottom over 0-255, blue is fixed per page,
// and a 4-pixel black frame marks the edges. The spans are width-1 and height-1, so the last
// column and row reach 255; a 1-pixel side uses span 1 to avoid dividing by zero. Blue: page 0
// gives 32 and page 1 gives 96, while page 4 gives (288 & 0xFF) = 32, so the colour repeats every
// four pages. Gray is the plain mean of the three values.
void FillRow(unsigned char* row, uint32_t width, uint32_t height, uint32_t y, int channels, int page) {
    const uint32_t wspan = width > 1 ? width - 1 : 1;
    const uint32_t hspan = height > 1 ? height - 1 : 1;
    for (uint32_t x = 0; x < width; ++x) {
        bool border = x < 4 || y < 4 || x + 4 >= width || y + 4 >= height;
        unsigned r = border ? 0 : x * 255u / wspan;
        unsigned g = border ? 0 : y * 255u / hspan;
        unsigned b = border ? 0 : static_cast<unsigned>(page * 64 + 32) & 0xFF;
        if (channels == 1) {
            row[x] = static_cast<unsigned char>((r + g + b) / 3);
        } else {
            row[3 * x] = static_cast<unsigned char>(r);
            row[3 * x + 1] = static_cast<unsigned char>(g);
            row[3 * x + 2] = static_cast<unsigned char>(b);
        }
    }
}

// mgr comes first because libjpeg keeps a pointer to it, and JpegFail casts that pointer back to
// the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg calls error_exit on a fatal error, and that function must not return; this one jumps
// back to the setjmp in WriteJpegPage.
void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

}  // namespace

bool WriteJpegPage(const std::string& path, uint32_t width, uint32_t height, int channels, int quality,
                   int page) {
    // Arguments are checked before fopen, so bad sizes never leave an empty file behind.
    if (width == 0 || height == 0 || (channels != 1 && channels != 3)) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpegFail;
    // A later longjmp returns here with a nonzero value; the compressor is destroyed and the file
    // closed, leaving a partial file on disk.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::fclose(file);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality is clamped to 1-100 (0 becomes 1, 150 becomes 100). TRUE forces baseline-compatible
    // quantization tables.
    jpeg_set_quality(&info, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, so the row is refilled for each line.
    while (info.next_scanline < info.image_height) {
        FillRow(row.data(), width, height, info.next_scanline, channels, page);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The result depends on fclose, so a failed final flush is reported as failure.
    return std::fclose(file) == 0;
}

bool WritePngPage(const std::string& path, uint32_t width, uint32_t height, int channels, int level,
                  int page) {
    if (width == 0 || height == 0 || (channels != 1 && channels != 3)) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
    // No error callbacks are given, so libpng reports errors by jumping to png_jmpbuf, which is
    // set below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // The level is clamped to zlib's 0-9; the caller passes the scan request's compression byte
    // here.
    png_set_compression_level(png, level < 0 ? 0 : level > 9 ? 9 : level);
    // Eight bits per sample, gray or RGB, to match what FillRow writes.
    png_set_IHDR(png, info, width, height, 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        FillRow(row.data(), width, height, y, channels, page);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// Writes a binary PGM (P5) for one channel or a PPM (P6) for three, maxval 255, followed by the
// raw rows in FillRow order. The loop stops at the first short write, and the file is still
// closed.
bool WritePnmPage(const std::string& path, uint32_t width, uint32_t height, int channels, int page) {
    if (width == 0 || height == 0 || (channels != 1 && channels != 3)) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
    bool ok = std::fprintf(file, "P%c\n%u %u\n255\n", channels == 1 ? '5' : '6', width, height) > 0;
    for (uint32_t y = 0; ok && y < height; ++y) {
        FillRow(row.data(), width, height, y, channels, page);
        ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    return std::fclose(file) == 0 && ok;
}

}  // namespace devsim
