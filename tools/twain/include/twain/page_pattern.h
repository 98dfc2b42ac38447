// The page-file pattern of a status reply comes from the server, so it is never handed to printf
// as it stands: it is taken apart first, and only a pattern with exactly one integer conversion
// is accepted.
#pragma once

#include <string>

namespace twain {

class PagePattern {
public:
    // Accepts text with "%%" for a percent sign and exactly one conversion "%[flags][width]C",
    // flags from "-+ 0", a width of at most two digits and C one of d, i, u. Anything else (%s,
    // %n, a second conversion, a precision, a length modifier) is refused with the reason.
    bool Parse(const std::string& pattern, std::string* why);
    // The pattern with the page index in place of the conversion.
    std::string Format(unsigned index) const;

private:
    std::string m_before;
    std::string m_conversion;  // validated, e.g. "%03d"
    std::string m_after;
};

}  // namespace twain
