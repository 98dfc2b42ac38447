/*
 * Tests the channel logger's C API end to end: opening a log file for a record, the exact line
 * format, the level threshold, long messages, ownership and folder checks on open, roll-over,
 * callback delivery, hex dumps, level names, error texts, environment lookup and MD5. Each test
 * logs through its own TestRecord, whose destructor closes it. The VcLoggerFile fixture pins the
 * clock before opening, so every line carries a known timestamp. Tests that need no file set a
 * callback instead, and the logger then counts lines without writing bytes.
 */
#include "vchannel/vclogger.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/winerror.h"
#include "support/temp_dir.h"

namespace {

// A private record for each test, so that the component records stay untouched.
struct TestRecord {
    // Every test starts from the same record: the KORVCHAN name, VCLOG_ERROR, and every other
    // field zero or null. The destructor closes the record even after a failed assertion, so no
    // file stays open past the test.
    vclogger_t rec{"KORVCHAN", VCLOG_ERROR, nullptr, 0, 0, 0, 0, nullptr, nullptr};
    ~TestRecord() { vclogger_close(&rec); }
};

// The logger writes the calling thread's id as eight lowercase hex digits, so a thread id of 4660
// appears as "00001234". The expected lines are built the same way.
std::string ThreadHex() {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08x", static_cast<unsigned>(::gettid()));
    return buf;
}

class VcLoggerFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The SYSTEMTIME fields are year, month, day of week, day, hour, minute, second and
        // milliseconds. The expected text in WritesTheLineFormatByteForByte is built from the
        // year, month, day, hour, minute and second given here.
        SYSTEMTIME t{2026, 3, 0, 4, 5, 6, 7, 0};
        clock.SetLocal(t);
        // An assertion that fails in SetUp stops the test before its body runs, so no test writes
        // to an unopened record.
        ASSERT_TRUE(vclogger_open(&r.rec, path.c_str()));
    }
    std::string Text() { return dir.Read("chan.log"); }

    // Members are built in declaration order: the clock before the ScopedClock that points at it,
    // and the folder before the path computed from it.
    ManualClock clock;
    ScopedClock scoped{&clock};
    TempDir dir;
    std::string path = dir / "chan.log";
    // Declared last, so it is destroyed first. The log closes before the ScopedClock and the
    // TempDir are torn down.
    TestRecord r;
};

TEST_F(VcLoggerFile, WritesTheLineFormatByteForByte) {
    // A line is kept when its level is at or below the record's level. With INFO (50) as the
    // threshold, both INFO and ERROR (20) lines are written.
    r.rec.level = VCLOG_INFO;
    vclogger_log(&r.rec, VCLOG_INFO, "hello %d", 42);
    vclogger_log(&r.rec, VCLOG_ERROR, "bad");
    // The format is the time stamp, " -- ", the name, the thread id in brackets, the level name
    // padded to six characters in brackets, the message and CRLF. bytes_written must equal the
    // exact length of both lines.
    std::string expected = "2026/03/04-05:06:07 -- KORVCHAN [" + ThreadHex() + "][INFO  ] hello 42\r\n" +
                           "2026/03/04-05:06:07 -- KORVCHAN [" + ThreadHex() + "][ERROR ] bad\r\n";
    EXPECT_EQ(Text(), expected);
    EXPECT_EQ(r.rec.lines_logged, 2u);
    EXPECT_EQ(r.rec.bytes_written, expected.size());
}

// A dropped line changes neither counter and writes nothing to the file.
TEST_F(VcLoggerFile, LevelThresholdDropsWithoutCounting) {
    r.rec.level = VCLOG_INFO;
    vclogger_log(&r.rec, VCLOG_DEBUG, "dropped");
    EXPECT_EQ(r.rec.lines_logged, 0u);
    EXPECT_EQ(r.rec.bytes_written, 0u);
    EXPECT_EQ(Text(), "");

    r.rec.level = VCLOG_NOTSET;  // only level-0 lines pass
    vclogger_log(&r.rec, VCLOG_CRITIC, "dropped");
    vclogger_log(&r.rec, VCLOG_NOTSET, "kept");
    EXPECT_EQ(r.rec.lines_logged, 1u);

    // A level of 75 is at or below 80, so the line passes. It has no name, so the unpadded
    // "**LevelNotDefined**" fills the bracket.
    r.rec.level = 80;  // an undefined level passes and is named as such
    vclogger_log(&r.rec, 75, "odd");
    EXPECT_NE(Text().find("][**LevelNotDefined**] odd\r\n"), std::string::npos);
}

