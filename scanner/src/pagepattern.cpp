/*
 * Reads the device's page file-name patterns, formats a page index into them and builds and
 * recognizes the program's own page names. FindConversion is the gate every other function passes
 * through: a pattern is usable only when it holds exactly one integer conversion, every other '%'
 * is doubled and no separator follows the conversion. FormatPageIndexPattern then joins the
 * literal text before the conversion, the formatted number and the literal text after it, turning
 * each "%%" into '%'. OwnPageName writes "img_<index>[.ext]", and IsOwnPageName accepts exactly
 * the names it can write.
 */
#include "scanner/pagepattern.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// A width holds at most two digits, so it runs from 0 to 99.
constexpr size_t kMaxWidthDigits = 2;
constexpr const char kOwnPagePrefix[] = "img_";
constexpr size_t kMaxExtension = 5;
// A page index is a 32-bit number.
constexpr size_t kMaxIndexDigits = 10;

bool IsAsciiLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The text after the last '.' of `name` when it is an extension a page of the program's own keeps.
std::string KeptExtension(const std::string& name) {
    // The last dot decides, so "scan.tar.gz" keeps "gz".
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    const std::string extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtension) return "";
    for (char c : extension)
        if (!IsAsciiLetterOrDigit(c)) return "";
    return extension;
}

struct Conversion {
    size_t start = 0;   // offset of the '%'
    size_t length = 0;  // through the conversion letter
    bool leftAlign = false, plusSign = false, spaceSign = false, zeroPad = false;
    size_t width = 0;
    char letter = 0;
};

// Reads the conversion that starts at `pattern[pos]` == '%' (not "%%").
std::optional<Conversion> ReadConversion(const std::string& pattern, size_t pos) {
    Conversion c;
    c.start = pos++;
    // strchr also matches the terminating NUL, so the extra test stops an embedded NUL from being
    // taken as a flag.
    for (; pos < pattern.size() && std::strchr("-+ 0", pattern[pos]) && pattern[pos] != '\0'; ++pos) {
        char flag = pattern[pos];
        c.leftAlign |= flag == '-';
        c.plusSign |= flag == '+';
        c.spaceSign |= flag == ' ';
        c.zeroPad |= flag == '0';
    }
    size_t digits = 0;
    for (; pos < pattern.size() && pattern[pos] >= '0' && pattern[pos] <= '9'; ++pos, ++digits) {
        // "%123d" is refused when its third digit is read.
        if (digits == kMaxWidthDigits) return std::nullopt;
        c.width = c.width * 10 + static_cast<size_t>(pattern[pos] - '0');
    }
    // Only a bare d, i or u may follow, so "%ld" and "%.3d" are refused.
    if (pos >= pattern.size() || !std::strchr("diu", pattern[pos]) || pattern[pos] == '\0') return std::nullopt;
    c.letter = pattern[pos];
    c.length = pos + 1 - c.start;
    return c;
}

// The one conversion of a usable pattern.
std::optional<Conversion> FindConversion(const std::string& pattern) {
    std::optional<Conversion> found;
    for (size_t pos = 0; pos < pattern.size(); ++pos) {
        if (pattern[pos] != '%') continue;
        // A lone '%' at the very end reaches ReadConversion, finds no letter there, and makes the
        // pattern unusable.
        if (pos + 1 < pattern.size() && pattern[pos + 1] == '%') {
            ++pos;
            continue;
        }
        auto c = ReadConversion(pattern, pos);
        // A malformed conversion or a second one rejects the whole pattern rather than picking one
        // of them.
        if (!c || found) return std::nullopt;
        found = c;
        pos += c->length - 1;
    }
    if (!found) return std::nullopt;
    size_t lastSeparator = pattern.find_last_of("\\/");
    // A separator after the conversion is refused, so the index can change only the last part of
    // the path.
    if (lastSeparator != std::string::npos && lastSeparator > found->start) return std::nullopt;
    return found;
}

