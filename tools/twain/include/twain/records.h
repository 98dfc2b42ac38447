// The records a TWAIN data source exchanges with the program over the local pipe, in the data
// source's own terms: written and read byte by byte in little-endian order at fixed offsets, with
// every size checked, independently of the program's own record code so that each side checks
// the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace twain {

// The settings of one scan, sent after "SCAN        " (86 bytes).
struct ScanRequest {
    static constexpr size_t kSize = 86;
    std::string name;  // at most 63 bytes
    uint16_t dpi = 300;
    uint16_t pagesRequested = 1;
    uint8_t source = 2;  // 1 feeder, 2 flatbed, 4 duplex feeder
    uint8_t mode = 2;    // 1 grayscale, 2 colour
    uint8_t type = 2;    // 1 raw, 2 JPEG, 4 PNG
    uint16_t xPos = 0;
    uint16_t yPos = 0;
    uint16_t xExtent = 0;
    uint16_t yExtent = 0;
    uint8_t pageSize = 0;
    int16_t brightness = 0;
    int16_t contrast = 0;
    uint8_t compression = 9;
    uint8_t spare = 8;

    std::array<uint8_t, kSize> Encode() const;
};

// The selected scanner's capabilities, the reply to "GETSCANNER  " (582 bytes).
struct ScannerCapabilities {
    static constexpr size_t kSize = 582;
    static constexpr size_t kMaxDpi = 16;
    std::string name, vendor, model, type, driver;
    uint8_t source = 0, sourceFlags = 0, sourceDefault = 0;
    uint8_t mode = 0, modeFlags = 0, modeDefault = 0;
    uint8_t resolution = 0, dpiCount = 0, dpiIndex = 0;
    int16_t brightnessMin = 0, brightnessMax = 0, brightnessQuant = 0, brightnessDefault = 0;
    int16_t contrastMin = 0, contrastMax = 0, contrastQuant = 0, contrastDefault = 0;
    uint16_t width = 0, height = 0;
    std::array<uint16_t, kMaxDpi> dpi{};

    // False with the reason when the bytes are not a well-formed record of exactly kSize bytes.
    bool Decode(const std::string& bytes, std::string* why);
};

// A scan's progress, the reply to "GETSTATUS   " (131 bytes).
struct StatusReply {
    static constexpr size_t kSize = 131;
    static constexpr uint8_t kBusy = 1;
    static constexpr uint8_t kFailed = 2;
    uint8_t progression = 0;
    uint8_t pageCount = 0;
    uint8_t status = 0;
    std::string pattern;  // page files, with one integer conversion for the 0-based page index

    bool Decode(const std::string& bytes, std::string* why);
};

// The session's page transfer state, the reply to "STATUSFILE  " (3 bytes).
struct StateReply {
    static constexpr size_t kSize = 3;
    uint8_t state = 0;
    uint8_t pageCount = 0;
    uint8_t pagesFetched = 0;

    bool Decode(const std::string& bytes, std::string* why);
};

// Requests: a 12-byte command name padded with blanks. The ones without a record travel as 13
// bytes, the 13th a NUL, because the server compares 13 bytes.
std::string ScanCommand(const ScanRequest& request);
std::string GetStatusCommand();
std::string StatusFileCommand();
std::string GetScannerCommand();

}  // namespace twain
