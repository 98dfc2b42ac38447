// Outside text as it enters a log line: control bytes escaped, long texts cut.
#include <gtest/gtest.h>

#include <string>

#include "platform/log_text.h"

TEST(LogText, ControlBytesAndBrokenUtf8AreEscapedTheRestStands) {
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"C:\\Scan\\img_%d.jpg", "C:\\Scan\\img_%d.jpg"},
        {"a\r\n2026/01/01-00:00:00 -- KORVCHAN [00000001][ERROR ] forged",
         "a\\r\\n2026/01/01-00:00:00 -- KORVCHAN [00000001][ERROR ] forged"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\tdel\\x7f"},
        {"Numériseur ☃ 𝄞", "Numériseur ☃ 𝄞"},
        // C1 controls and the Unicode line separators act like the C0 ones.
        {"csi\xc2\x9b"
         "2J nel\xc2\x85 ls\xe2\x80\xa8",
         "csi\\xc2\\x9b2J nel\\xc2\\x85 ls\\xe2\\x80\\xa8"},
        // Not UTF-8: a Latin-1 byte, a lone continuation, an overlong slash, a surrogate, a cut sequence.
        {"caf\xe9 \x80 \xc0\xaf \xed\xa0\x80 \xe2\x82", "caf\\xe9 \\x80 \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogText(c.text), c.logged) << c.logged;
    EXPECT_EQ(LogText(static_cast<const char*>(nullptr)), "");
}

TEST(LogText, LongTextsAreCutAndMarked) {
    EXPECT_EQ(LogText(std::string(kLogTextLimit, 'x')), std::string(kLogTextLimit, 'x'));
    EXPECT_EQ(LogText(std::string(5000, 'x')), std::string(kLogTextLimit, 'x') + "...[cut, 5000 bytes in all]");
    // A sequence the cut splits is shown as the bytes that are left of it.
    EXPECT_EQ(LogText("ab\xc3\xa9", 3), "ab\\xc3...[cut, 4 bytes in all]");
    EXPECT_EQ(LogText("a\nb\nc", 2), "a\\n...[cut, 5 bytes in all]");
}
