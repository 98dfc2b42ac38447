#include "platform/carray.h"
#include "platform/cstring.h"

#include <gtest/gtest.h>

TEST(CString, SlicesStayInRange) {
    CString s("abcdef");
    EXPECT_EQ(s.Left(2), "ab");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Left(99), "abcdef");
    EXPECT_EQ(s.Right(2), "ef");
    EXPECT_EQ(s.Right(99), "abcdef");
    EXPECT_EQ(s.Mid(4), "ef");
    EXPECT_EQ(s.Mid(1, 2), "bc");
    EXPECT_EQ(s.Mid(10, 2), "");
    EXPECT_EQ(s.Mid(-3, 2), "ab");
    EXPECT_EQ(s.GetAt(6), '\0');
}

TEST(CString, FindAndReplace) {
    CString s("a.b.c");
    EXPECT_EQ(s.Find('.'), 1);
    EXPECT_EQ(s.Find('.', 2), 3);
    EXPECT_EQ(s.Find("c"), 4);
    EXPECT_EQ(s.Find('x'), -1);
    EXPECT_EQ(s.ReverseFind('.'), 3);
    EXPECT_EQ(s.Replace(".", "::"), 2);
    EXPECT_EQ(s, "a::b::c");
    EXPECT_EQ(s.Replace("", "x"), 0);
}

TEST(CString, CompareNoCaseAndTrim) {
    CString s("  Hello\t\r\n");
    s.Trim();
    EXPECT_EQ(s, "Hello");
    EXPECT_EQ(s.CompareNoCase("HELLO"), 0);
    EXPECT_LT(s.Compare("hello"), 0);
}

TEST(CString, BufferProtocolKeepsEmbeddedNulsUntilReleased) {
    CString s;
    char* p = s.GetBuffer(10);
    std::snprintf(p, 11, "%s", "abc");
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 3);
    CString withNul("a\0b", 3);
    EXPECT_EQ(withNul.GetLength(), 3);
}

TEST(CString, FormatLongText) {
    std::string big(5000, 'x');
    CString s;
    s.Format("%s-%d", big.c_str(), 7);
    EXPECT_EQ(s.GetLength(), 5002);
    s.AppendFormat("%c", '!');
    EXPECT_EQ(s.Right(3), "-7!");
}

TEST(CString, Tokenize) {
    CString s(";a;;b;");
    int pos = 0;
    EXPECT_EQ(s.Tokenize(";", pos), "a");
    EXPECT_EQ(s.Tokenize(";", pos), "b");
    EXPECT_EQ(s.Tokenize(";", pos), "");
    EXPECT_EQ(pos, -1);
}

TEST(CArray, OutOfRangeIsHarmless) {
    CStringArray a;
    a.Add("x");
    a.Add(CString("y"));
    EXPECT_EQ(a.GetSize(), 2);
    EXPECT_EQ(a.GetAt(5), "");
    a.RemoveAt(7);
    a.InsertAt(0, "w");
    EXPECT_EQ(a.GetAt(0), "w");
    a.RemoveAt(1, 10);
    EXPECT_EQ(a.GetSize(), 1);
}
