/*
 * Turns every bare "\n" into "\r\n" and leaves existing "\r\n" pairs alone, so "a\nb\r\n" becomes
 * "a\r\nb\r\n".
 */
#include "logging/crlf.h"

CString ToCrLfLineEnds(const CString& text) {
    const std::string& in = text.str();
    std::string out;
    out.reserve(in.size() + in.size() / 16 + 2);
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) out += '\r';
        out += in[i];
    }
    return CString(std::move(out));
}
