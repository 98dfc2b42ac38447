#include "ui/shown_text.h"

#include <cstdint>

#include "platform/log_text.h"

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 for the bytes the code page leaves undefined.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

namespace ui {

std::string ShownText(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        uint32_t codePoint = byte;
        if (byte >= 0x80 && byte <= 0x9F) codePoint = kHighControls[byte - 0x80] ? kHighControls[byte - 0x80] : 0xFFFD;
        AppendUtf8(out, codePoint);
    }
    return out;
}

std::string BrokenToWidth(std::string_view text, int widthMax, const std::function<int(std::string_view)>& width) {
    std::string broken;
    size_t lineStart = 0;
    while (true) {
        const size_t lineEnd = text.find('\n', lineStart);
        const std::string_view line = text.substr(lineStart, lineEnd == std::string_view::npos ? lineEnd : lineEnd - lineStart);
        // The row being filled is line[rowStart, rowEnd); the next word is tried on it.
        size_t rowStart = 0;
        size_t rowEnd = line.find(' ');
        while (rowEnd != std::string_view::npos) {
            const size_t wordEnd = line.find(' ', rowEnd + 1);
            const size_t tryEnd = wordEnd == std::string_view::npos ? line.size() : wordEnd;
            if (rowEnd > rowStart && width(line.substr(rowStart, tryEnd - rowStart)) > widthMax) {
                broken.append(line.substr(rowStart, rowEnd - rowStart)).push_back('\n');
                rowStart = rowEnd + 1;
            }
            rowEnd = wordEnd;
        }
        broken.append(line.substr(rowStart));
        if (lineEnd == std::string_view::npos) return broken;
        broken.push_back('\n');
        lineStart = lineEnd + 1;
    }
}

}  // namespace ui
