/*
 * Tests the logger_utility helpers. ExpandPathVariables resolves %NAME%, $NAME and ${NAME}
 * references from the environment and a built-in EXEPATH. The file also checks splitting paths
 * into drive, directory, name and extension and rebuilding them, SplitString, LoadTextFile, and
 * reading the executable's name, directory and environment variables. The fixture sets its
 * variables in the constructor and removes them in the destructor, so each case starts from the
 * same environment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logging/logger_utility.h"
#include "platform/environment.h"
#include "support/temp_dir.h"

namespace {

class ExpandPathVariablesTest : public ::testing::Test {
protected:
    ExpandPathVariablesTest() {
        SetEnvironmentVariableA("LXTEMP", "/tmp/t");
        SetEnvironmentVariableA("LXA", "va");
        SetEnvironmentVariableA("LXUSER", "jdoe");
        SetEnvironmentVariableA("exepath", "lower");
        SetEnvironmentVariableA("LXLONG", std::string(300, 'l').c_str());
    }
    ~ExpandPathVariablesTest() override {
        for (const char* name : {"LXTEMP", "LXA", "LXUSER", "exepath", "LXLONG"}) SetEnvironmentVariableA(name, nullptr);
    }
};

// %NAME% and ${NAME} lookups ignore case. A $NAME reference ends at '.', an unset variable expands
// to nothing, "%%" becomes "%", and a lone trailing '$' or '%' is dropped. An unclosed %NAME still
// expands to the end of the text.
TEST_F(ExpandPathVariablesTest, References) {
    std::string exe = GetExeDirectory().str();
    ASSERT_FALSE(exe.empty());
    struct {
        const char* path;
        std::string expanded;
    } cases[] = {
        {"%LXTEMP%\\x", "/tmp/t\\x"},
        {"%lxtemp%\\x", "/tmp/t\\x"},
        {"${LXTEMP}\\x", "/tmp/t\\x"},
        {"${LXTEMP}x", ""},
        {"$LXA$LXA", "va$LXA"},
        {"${EXEPATH}\\logs", exe + "\\logs"},
        {"$EXEPATH\\logs", exe + "\\logs"},
        {"%exepath%", "lower"},
        {"$exepath", "lower"},
        {"100%%", "100%"},
        {"$LXUSER.log", "jdoe.log"},
        {"a%UNSET_LX_VAR%b", "ab"},
        {"a$", "a"},
        {"a%", "a"},
        {"a%LXA", "ava"},
        {"%x$LXA/", "va/"},
        {"${LXUSER name}", ""},
        {"$EXEPATH", exe},
        {"%LXLONG%", ""},
        {"plain\\path", "plain\\path"},
    };
    // The path is streamed on failure to identify the case.
    for (const auto& c : cases) EXPECT_EQ(ExpandPathVariables(c.path).str(), c.expanded) << c.path;
}

TEST(SplitPath, PartsAndMakePath) {
    CPathParts parts{};
    std::strcpy(parts.fullPath, "C:\\Program Files\\App\\LumidexUSR.exe");
    // The drive keeps its colon, the directory keeps its trailing separator, and the extension
    // excludes the dot.
    EXPECT_TRUE(CLoggerUtility::SplitPath(parts.fullPath, parts.drive, parts.dir, parts.fname, parts.ext));
    EXPECT_STREQ(parts.drive, "C:");
    EXPECT_STREQ(parts.dir, "\\Program Files\\App\\");
    EXPECT_STREQ(parts.fname, "LumidexUSR");
    EXPECT_STREQ(parts.ext, "exe");
    // SetFileNameParts splits at the first dot, unlike SplitPath, which uses the last. Here
    // "LumidexUSR.quentra.xml" gives name "LumidexUSR" and extension "quentra.xml".
    CLoggerUtility::SetFileNameParts(parts, "LumidexUSR.quentra.xml");
    EXPECT_STREQ(parts.fname, "LumidexUSR");
    EXPECT_STREQ(parts.ext, "quentra.xml");
    EXPECT_EQ(CLoggerUtility::MakePath(parts), "C:\\Program Files\\App\\LumidexUSR.quentra.xml");
    CLoggerUtility::SetFileNameParts(parts, "noext");
    // With no extension, MakePath adds no dot.
    EXPECT_EQ(CLoggerUtility::MakePath(parts), "C:\\Program Files\\App\\noext");

    struct {
        const char* path;
        const char* drive;
        const char* dir;
        const char* fname;
        const char* ext;
    } cases[] = {
        {"\\\\server\\share\\f.txt", "\\\\server", "\\share\\", "f", "txt"},
        {"/usr/bin/prog", "", "/usr/bin/", "prog", ""},
        {"name.tar.gz", "", "", "name.tar", "gz"},
        {"dir.d\\file", "", "dir.d\\", "file", ""},
        {"C:", "C:", "", "", ""},
        {"C:f.txt", "C:", "", "f", "txt"},
        {"\\\\server", "\\\\server", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        char d[256], dir[256], f[256], e[256];
        CLoggerUtility::SplitPath(c.path, d, dir, f, e);
        EXPECT_STREQ(d, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(f, c.fname) << c.path;
        EXPECT_STREQ(e, c.ext) << c.path;
    }
    std::string longName(400, 'n');
    char d[256], dir[256], f[256], e[256];
    // A 400-character name is cut to 255 characters, which fits the 256-byte buffer with its
    // terminator.
    CLoggerUtility::SplitPath(longName.c_str(), d, dir, f, e);
    EXPECT_EQ(std::strlen(f), 255u);
}

// SplitString appends to the array, leaving "before" at index 0. It returns how many items it
// added and keeps the empty item between adjacent separators. Empty input yields one empty item,
// and each character of the separator string acts as a separator.
TEST(SplitString, KeepsEmptyItemsAndAppends) {
    CStringArray items;
    items.Add("before");
    EXPECT_EQ(SplitString(items, "a,,b", ","), 3);
    ASSERT_EQ(items.GetSize(), 4);
    EXPECT_EQ(items[1], "a");
    EXPECT_EQ(items[2], "");
    EXPECT_EQ(items[3], "b");
    CStringArray one;
    EXPECT_EQ(SplitString(one, "", ","), 1);
    EXPECT_EQ(one[0], "");
    CStringArray multi;
    EXPECT_EQ(SplitString(multi, "a:b,c", ",:"), 3);
}

// LoadTextFile reads 65536-byte blocks and keeps each block only up to its first zero byte. The
// '\0' at index 10 leaves 10 'a's, and the next block adds "tail" whole.
TEST(LoadTextFile, StopsAtZeroBytesPerBlock) {
    TempDir dir;
    std::string block(65536, 'a');
    block[10] = '\0';
    dir.Write("f.txt", block + "tail");
    CString text = "old";
    EXPECT_TRUE(LoadTextFile((dir / "f.txt").c_str(), text));
    EXPECT_EQ(text.str(), std::string(10, 'a') + "tail");
    dir.Write("empty.txt", "");
    // An empty file succeeds with empty text, while a missing file fails and still clears the old
    // contents.
    EXPECT_TRUE(LoadTextFile((dir / "empty.txt").c_str(), text));
    EXPECT_EQ(text, "");
    text = "old";
    EXPECT_FALSE(LoadTextFile((dir / "missing.txt").c_str(), text));
    EXPECT_EQ(text, "");
}

TEST(LoadTextFile, TakesWindowsSeparatorsAndRefusesFolders) {
    TempDir dir;
    dir.Write("conf.xml", "<x/>");
    CString text;
    std::string windowsStyle = dir.path() + "\\conf.xml";
    // A path built with a '\' separator is still found, while a directory path is refused.
    EXPECT_TRUE(LoadTextFile(windowsStyle.c_str(), text));
    EXPECT_EQ(text, "<x/>");
    EXPECT_FALSE(LoadTextFile(dir.path().c_str(), text));
}

TEST(LoggerUtility, LineEnd) { EXPECT_STREQ(GetCRLF(), "\r\n"); }

TEST(LoggerUtility, ExecutableNameAndDirectory) {
    CString dir = GetExeDirectory();
    CString name = GetExeFileName();
    // The name comes without a directory or extension, and the directory has no trailing '/'.
    EXPECT_EQ(name, "logging_logger_utility_test");
    EXPECT_NE(dir.Right(1), "/");
    EXPECT_EQ(CLoggerUtility::GetEnvVar("LX_NOT_SET_AT_ALL"), "");
    SetEnvironmentVariableA("LX_BIG", std::string(2000, 'b').c_str());
    // A 2000-character value reads back empty while 1999 characters arrive whole, so the limit
    // falls between them. The lookup also ignores the case of the name.
    EXPECT_EQ(CLoggerUtility::GetEnvVar("LX_BIG"), "");
    SetEnvironmentVariableA("LX_BIG", std::string(1999, 'b').c_str());
    EXPECT_EQ(CLoggerUtility::GetEnvVar("lx_big").GetLength(), 1999);
    SetEnvironmentVariableA("LX_BIG", nullptr);
}

TEST(LoggerUtility, PrintNotLogDebugAppender) {
    testing::internal::CaptureStdout();
    PrintNotLogDebugAppender();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "+++++++++++++ NotLogDebugAppender +++++++++++++\n");
}

}  // namespace