TEST_F(VcLoggerFile, ALevelParsedAsMinusOneLetsNothingThrough) {
    // The double cast sign-extends -1 to all ones. The test expects even CRITIC (10) to be
    // dropped, so the threshold must act as -1 rather than as the largest value.
    r.rec.level = static_cast<uint64_t>(static_cast<int64_t>(vclogger_level_from_name("off")));
    vclogger_log(&r.rec, VCLOG_CRITIC, "x");
    vclogger_log(&r.rec, VCLOG_TRACE, "y");
    EXPECT_EQ(r.rec.lines_logged, 0u);
    EXPECT_EQ(Text(), "");
}

TEST_F(VcLoggerFile, LongMessagesAreWrittenWhole) {
    r.rec.level = VCLOG_TRACE;
    // The message lengths sit just below 8192, at 8192 and well above it. The trailing "!" from
    // the second argument must still follow the long one.
    for (size_t n : {size_t{8191}, size_t{8192}, size_t{20000}}) {
        std::string msg(n, 'm');
        // The last character differs from the rest, so a copy cut short at the end cannot match
        // the expected text.
        msg.back() = 'Z';
        // Through "%s%s" so that the argument list is consumed twice when the heap is needed.
        vclogger_log(&r.rec, VCLOG_INFO, "%s%s", msg.c_str(), "!");
        EXPECT_NE(Text().find("] " + msg + "!\r\n"), std::string::npos) << n;
    }
}

