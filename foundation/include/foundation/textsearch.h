// Finding and replacing texts inside NUL-terminated narrow texts, with or without regard to
// (ASCII) case.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// First occurrence of `searched` in `text`, or NULL; an empty searched text is found at the
// start. NULL arguments find nothing.
const char* FindSubString(const char* text, const char* searched, BOOL ignoreCase);
inline char* FindSubString(char* text, const char* searched, BOOL ignoreCase) {
    return const_cast<char*>(FindSubString(static_cast<const char*>(text), searched, ignoreCase));
}
inline const char* FindSubStringCase(const char* text, const char* searched) {
    return FindSubString(text, searched, FALSE);
}
inline const char* FindSubStringNoCase(const char* text, const char* searched) {
    return FindSubString(text, searched, TRUE);
}

// Replaces every occurrence of `searched` in `text`, left to right without overlap, in place.
// `bufferSize` is the size in bytes of the buffer holding `text`: a result that would not fit it
// (with its NUL) leaves the text unchanged and returns -1. Otherwise returns the number of
// replacements (0 for an empty searched text).
int ReplaceSubString(char* text, size_t bufferSize, const char* searched, const char* replacement, BOOL ignoreCase);

CString IntToString(int value);
