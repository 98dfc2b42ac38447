/*
 * CString wraps a std::string with MFC-style methods. Out-of-range indexes are clamped or answered
 * with -1, an empty string or '\0' instead of throwing, and null char pointers act as empty or do
 * nothing. Formatting goes through FormatV, which measures with one vsnprintf pass and writes with
 * a second.
 */
#include "platform/cstring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The terminator is never treated as a member, since strchr would otherwise match it; a null set
// matches nothing.
bool InSet(char ch, const char* set) { return set && ch != '\0' && std::strchr(set, ch) != nullptr; }

}  // namespace

std::string FormatV(const char* fmt, va_list args) {
    if (!fmt) return std::string();
    va_list measure;
    va_copy(measure, args);
    // Measured on a copy, because a va_list consumed by vsnprintf cannot be read again.
    int n = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    // A format error (negative) or empty output gives an empty string.
    if (n <= 0) return std::string();
    // One extra byte for the NUL that vsnprintf writes; the resize below drops it.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_list write;
    va_copy(write, args);
    std::vsnprintf(out.data(), out.size(), fmt, write);
    va_end(write);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FormatText(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    return s;
}

char CString::GetAt(int i) const {
    if (i < 0 || i >= GetLength()) return '\0';
    return m_s[static_cast<size_t>(i)];
}

void CString::SetAt(int i, char ch) {
    if (i >= 0 && i < GetLength()) m_s[static_cast<size_t>(i)] = ch;
}

int CString::Compare(const char* s) const { return std::strcmp(m_s.c_str(), s ? s : ""); }

int CString::CompareNoCase(const char* s) const { return strcasecmp(m_s.c_str(), s ? s : ""); }

int CString::Find(char ch, int start) const {
    if (start < 0 || start >= GetLength()) return -1;
    size_t p = m_s.find(ch, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* sub, int start) const {
    // Unlike the char overload, start may equal the length, e.g. "abc".Find("", 3) gives 3.
    if (!sub || start < 0 || start > GetLength()) return -1;
    size_t p = m_s.find(sub, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char ch) const {
    size_t p = m_s.rfind(ch);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char* set) const {
    if (!set) return -1;
    size_t p = m_s.find_first_of(set);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString CString::Left(int count) const {
    if (count <= 0) return CString();
    // substr clamps the count, so Left(10) on "abc" gives "abc".
    return CString(m_s.substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
    if (count <= 0) return CString();
    if (count >= GetLength()) return *this;
    return CString(m_s.substr(m_s.size() - static_cast<size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count <= 0 || first >= GetLength()) return CString();
    // substr clamps a count that runs past the end; Mid(first) passes the full length as the count
    // for this reason.
    return CString(m_s.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::SpanIncluding(const char* set) const {
    size_t n = 0;
    while (n < m_s.size() && InSet(m_s[n], set)) ++n;
    return CString(m_s.substr(0, n));
}

CString CString::SpanExcluding(const char* set) const {
    size_t n = 0;
    while (n < m_s.size() && !InSet(m_s[n], set)) ++n;
    return CString(m_s.substr(0, n));
}

// start is where the next search begins and becomes -1 once no token is left: "a,,b" with ","
// gives "a" and start 2, then "b" and start 4, then an empty string and -1.
CString CString::Tokenize(const char* delims, int& start) const {
    if (start < 0) return CString();
    size_t pos = static_cast<size_t>(start);
    // Without delimiters, the rest of the string is a single token.
    if (!delims || !*delims) {
        if (pos < m_s.size()) {
            start = GetLength();
            return CString(m_s.substr(pos));
        }
        start = -1;
        return CString();
    }
    while (pos < m_s.size() && InSet(m_s[pos], delims)) ++pos;
    if (pos >= m_s.size()) {
        start = -1;
        return CString();
    }
    size_t end = pos;
    while (end < m_s.size() && !InSet(m_s[end], delims)) ++end;
    // Steps past the delimiter that ended the token.
    start = static_cast<int>(end < m_s.size() ? end + 1 : end);
    return CString(m_s.substr(pos, end - pos));
}

CString& CString::MakeUpper() {
    for (auto& c : m_s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : m_s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

CString& CString::Trim() { return TrimLeft().TrimRight(); }
CString& CString::Trim(char ch) { return TrimLeft(ch).TrimRight(ch); }
CString& CString::Trim(const char* set) { return TrimLeft(set).TrimRight(set); }

CString& CString::TrimLeft() {
    size_t n = 0;
    while (n < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[n]))) ++n;
    m_s.erase(0, n);
    return *this;
}

CString& CString::TrimLeft(char ch) {
    size_t n = 0;
    while (n < m_s.size() && m_s[n] == ch) ++n;
    m_s.erase(0, n);
    return *this;
}

CString& CString::TrimLeft(const char* set) {
    size_t n = 0;
    while (n < m_s.size() && InSet(m_s[n], set)) ++n;
    m_s.erase(0, n);
    return *this;
}

CString& CString::TrimRight() {
    while (!m_s.empty() && std::isspace(static_cast<unsigned char>(m_s.back()))) m_s.pop_back();
    return *this;
}

CString& CString::TrimRight(char ch) {
    while (!m_s.empty() && m_s.back() == ch) m_s.pop_back();
    return *this;
}

CString& CString::TrimRight(const char* set) {
    while (!m_s.empty() && InSet(m_s.back(), set)) m_s.pop_back();
    return *this;
}

int CString::Replace(char oldCh, char newCh) {
    int n = 0;
    for (auto& c : m_s) {
        if (c == oldCh) {
            c = newCh;
            ++n;
        }
    }
    return n;
}

int CString::Replace(const char* oldText, const char* newText) {
    // An empty pattern would match everywhere, so nothing is replaced.
    if (!oldText || !*oldText) return 0;
    const std::string from(oldText);
    const std::string to(newText ? newText : "");
    int n = 0;
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = m_s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(m_s, pos, hit - pos);
        out += to;
        // The search resumes after each match, so replaced text is not scanned again: "aa" to "a"
        // in "aaaa" gives "aa" and returns 2.
        pos = hit + from.size();
        ++n;
    }
    if (n) {
        out.append(m_s, pos, std::string::npos);
        m_s.swap(out);
    }
    return n;
}

int CString::Remove(char ch) {
    size_t before = m_s.size();
    m_s.erase(std::remove(m_s.begin(), m_s.end(), ch), m_s.end());
    return static_cast<int>(before - m_s.size());
}

int CString::Insert(int index, char ch) {
    if (index < 0) index = 0;
    // The index is clamped into the string, and the new length is returned.
    if (index > GetLength()) index = GetLength();
    m_s.insert(static_cast<size_t>(index), 1, ch);
    return GetLength();
}

int CString::Insert(int index, const char* s) {
    if (index < 0) index = 0;
    if (index > GetLength()) index = GetLength();
    if (s) m_s.insert(static_cast<size_t>(index), s);
    return GetLength();
}

int CString::Delete(int index, int count) {
    if (index < 0) index = 0;
    // erase clamps a count that runs past the end.
    if (count > 0 && index < GetLength()) m_s.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

void CString::Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

// The :: prefix reaches the free FormatV, which this member would otherwise hide; the contents are
// replaced.
void CString::FormatV(const char* fmt, va_list args) { m_s = ::FormatV(fmt, args); }

void CString::AppendFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AppendFormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormatV(const char* fmt, va_list args) { m_s += ::FormatV(fmt, args); }

char* CString::GetBuffer(int minLength) {
    // Grows with NULs but never shrinks; the pointer stays valid only until the string changes.
    if (minLength > GetLength()) m_s.resize(static_cast<size_t>(minLength), '\0');
    return m_s.data();
}

char* CString::GetBufferSetLength(int length) {
    m_s.resize(static_cast<size_t>(length > 0 ? length : 0), '\0');
    return m_s.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        // -1 keeps the text up to the first NUL, e.g. after "hi" is written into GetBuffer(10).
        m_s.resize(std::strlen(m_s.c_str()));
    } else if (newLength <= GetLength()) {
        m_s.resize(static_cast<size_t>(newLength));
    }
}

void CString::Truncate(int newLength) {
    // Only ever shortens.
    if (newLength >= 0 && newLength < GetLength()) m_s.resize(static_cast<size_t>(newLength));
}
