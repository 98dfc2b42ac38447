/*
 * Checks the text conversions used for parameters and error messages: Windows error codes to text,
 * numbers and booleans to and from text, and port text to a port in network byte order.
 */
#include "logging/value_texts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/winerror.h"

TEST(ValueTexts, ErrorTexts) {
    CString text = FormatWin32Error(2);
    std::string system = Win32SystemMessage(2);
    // The formatted text is the system message cut at its first CR, followed by the code in
    // brackets.
    EXPECT_EQ(text.str(), system.substr(0, system.find('\r')) + " [2]");
    EXPECT_EQ(FormatWin32Error(0xDEADBEEF), "[Unknown error code:3735928559]");
    SetLastError(5);
    EXPECT_EQ(GetLastErrorText(), FormatWin32Error(5));
}

TEST(ValueTexts, NumbersAndBooleans) {
    EXPECT_EQ(FormatUInt(4294967295u), "4294967295");
    EXPECT_EQ(FormatULong(7), "7");
    EXPECT_EQ(BoolToText(TRUE), "true");
    EXPECT_EQ(BoolToText(FALSE), "false");
    EXPECT_TRUE(TextToBool("TRUE"));
    EXPECT_TRUE(TextToBool("1"));
    EXPECT_FALSE(TextToBool("yes"));
    EXPECT_FALSE(TextToBool(nullptr));
    EXPECT_EQ(TextToLong(" 42abc"), 42);
    // Leading spaces are skipped, trailing text is ignored, and a value too large saturates at
    // 2147483647.
    EXPECT_EQ(TextToLong("99999999999"), 2147483647);
}

TEST(ValueTexts, PortFromTextRefusesOutOfRange) {
    struct {
        const char* text;
        int port;
    } cases[] = {{"4899", 4899}, {"1", 1}, {"65535", 65535}, {"0", 0},      {"65536", 0},
                 {"70000", 0},   {"-1", 0}, {"abc", 0},      {"80 tail", 80}, {nullptr, 0}};
    // The port comes back in network byte order; a value outside 0 to 65535, a negative, a
    // non-number or null gives 0, while text after a valid number is ignored.
    for (const auto& c : cases) EXPECT_EQ(ntohs(PortFromText(c.text)), c.port) << (c.text ? c.text : "NULL");
}
