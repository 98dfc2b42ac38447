/*
 * String helpers for narrow std::string and 16-bit vc_wstring, with the narrow and wide versions
 * sharing templates in the anonymous namespace. They cover printf-style formatting into growing
 * buffers, splitting, ASCII-only case folding and comparison, substring search, trimming,
 * replacement, and narrow/wide conversion by casting. Case work touches only A-Z and a-z, and
 * every other code unit passes unchanged. Conversion keeps byte values rather than decoding any
 * text encoding.
 */
#include "vchannel/vcstring.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <type_traits>
#include <vector>

namespace {

// The length-limited formatter in its legacy form: the count without the terminating zero when
// the output fits, the buffer size when it fills the buffer exactly, -1 when it does not fit.
long LegacyResult(int written, size_t size) {
    // With size 10: 9 written gives 9, 10 gives 10, 15 gives -1.
    if (written < 0) return -1;
    if (static_cast<size_t>(written) < size) return written;
    if (static_cast<size_t>(written) == size) return static_cast<long>(size);
    return -1;
}

template <typename S>
std::vector<S>& SplitInto(const S& text, const S& delimiter, std::vector<S>& list) {
    if (delimiter.empty()) {
        // Nothing to split at: the whole text is the one field.
        if (!text.empty()) list.push_back(text);
        return list;
    }
    size_t pos = 0;
    for (;;) {
        size_t d = text.find(delimiter, pos);
        if (d == S::npos) {
            if (pos < text.size()) list.push_back(text.substr(pos));
            return list;
        }
        list.push_back(text.substr(pos, d - pos));
        pos = d + delimiter.size();
    }
}

template <typename C>
unsigned Fold(C c) {
    // Going through the unsigned type keeps bytes above 127 positive: 0xC9 becomes 201 and is left
    // alone.
    unsigned u = static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(c));
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

template <typename C>
unsigned Unfold(C c) {
    unsigned u = static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(c));
    return (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
}

template <typename S>
int Compare(const S& a, const S& b, bool fold) {
    using U = std::make_unsigned_t<typename S::value_type>;
    size_t i = 0;
    for (;; ++i) {
        // A proper prefix sorts first ("ab" against "abc" gives -1). Otherwise the result is the
        // difference of the first differing units, so with folding "ABC" against "abd" gives 'c' -
        // 'd' = -1.
        if (i == a.size()) return i < b.size() ? -1 : 0;
        if (i == b.size()) return 1;
        unsigned ca = fold ? Fold(a[i]) : static_cast<U>(a[i]);
        unsigned cb = fold ? Fold(b[i]) : static_cast<U>(b[i]);
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

template <typename S>
S& TrimLeft(S& s, const S& set) {
    // When every character is in set, find_first_not_of gives npos and the min clamps it to the
    // size, erasing all.
    s.erase(0, std::min(s.find_first_not_of(set), s.size()));
    return s;
}

template <typename S>
S& TrimRight(S& s, const S& set) {
    size_t last = s.find_last_not_of(set);
    // When every character is in set, last is npos and everything is erased.
    s.erase(last == S::npos ? 0 : last + 1);
    return s;
}

template <typename S>
S ReplaceAll(const S& s, const S& oldText, const S& newText) {
    // An empty oldText would match at every position, so the text comes back unchanged.
    if (s.empty() || oldText.empty() || oldText == newText) return s;
    size_t pos = s.find(oldText);
    if (pos == S::npos) return s;
    S out;
    size_t from = 0;
    while (pos != S::npos) {
        out.append(s, from, pos - from);
        out += newText;
        // Searching resumes in s past the old match, never in out, so inserted text is not
        // rescanned: replacing "a" with "aa" in "aa" gives "aaaa".
        from = pos + oldText.size();
        pos = s.find(oldText, from);
    }
    out.append(s, from, S::npos);
    return out;
}

template <typename C>
size_t Length(const C* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

template <typename C, typename Eq>
const C* Find(const C* text, const C* pattern, Eq eq) {
    // A null text or pattern gives null, and an empty pattern matches at the start of text. Each
    // start position is then tried in turn.
    if (!text || !pattern) return nullptr;
    size_t tn = Length(text), pn = Length(pattern);
    if (pn == 0) return text;
    if (tn < pn) return nullptr;
    for (size_t i = 0; i + pn <= tn; ++i) {
        size_t k = 0;
        while (k < pn && eq(text[i + k], pattern[k])) ++k;
        if (k == pn) return text + i;
    }
    return nullptr;
}

}  // namespace

std::string Format(std::string format, ...) {
    // The buffer starts at twice the format's length and grows until the output fits. Format "%s"
    // with "hello" first tries 4 bytes and gets 5 from vsnprintf; LegacyResult maps that to -1,
    // and 8 bytes then succeed.
    size_t size = std::max<size_t>(1, 2 * format.size());
    for (;;) {
        std::vector<char> buffer(size);
        va_list args;
        va_start(args, format);
        int written = std::vsnprintf(buffer.data(), size, format.c_str(), args);
        va_end(args);
        if (written < 0) return std::string();  // the format itself is broken
        long result = LegacyResult(written, size);
        if (result >= 0 && static_cast<size_t>(result) < size) return std::string(buffer.data(), result);
        // A result equal to size (the output one unit short of fitting) jumps straight to size +
        // 1; -1 doubles the size.
        size = result < 0 ? size * 2 : static_cast<size_t>(result) + 1;
    }
}

vc_wstring FormatW(vc_wstring format, ...) {
    // Each char16_t of the format is widened to wchar_t by a plain cast.
    std::wstring wideFormat(format.begin(), format.end());
    size_t size = std::max<size_t>(1, 2 * format.size());
    // The C library's wide formatter reports -1 both for "does not fit" and for a broken format;
    // past this size the output cannot be a sane text any more.
    constexpr size_t kLimit = size_t{1} << 28;
    // The size doubles up to 2^28 wide characters, and the result is an empty string if nothing
    // fit by then.
    for (; size <= kLimit; size *= 2) {
        std::vector<wchar_t> buffer(size);
        va_list args;
        va_start(args, format);
        int written = std::vswprintf(buffer.data(), size, wideFormat.c_str(), args);
        va_end(args);
        if (written >= 0 && static_cast<size_t>(written) < size) {
            vc_wstring out;
            out.reserve(static_cast<size_t>(written));
            // Each wchar_t is cast to char16_t, keeping its low 16 bits.
            for (int i = 0; i < written; ++i) out += static_cast<char16_t>(buffer[i]);
            return out;
        }
    }
    return vc_wstring();
}

vc_strings& StrSplitInto(const std::string& text, const std::string& delimiter, vc_strings& list) {
    return SplitInto(text, delimiter, list);
}
vc_strings& StrSplitInto(const std::string& text, char delimiter, vc_strings& list) {
    return SplitInto(text, std::string(1, delimiter), list);
}
vc_strings StrSplit(const std::string& text, const std::string& delimiter) {
    vc_strings list;
    return SplitInto(text, delimiter, list);
}
vc_strings StrSplitChar(const std::string& text, char delimiter) {
    vc_strings list;
    return StrSplitInto(text, delimiter, list);
}
vc_wstrings& WStrSplitInto(const vc_wstring& text, const vc_wstring& delimiter, vc_wstrings& list) {
    return SplitInto(text, delimiter, list);
}
vc_wstrings& WStrSplitInto(const vc_wstring& text, char16_t delimiter, vc_wstrings& list) {
    return SplitInto(text, vc_wstring(1, delimiter), list);
}
vc_wstrings WStrSplit(const vc_wstring& text, const vc_wstring& delimiter) {
    vc_wstrings list;
    return SplitInto(text, delimiter, list);
}
vc_wstrings WStrSplitChar(const vc_wstring& text, char16_t delimiter) {
    vc_wstrings list;
    return WStrSplitInto(text, delimiter, list);
}

int StrCompare(const std::string& a, const std::string& b, bool fold) { return Compare(a, b, fold); }
int WStrCompare(const vc_wstring& a, const vc_wstring& b, bool fold) { return Compare(a, b, fold); }
int StrCompareNoCase(const std::string& a, const std::string& b) { return Compare(a, b, true); }
int WStrCompareNoCase(const vc_wstring& a, const vc_wstring& b) { return Compare(a, b, true); }
bool StrIsEqual(const std::string& a, const std::string& b, bool fold) { return Compare(a, b, fold) == 0; }
bool WStrIsEqual(const vc_wstring& a, const vc_wstring& b, bool fold) { return Compare(a, b, fold) == 0; }
// The size check comes first, so strings of different lengths fail without a scan.
bool StrIsEqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Compare(a, b, true) == 0;
}
bool WStrIsEqualNoCase(const vc_wstring& a, const vc_wstring& b) {
    return a.size() == b.size() && Compare(a, b, true) == 0;
}
bool StrEqual(const std::string& a, const std::string& b) { return a == b; }
bool StrNotEqual(const std::string& a, const std::string& b) { return a != b; }
// b is narrowed first, so a wide 0x0141 compares equal to a narrow 'A' (0x41).
bool StrEqual(const std::string& a, const vc_wstring& b) { return a == WStrToNarrow(b); }
bool StrNotEqual(const std::string& a, const vc_wstring& b) { return a != WStrToNarrow(b); }

const char* StrFind(const char* text, const char* pattern) {
    return Find(text, pattern, [](char x, char y) { return x == y; });
}
const char16_t* WStrFind(const char16_t* text, const char16_t* pattern) {
    return Find(text, pattern, [](char16_t x, char16_t y) { return x == y; });
}
const char* StrFindNoCase(const char* text, const char* pattern) {
    return Find(text, pattern, [](char x, char y) { return Fold(x) == Fold(y); });
}
const char16_t* WStrFindNoCase(const char16_t* text, const char16_t* pattern) {
    return Find(text, pattern, [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

vc_wstring StrWiden(const std::string& s) {
    vc_wstring out;
    out.reserve(s.size());
    // Bytes are sign-extended: 0xE9 becomes 0xFFE9, which WStrToNarrow turns back into 0xE9, so
    // narrow-wide-narrow keeps every byte.
    for (char c : s) out += static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
    return out;
}
void StrToWide(const std::string& s, vc_wstring& out) { out = StrWiden(s); }
// Both overloads assign the widened text and differ only in argument order.
void StrToWide(vc_wstring& out, const std::string& s) { out = StrWiden(s); }
std::string WStrToNarrow(const vc_wstring& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) out += static_cast<char>(c & 0xFF);
    return out;
}

void StrCopy(const std::string& source, std::string& out) { out = source; }
void WStrCopy(const vc_wstring& source, vc_wstring& out) { out = source; }
void StrAssign(const std::string& source, std::string& out) {
    if (&source != &out) out = source;
}

std::string& StrTrimLeft(std::string& s, const std::string& set) { return TrimLeft(s, set); }
std::string& StrTrimRight(std::string& s, const std::string& set) { return TrimRight(s, set); }
// The right side is trimmed before the left.
std::string& StrTrim(std::string& s, const std::string& set) { return TrimLeft(TrimRight(s, set), set); }
vc_wstring& WStrTrimLeft(vc_wstring& s, const vc_wstring& set) { return TrimLeft(s, set); }
vc_wstring& WStrTrimRight(vc_wstring& s, const vc_wstring& set) { return TrimRight(s, set); }
vc_wstring& WStrTrim(vc_wstring& s, const vc_wstring& set) { return TrimLeft(TrimRight(s, set), set); }

std::string& StrToLower(std::string& s) {
    for (char& c : s) c = static_cast<char>(Fold(c));
    return s;
}
std::string& StrToUpper(std::string& s) {
    for (char& c : s) c = static_cast<char>(Unfold(c));
    return s;
}
vc_wstring& WStrToLower(vc_wstring& s) {
    for (char16_t& c : s) c = static_cast<char16_t>(Fold(c));
    return s;
}
vc_wstring& WStrToUpper(vc_wstring& s) {
    for (char16_t& c : s) c = static_cast<char16_t>(Unfold(c));
    return s;
}
unsigned char CharToLower(unsigned char c) { return static_cast<unsigned char>(Fold(c)); }
unsigned char CharToUpper(unsigned char c) { return static_cast<unsigned char>(Unfold(c)); }
char16_t WCharToLower(char16_t c) { return static_cast<char16_t>(Fold(c)); }
char16_t WCharToUpper(char16_t c) { return static_cast<char16_t>(Unfold(c)); }

// A start at or past the end returns the whole of s, not an empty string: StrMid("abc", 5) gives
// "abc". StrRight does the same once count reaches the size.
std::string StrMid(const std::string& s, size_t start) { return start >= s.size() ? s : s.substr(start); }
vc_wstring WStrMid(const vc_wstring& s, size_t start) { return start >= s.size() ? s : s.substr(start); }
std::string StrRight(const std::string& s, size_t count) {
    return count >= s.size() ? s : s.substr(s.size() - count);
}
vc_wstring WStrRight(const vc_wstring& s, size_t count) {
    return count >= s.size() ? s : s.substr(s.size() - count);
}

std::string StrReplaceAll(const std::string& s, const std::string& oldText, const std::string& newText) {
    return ReplaceAll(s, oldText, newText);
}
vc_wstring WStrReplaceAll(const vc_wstring& s, const vc_wstring& oldText, const vc_wstring& newText) {
    return ReplaceAll(s, oldText, newText);
}
