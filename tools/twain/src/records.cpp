/*
 * Encodes the scan request and decodes the three replies at the fixed offsets below, with small
 * little-endian helpers. Every decoder first demands the exact record size. It then reads numeric
 * fields straight from the bytes, and reads text fields only up to a NUL found inside their width.
 * Decoders fill the struct as they go, so after a false return some fields may already have
 * changed, and the struct should be used only after true. Command builds the blank-padded 12-byte
 * request names, with or without the 13th NUL.
 */
#include "twain/records.h"

#include <algorithm>
#include <cstring>

namespace twain {
namespace {

// Offsets of the fields, each after the one before it: the records are packed.
namespace request {
// The name field takes 64 bytes (0 to 63): at most 63 bytes of text and a NUL. Each number after
// it takes 1 or 2 bytes, so the record ends at 86.
constexpr size_t kName = 0, kDpi = 64, kPages = 66, kSource = 68, kMode = 69, kType = 70, kXPos = 71,
                 kYPos = 73, kXExtent = 75, kYExtent = 77, kPageSize = 79, kBrightness = 80, kContrast = 82,
                 kCompression = 84, kSpare = 85;
static_assert(kSpare + 1 == ScanRequest::kSize);
}  // namespace request

namespace caps {
// Some bytes are never read. The driver field ends at 512, and bytes 518 to 520, 531 to 532 and
// 541 to 545 lie between fields.
constexpr size_t kName = 0, kVendor = 64, kModel = 128, kType = 192, kDriver = 256, kSource = 512,
                 kSourceFlags = 513, kSourceDefault = 514, kMode = 515, kModeFlags = 516, kModeDefault = 517,
                 kResolution = 521, kDpiCount = 522, kDpiIndex = 523, kBrightnessMin = 524,
                 kBrightnessMax = 526, kBrightnessQuant = 528, kBrightnessDefault = 530, kContrastMin = 533,
                 kContrastMax = 535, kContrastQuant = 537, kContrastDefault = 539, kWidth = 546, kHeight = 548,
                 kDpi = 550;
// These checks pin the 256-byte driver field and the 5-byte gap before the width, so an offset
// edited by mistake fails to compile.
static_assert(kDriver + 256 == kSource && kContrastDefault + 2 + 5 == kWidth);
// There are 16 two-byte resolutions from 550 up to the end: 550 + 32 = 582.
static_assert(kDpi + 2 * ScannerCapabilities::kMaxDpi == ScannerCapabilities::kSize);
}  // namespace caps

namespace status {
constexpr size_t kProgression = 0, kPageCount = 1, kStatus = 2, kPattern = 3, kPatternWidth = 128;
// The pattern takes 128 bytes after the three one-byte fields: 3 + 128 = 131.
static_assert(kPattern + kPatternWidth == StatusReply::kSize);
}  // namespace status

constexpr size_t kCommandWidth = 12;

// Low byte first: 300 (0x012C) is written as 0x2C, 0x01.
void PutU16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v & 0xFF);
    out[1] = static_cast<uint8_t>(v >> 8);
}

// The cast to unsigned keeps the two's-complement bits: -1 becomes 65535 and is written as FF FF.
void PutI16(uint8_t* out, int16_t v) { PutU16(out, static_cast<uint16_t>(v)); }

// Both bytes are promoted to int before the shift, so the high byte is not lost.
uint16_t GetU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

int16_t GetI16(const uint8_t* in) { return static_cast<int16_t>(GetU16(in)); }

// The bytes are read as unsigned, so bytes of 0x80 and above are not seen as negative chars in the
// shifts.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The size must match exactly, not just be at least the record size. For example, a 130-byte
// status reply gives "a status reply of 130 bytes where 131 were expected".
bool SizeIs(const std::string& bytes, size_t size, const char* what, std::string* why) {
    if (bytes.size() == size) return true;
    *why = std::string(what) + " of " + std::to_string(bytes.size()) + " bytes where " + std::to_string(size) +
           " were expected";
    return false;
}

// A text field must end with a NUL inside its width.
bool Text(const uint8_t* field, size_t width, const char* what, std::string* out, std::string* why) {
    // memchr looks only inside the field's width, so it never reads into the next field. The text
    // stops at the first NUL, and any bytes after it are ignored.
    const void* nul = std::memchr(field, 0, width);
    if (!nul) {
        *why = std::string("the ") + what + " field has no terminating NUL within its " + std::to_string(width) +
               " bytes";
        return false;
    }
    out->assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(nul) - field);
    return true;
}

// The name is padded with blanks to 12 bytes, e.g. "SCAN" plus 8 blanks. resize would cut a longer
// name, but every name used here has at most 10 bytes.
std::string Command(const char* name, bool withNul) {
    std::string command(name);
    command.resize(kCommandWidth, ' ');
    if (withNul) command.push_back('\0');
    return command;
}

}  // namespace

