/*
 * Tests for plain-text helpers and CTokenizer. FindSubString and its case variants return a
 * pointer into the searched text or null. ReplaceSubString rewrites a caller's buffer in place
 * within a given size, and IntToString formats decimals. CTokenizer splits a text by a character
 * or a multi-character separator, optionally keeping separators, trimming and honouring a quote
 * character. It remembers those options across Split calls, then serves tokens by index with
 * range-checked access.
 */
#include "foundation/textsearch.h"
#include "foundation/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(FindSubString, CaseAndEdges) {
    const char* text = "xxABCxx";
    // The third argument TRUE ignores case, so "abc" finds "ABC" at offset 2.
    EXPECT_EQ(FindSubString(text, "abc", TRUE), text + 2);
    EXPECT_EQ(FindSubString(text, "abc", FALSE), nullptr);
    EXPECT_EQ(FindSubStringCase(text, "ABC"), text + 2);
    EXPECT_EQ(FindSubStringNoCase(text, "XX"), text);
    // An empty pattern matches at the start; a pattern longer than the text, or a null text, finds
    // nothing.
    EXPECT_EQ(FindSubString(text, "", FALSE), text);
    EXPECT_EQ(FindSubString("ab", "abc", FALSE), nullptr);
    EXPECT_EQ(FindSubString(text, "xX", FALSE), nullptr);
    EXPECT_EQ(FindSubStringNoCase(text, "cxx"), text + 4);  // match at the very end
    EXPECT_EQ(FindSubString(static_cast<const char*>(nullptr), "a", FALSE), nullptr);
}

TEST(ReplaceSubString, ReplacesWithinTheCallersBuffer) {
    struct {
        const char* text;
        const char* searched;
        const char* replacement;
        BOOL ignoreCase;
        const char* result;
        int count;
    } cases[] = {
        {"aaa", "aa", "b", FALSE, "ba", 1},
        {"banana", "a", "xyz", FALSE, "bxyznxyznxyz", 3},
        {"BaNaNa", "a", "", TRUE, "BNN", 3},
        {"BaNaNa", "A", "_", FALSE, "BaNaNa", 0},
        {"abc", "", "x", FALSE, "abc", 0},
        {"ab", "abc", "x", FALSE, "ab", 0},
    };
    // Matches are replaced left to right without overlap, so "aaa" with "aa" gives "ba" and a
    // count of 1. An empty search string replaces nothing and returns 0.
    for (auto& c : cases) {
        char buffer[64];
        strcpy(buffer, c.text);
        EXPECT_EQ(ReplaceSubString(buffer, sizeof buffer, c.searched, c.replacement, c.ignoreCase), c.count) << c.text;
        EXPECT_STREQ(buffer, c.result) << c.text;
    }
}

TEST(ReplaceSubString, LongResultsNeverOverrun) {
    // Far beyond 500 characters: fine when the caller's buffer holds it.
    std::string text(400, 'a');
    std::vector<char> big(2000);
    strcpy(big.data(), text.c_str());
    // 400 replacements of one character by three give 1200 characters, well within the 2000-byte
    // buffer.
    EXPECT_EQ(ReplaceSubString(big.data(), big.size(), "a", "xyz", FALSE), 400);
    std::string expected;
    for (int i = 0; i < 400; ++i) expected += "xyz";
    EXPECT_EQ(std::string(big.data()), expected);
    // A result that does not fit is refused and the text stays as it was (no byte past the buffer).
    char small[8] = "aaaa";
    // Guard bytes past the terminator show whether anything was written beyond the size passed in.
    small[5] = 'G';
    small[7] = 'G';
    // Doubling each of four a's needs 8 characters plus a terminator, more than 6, so the call
    // returns -1 and changes nothing.
    EXPECT_EQ(ReplaceSubString(small, 6, "a", "bb", FALSE), -1);
    EXPECT_STREQ(small, "aaaa");
    EXPECT_EQ(small[5], 'G');
    // Shrinking fits: "aaaa" with "aa" turned to "b" gives "bb" and a count of 2 within 5 bytes.
    EXPECT_EQ(ReplaceSubString(small, 5, "aa", "b", FALSE), 2);
    EXPECT_STREQ(small, "bb");
}

TEST(IntToString, Decimal) {
    EXPECT_EQ(IntToString(-42), "-42");
    EXPECT_EQ(IntToString(0), "0");
}

namespace {
// Copies the tokens out so a whole split can be compared with one EXPECT_EQ.
std::vector<std::string> Tokens(const CTokenizer& t) {
    std::vector<std::string> v;
    for (int i = 0; i < t.GetCount(); ++i) v.push_back(t.GetAt(i).GetString());
    return v;
}
using V = std::vector<std::string>;
}  // namespace

