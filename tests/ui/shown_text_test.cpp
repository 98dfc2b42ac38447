// Text as a window shows it: UTF-8 as it is, anything else by its Windows-1252 reading.
#include <gtest/gtest.h>

#include <string>

#include "ui/shown_text.h"

namespace {

TEST(ShownText, UTF8StandsAndOtherTextIsReadAsWindows1252) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"Acme Scanner", "Acme Scanner"},
        {"Fran\xc3\xa7" "ais \xe2\x82\xac", "Fran\xc3\xa7" "ais \xe2\x82\xac"},
        // A Windows client's code page: the letters of the upper half, and the 0x80-0x9F row.
        {"Sc\xe9nner", "Sc\xc3\xa9nner"},
        {"\x80\x99\x9f", "\xe2\x82\xac\xe2\x84\xa2\xc5\xb8"},
        // The bytes the code page leaves undefined show as the replacement character.
        {"a\x81z", "a\xef\xbf\xbdz"},
        // One bad byte makes the whole text a code-page text: a UTF-8-looking pair in it is two
        // letters of that code page too.
        {"\xc3\xa9\xe9", "\xc3\x83\xc2\xa9\xc3\xa9"},
        // Broken UTF-8: a cut sequence, an overlong form, a surrogate.
        {"ab\xc3", "ab\xc3\x83"},
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::ShownText(c.bytes), c.shown) << c.bytes;
}

// A box's lines are broken at spaces to its width; a word wider than the box is broken too, a path
// after its separators, any other word between characters (never inside one). Line ends, spaces
// not broken at and every other byte stay.
TEST(ShownText, ABoxLineIsBrokenToTheWidthOfTheBox) {
    const auto bytes = [](std::string_view row) { return static_cast<int>(row.size()); };
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"fits in ten", "fits in\nten"},
        {"0123456789", "0123456789"},
        {"ab cd ef gh ij", "ab cd ef\ngh ij"},
        {"Save in: /a\nThis folder cannot be reached:\n'/a' is a link", "Save in:\n/a\nThis\nfolder\ncannot be\nreached:\n'/a' is a\nlink"},
        {"x '/a/very/long/path/name' y", "x\n'/a/very/\nlong/path/\nname' y"},
        {"'/a/very/long/path/name'", "'/a/very/\nlong/path/\nname'"},
        {"C:\\Users\\someone\\Documents", "C:\\Users\\\nsomeone\\\nDocuments"},
        {"/abcdefghijklmnopqrstu/v", "/\nabcdefghij\nklmnopqrst\nu/v"},
        {"abcdefghijklmnopqrstuvwxy z", "abcdefghij\nklmnopqrst\nuvwxy z"},
        {"a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9"},
        {"a  b\r\n\nc", "a  b\r\n\nc"},
        {" lead and  two", " lead and \ntwo"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::BrokenToWidth(c.text, 10, bytes), c.shown) << c.text;
    // Where not even one character fits, each row holds one, and the breaking ends.
    EXPECT_EQ(ui::BrokenToWidth("ab cd", 0, bytes), "a\nb\nc\nd");
    EXPECT_EQ(ui::BrokenToWidth("", -1, bytes), "");
}

}  // namespace
