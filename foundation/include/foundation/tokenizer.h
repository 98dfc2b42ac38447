// CTokenizer: a string array holding the tokens of a text split at a separator character or a
// separator text, optionally keeping quoted stretches whole, keeping the separator on each token
// and trimming white space from each token.
#pragma once

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

class CTokenizer : public CStringArray {
public:
    // A separator of 0 (and an empty or NULL separator text) splits nowhere: a text gives one
    // token, the whole text.
    CTokenizer(const char* text = nullptr, char separator = '|', BOOL keepSeparator = FALSE,
               BOOL trimTokens = FALSE, char quote = 0);
    CTokenizer(const char* text, const char* separatorText, BOOL keepSeparator = FALSE, BOOL trimTokens = FALSE,
               char quote = 0);
    ~CTokenizer() override = default;

    // Non-zero arguments replace the stored separator and quote; a NULL text leaves no tokens.
    void Split(const char* text, char separator = 0, char quote = 0);
    void Split(const char* text, const char* separatorText, char quote = 0);

    int GetCount() const { return CStringArray::GetCount(); }
    // The empty text for an index outside the tokens.
    CString GetAt(int index) const;
    // GetAt's text into buffer, at most size - 1 characters and a NUL; nothing for a size below 1.
    void CopyAt(int index, char* buffer, int size) const;
    // Index of the first token equal to text (its first `length` characters unless -1), or -1.
    int Find(const char* text, BOOL ignoreCase, int length = -1) const;
    int Add(const char* token) { return CStringArray::Add(token ? token : ""); }
    void RemoveAt(int index, int count = 1) { CStringArray::RemoveAt(index, count); }
    void CopyTo(CStringArray& target) const;

    char GetSeparator() const { return m_separator; }
    char SetSeparator(char separator);
    char GetQuoteChar() const { return m_quote; }
    char SetQuoteChar(char quote);
    const CString& GetSeparatorText() const { return m_separatorText; }
    void ResetOptions();

private:
    void SplitAtChar(const char* text);
    void SplitAtText(const char* text);
    void AddToken(const char* start, size_t length, const char* separator, size_t separatorLength);

    CString m_source;
    CString m_separatorText;
    char m_separator = '|';
    char m_quote = 0;
    BOOL m_keepSeparator = FALSE;
    BOOL m_trimTokens = FALSE;
};