std::string FormatNumber(const Conversion& c, DWORD index) {
    bool negative = false;
    uint64_t magnitude = index;
    // For d and i the index is read as a signed 32-bit value, so 0xFFFFFFFF prints as "-1";
    // negating in 64 bits keeps the lowest value from overflowing.
    if (c.letter != 'u') {
        int32_t value = static_cast<int32_t>(index);
        negative = value < 0;
        magnitude = negative ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
    }
    std::string digits = std::to_string(magnitude);
    std::string sign;
    if (negative) sign = "-";
    else if (c.letter != 'u' && c.plusSign) sign = "+";
    else if (c.letter != 'u' && c.spaceSign) sign = " ";
    size_t length = sign.size() + digits.size();
    // Example: "%+05d" with index 42 gives sign "+" and digits "42", so the padding is 2 and the
    // result is "+0042". With '-' it is "+42  ", and '-' wins over '0'.
    size_t pad = c.width > length ? c.width - length : 0;
    if (c.leftAlign) return sign + digits + std::string(pad, ' ');
    if (c.zeroPad) return sign + std::string(pad, '0') + digits;
    return std::string(pad, ' ') + sign + digits;
}

// Copies literal text, turning "%%" into '%'.
void AppendLiteral(const std::string& text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Only the first '%' of a pair is copied, and the second is skipped.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
}

}  // namespace

bool IsSinglePageIndexPattern(const char* pattern) {
    return pattern && FindConversion(pattern).has_value();
}

bool FormatPageIndexPattern(const char* pattern, DWORD index, std::string& out) {
    out.clear();
    if (!pattern) return false;
    std::string text = pattern;
    auto c = FindConversion(text);
    if (!c) return false;
    AppendLiteral(text.substr(0, c->start), out);
    out += FormatNumber(*c, index);
    AppendLiteral(text.substr(c->start + c->length), out);
    return true;
}

std::string PageFileNamePart(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool IsPlainFileName(const std::string& name) {
    // Control characters, DEL, both separators and ':' are refused, so a name can never reach
    // outside its folder.
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7F || ch == '\\' || ch == '/' || ch == ':') return false;
    return true;
}

bool IsPlainPagePattern(const char* pattern) {
    // The conversion puts only digits, a sign and blanks into the name, so what the name is made
    // of does not depend on the page index: one index answers for all.
    std::string name;
    return pattern && IsSinglePageIndexPattern(pattern) &&
           FormatPageIndexPattern(PageFileNamePart(pattern).c_str(), 0, name) && IsPlainFileName(name);
}

std::string OwnPageName(const std::string& deviceName, DWORD index) {
    // Example: device name "scan007.jpg" at index 7 gives "img_7.jpg".
    std::string name = kOwnPagePrefix + std::to_string(index);
    const std::string extension = KeptExtension(PageFileNamePart(deviceName));
    if (!extension.empty()) name += "." + extension;
    return name;
}

bool IsOwnPageName(const std::string& name) {
    const size_t prefix = std::strlen(kOwnPagePrefix);
    if (name.compare(0, prefix, kOwnPagePrefix) != 0) return false;
    size_t pos = prefix;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
    const size_t digits = pos - prefix;
    // The index as std::to_string writes it: no sign, no leading zero.
    if (digits == 0 || digits > kMaxIndexDigits || (digits > 1 && name[prefix] == '0')) return false;
    // Ten digits can still exceed 4294967295, which the index never reaches.
    if (std::stoull(name.substr(prefix, digits)) > 0xFFFFFFFFull) return false;
    if (pos == name.size()) return true;
    // Whatever follows the digits must be '.' and an extension that KeptExtension accepts whole,
    // so "img_7.a.b" fails because "a.b" is not "b".
    const std::string extension = name.substr(pos + 1);
    return name[pos] == '.' && !extension.empty() && KeptExtension(name) == extension;
}
