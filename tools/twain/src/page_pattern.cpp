/*
 * Checks a page-file pattern from the server and splits it into literal text around one integer
 * conversion, so that only the checked conversion ever reaches snprintf. Parse walks the pattern
 * once and keeps the result only when exactly one accepted conversion is found. Format may be
 * called only after a successful Parse.
 */
#include "twain/page_pattern.h"

#include <cstdio>
#include <cstring>

namespace twain {
namespace {

// Reads one conversion at pattern[pos] == '%'; its length, or 0 when it is not an accepted one.
size_t ConversionLength(const std::string& pattern, size_t pos, std::string* why) {
    // The conversion is read as flags, then up to two width digits, then d, i or u. For example,
    // "%-05d" has flags "-0", width 5 and length 5, while "%5s" is refused with the reason quoting
    // '%5s'.
    size_t i = pos + 1;
    while (i < pattern.size() && std::strchr("-+ 0", pattern[i]) && pattern[i] != '\0') ++i;
    size_t digits = 0;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i, ++digits;
    if (digits > 2) {
        *why = "a field width of more than two digits";
        return 0;
    }
    if (i < pattern.size() && std::strchr("diu", pattern[i]) && pattern[i] != '\0') return i + 1 - pos;
    *why = i < pattern.size() ? std::string("the conversion '%") + pattern.substr(pos + 1, i + 1 - pos - 1) +
                                    "' is not an integer conversion"
                              : std::string("an incomplete conversion at its end");
    return 0;
}

}  // namespace

bool PagePattern::Parse(const std::string& pattern, std::string* why) {
    std::string before, conversion, after;
    bool found = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        std::string& text = found ? after : before;
        if (pattern[i] != '%') {
            text += pattern[i];
            continue;
        }
        // "%%" becomes a single literal '%' in the text before or after the conversion, because
        // that text is joined as it is and never passed to printf.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            text += '%';
            ++i;
            continue;
        }
        size_t length = ConversionLength(pattern, i, why);
        // ConversionLength has already set the reason, so a malformed second conversion is
        // reported by what is wrong with it, not as a second conversion.
        if (length == 0) return false;
        if (found) {
            *why = "more than one conversion";
            return false;
        }
        conversion = pattern.substr(i, length);
        found = true;
        i += length - 1;
    }
    if (!found) {
        *why = "no conversion for the page index";
        return false;
    }
    // The members change only on success, so a refused pattern leaves the previous one in place.
    m_before = before;
    m_conversion = conversion;
    m_after = after;
    return true;
}

std::string PagePattern::Format(unsigned index) const {
    char number[128];
    // The conversion passed Parse: one integer conversion with a width below 100.
    if (m_conversion.back() == 'u') std::snprintf(number, sizeof(number), m_conversion.c_str(), index);
    else std::snprintf(number, sizeof(number), m_conversion.c_str(), static_cast<int>(index));
    return m_before + number + m_after;
}

}  // namespace twain
