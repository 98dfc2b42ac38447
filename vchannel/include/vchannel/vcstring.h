// String helpers of the channel library over standard strings: narrow strings of bytes and wide
// strings of 16-bit characters. Case folding is ASCII only.
#pragma once

#include <string>
#include <vector>

using vc_wstring = std::u16string;
using vc_strings = std::vector<std::string>;
using vc_wstrings = std::vector<vc_wstring>;

// The arguments after the format are passed as C varargs, so a std::string argument should be
// passed as its c_str(). FormatW below is the wide form of this call.
std::string Format(std::string format, ...);
// Wide format text; the arguments follow the C library's wide printf (%s a narrow C string,
// %ls a wchar_t string); the result holds one 16-bit character per formatted character.
vc_wstring FormatW(vc_wstring format, ...);

// The Into forms fill the caller's list and return that same list, so the call can stand where the
// list is wanted. StrSplit and StrSplitChar return a new list by value instead. Each form takes
// either a whole delimiter string or a single character.
vc_strings& StrSplitInto(const std::string& text, const std::string& delimiter, vc_strings& list);
vc_strings& StrSplitInto(const std::string& text, char delimiter, vc_strings& list);
vc_strings StrSplit(const std::string& text, const std::string& delimiter);
vc_strings StrSplitChar(const std::string& text, char delimiter);
// These mirror the narrow splits for 16-bit text, with a char16_t or vc_wstring delimiter.
vc_wstrings& WStrSplitInto(const vc_wstring& text, const vc_wstring& delimiter, vc_wstrings& list);
vc_wstrings& WStrSplitInto(const vc_wstring& text, char16_t delimiter, vc_wstrings& list);
vc_wstrings WStrSplit(const vc_wstring& text, const vc_wstring& delimiter);
vc_wstrings WStrSplitChar(const vc_wstring& text, char16_t delimiter);

// The Compare forms return an int ordering and the IsEqual forms a bool. The fold flag is fixed on
// in the NoCase forms.
int StrCompare(const std::string& a, const std::string& b, bool fold);
int WStrCompare(const vc_wstring& a, const vc_wstring& b, bool fold);
int StrCompareNoCase(const std::string& a, const std::string& b);
int WStrCompareNoCase(const vc_wstring& a, const vc_wstring& b);
bool StrIsEqual(const std::string& a, const std::string& b, bool fold);
bool WStrIsEqual(const vc_wstring& a, const vc_wstring& b, bool fold);
bool StrIsEqualNoCase(const std::string& a, const std::string& b);
bool WStrIsEqualNoCase(const vc_wstring& a, const vc_wstring& b);
bool StrEqual(const std::string& a, const std::string& b);
bool StrNotEqual(const std::string& a, const std::string& b);
// These overloads compare a narrow string against a wide one.
bool StrEqual(const std::string& a, const vc_wstring& b);
bool StrNotEqual(const std::string& a, const vc_wstring& b);

// These search C strings rather than std::string, and return a const pointer of the text's own
// character type.
const char* StrFind(const char* text, const char* pattern);
const char16_t* WStrFind(const char16_t* text, const char16_t* pattern);
const char* StrFindNoCase(const char* text, const char* pattern);
const char16_t* WStrFindNoCase(const char16_t* text, const char16_t* pattern);

// StrWiden returns the wide text; StrToWide writes it into out, and its two overloads take the
// same arguments in either order.
vc_wstring StrWiden(const std::string& s);
void StrToWide(const std::string& s, vc_wstring& out);
void StrToWide(vc_wstring& out, const std::string& s);
std::string WStrToNarrow(const vc_wstring& s);

void StrCopy(const std::string& source, std::string& out);
void WStrCopy(const vc_wstring& source, vc_wstring& out);
void StrAssign(const std::string& source, std::string& out);

// Each trim takes s by non-const reference and returns it, so calls can be chained.
std::string& StrTrimLeft(std::string& s, const std::string& set);
std::string& StrTrimRight(std::string& s, const std::string& set);
std::string& StrTrim(std::string& s, const std::string& set);
vc_wstring& WStrTrimLeft(vc_wstring& s, const vc_wstring& set);
vc_wstring& WStrTrimRight(vc_wstring& s, const vc_wstring& set);
vc_wstring& WStrTrim(vc_wstring& s, const vc_wstring& set);

// Like the trims, these take the string by reference and return it.
std::string& StrToLower(std::string& s);
std::string& StrToUpper(std::string& s);
vc_wstring& WStrToLower(vc_wstring& s);
vc_wstring& WStrToUpper(vc_wstring& s);
unsigned char CharToLower(unsigned char c);
unsigned char CharToUpper(unsigned char c);
char16_t WCharToLower(char16_t c);
char16_t WCharToUpper(char16_t c);

// start and count are positions and lengths in characters of the string's own type.
std::string StrMid(const std::string& s, size_t start);
vc_wstring WStrMid(const vc_wstring& s, size_t start);
std::string StrRight(const std::string& s, size_t count);
vc_wstring WStrRight(const vc_wstring& s, size_t count);

// s is taken as const, so the result comes back as a new string.
std::string StrReplaceAll(const std::string& s, const std::string& oldText, const std::string& newText);
vc_wstring WStrReplaceAll(const vc_wstring& s, const vc_wstring& oldText, const vc_wstring& newText);
