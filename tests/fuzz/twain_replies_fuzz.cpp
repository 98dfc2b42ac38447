// The pipe server's replies as the TWAIN data source reads them (lumidex-twain's records): a
// capabilities, status or state reply of any length and content from whatever holds the pipe.
// Each decoder is checked against the program's own record code, written independently: what the
// data source accepts must read the same on both sides, and what it refuses must be malformed.
// The scan request the data source writes is read back by the program's record code as well.
//
// Input: a selector byte (which reply, or the scan request), then the reply's bytes, or for the
// request its 22 bytes of numbers followed by the scanner name.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "scanner/records.h"
#include "twain/records.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool HasNul(const std::string& bytes, size_t offset, size_t width) {
    return std::memchr(bytes.data() + offset, 0, width) != nullptr;
}

std::string Text(const char* field, size_t width) { return scanner::TextField(field, width); }

void Capabilities(const std::string& bytes) {
    twain::ScannerCapabilities caps;
    std::string why;
    const bool well = bytes.size() == scanner::ScannerModel::kSize && HasNul(bytes, 0, 64) &&
                      HasNul(bytes, 64, 64) && HasNul(bytes, 128, 64) && HasNul(bytes, 192, 64) &&
                      HasNul(bytes, 256, 256) && static_cast<uint8_t>(bytes[522]) <= scanner::kMaxDpi;
    const bool decoded = caps.Decode(bytes, &why);
    Check(decoded == well);
    Check(decoded || !why.empty());
    if (!decoded) return;
    scanner::ScannerModel m;
    Check(m.Read(Bytes(bytes), bytes.size()));
    Check(caps.name == Text(m.name, sizeof m.name) && caps.vendor == Text(m.vendor, sizeof m.vendor) &&
          caps.model == Text(m.model, sizeof m.model) && caps.type == Text(m.type, sizeof m.type) &&
          caps.driver == Text(m.driver, sizeof m.driver));
    Check(caps.source == m.source && caps.sourceFlags == m.source_flags && caps.sourceDefault == m.source_default &&
          caps.mode == m.mode && caps.modeFlags == m.mode_flags && caps.modeDefault == m.mode_default &&
          caps.resolution == m.resolution && caps.dpiCount == m.dpi_count && caps.dpiIndex == m.dpi_index);
    Check(caps.brightnessMin == m.brightness_min && caps.brightnessMax == m.brightness_max &&
          caps.brightnessQuant == m.brightness_quant && caps.brightnessDefault == m.brightness_default &&
          caps.contrastMin == m.contrast_min && caps.contrastMax == m.contrast_max &&
          caps.contrastQuant == m.contrast_quant && caps.contrastDefault == m.contrast_default &&
          caps.width == m.width && caps.height == m.height);
    for (size_t i = 0; i < scanner::kMaxDpi; ++i) Check(caps.dpi[i] == m.dpi[i]);
}

void Status(const std::string& bytes) {
    twain::StatusReply status;
    std::string why;
    const bool well = bytes.size() == scanner::ScanStatus::kSize && HasNul(bytes, 3, 128);
    const bool decoded = status.Decode(bytes, &why);
    Check(decoded == well);
    Check(decoded || !why.empty());
    if (!decoded) return;
    scanner::ScanStatus s;
    Check(s.Read(Bytes(bytes), bytes.size()));
    Check(status.progression == s.progression && status.pageCount == s.nb_page && status.status == s.status &&
          status.pattern == Text(s.filename, sizeof s.filename));
}

void State(const std::string& bytes) {
    twain::StateReply state;
    std::string why;
    const bool decoded = state.Decode(bytes, &why);
    Check(decoded == (bytes.size() == scanner::ScanState::kSize));
    if (!decoded) return;
    scanner::ScanState s;
    Check(s.Read(Bytes(bytes), bytes.size()));
    Check(state.state == s.state && state.pageCount == s.page_count && state.pagesFetched == s.pages_fetched);
}

uint16_t U16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

void Request(std::string bytes) {
    bytes.resize(std::max<size_t>(bytes.size(), 22), '\0');
    twain::ScanRequest r;
    r.dpi = U16(bytes, 0), r.pagesRequested = U16(bytes, 2);
    r.source = bytes[4], r.mode = bytes[5], r.type = bytes[6];
    r.xPos = U16(bytes, 7), r.yPos = U16(bytes, 9), r.xExtent = U16(bytes, 11), r.yExtent = U16(bytes, 13);
    r.pageSize = bytes[15];
    r.brightness = static_cast<int16_t>(U16(bytes, 16)), r.contrast = static_cast<int16_t>(U16(bytes, 18));
    r.compression = bytes[20], r.spare = bytes[21];
    r.name = bytes.substr(22);

    const std::string command = twain::ScanCommand(r);
    Check(command.size() == 12 + scanner::ScanParameters::kSize && command.compare(0, 12, "SCAN        ") == 0);
    scanner::ScanParameters p;
    Check(p.Read(Bytes(command) + 12, scanner::ScanParameters::kSize));
    const std::string name = r.name.substr(0, 63);
    Check(Text(p.name, sizeof p.name) == name.substr(0, name.find('\0')));
    Check(p.dpi == r.dpi && p.pages_requested == r.pagesRequested && p.source == r.source && p.mode == r.mode &&
          p.type == r.type && p.x_pos == r.xPos && p.y_pos == r.yPos && p.x_extent == r.xExtent &&
          p.y_extent == r.yExtent && p.page_size == r.pageSize && p.brightness == r.brightness &&
          p.contrast == r.contrast && p.compression == r.compression && p.spare == r.spare);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: Capabilities(bytes); break;
    case 1: Status(bytes); break;
    case 2: State(bytes); break;
    default: Request(bytes); break;
    }
    return 0;
}
