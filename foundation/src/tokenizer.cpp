/*
 * Splits text into tokens held in the CTokenizer's own CStringArray, either at a single separator
 * character or at a separator string, with an optional quote character. The constructors split at
 * once, and each Split clears the earlier tokens before splitting again. AddToken is the one place
 * where a token is shaped: the separator is kept or dropped first, then whitespace is trimmed. The
 * setters and ResetOptions change settings for the next split only.
 */
#include "foundation/tokenizer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/crt.h"

namespace {
const char kWhiteSpace[] = " \t\n\v\f\r";
}

CTokenizer::CTokenizer(const char* text, char separator, BOOL keepSeparator, BOOL trimTokens, char quote)
    : m_separator(separator), m_quote(quote), m_keepSeparator(keepSeparator), m_trimTokens(trimTokens) {
    SplitAtChar(text);
}

CTokenizer::CTokenizer(const char* text, const char* separatorText, BOOL keepSeparator, BOOL trimTokens, char quote)
    : m_quote(quote), m_keepSeparator(keepSeparator), m_trimTokens(trimTokens) {
    Split(text, separatorText, 0);
}

void CTokenizer::Split(const char* text, char separator, char quote) {
    RemoveAll();
    // A separator or quote of 0 keeps the current one.
    if (separator) m_separator = separator;
    if (quote) m_quote = quote;
    SplitAtChar(text);
}

void CTokenizer::Split(const char* text, const char* separatorText, char quote) {
    RemoveAll();
    if (quote) m_quote = quote;
    if (!text) return;
    // A NULL separator text becomes empty, which leaves the whole text as one token.
    m_separatorText = separatorText ? separatorText : "";
    SplitAtText(text);
}

void CTokenizer::AddToken(const char* start, size_t length, const char* separator, size_t separatorLength) {
    CString token(std::string(start, length));
    // The separator is appended before trimming, so a kept whitespace separator is trimmed away
    // again.
    if (separator && m_keepSeparator) token.Append(separator, static_cast<int>(separatorLength));
    if (m_trimTokens) {
        token.TrimRight(kWhiteSpace);
        token.TrimLeft(kWhiteSpace);
    }
    CStringArray::Add(token);
}

void CTokenizer::SplitAtChar(const char* text) {
    if (!text) return;
    m_source = text;
    const char sep = m_separator;
    const char* start = text;
    const char* p = text;
    bool inQuotes = false;
    // A separator of 0 would match the terminating NUL: it splits nowhere instead.
    for (; sep != 0 && *p; ++p) {
        // Quote characters stay in the token; they only switch splitting off until the next quote.
        if (m_quote && *p == m_quote) {
            inQuotes = !inQuotes;
            continue;
        }
        if (*p == sep && !inQuotes) {
            AddToken(start, static_cast<size_t>(p - start), &sep, 1);
            start = p + 1;
        }
    }
    // The rest after the last separator is always added, so "a|b|" gives "a", "b" and "", and
    // empty text gives one empty token.
    AddToken(start, strlen(start), nullptr, 0);
}

void CTokenizer::SplitAtText(const char* text) {
    m_source = text;
    const char* sep = m_separatorText.GetString();
    const size_t n = static_cast<size_t>(m_separatorText.GetLength());
    const char* start = text;
    const char* p = text;
    bool inQuotes = false;
    // An empty separator text would match everywhere without moving on: it splits nowhere.
    while (n != 0 && *p) {
        if (m_quote && *p == m_quote) {
            inQuotes = !inQuotes;
            ++p;
            continue;
        }
        if (!inQuotes && strncmp(p, sep, n) == 0) {
            AddToken(start, static_cast<size_t>(p - start), sep, n);
            p += n;
            start = p;
            continue;
        }
        ++p;
    }
    AddToken(start, strlen(start), nullptr, 0);
}

CString CTokenizer::GetAt(int index) const {
    return CStringArray::GetAt(index);
}

void CTokenizer::CopyAt(int index, char* buffer, int size) const {
    if (!buffer || size < 1) return;
    CString token = GetAt(index);
    // Copies at most size-1 characters and always ends with NUL: with size 4, the token "hello"
    // gives "hel".
    size_t count = std::min(static_cast<size_t>(token.GetLength()), static_cast<size_t>(size) - 1);
    memcpy(buffer, token.GetString(), count);
    buffer[count] = 0;
}

int CTokenizer::Find(const char* text, BOOL ignoreCase, int length) const {
    if (!text) return -1;
    for (int i = 0; i < GetCount(); ++i) {
        const char* token = CStringArray::ElementAt(i).GetString();
        int cmp;
        // A negative length compares whole strings. Otherwise only the first length characters are
        // compared, so "ab" with length 2 matches the token "abc". The first matching index is
        // returned, or -1 if none matches.
        if (length < 0) cmp = ignoreCase ? WinStricmp(text, token) : strcmp(text, token);
        else cmp = ignoreCase ? WinStrnicmp(text, token, static_cast<size_t>(length))
                              : strncmp(text, token, static_cast<size_t>(length));
        if (cmp == 0) return i;
    }
    return -1;
}

void CTokenizer::CopyTo(CStringArray& target) const {
    for (int i = 0; i < GetCount(); ++i) target.Add(CStringArray::ElementAt(i));
}

// Changes only the setting; tokens already made are not split again.
char CTokenizer::SetSeparator(char separator) {
    char previous = m_separator;
    m_separator = separator;
    return previous;
}

char CTokenizer::SetQuoteChar(char quote) {
    char previous = m_quote;
    m_quote = quote;
    return previous;
}

// Restores the defaults for the next Split; the tokens and the separator text are kept.
void CTokenizer::ResetOptions() {
    m_separator = '|';
    m_quote = 0;
    m_keepSeparator = FALSE;
    m_trimTokens = FALSE;
}
