/*
 * Converts the fixed-size byte records exchanged with the device to and from structs: scan
 * parameters, scanner list entries, scanner model descriptions, scan status and scan state. Each
 * Read refuses a null pointer or a buffer shorter than kSize. It then reads exactly kSize bytes
 * through a Reader that ends every text field with a NUL, and succeeds only if every field lay
 * inside the record and the position lands on kSize. Each Write emits the same fields in the same
 * order through CByteWriter. The static_asserts tie the summed field widths to each kSize.
 * ScanState skips both classes and indexes its three bytes directly.
 */
#include "scanner/records.h"

#include <cstring>

#include "platform/byte_records.h"

namespace scanner {
namespace {

// Reads one record image in order; every field is checked against the record's size, and the
// offsets against it at compile time through the expected end positions below.
class Reader : public CByteReader {
public:
    Reader(const uint8_t* p, size_t size) : CByteReader(p, size) {}
    // A fixed-width text field, NUL-terminated even when the peer filled it to the last byte.
    void Text(char* field, size_t width) {
        // The raw bytes are copied first. If none of them is a NUL, the last byte is overwritten,
        // so a 64-byte field filled to the end keeps only 63 characters. The width must be at
        // least 1.
        Bytes(field, width);
        if (!std::memchr(field, '\0', width)) field[width - 1] = '\0';
    }
    // A field left out of a Read would leave the position short of size, and the read then fails
    // here.
    bool Whole(size_t size) const { return Ok() && Pos() == size; }
};

// Field widths summed in declaration order must give each record's size.
static_assert(64 + 2 + 2 + 1 + 1 + 1 + 2 * 4 + 1 + 2 + 2 + 1 + 1 == ScanParameters::kSize);
// If a field is added to a struct and its Read but not to these sums, the build stops.
static_assert(3 * 64 == ScannerEntry::kSize);
static_assert(4 * 64 + 256 + 6 + 3 + 3 + 2 * 4 + 1 + 2 * 4 + 5 + 2 + 2 + 2 * kMaxDpi == ScannerModel::kSize);
static_assert(1 + 1 + 1 + 128 == ScanStatus::kSize);
// The reserved arrays are copied raw, so their widths must match the 3 and 5 counted in the sum
// above.
static_assert(sizeof(ScannerModel::reserved_518) == 3 && sizeof(ScannerModel::reserved_541) == 5);

}  // namespace

// The whole field is zeroed first, so the text is always NUL-terminated and padded with zeros. At
// most width-1 bytes are copied: a width of 64 and a 100-character text keep 63. A null text
// leaves the field all zeros.
void SetTextField(char* field, size_t width, const char* text) {
    std::memset(field, 0, width);
    if (!text) return;
    size_t n = strnlen(text, width - 1);
    std::memcpy(field, text, n);
}

// Stops at the first NUL or at width, whichever comes first, so an unterminated field gives width
// characters without reading past it.
std::string TextField(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

bool ScanParameters::Read(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kSize) return false;
    // The reader is bounded by kSize, not by length: bytes after the record are ignored.
    Reader r(bytes, kSize);
    r.Text(name, sizeof name);
    dpi = r.U16();
    pages_requested = r.U16();
    source = r.U8();
    mode = r.U8();
    type = r.U8();
    x_pos = r.U16();
    y_pos = r.U16();
    x_extent = r.U16();
    y_extent = r.U16();
    page_size = r.U8();
    brightness = r.I16();
    contrast = r.I16();
    compression = r.U8();
    spare = r.U8();
    return r.Whole(kSize);
}

// out must hold kSize bytes. The text fields are written as stored, without being terminated
// again.
void ScanParameters::Write(uint8_t* out) const {
    CByteWriter w(out, kSize);
    w.Bytes(name, sizeof name);
    w.U16(dpi);
    w.U16(pages_requested);
    w.U8(source);
    w.U8(mode);
    w.U8(type);
    w.U16(x_pos);
    w.U16(y_pos);
    w.U16(x_extent);
    w.U16(y_extent);
    w.U8(page_size);
    w.I16(brightness);
    w.I16(contrast);
    w.U8(compression);
    w.U8(spare);
}

std::array<uint8_t, ScanParameters::kSize> ScanParameters::Bytes() const {
    // The array is zeroed before Write fills it.
    std::array<uint8_t, kSize> out{};
    Write(out.data());
    return out;
}

bool ScannerEntry::Read(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kSize) return false;
    Reader r(bytes, kSize);
    r.Text(name, sizeof name);
    r.Text(vendor, sizeof vendor);
    r.Text(model, sizeof model);
    return r.Whole(kSize);
}

