/*
 * Checks Win32ErrorText and its companions, which turn error codes into one line of text. That
 * line is the system message followed by "(decimal/hexh)", or "Error decimal/hexh" when no message
 * exists. The returned pointer refers to a buffer that is reused by later calls on the same thread
 * and is separate for each thread, so a caller must copy the text before calling again on that
 * thread. Companion functions map common-dialog, service and ShellExecute codes through their own
 * tables, each with its own fallback text. The Last forms read the code currently set.
 */
#include "foundation/errortext.h"
#include "platform/commdlg.h"
#include "platform/winerror.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(Win32ErrorText, SystemTextCodeAndHexOnOneLine) {
    EXPECT_STREQ(Win32ErrorText(2), "The system cannot find the file specified. (2/00000002h)");
    EXPECT_STREQ(Win32ErrorText(ERROR_SHARING_VIOLATION),
                 "The process cannot access the file because it is being used by another process. (32/00000020h)");
    // Unknown codes, including WinINet's while that library is not loaded, and codes with the top
    // bit set, which print as negative numbers.
    EXPECT_STREQ(Win32ErrorText(12029), "Error 12029/00002EFDh");
    // The decimal part is signed and the hex part unsigned, so the same code prints as -1073741819
    // and C0000005h.
    EXPECT_STREQ(Win32ErrorText(0xC0000005u), "Error -1073741819/C0000005h");
    SetLastError(5);
    EXPECT_STREQ(LastErrorText(), "Access is denied. (5/00000005h)");
}

TEST(Win32ErrorText, ASecondCallOverwritesTheBuffer) {
    const char* first = Win32ErrorText(2);
    const char* second = Win32ErrorText(5);
    // Equal pointers show that both calls wrote into one buffer, so the first text is gone.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Access is denied. (5/00000005h)");
}

// The other thread keeps writing code 5 while this one checks code 2 each time; none of its writes
// show in this thread's text.
TEST(Win32ErrorText, ThreadsHaveTheirOwnBuffers) {
    const char* mine = Win32ErrorText(2);
    std::string other;
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i) Win32ErrorText(5);
        other = Win32ErrorText(5);
    });
    for (int i = 0; i < 1000; ++i) ASSERT_STREQ(Win32ErrorText(2), "The system cannot find the file specified. (2/00000002h)");
    t.join();
    EXPECT_STREQ(mine, "The system cannot find the file specified. (2/00000002h)");
    EXPECT_EQ(other, "Access is denied. (5/00000005h)");
}

// Codes missing from a table fall back differently: "CommDlgError" with the decimal code,
// ServiceErrorText falls back to the Win32 text, and "ShellExecute error" with the signed code.
TEST(OtherErrorTexts, TablesAndFallbacks) {
    struct {
        std::string got;
        const char* want;
    } cases[] = {
        {CommDlgErrorText(0), "General error codes for common dialog boxes. These errors are in the range 0x0000 through 0x0FFF."},
        {CommDlgErrorText(0x3003), "The buffer for a filename is too small. (This buffer is pointed to by the lpstrFile member of the structure for a common dialog box.)"},
        {CommDlgErrorText(0xFFFF), "The common dialog box procedure's call to the DialogBox function failed. For example, this error occurs if the common dialog box call specifies an invalid window handle."},
        {CommDlgErrorText(0x000D), "CommDlgError 13"},
        {ServiceErrorText(1060), "The specified service does not exist."},
        {ServiceErrorText(2), "The system cannot find the file specified. (2/00000002h)"},
        {ShellExecuteErrorText(0), "The operating system is out of memory or resources."},
        {ShellExecuteErrorText(31), "There is no application associated with the given filename extension."},
        {ShellExecuteErrorText(1), "ShellExecute error 1"},
        {ShellExecuteErrorText(42), "ShellExecute error 42"},
        {ShellExecuteErrorText(-1), "ShellExecute error -1"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
    // LastCommDlgErrorText reads the value set here, while LastServiceErrorText reads the thread's
    // last-error code.
    SetCommDlgExtendedError(0x3002);
    EXPECT_STREQ(LastCommDlgErrorText(), "A filename is invalid.");
    SetLastError(1056);
    EXPECT_STREQ(LastServiceErrorText(), "An instance of the service is already running.");
}
