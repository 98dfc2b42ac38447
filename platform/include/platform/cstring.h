// CString: the byte string class the program's code is written against. Narrow text in the
// system code page (UTF-8 here); embedded NULs are kept.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

// CString keeps its text in one std::string, m_s, and every member reads or changes only that
// string. Copying and moving are the defaults of std::string.
class CString {
public:
    CString() = default;
    CString(const char* s) : m_s(s ? s : "") {}
    // A null pointer or a length of zero or less gives the empty text. Otherwise exactly `length`
    // bytes are taken from `s`, NULs included: ("abcdef", 3) gives "abc".
    CString(const char* s, int length) : m_s(s ? std::string(s, length > 0 ? length : 0) : std::string()) {}
    // A repeat of zero or less gives the empty text; ('x', 3) gives "xxx".
    CString(char ch, int repeat = 1) : m_s(repeat > 0 ? repeat : 0, ch) {}
    CString(const std::string& s) : m_s(s) {}
    CString(std::string&& s) : m_s(std::move(s)) {}
    CString(std::string_view s) : m_s(s) {}

    // The count includes embedded NULs, so it can exceed what strlen finds through the const char*
    // conversion.
    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }

    char GetAt(int i) const;
    void SetAt(int i, char ch);
    char operator[](int i) const { return GetAt(i); }

    // The pointer comes from c_str(). A C caller sees the text only up to its first NUL, and any
    // change to the CString may invalidate the pointer.
    operator const char*() const { return m_s.c_str(); }
    const char* GetString() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }
    // Callers can change m_s directly through this reference, which bypasses every member.
    std::string& str() { return m_s; }

    // Assigning null empties the text, as the const char* constructor does.
    CString& operator=(const char* s) { m_s = s ? s : ""; return *this; }
    CString& operator=(char ch) { m_s.assign(1, ch); return *this; }
    CString& operator=(const std::string& s) { m_s = s; return *this; }
    CString& operator+=(const CString& s) { m_s += s.m_s; return *this; }
    // A null pointer appends nothing; Append below does the same, and its counted form also
    // ignores a count of zero or less.
    CString& operator+=(const char* s) { if (s) m_s += s; return *this; }
    CString& operator+=(char ch) { m_s += ch; return *this; }
    void Append(const char* s) { if (s) m_s += s; }
    void Append(const char* s, int n) { if (s && n > 0) m_s.append(s, n); }
    void AppendChar(char ch) { m_s += ch; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    // Each null operand counts as the empty text, so "a" + (const char*)nullptr gives "a".
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_s + b); }
    friend CString operator+(char a, const CString& b) { return CString(a + b.m_s); }

    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    // Comparing with null is the same as comparing with "", so an empty CString equals nullptr.
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const CString& b) { return !(b == a); }
    // Bytes compare case-sensitively here, which gives CString the ordering std::map and std::set
    // need as a key.
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

    // strcmp / stricmp semantics (ASCII case folding), results <0, 0, >0.
    int Compare(const char* s) const;
    int CompareNoCase(const char* s) const;
    // No locale is consulted: collation is the plain Compare and CompareNoCase.
    int Collate(const char* s) const { return Compare(s); }
    int CollateNoCase(const char* s) const { return CompareNoCase(s); }

    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* set) const;

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString SpanIncluding(const char* set) const;
    CString SpanExcluding(const char* set) const;
    // Next token after `start` split at any of `delims`; `start` is -1 after the last token.
    CString Tokenize(const char* delims, int& start) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(char ch);
    CString& Trim(const char* set);
    CString& TrimLeft();
    CString& TrimLeft(char ch);
    CString& TrimLeft(const char* set);
    CString& TrimRight();
    CString& TrimRight(char ch);
    CString& TrimRight(const char* set);

    int Replace(char oldCh, char newCh);
    int Replace(const char* oldText, const char* newText);
    int Remove(char ch);
    int Insert(int index, char ch);
    int Insert(int index, const char* s);
    int Delete(int index, int count = 1);

    // Argument 1 is the implicit this, so the format string is argument 2 and its arguments start
    // at 3. This lets the compiler check printf formats.
    void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* fmt, va_list args);
    void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormatV(const char* fmt, va_list args);

    // Buffer protocol: the returned pointer may be written up to max(minLength, GetLength())
    // characters; ReleaseBuffer(-1) then takes the text up to its first NUL.
    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);
    void ReleaseBufferSetLength(int newLength) { ReleaseBuffer(newLength); }
    void Truncate(int newLength);
    // A null pointer or a length of zero or less leaves the text empty.
    void SetString(const char* s, int length) { m_s.assign(s ? s : "", s && length > 0 ? length : 0); }

private:
    std::string m_s;
};

// The text printf would produce; the argument list is copied before it is measured.
std::string FormatV(const char* fmt, va_list args);
// This is the variadic form of FormatV, and its format attribute counts from 1 because there is no
// this.
std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