void ScannerEntry::Write(uint8_t* out) const {
    CByteWriter w(out, kSize);
    w.Bytes(name, sizeof name);
    w.Bytes(vendor, sizeof vendor);
    w.Bytes(model, sizeof model);
}

// The space is always present, so two empty fields give " ".
std::string ScannerEntry::DisplayName() const {
    return TextField(vendor, sizeof vendor) + " " + TextField(model, sizeof model);
}

bool ScannerModel::Read(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kSize) return false;
    Reader r(bytes, kSize);
    r.Text(name, sizeof name);
    r.Text(vendor, sizeof vendor);
    r.Text(model, sizeof model);
    r.Text(type, sizeof type);
    r.Text(driver, sizeof driver);
    source = r.U8();
    source_flags = r.U8();
    source_default = r.U8();
    mode = r.U8();
    mode_flags = r.U8();
    mode_default = r.U8();
    r.Bytes(reserved_518, sizeof reserved_518);
    resolution = r.U8();
    dpi_count = r.U8();
    // Clamping keeps loops over dpi[0..dpi_count) inside the array; Write then sends the clamped
    // count.
    if (dpi_count > kMaxDpi) dpi_count = kMaxDpi;
    dpi_index = r.U8();
    brightness_min = r.I16();
    brightness_max = r.I16();
    brightness_quant = r.I16();
    brightness_default = r.I16();
    reserved_532 = r.U8();
    contrast_min = r.I16();
    contrast_max = r.I16();
    contrast_quant = r.I16();
    contrast_default = r.I16();
    r.Bytes(reserved_541, sizeof reserved_541);
    width = r.U16();
    height = r.U16();
    // All kMaxDpi entries are read whatever dpi_count says.
    for (auto& d : dpi) d = r.U16();
    return r.Whole(kSize);
}

void ScannerModel::Write(uint8_t* out) const {
    CByteWriter w(out, kSize);
    w.Bytes(name, sizeof name);
    w.Bytes(vendor, sizeof vendor);
    w.Bytes(model, sizeof model);
    w.Bytes(type, sizeof type);
    w.Bytes(driver, sizeof driver);
    w.U8(source);
    w.U8(source_flags);
    w.U8(source_default);
    w.U8(mode);
    w.U8(mode_flags);
    w.U8(mode_default);
    w.Bytes(reserved_518, sizeof reserved_518);
    w.U8(resolution);
    w.U8(dpi_count);
    w.U8(dpi_index);
    w.I16(brightness_min);
    w.I16(brightness_max);
    w.I16(brightness_quant);
    w.I16(brightness_default);
    w.U8(reserved_532);
    w.I16(contrast_min);
    w.I16(contrast_max);
    w.I16(contrast_quant);
    w.I16(contrast_default);
    w.Bytes(reserved_541, sizeof reserved_541);
    w.U16(width);
    w.U16(height);
    for (auto d : dpi) w.U16(d);
}

std::array<uint8_t, ScannerModel::kSize> ScannerModel::Bytes() const {
    std::array<uint8_t, kSize> out{};
    Write(out.data());
    return out;
}

bool ScanStatus::Read(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kSize) return false;
    Reader r(bytes, kSize);
    progression = r.U8();
    nb_page = r.U8();
    status = r.U8();
    r.Text(filename, sizeof filename);
    return r.Whole(kSize);
}

void ScanStatus::Write(uint8_t* out) const {
    CByteWriter w(out, kSize);
    w.U8(progression);
    w.U8(nb_page);
    w.U8(status);
    w.Bytes(filename, sizeof filename);
}

bool ScanState::Read(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kSize) return false;
    // The three fields sit at bytes 0, 1 and 2 of the record.
    state = bytes[0];
    page_count = bytes[1];
    pages_fetched = bytes[2];
    return true;
}

// out must hold at least three bytes.
void ScanState::Write(uint8_t* out) const {
    out[0] = state;
    out[1] = page_count;
    out[2] = pages_fetched;
}

}  // namespace scanner