TEST_F(VcLoggerFile, OpenTwiceKeepsTheFirstFileAndTheFileIsOwnerOnly) {
    // A second open on an open record fails, and the first file stays the log.
    EXPECT_FALSE(vclogger_open(&r.rec, (dir / "other.log").c_str()));
    r.rec.level = VCLOG_ERROR;
    vclogger_log(&r.rec, VCLOG_ERROR, "first");
    EXPECT_NE(Text().find("first"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner can read and write the log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(VcLogger, OpenTakesAWindowsStylePath) {
    TempDir dir;
    TestRecord r;
    // The backslash works as a folder separator here, so the file lands in the temp folder under
    // the name after it.
    std::string windowsStyle = dir.path() + "\\LumidexVChan-HOST-1.log";
    ASSERT_TRUE(vclogger_open(&r.rec, windowsStyle.c_str()));
    // The TestRecord destructor closes the record a second time, so close must accept a record
    // that is already closed.
    vclogger_close(&r.rec);
    struct stat st {};
    EXPECT_EQ(::stat((dir / "LumidexVChan-HOST-1.log").c_str(), &st), 0);
}

// A folder that cannot be made (a file has its name), or one that is no folder of the program's
// own (a sticky shared one, as /tmp): the record stays without a file, and nothing is made there.
TEST(VcLogger, OpenFailureLeavesTheRecordWithoutFile) {
    TempDir dir;
    dir.Write("plain", "a file, not a folder");
    // Mode 01777 makes a world-writable sticky folder of the same kind as /tmp.
    ASSERT_EQ(::mkdir((dir / "sticky").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
    for (const char* file : {"plain/sub/x.log", "sticky/x.log"}) {
        TestRecord r;
        EXPECT_FALSE(vclogger_open(&r.rec, (dir / file).c_str())) << file;
        EXPECT_EQ(r.rec.file, nullptr) << file;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sticky"));
}

// The channel log makes its missing folders as every log does: each level the user's alone,
// whatever the umask.
TEST(VcLogger, OpenMakesEveryMissingFolderTheUsersAlone) {
    TempDir dir;
    TestRecord r;
    // With the umask cleared, a 0700 mode can only come from the logger itself. The umask is
    // restored before any assertion can end the test.
    const mode_t umaskBefore = ::umask(0);
    const bool opened = vclogger_open(&r.rec, (dir / "a/b/chan.log").c_str());
    ::umask(umaskBefore);
    ASSERT_TRUE(opened);
    for (const char* level : {"a", "a/b"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / level).c_str(), &st), 0) << level;
        // The 07777 mask also covers the setuid, setgid and sticky bits, so none of them may be
        // set.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << level;
    }
}

// The roll-over happens in the folder the log was opened in: its path swapped for a link (the
// user's own) leads nothing there, neither a new file nor a backup.
TEST(VcLogger, TheRollOverStaysInTheFolderTheLogWasOpenedIn) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "logs").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0700), 0);
    TestRecord r;
    r.rec.level = VCLOG_ERROR;
    ASSERT_TRUE(vclogger_open(&r.rec, (dir / "logs/chan.log").c_str()));
    // With a limit of 40 and two files kept, each line, timestamp prefix included, is longer than
    // the limit and triggers a roll-over.
    vclogger_set_rollover(&r.rec, 40, 2);
    // The opened folder moves to "held", and a link to "elsewhere" takes its old name. Roll-over
    // must follow the folder itself, not its path.
    ASSERT_EQ(::rename((dir / "logs").c_str(), (dir / "held").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "logs").c_str()), 0);
    vclogger_log(&r.rec, VCLOG_ERROR, "the first line, long enough to roll");
    vclogger_log(&r.rec, VCLOG_ERROR, "the second line, long enough too");
    vclogger_set_rollover(&r.rec, 0, 0);
    vclogger_close(&r.rec);
    // Each line fills the file: each one is rolled over after it is written.
    EXPECT_NE(dir.Read("held/chan.2.log").find("the first line"), std::string::npos);
    EXPECT_NE(dir.Read("held/chan.1.log").find("the second line"), std::string::npos);
    EXPECT_EQ(dir.Read("held/chan.log"), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

// The channel log is a file of the program's own: a link or another user's file at its name is
// neither followed nor written, and the record stays without a file.
TEST(VcLogger, OpenLeavesALinkOrAnotherUsersFileAtTheLogsNameAsItIs) {
    // Only root can chown the file to another user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a file owned by another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody to own the file";
    TempDir dir;
    dir.Write("victim", "victim bytes");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link.log").c_str()), 0);
    dir.Write("foreign.log", "nobody's log");
    ASSERT_EQ(::chown((dir / "foreign.log").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const char* name : {"link.log", "foreign.log"}) {
        TestRecord r;
        r.rec.level = VCLOG_TRACE;
        EXPECT_FALSE(vclogger_open(&r.rec, (dir / name).c_str())) << name;
        EXPECT_EQ(r.rec.file, nullptr) << name;
        // A record whose open failed has no file, so this line must touch neither the link's
        // target nor the foreign file.
        vclogger_log(&r.rec, VCLOG_ERROR, "not written");
    }
    EXPECT_EQ(dir.Read("victim"), "victim bytes");
    EXPECT_EQ(dir.Read("foreign.log"), "nobody's log");
}

TEST(VcLogger, CallbackGetsTheMessageOnlyAndCountsWithoutOutputs) {
    TestRecord r;
    r.rec.level = VCLOG_DEBUG;
    std::vector<std::string> seen;
    // The callback receives only the formatted message, with no timestamp, name or level prefix.
    r.rec.callback = [](vclogger_t*, int level, const char* text, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(std::to_string(level) + ":" + text);
    };
    r.rec.callback_context = &seen;
    vclogger_log(&r.rec, VCLOG_DEBUG, "a%s", "b");
    // A null record is ignored, and the call must not crash.
    vclogger_log(nullptr, VCLOG_ERROR, "ignored");
    EXPECT_EQ(seen, std::vector<std::string>{"60:ab"});
    EXPECT_EQ(r.rec.lines_logged, 1u);
    // The line is counted, but without a file no bytes are written.
    EXPECT_EQ(r.rec.bytes_written, 0u);
}

// A dump is a header with the name and the length in decimal and as eight hex digits, then an MD5
// line of two groups of eight bytes. Rows of 16 bytes follow, with a four-digit hex offset, the
// hex split 8 and 8, and the quoted characters split the same way.
TEST(VcLogger, DumpFormat) {
    TestRecord r;
    r.rec.level = VCLOG_TRACE;
    std::vector<std::string> lines;
    r.rec.callback = [](vclogger_t*, int, const char* text, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(text);
    };
    r.rec.callback_context = &lines;
    const char data[] = "ABCDEFGHIJKLMNOPQRST";
    vclogger_dump(&r.rec, VCLOG_TRACE, "bytes", data, 20);
    std::vector<std::string> expected = {
        "---------  bytes's dump (20/00000014h bytes) --------",
        " MD5 62:78:73:63:82:B5:77:31  AF:FC:96:AB:19:07:B7:9F",
        "0000 41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  'ABCDEFGH IJKLMNOP'",
        "0010 51 52 53 54" + std::string(1 + 12 + 1 + 24, ' ') + " 'QRST" + std::string(4 + 1 + 8, ' ') + "'",
    };
    EXPECT_EQ(lines, expected);

    lines.clear();
    const unsigned char odd[3] = {0x00, 0x7F, 0x20};
    vclogger_dump(&r.rec, VCLOG_TRACE, "odd", odd, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(0, 14), "0000 00 7F 20 ");
    // Bytes 0x00 and 0x7F print as dots and 0x20 prints as itself. The quoted part is padded to 8,
    // a space and 8 characters: 3 shown plus 5 + 1 + 8 spaces, 19 with quotes.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 19), "'.. " + std::string(5 + 1 + 8, ' ') + "'");

    lines.clear();
    // Null data with zero length gives just the header and the digest of empty input, with no
    // rows.
    vclogger_dump(&r.rec, VCLOG_TRACE, "none", nullptr, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"---------  none's dump (0/00000000h bytes) --------",
                                               " MD5 D4:1D:8C:D9:8F:00:B2:04  E9:80:09:98:EC:F8:42:7E"}));

    lines.clear();
    r.rec.level = VCLOG_DEBUG;
    // The dump's level is checked like a line's: TRACE above a DEBUG threshold gives no output at
    // all.
    vclogger_dump(&r.rec, VCLOG_TRACE, "quiet", data, 20);
    EXPECT_TRUE(lines.empty());
}