TEST(CTokenizer, CharacterSplit) {
    struct {
        const char* text;
        char separator;
        BOOL keep, trim;
        char quote;
        V tokens;
    } cases[] = {
        {"a|b|c", '|', FALSE, FALSE, 0, {"a", "b", "c"}},
        {"a||b", '|', FALSE, FALSE, 0, {"a", "", "b"}},
        {"a|", '|', FALSE, FALSE, 0, {"a", ""}},
        {"", '|', FALSE, FALSE, 0, {""}},
        {"a|b", '|', TRUE, FALSE, 0, {"a|", "b"}},
        {" a \n b\n", '\n', TRUE, TRUE, 0, {"a", "b", ""}},
        {"x|'a|b'|y", '|', FALSE, FALSE, '\'', {"x", "'a|b'", "y"}},
        {"x|'a|b|y", '|', FALSE, FALSE, '\'', {"x", "'a|b|y"}},
        {"a'b'c", '\'', FALSE, FALSE, '\'', {"a'b'c"}},  // a quote equal to the separator never splits
        {"a,b", ',', FALSE, FALSE, 0, {"a", "b"}},
        {"a|b", 0, FALSE, FALSE, 0, {"a|b"}},  // no separator: one token
    };
    // keep leaves the separator on the end of each token. trim strips surrounding whitespace,
    // taking a kept newline with it. A quoted span hides separators, and an unclosed quote runs to
    // the end. An empty text gives one empty token, while a null text gives none.
    for (auto& c : cases) {
        CTokenizer t(c.text, c.separator, c.keep, c.trim, c.quote);
        EXPECT_EQ(Tokens(t), c.tokens) << c.text;
    }
    CTokenizer none(static_cast<const char*>(nullptr), '|');
    EXPECT_EQ(none.GetCount(), 0);
}

TEST(CTokenizer, TextSplit) {
    struct {
        const char* text;
        const char* separator;
        char quote;
        V tokens;
    } cases[] = {
        {"a--b--c", "--", 0, {"a", "b", "c"}},
        {"a---b", "--", 0, {"a", "-b"}},
        {"a---b", "--", '"', {"a", "-b"}},
        {"\"a--b\"--c", "--", '"', {"\"a--b\"", "c"}},
        {"a--b", "", 0, {"a--b"}},
        {"a--b", nullptr, 0, {"a--b"}},
    };
    // The text separator is matched leftmost, so "a---b" splits after the first two dashes into
    // "a" and "-b". An empty or null separator leaves the text whole.
    for (auto& c : cases) {
        CTokenizer t(c.text, c.separator, FALSE, FALSE, c.quote);
        EXPECT_EQ(Tokens(t), c.tokens) << c.text;
    }
    CTokenizer keep("a--b", "--", TRUE);
    EXPECT_EQ(Tokens(keep), (V{"a--", "b"}));
    EXPECT_EQ(keep.GetSeparatorText(), "--");
}

TEST(CTokenizer, SplitKeepsOptionsUntilReset) {
    CTokenizer t("a;b", ';', FALSE, FALSE, '\'');
    // Split with only a text reuses the separator and quote given to the constructor.
    t.Split("x;'y;z'");  // stored separator and quote still apply
    EXPECT_EQ(Tokens(t), (V{"x", "'y;z'"}));
    t.Split("p,q", ',');
    EXPECT_EQ(t.GetSeparator(), ',');
    EXPECT_EQ(Tokens(t), (V{"p", "q"}));
    // The setters return the value they replace.
    EXPECT_EQ(t.SetQuoteChar(0), '\'');
    EXPECT_EQ(t.SetSeparator(0), ',');
    t.Split("p,q");
    EXPECT_EQ(Tokens(t), (V{"p,q"}));
    // ResetOptions brings back the defaults: '|' as separator and no quote.
    t.ResetOptions();
    EXPECT_EQ(t.GetSeparator(), '|');
    EXPECT_EQ(t.GetQuoteChar(), 0);
    t.Split(nullptr);
    EXPECT_EQ(t.GetCount(), 0);
    t.Split("a::b", "::");
    EXPECT_EQ(Tokens(t), (V{"a", "b"}));
    t.Split(nullptr, "x");
    EXPECT_EQ(t.GetCount(), 0);
    EXPECT_EQ(t.GetSeparatorText(), "::");  // a NULL text changes nothing
}

TEST(CTokenizer, AccessorsAndIndexes) {
    CTokenizer t("abcdef|ab|XY", '|');
    // An index outside the list gives an empty string rather than failing.
    EXPECT_EQ(t.GetAt(5), "");
    EXPECT_EQ(t.GetAt(-1), "");
    char buf[8];
    // CopyAt treats the last argument as buffer size and writes at most size-1 characters plus a
    // terminator, so 4 gives "abc". Size 0 writes nothing, and an unknown index writes an empty
    // string.
    t.CopyAt(0, buf, 4);
    EXPECT_STREQ(buf, "abc");
    strcpy(buf, "keep");
    t.CopyAt(0, buf, 0);
    EXPECT_STREQ(buf, "keep");
    t.CopyAt(9, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    t.CopyAt(-3, buf, -1);  // nothing happens
    // Find compares whole tokens, so "ab" is found at 1 and not inside "abcdef"; with 2 as third
    // argument, the first token already matches. TRUE ignores case, and a null pattern gives -1.
    EXPECT_EQ(t.Find("ab", FALSE), 1);
    EXPECT_EQ(t.Find("ab", FALSE, 2), 0);
    EXPECT_EQ(t.Find("xy", TRUE), 2);
    EXPECT_EQ(t.Find("xy", FALSE), -1);
    EXPECT_EQ(t.Find(nullptr, FALSE), -1);
    // Add returns the new token's index. RemoveAt(1, 2) then drops two tokens from index 1, and
    // out-of-range indexes remove nothing.
    EXPECT_EQ(t.Add("new"), 3);
    t.RemoveAt(1, 2);
    EXPECT_EQ(Tokens(t), (V{"abcdef", "new"}));
    t.RemoveAt(7, 1);
    t.RemoveAt(-1, 1);
    EXPECT_EQ(t.GetCount(), 2);
    CStringArray target;
    target.Add("first");
    // CopyTo appends to the target instead of replacing it, so "first" stays and the two tokens
    // follow.
    t.CopyTo(target);
    ASSERT_EQ(target.GetCount(), 3);
    EXPECT_EQ(target.GetAt(2), "new");
}
