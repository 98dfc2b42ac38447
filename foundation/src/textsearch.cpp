/*
 * Finds and replaces substrings in NUL-terminated text, with or without regard to case, and
 * formats an int as text. Each position is tested through EqualAt, which compares exactly
 * strlen(searched) characters.
 */
#include "foundation/textsearch.h"

#include <cstring>
#include <string>

#include "platform/crt.h"

namespace {

bool EqualAt(const char* p, const char* searched, size_t n, BOOL ignoreCase) {
    return ignoreCase ? WinStrnicmp(p, searched, n) == 0 : strncmp(p, searched, n) == 0;
}

}  // namespace

const char* FindSubString(const char* text, const char* searched, BOOL ignoreCase) {
    if (!text || !searched) return nullptr;
    size_t n = strlen(searched);
    size_t len = strlen(text);
    // An empty searched string matches at the start of text.
    if (len < n) return nullptr;
    for (size_t p = 0; p + n <= len; ++p)
        if (EqualAt(text + p, searched, n, ignoreCase)) return text + p;
    return nullptr;
}

int ReplaceSubString(char* text, size_t bufferSize, const char* searched, const char* replacement, BOOL ignoreCase) {
    if (!text || !searched) return 0;
    size_t n = strlen(searched);
    if (n == 0) return 0;
    if (!replacement) replacement = "";
    // Built without a size limit of its own; only the caller's buffer bounds the result.
    std::string result;
    size_t len = strlen(text);
    size_t p = 0;
    int count = 0;
    // Matches do not overlap, because the scan resumes past each one. Replacing "aa" with "b" in
    // "aaa" gives "ba" and returns 1.
    while (p + n <= len) {
        if (EqualAt(text + p, searched, n, ignoreCase)) {
            result += replacement;
            ++count;
            p += n;
        } else {
            result += text[p++];
        }
    }
    if (count == 0) return 0;
    result.append(text + p, len - p);
    // Returns -1 when the result plus its NUL would exceed bufferSize. text is then left
    // unchanged, as it also is when nothing matched.
    if (result.size() + 1 > bufferSize) return -1;
    memcpy(text, result.c_str(), result.size() + 1);
    return count;
}

CString IntToString(int value) {
    CString s;
    s.Format("%d", value);
    return s;
}
