/*
 * Tests the narrow and char16_t string helpers, covering splitting, formatting into a growing
 * buffer, comparison, ASCII-only case mapping, search, substrings, trimming, replacement and
 * byte-wise widening and narrowing. The tables of cases pin the edge rules: empty input, trailing
 * delimiters, empty patterns and bytes above 0x7F.
 */
#include "vchannel/vcstring.h"

#include <gtest/gtest.h>

namespace {

TEST(VcString, SplitRules) {
    struct Case {
        std::string text;
        vc_strings fields;
    };
    // Only one trailing empty field is dropped: "a|b|" gives two fields, but "a||" keeps one empty
    // field. Empty text gives no fields, and "|" gives one empty field.
    for (const Case& c : {Case{"a|b|c", {"a", "b", "c"}}, Case{"a||c", {"a", "", "c"}}, Case{"a|b|", {"a", "b"}},
                          Case{"", {}}, Case{"|", {""}}, Case{"abc", {"abc"}}, Case{"|a", {"", "a"}},
                          Case{"a||", {"a", ""}}}) {
        EXPECT_EQ(StrSplitChar(c.text, '|'), c.fields) << c.text;
        EXPECT_EQ(StrSplit(c.text, "|"), c.fields) << c.text;
    }
    EXPECT_EQ(StrSplit("a::b::", "::"), (vc_strings{"a", "b"}));
    vc_strings list{"x"};
    // StrSplitInto appends to what the list already holds instead of replacing it.
    StrSplitInto("1;2", ';', list);
    EXPECT_EQ(list, (vc_strings{"x", "1", "2"}));
    EXPECT_EQ(WStrSplitChar(u"a|b", u'|'), (vc_wstrings{u"a", u"b"}));
}

TEST(VcString, EmptyDelimiterGivesTheWholeTextAndEnds) {
    // An empty delimiter returns the whole text as one field, while empty text still gives no
    // fields.
    EXPECT_EQ(StrSplit("a|b", ""), (vc_strings{"a|b"}));
    EXPECT_EQ(StrSplit("", ""), vc_strings{});
    EXPECT_EQ(WStrSplit(u"ab", u""), (vc_wstrings{u"ab"}));
}

TEST(VcString, FormatGrowsUntilTheOutputFits) {
    std::string hundred(100, 'x');
    EXPECT_EQ(Format("%s..", hundred.c_str()), hundred + "..");  // from an 8-byte first buffer
    EXPECT_EQ(Format("%s", "abcd"), "abcd");                   // fills the first buffer exactly
    EXPECT_EQ(Format("%d-%s", 7, "z"), "7-z");
    EXPECT_EQ(Format(""), "");
    std::string big(20000, 'b');
    // Each argument is used again on every retry, so a 40000-character result from 20000-character
    // arguments must come out whole.
    EXPECT_EQ(Format("%s%s", big.c_str(), big.c_str()).size(), 40000u);
}

TEST(VcString, FormatWide) {
    EXPECT_EQ(FormatW(u"%d:%s", 12, "ab"), u"12:ab");
    EXPECT_EQ(FormatW(u"%s", std::string(300, 'q').c_str()), vc_wstring(300, u'q'));
}

TEST(VcString, Compare) {
    EXPECT_EQ(StrCompare("abd", "abc", false), 1);
    EXPECT_EQ(StrCompare("abc", "abd", false), -1);
    EXPECT_EQ(StrCompare("ab", "abc", false), -1);
    EXPECT_EQ(StrCompare("abc", "ab", false), 1);
    // A case-sensitive result is the difference of the first differing bytes. A shorter prefix
    // gives exactly -1 or 1.
    EXPECT_EQ(StrCompare("ABC", "abc", false), 'A' - 'a');
    EXPECT_EQ(StrCompare("ABC", "abc", true), 0);
    EXPECT_EQ(StrCompareNoCase("Hello", "hELLO"), 0);
    EXPECT_EQ(StrCompare("\xE9", "e", false), 0xE9 - 'e');  // bytes compare as unsigned
    EXPECT_TRUE(StrIsEqualNoCase("Ab", "aB"));
    EXPECT_FALSE(StrIsEqualNoCase("Ab", "aBc"));
    EXPECT_TRUE(StrEqual("ab", u"ab"));
    EXPECT_TRUE(StrNotEqual("ab", u"ac"));
    // Without case, both sides are lowered before they are subtracted, so 'a' against 'B' gives
    // 'a' - 'b'.
    EXPECT_EQ(WStrCompare(u"a", u"B", true), 'a' - 'b');
}

TEST(VcString, CaseIsAsciiOnlyAndTakesHighBytes) {
    // Only A-Z and a-z change, so bytes such as 0xE9 and 0xC9 pass through unchanged.
    std::string s = "aZ\xE9\xC9-\xFF";
    EXPECT_EQ(StrToUpper(s), "AZ\xE9\xC9-\xFF");
    EXPECT_EQ(StrToLower(s), "az\xE9\xC9-\xFF");
    EXPECT_EQ(CharToLower(0xC9), 0xC9);
    EXPECT_EQ(CharToUpper('q'), 'Q');
    EXPECT_EQ(WCharToUpper(u'\u00e9'), u'\u00e9');
    vc_wstring w = u"Ab\u0100";
    EXPECT_EQ(WStrToLower(w), u"ab\u0100");
}

TEST(VcString, FindMidRightTrimReplace) {
    const char* text = "Hello World";
    EXPECT_EQ(StrFind(text, "World"), text + 6);
    // An empty pattern is found at the start of the text.
    EXPECT_EQ(StrFind(text, ""), text);
    EXPECT_EQ(StrFind("ab", "abc"), nullptr);
    EXPECT_EQ(StrFindNoCase(text, "WORLD"), text + 6);
    const char16_t* wide = u"xYz";
    EXPECT_EQ(WStrFindNoCase(wide, u"yZ"), wide + 1);
    EXPECT_EQ(StrMid("abc", 1), "bc");
    EXPECT_EQ(StrMid("abc", 3), "abc");
    EXPECT_EQ(StrRight("abc", 2), "bc");
    // Asking for more characters than the text has returns the whole text.
    EXPECT_EQ(StrRight("abc", 5), "abc");
    std::string t = " \r\na b\n \r";
    EXPECT_EQ(StrTrim(t, " \r\n"), "a b");
    std::string all = "   ";
    EXPECT_EQ(StrTrim(all, " "), "");
    // Replacement scans left to right without overlap, so "aaa" gives "b" followed by the leftover
    // "a".
    EXPECT_EQ(StrReplaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(StrReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(StrReplaceAll("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(WStrReplaceAll(u"xyx", u"x", u"z"), u"zyz");
}

TEST(VcString, WidenAndNarrowAreByteWise) {
    // Each byte is widened as a signed char, so 0x80 becomes 0xFF80. Narrowing keeps only the low
    // byte, so 0x1234 becomes 0x34.
    EXPECT_EQ(StrWiden("a\x80\xFF"), (vc_wstring{u'a', char16_t(0xFF80), char16_t(0xFFFF)}));
    EXPECT_EQ(WStrToNarrow(vc_wstring{u'a', char16_t(0x1234)}), std::string("a\x34"));
    vc_wstring out;
    StrToWide("hi", out);
    EXPECT_EQ(out, u"hi");
    std::string same = "x";
    // Assigning a string to itself must leave its content intact.
    StrAssign(same, same);
    EXPECT_EQ(same, "x");
}

}  // namespace