TEST(VcLogger, DumpOffsetsWrapAt64KiB) {
    TestRecord r;
    r.rec.level = VCLOG_TRACE;
    std::vector<std::string> lines;
    r.rec.callback = [](vclogger_t*, int, const char* text, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(text);
    };
    r.rec.callback_context = &lines;
    std::string big(65536 + 16, 'x');
    vclogger_dump(&r.rec, VCLOG_TRACE, "big", big.data(), big.size());
    // 65552 bytes give 4097 rows after the two header lines. The offset keeps only four hex
    // digits, so the row at 65536 shows 0000.
    ASSERT_EQ(lines.size(), 2u + 4097u);
    EXPECT_EQ(lines.back().substr(0, 5), "0000 ");
}

TEST(VcLogger, LevelNamesAndParsing) {
    struct Case {
        const char* word;
        int level;
    };
    // Names match without regard to case, as full names or single letters: d, o, c, e, w, N and t.
    // "warn" is accepted but "warning" is not, and unknown or empty words give -1.
    for (Case c : {Case{"DEBUG", 60}, {"d", 60}, {"Debug", 60}, {"o", 0}, {"NotSet", 0}, {"critical", 10},
                   {"CRITIC", 10}, {"c", 10}, {"e", 20}, {"w", 30}, {"warn", 30}, {"N", 40}, {"info", 50},
                   {"t", 70}, {"off", -1}, {"warning", -1}, {"", -1}})
        EXPECT_EQ(vclogger_level_from_name(c.word), c.level) << c.word;
    EXPECT_EQ(vclogger_level_from_name(nullptr), -1);
    // The plain name is mixed case. The _ex form with true gives the short uppercase name.
    EXPECT_STREQ(vclogger_level_name(30), "Warning");
    EXPECT_STREQ(vclogger_level_name_ex(30, true), "WARN");
    EXPECT_STREQ(vclogger_level_name_ex(10, true), "CRITIC");
    EXPECT_STREQ(vclogger_level_name(15), "**LevelNotDefined**");
}

TEST(VcLogger, ErrorTexts) {
    // A known code gives the system message followed by the code in decimal and as eight hex
    // digits.
    EXPECT_STREQ(vclogger_error_text(5), "Access is denied. (5/00000005h)");
    EXPECT_STREQ(vclogger_error_text(995),
                 "The I/O operation has been aborted because of either a thread exit or an application request. "
                 "(995/000003E3h)");
    // An unknown code is printed as a signed 32-bit number and in hex, with no message.
    EXPECT_STREQ(vclogger_error_text(0xDEADBEEF), "Error -559038737/DEADBEEFh");
    // vclogger_last_error_text reads the value just set by SetLastError.
    SetLastError(50);
    EXPECT_STREQ(vclogger_last_error_text(), "The request is not supported. (50/00000032h)");
}

TEST(VcLogger, EnvTextLimitsLength) {
    ::setenv("VCLOGGER_TEST_VAR", "abc", 1);
    EXPECT_EQ(vclogger_env_text("VCLOGGER_TEST_VAR"), "abc");
    ::setenv("VCLOGGER_TEST_VAR", std::string(261, 'a').c_str(), 1);
    // A 261-character value is over the length limit and comes back empty, the same as an unset
    // variable.
    EXPECT_EQ(vclogger_env_text("VCLOGGER_TEST_VAR"), "");
    ::unsetenv("VCLOGGER_TEST_VAR");
    EXPECT_EQ(vclogger_env_text("VCLOGGER_TEST_VAR"), "");
}

TEST(VcLogger, Md5DigestMatchesTheStandard) {
    BYTE out[16];
    md5digest_t::Digest("abc", 3, out);
    char hex[33];
    // Each snprintf writes two hex digits plus a terminator, and the next call overwrites that
    // terminator.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