std::array<uint8_t, ScanRequest::kSize> ScanRequest::Encode() const {
    using namespace request;
    // The array is zero-filled, so the byte after the name is already the terminating NUL.
    std::array<uint8_t, kSize> out{};
    // At most 63 bytes are copied, so byte 63 always stays 0, even for a longer name.
    std::memcpy(out.data() + kName, name.data(), std::min<size_t>(name.size(), 63));
    PutU16(&out[kDpi], dpi);
    PutU16(&out[kPages], pagesRequested);
    out[kSource] = source;
    out[kMode] = mode;
    out[kType] = type;
    PutU16(&out[kXPos], xPos);
    PutU16(&out[kYPos], yPos);
    PutU16(&out[kXExtent], xExtent);
    PutU16(&out[kYExtent], yExtent);
    out[kPageSize] = pageSize;
    PutI16(&out[kBrightness], brightness);
    PutI16(&out[kContrast], contrast);
    out[kCompression] = compression;
    out[kSpare] = spare;
    return out;
}

bool ScannerCapabilities::Decode(const std::string& bytes, std::string* why) {
    using namespace caps;
    if (!SizeIs(bytes, kSize, "a capabilities reply", why)) return false;
    const uint8_t* b = Bytes(bytes);
    if (!Text(b + kName, 64, "name", &name, why) || !Text(b + kVendor, 64, "vendor", &vendor, why) ||
        !Text(b + kModel, 64, "model", &model, why) || !Text(b + kType, 64, "type", &type, why) ||
        !Text(b + kDriver, 256, "driver", &driver, why))
        return false;
    // The count is checked before anything relies on it, because PrintCapabilities lists dpi[0] up
    // to dpi[dpiCount - 1].
    dpiCount = b[kDpiCount];
    if (dpiCount > kMaxDpi) {
        *why = "the resolution count " + std::to_string(dpiCount) + " exceeds the " + std::to_string(kMaxDpi) +
               " entries of the record";
        return false;
    }
    source = b[kSource], sourceFlags = b[kSourceFlags], sourceDefault = b[kSourceDefault];
    mode = b[kMode], modeFlags = b[kModeFlags], modeDefault = b[kModeDefault];
    resolution = b[kResolution], dpiIndex = b[kDpiIndex];
    brightnessMin = GetI16(b + kBrightnessMin), brightnessMax = GetI16(b + kBrightnessMax);
    brightnessQuant = GetI16(b + kBrightnessQuant), brightnessDefault = GetI16(b + kBrightnessDefault);
    contrastMin = GetI16(b + kContrastMin), contrastMax = GetI16(b + kContrastMax);
    contrastQuant = GetI16(b + kContrastQuant), contrastDefault = GetI16(b + kContrastDefault);
    width = GetU16(b + kWidth), height = GetU16(b + kHeight);
    // All 16 entries are read, whatever dpiCount says. Only the first dpiCount of them have any
    // use.
    for (size_t i = 0; i < kMaxDpi; ++i) dpi[i] = GetU16(b + kDpi + 2 * i);
    return true;
}

bool StatusReply::Decode(const std::string& bytes, std::string* why) {
    using namespace status;
    if (!SizeIs(bytes, kSize, "a status reply", why)) return false;
    const uint8_t* b = Bytes(bytes);
    progression = b[kProgression];
    pageCount = b[kPageCount];
    // this-> is needed here because the using-directive brings in the offset namespace named
    // status, which would otherwise clash with the field.
    this->status = b[kStatus];
    // The three numeric fields are already set when the pattern is refused.
    return Text(b + kPattern, kPatternWidth, "page pattern", &pattern, why);
}

// There is no field offset table because the record is just three bytes in a row. No value is
// checked beyond the size.
bool StateReply::Decode(const std::string& bytes, std::string* why) {
    if (!SizeIs(bytes, kSize, "a state reply", why)) return false;
    const uint8_t* b = Bytes(bytes);
    state = b[0];
    pageCount = b[1];
    pagesFetched = b[2];
    return true;
}

std::string ScanCommand(const ScanRequest& request) {
    auto record = request.Encode();
    // The SCAN request has no 13th NUL: it is the 12-byte name followed directly by the 86-byte
    // record, 98 bytes in all.
    return Command("SCAN", false) + std::string(record.begin(), record.end());
}

std::string GetStatusCommand() { return Command("GETSTATUS", true); }
std::string StatusFileCommand() { return Command("STATUSFILE", true); }
std::string GetScannerCommand() { return Command("GETSCANNER", true); }

}  // namespace twain
