#include "platform/log_text.h"

#include <cstdint>

namespace {

void AppendEscape(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    switch (byte) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
}

// The length of the valid UTF-8 sequence at text[pos] (a lead byte of 0xC2 or above), or 0.
// Overlong forms, surrogates and code points past U+10FFFF are not valid.
size_t Utf8SequenceLength(std::string_view text, size_t pos, uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || pos + length > text.size()) return 0;
    codePoint = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

// C1 controls (U+0080-U+009F, among them the one-character CSI) and the two Unicode line
// separators act on a terminal or a viewer like the C0 controls do.
bool IsControlCodePoint(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = static_cast<unsigned char>(text[pos]) >= 0x80 ? Utf8SequenceLength(text, pos, codePoint) : 1;
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string LogText(std::string_view text, size_t limit) {
    const std::string_view shown = text.substr(0, limit);
    std::string out;
    out.reserve(shown.size() + 16);
    for (size_t pos = 0; pos < shown.size();) {
        const auto byte = static_cast<unsigned char>(shown[pos]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++pos;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = byte >= 0x80 ? Utf8SequenceLength(shown, pos, codePoint) : 0;
        if (length == 0 || IsControlCodePoint(codePoint)) {
            // A sequence the cut split is escaped byte by byte, like any broken one.
            for (size_t i = 0; i < (length ? length : 1); ++i)
                AppendEscape(out, static_cast<unsigned char>(shown[pos + i]));
            pos += length ? length : 1;
            continue;
        }
        out.append(shown.substr(pos, length));
        pos += length;
    }
    if (shown.size() < text.size()) out += "...[cut, " + std::to_string(text.size()) + " bytes in all]";
    return out;
}

std::string LogText(const char* text, size_t limit) { return LogText(std::string_view(text ? text : ""), limit); }
