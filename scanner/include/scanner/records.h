// The fixed-size packed records exchanged with the device's scanner program and the TWAIN data
// source. Each record keeps its fields as host values and is read from and written to its exact
// little-endian byte image; bytes the program does not interpret are carried along unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace scanner {

// Source bits of ScanParameters::source and ScannerModel::source_flags.
constexpr uint8_t kSourceFeeder = 1;
constexpr uint8_t kSourceFlatbed = 2;
constexpr uint8_t kSourceDuplex = 4;
// Mode bits.
constexpr uint8_t kModeGray = 1;
constexpr uint8_t kModeColor = 2;
// Output formats.
constexpr uint8_t kTypeRaw = 1;
constexpr uint8_t kTypeJpeg = 2;
constexpr uint8_t kTypePng = 4;
// ScanStatus::status values; anything else means finished.
constexpr uint8_t kStatusBusy = 1;
constexpr uint8_t kStatusFailed = 2;

constexpr size_t kMaxDpi = 16;

struct ScanParameters {
    static constexpr size_t kSize = 86;
    char name[64] = {};
    uint16_t dpi = 0;
    uint16_t pages_requested = 0;
    uint8_t source = 0;
    uint8_t mode = 0;
    uint8_t type = 0;
    uint16_t x_pos = 0;
    uint16_t y_pos = 0;
    uint16_t x_extent = 0;
    uint16_t y_extent = 0;
    uint8_t page_size = 0;
    int16_t brightness = 0;
    int16_t contrast = 0;
    uint8_t compression = 0;
    uint8_t spare = 8;

    // Takes the record from exactly kSize bytes; false when fewer are given.
    bool Read(const uint8_t* bytes, size_t length);
    void Write(uint8_t* out) const;
    std::array<uint8_t, kSize> Bytes() const;
};

struct ScannerEntry {
    static constexpr size_t kSize = 192;
    char name[64] = {};
    char vendor[64] = {};
    char model[64] = {};

    bool Read(const uint8_t* bytes, size_t length);
    void Write(uint8_t* out) const;
    // The text shown to the user: vendor, a blank and model.
    std::string DisplayName() const;
};

struct ScannerModel {
    static constexpr size_t kSize = 582;
    char name[64] = {};
    char vendor[64] = {};
    char model[64] = {};
    char type[64] = {};
    char driver[256] = {};
    uint8_t source = 0;
    uint8_t source_flags = 0;
    uint8_t source_default = 0;
    uint8_t mode = 0;
    uint8_t mode_flags = 0;
    uint8_t mode_default = 0;
    uint8_t reserved_518[3] = {};
    uint8_t resolution = 0;
    uint8_t dpi_count = 0;
    uint8_t dpi_index = 0;
    int16_t brightness_min = 0;
    int16_t brightness_max = 0;
    int16_t brightness_quant = 0;
    int16_t brightness_default = 0;
    uint8_t reserved_532 = 0;
    int16_t contrast_min = 0;
    int16_t contrast_max = 0;
    int16_t contrast_quant = 0;
    int16_t contrast_default = 0;
    uint8_t reserved_541[5] = {};
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t dpi[kMaxDpi] = {};

    // Text fields are terminated within their width and dpi_count is clamped to 16, so that
    // nothing taken from the device can lead a reader past a field.
    bool Read(const uint8_t* bytes, size_t length);
    void Write(uint8_t* out) const;
    std::array<uint8_t, kSize> Bytes() const;
};

struct ScanStatus {
    static constexpr size_t kSize = 131;
    uint8_t progression = 0;
    uint8_t nb_page = 0;
    uint8_t status = 0;
    char filename[128] = {};

    bool Read(const uint8_t* bytes, size_t length);
    void Write(uint8_t* out) const;
    bool IsBusy() const { return status == kStatusBusy; }
    bool IsFailed() const { return status == kStatusFailed; }
    bool IsFinished() const { return !IsBusy() && !IsFailed(); }
};

struct ScanState {
    static constexpr size_t kSize = 3;
    uint8_t state = 0;
    uint8_t page_count = 0;
    uint8_t pages_fetched = 0;

    bool Read(const uint8_t* bytes, size_t length);
    void Write(uint8_t* out) const;

    void Reset() {
        state = 2;
        page_count = 0;
        pages_fetched = 0;
    }
    void SetPageCount(uint8_t n) { page_count = n; }
    void SetPageFetched(uint8_t n) {
        state = 1;
        pages_fetched = n;
    }
    void SetPageFailed() { state = 1; }
    void End() { state = 0; }
};

// Copies a text into a fixed field, cut to leave room for the terminating NUL.
void SetTextField(char* field, size_t width, const char* text);
// The text of a fixed field up to its NUL or its width, whichever comes first.
std::string TextField(const char* field, size_t width);

}  // namespace scanner
