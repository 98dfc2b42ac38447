#include "ui/shown_text.h"

#include <algorithm>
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

// The end of the widest row of `line` from `rowStart` that fits in `widthMax` (the rest of the line
// does not): at the last space that lets it fit; when none does, the word the row starts with is
// broken, a path after the last separator (`/` or `\`) that lets it fit, any other word after its
// last character that fits, and always after at least one character. A character's bytes stay on
// one row. Widths grow with the row, so each search stops at the first candidate that is too wide.
size_t RowEnd(std::string_view line, size_t rowStart, int widthMax, const std::function<int(std::string_view)>& width) {
    const auto fits = [&](size_t end) { return width(line.substr(rowStart, end - rowStart)) <= widthMax; };
    size_t end = 0;
    for (size_t space = line.find(' ', rowStart + 1); space != std::string_view::npos && fits(space);
         space = line.find(' ', space + 1))
        end = space;
    if (end != 0) return end;
    const size_t wordEnd = std::min(line.find(' ', rowStart + 1), line.size());
    for (size_t separator = line.find_first_of("/\\", rowStart);
         separator != std::string_view::npos && separator < wordEnd && fits(separator + 1);
         separator = line.find_first_of("/\\", separator + 1))
        end = separator + 1;
    if (end != 0) return end;
    const auto nextCharacter = [&](size_t at) {
        do ++at;
        while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80);
        return at;
    };
    end = nextCharacter(rowStart);
    for (size_t next = nextCharacter(end); end < wordEnd && next <= line.size() && fits(next);
         next = nextCharacter(next))
        end = next;
    return end;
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
        size_t rowStart = 0;
        while (width(line.substr(rowStart)) > widthMax) {
            const size_t rowEnd = RowEnd(line, rowStart, widthMax, width);
            if (rowEnd >= line.size()) break;  // one character wider than the box: it stays
            broken.append(line.substr(rowStart, rowEnd - rowStart)).push_back('\n');
            // A break at a space takes that space; any other break takes nothing.
            rowStart = line[rowEnd] == ' ' ? rowEnd + 1 : rowEnd;
        }
        broken.append(line.substr(rowStart));
        if (lineEnd == std::string_view::npos) return broken;
        broken.push_back('\n');
        lineStart = lineEnd + 1;
    }
}

}  // namespace ui
