/*
 * Tests the logging pipeline. A CLogger drops messages above its threshold and passes each
 * remaining event to every attached appender. The appender repeats that check against its own
 * threshold, requires being active and opened, formats the event through its layout and calls
 * Write. RecordingAppender captures what reaches Write, so tests compare both the formatted texts
 * and the bare messages. The file also covers level names and parsing, copying appenders from a
 * parent logger, the buffer-dump helpers, the printf forms and Dump. The last group checks the
 * CAppenderSkeleton contract: parameters, Start/Stop, formatting without a layout and per-appender
 * locking across threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "logging/appender_skeleton.h"
#include "logging/layouts.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "support/recording_appender.h"

namespace {

// ParseLevel ignores case and accepts a leading fragment such as "critic". It rejects a word with
// extra letters ("Infos") and unknown words. Empty text and null both give -3, the value named
// UNDEFINED below.
TEST(LogLevel, NamesAndWords) {
    EXPECT_STREQ(GetLevelName(LOGLEVEL_FORCE), "");
    // A value with no level of its own, such as 650, gets the same name as LOGLEVEL_RAW, while
    // LOGLEVEL_FORCE gets an empty name.
    EXPECT_STREQ(GetLevelName(650), "Unconditional");
    EXPECT_STREQ(GetLevelName(LOGLEVEL_RAW), "Unconditional");
    EXPECT_STREQ(GetLevelName(-2), "OFF");
    EXPECT_STREQ(GetLevelName(-3), "UNDEFINED");
    struct {
        const char* word;
        int level;
    } cases[] = {{"critic", 200}, {"CRITICAL", 200}, {"off", -2},     {"Force", 9998}, {"notset", 900},
                 {"ALL", 1000},   {"", -3},          {"verbose", -3}, {"Infos", -3},   {nullptr, -3}};
    // The word is streamed on failure, with "NULL" in place of a null pointer, so the failing case
    // can be identified.
    for (const auto& c : cases) EXPECT_EQ(ParseLevel(c.word), c.level) << (c.word ? c.word : "NULL");
}

// A level passes when it is numerically at or below the threshold. With ERROR (300), levels 0 to
// 300 reach the appender and 400 to 800 are dropped.
TEST(Logger, ThresholdsOfLoggerAndAppender) {
    CLogger logger("net.test", LOGLEVEL_ERROR, 1);
    RecordingAppender all;
    logger.AddAppender(&all);
    // Each message is its own level's name, so Messages() shows exactly which levels got through.
    for (int level : {0, 100, 200, 300, 400, 500, 600, 700, 800}) logger.Log(level, GetLevelName(level));
    EXPECT_EQ(all.Messages(), (std::vector<std::string>{"FATAL", "ALERT", "CRITICAL", "ERROR"}));

    // Both filters apply in turn. The DEBUG logger lets 300, 400, 500 and 700 through, and the
    // WARN appender keeps only 300 and 400.
    CLogger debug("net.debug", LOGLEVEL_DEBUG, 1);
    RecordingAppender warnOnly("warn", LOGLEVEL_WARN);
    debug.AddAppender(&warnOnly);
    for (int level : {300, 400, 500, 700}) debug.Log(level, GetLevelName(level));
    EXPECT_EQ(warnOnly.Messages(), (std::vector<std::string>{"ERROR", "WARN"}));
}

// FORCE and RAW pass both an OFF logger and an OFF appender, while FATAL does not.
TEST(Logger, ForceAndRawPassOffThresholdsButNotInactiveAppenders) {
    CLogger logger("net.off", LOGLEVEL_OFF, 1);
    RecordingAppender off("off", LOGLEVEL_OFF);
    RecordingAppender inactive("inactive", LOGLEVEL_ALL);
    // Clearing m_bActive makes the appender refuse every event, forced and raw ones included.
    inactive.m_bActive = 0;
    logger.AddAppender(&off);
    logger.AddAppender(&inactive);
    logger.Fatal("dropped");
    logger.Force("forced");
    logger.Log(LOGLEVEL_RAW, "raw");
    // Without a layout, the forced message gains a trailing "\n", but the RAW text arrives exactly
    // as given.
    EXPECT_EQ(off.Texts(), (std::vector<std::string>{"forced\n", "raw"}));
    EXPECT_EQ(inactive.Count(), 0u);
}

// With a CSimpleLayout set, the INFO event is formatted as "INFO - abc\r\n", while the RAW event
// bypasses the layout entirely.
TEST(Logger, RawLineSkipsTheLayout) {
    CLogger logger("x", LOGLEVEL_INFO, 1);
    RecordingAppender rec;
    CSimpleLayout layout;
    rec.m_pLayout = &layout;
    logger.AddAppender(&rec);
    logger.Info("abc");
    logger.Log(LOGLEVEL_RAW, "as is");
    EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"INFO - abc\r\n", "as is"}));
}

TEST(Logger, EventCarriesCategoryThreadAndAppenderNames) {
    CLogger logger("net.havrel.Lumidex", LOGLEVEL_INFO, 1);
    struct Probe : RecordingAppender {
        using RecordingAppender::RecordingAppender;
        // Copies the event before delegating, so the test can inspect what the logger and appender
        // filled in.
        void Write(const CString& text, const CLoggingEvent* event) override {
            seen = *event;
            RecordingAppender::Write(text, event);
        }
        CLoggingEvent seen;
    } probe("Probe");
    logger.AddAppender(&probe);
    logger.Warn("m");
    // The category and thread name come from the logger side, while the appender name and class
    // name are added by the appender.
    EXPECT_EQ(probe.seen.m_strCategory, "net.havrel.Lumidex");
    EXPECT_EQ(probe.seen.m_strAppenderName, "Probe");
    EXPECT_EQ(probe.seen.m_strAppenderClassName, "RecordingAppender");
    EXPECT_EQ(probe.seen.m_strThreadName, GetCurrentThreadName());
    EXPECT_EQ(probe.seen.m_nLevel, 400);
}

TEST(Logger, AppenderTwiceGetsEachLineTwiceAndNoAppenderIsFine) {
    // A default CLogger has no appenders and an INFO (600) threshold, and logging through it still
    // reports success.
    CLogger empty;
    EXPECT_TRUE(empty.Info("nothing"));
    EXPECT_EQ(empty.GetThreshold(), 600);

    CLogger logger("x", LOGLEVEL_INFO, 1);
    RecordingAppender rec;
    logger.AddAppender(&rec);
    // The same appender is not deduplicated, so it receives every line once per registration.
    logger.AddAppender(&rec);
    logger.Info("twice");
    EXPECT_EQ(rec.Count(), 2u);
}

TEST(Logger, ParentCopyIsASnapshot) {
    // The child constructor copies the parent's threshold, additivity and appender list at that
    // moment. So b, added afterwards, stays invisible to the child.
    CLogger parent("net", LOGLEVEL_DEBUG, 0);
    RecordingAppender a("a"), b("b");
    parent.AddAppender(&a);
    CLogger child("net.x", &parent);
    parent.AddAppender(&b);
    EXPECT_EQ(child.GetThreshold(), LOGLEVEL_DEBUG);
    EXPECT_EQ(child.m_bAdditivity, 0);
    ASSERT_EQ(child.GetAppenderCount(), 1);
    EXPECT_STREQ(child.GetAppenderName(0), "a");
    // Indices outside the list, above or negative, give nullptr instead of failing.
    EXPECT_EQ(child.GetAppender(1), nullptr);
    EXPECT_EQ(child.GetAppenderName(-1), nullptr);
}

TEST(Logger, ElapsedRestartsWithModify) {
    // Installing the ManualClock through ScopedClock makes elapsed time exact.
    ManualClock clock;
    ScopedClock scoped(&clock);
    CLogger logger("x", LOGLEVEL_INFO, 1);
    clock.Advance(100000);
    // Modify renames the logger and restarts its elapsed counter. Of the 105000 ticks advanced in
    // total, only the 5000 after Modify appear in m_dwElapsed.
    logger.Modify("y", LOGLEVEL_DEBUG, 1);
    clock.Advance(5000);
    struct Probe : RecordingAppender {
        void Write(const CString& t, const CLoggingEvent* e) override {
            elapsed = e->m_dwElapsed;
            RecordingAppender::Write(t, e);
        }
        DWORD elapsed = 0;
    } probe;
    logger.AddAppender(&probe);
    logger.Debug("later");
    EXPECT_EQ(probe.elapsed, 5000u);
    EXPECT_STREQ(logger.GetName(), "y");
    // The name comparison ignores case, so "Y" matches "y".
    EXPECT_TRUE(logger.IsNamed("Y"));
}

// The printf forms must deliver a 10000-character argument whole, not truncated. LogF with no
// arguments passes the format text through as the message.
TEST(Logger, PrintfFormsFormatLongTextsWhole) {
    CLogger logger("x", LOGLEVEL_ALL, 1);
    RecordingAppender rec;
    logger.AddAppender(&rec);
    std::string big(10000, 'z');
    logger.InfoF("%s|%d|%s", "a", 42, big.c_str());
    logger.ErrorF("%u bytes", 7u);
    logger.LogF(LOGLEVEL_NOTICE, "plain");
    auto msgs = rec.Messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "a|42|" + big);
    EXPECT_EQ(msgs[1], "7 bytes");
    EXPECT_EQ(msgs[2], "plain");
}

TEST(Logger, GuardsFollowTheThreshold) {
    CLogger logger("x", LOGLEVEL_WARN, 1);
    EXPECT_TRUE(logger.IsErrorEnabled());
    EXPECT_TRUE(logger.IsWarnEnabled());
    EXPECT_FALSE(logger.IsInfoEnabled());
    EXPECT_FALSE(logger.IsDebugEnabled());
    // The Is...Enabled guards read m_nThreshold at call time, so changing the field directly takes
    // effect at once.
    logger.m_nThreshold = LOGLEVEL_TRACE;
    EXPECT_TRUE(logger.IsTraceEnabled());
}

// A dump starts with a header giving the name and the size in decimal and as 8 hex digits (20 =
// 00000014h). Each 16 bytes then become a row: a 4-digit hex offset, the hex bytes and the
// characters between quotes. An extra space follows the eighth item in both the hex and the
// character columns, and a non-printable byte like '\n' shows as '.'.
TEST(Logger, LogBufferLayout) {
    CLogger logger("x", LOGLEVEL_ALL, 1);
    RecordingAppender rec;
    logger.AddAppender(&rec);
    std::vector<BYTE> data(20);
    for (int i = 0; i < 16; ++i) data[i] = static_cast<BYTE>(0x30 + i);
    data[16] = 'a';
    data[17] = 'b';
    data[18] = 'c';
    data[19] = '\n';
    logger.LogBuffer(LOGLEVEL_DEBUG, "buf", data.data(), 20);
    auto msgs = rec.Messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "---------  buf's dump (20/00000014h bytes) --------");
    EXPECT_EQ(msgs[1],
              "0000 30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F  '01234567 89:;<=>?'");
    // Twelve blank positions of three and the gap before position 8, then " '".
    EXPECT_EQ(msgs[2], "0010 61 62 63 0A " + std::string(37, ' ') + " 'abc." + std::string(13, ' ') + "'");
    // The short last row is padded so it has the same 74-character width as a full row.
    EXPECT_EQ(msgs[2].size(), 74u);
    EXPECT_EQ(msgs[1].size(), 74u);

    rec.Clear();
    // A null buffer of length 0 produces only the header line.
    logger.LogBuffer(LOGLEVEL_DEBUG, "empty", nullptr, 0);
    EXPECT_EQ(rec.Messages(), std::vector<std::string>{"---------  empty's dump (0/00000000h bytes) --------"});
}

// When the global g_bLogDumpMD5 is set, a digest line follows the header: the MD5 of the buffer as
// two groups of eight colon-separated bytes. Its value is the same digest of "abc" checked in
// md5_test.
TEST(Logger, LogBufferMd5LineAndCArrayForm) {
    CLogger logger("x", LOGLEVEL_ALL, 1);
    RecordingAppender rec;
    logger.AddAppender(&rec);
    g_bLogDumpMD5 = 1;
    logger.LogBuffer(LOGLEVEL_INFO, "abc", "abc", 3);
    logger.LogBufferAsCArray(LOGLEVEL_INFO, "abc", "abc", 3);
    // The global is reset before any assertion, so a failing ASSERT cannot leave it set for later
    // tests.
    g_bLogDumpMD5 = 0;
    auto msgs = rec.Messages();
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs[1], " MD5 90:01:50:98:3C:D2:4F:B0  D6:96:3F:7D:28:E1:7F:72");
    EXPECT_EQ(msgs[2], "0000 61 62 63 " + std::string(13 * 3 + 1, ' ') + " 'abc" + std::string(14, ' ') + "'");
    EXPECT_EQ(msgs[3], "---------  abc's dump (3/00000003h bytes) --------");
    // The C-array form writes "0x.., " per byte and pads missing positions like the hex row: 13
    // slots of three plus the gap.
    EXPECT_EQ(msgs[4], "0x61, 0x62, 0x63, " + std::string(13 * 3 + 1, ' '));
}

TEST(Logger, DumpListsAppenders) {
    CLogger logger("net.a", LOGLEVEL_DEBUG, 0);
    RecordingAppender rec("Rec");
    CBasicLayout layout;
    rec.m_pLayout = &layout;
    logger.AddAppender(&rec);
    // Dump writes one line for the logger (threshold name, additivity as yes/no), then one line
    // per appender numbered from 1. Each line ends in CRLF.
    EXPECT_EQ(logger.Dump(),
              "Logger:net.a, threshold:DEBUG, additivity:no\r\n"
              "   Appender(1):Rec, class:RecordingAppender, layout:BasicLayout, params:\r\n");
    EXPECT_STREQ(logger.GetAppenderLayoutClassName(0), "BasicLayout");
    rec.m_pLayout = nullptr;
    // With no layout the class name falls back to "[NoLayout]", and an index past the list gives
    // nullptr.
    EXPECT_STREQ(logger.GetAppenderLayoutClassName(0), "[NoLayout]");
    EXPECT_EQ(logger.GetAppenderLayoutClassName(1), nullptr);
}

// Appender contract.

TEST(AppenderSkeleton, DefaultsAndCommonParams) {
    // A bare skeleton starts with the NOTSET threshold (900), active and auto-start on, and not
    // yet opened.
    CAppenderSkeleton a;
    EXPECT_EQ(a.m_strName, "[NoAppenderName]");
    EXPECT_EQ(a.m_nThreshold, 900);
    EXPECT_EQ(a.m_bActive, 1);
    EXPECT_EQ(a.m_bAutoStart, 1);
    EXPECT_EQ(a.m_bOpened, 0);
    EXPECT_EQ(a.m_bOwned, 0);
    EXPECT_EQ(a.m_nKind, 0);
    EXPECT_STREQ(a.GetAppenderClassName(), "SkeletonAppender");
    EXPECT_EQ(a.GetAppenderParams(), "[GetAppenderParams not overloaded]");

    // Parameter names ignore case. "TRUE" turns the flag on, but "yes" and "0" both turn it off.
    EXPECT_TRUE(a.SetParam("active", "TRUE"));
    EXPECT_EQ(a.m_bActive, 1);
    EXPECT_TRUE(a.SetParam("Active", "yes"));
    EXPECT_EQ(a.m_bActive, 0);
    EXPECT_TRUE(a.SetParam("AUTOSTART", "0"));
    EXPECT_EQ(a.m_bAutoStart, 0);
    // A threshold word that ParseLevel rejects makes SetParam fail and leaves the old threshold in
    // place. An unknown parameter such as "File" is also refused.
    EXPECT_FALSE(a.SetParam("Threshold", "verbose"));
    EXPECT_EQ(a.m_nThreshold, 900);
    EXPECT_TRUE(a.SetParam("THRESHOLD", "Debug"));
    EXPECT_EQ(a.m_nThreshold, 700);
    EXPECT_FALSE(a.SetParam("File", "x"));
    EXPECT_EQ(a.GetParam("Threshold"), "");
    EXPECT_TRUE(a.IsNamed("[noappendername]"));
}

TEST(AppenderSkeleton, NotOpenedRefusesEvenRawLines) {
    // The third constructor argument false leaves the appender unopened. Append then refuses even
    // a RAW event, and nothing reaches Write.
    RecordingAppender rec("r", LOGLEVEL_ALL, false);
    CLoggingEvent event;
    event.m_nLevel = LOGLEVEL_RAW;
    EXPECT_FALSE(rec.Append(event));
    EXPECT_EQ(rec.Count(), 0u);
    CAppenderSkeleton base;
    EXPECT_FALSE(base.Append(event));
    CString error;
    // Start opens the skeleton, after which the same event is accepted.
    EXPECT_TRUE(base.Start(error));
    EXPECT_TRUE(base.Append(event));
}

TEST(AppenderSkeleton, HeaderAndFooterPassStraightToWrite) {
    // Start sets m_bOpened, writes the layout's header ("a;b" plus CRLF) straight to Write, and
    // Stop clears the flag. No footer is set, so the header is the only text recorded.
    RecordingAppender rec("Csv", LOGLEVEL_ALL, false);
    CCSVLayout layout;
    layout.SetParam("Header", "a;b");
    rec.m_pLayout = &layout;
    CString error;
    EXPECT_TRUE(rec.Start(error));
    EXPECT_EQ(rec.m_bOpened, 1);
    EXPECT_TRUE(rec.Stop(error));
    EXPECT_EQ(rec.m_bOpened, 0);
    EXPECT_EQ(rec.Texts(), std::vector<std::string>{"a;b\r\n"});
}

TEST(AppenderSkeleton, StopThatFailsKeepsOpened) {
    // When closing fails, Stop returns false, keeps m_bOpened at 1 and passes the close error back
    // through its argument.
    RecordingAppender rec;
    rec.failClose = true;
    CString error;
    EXPECT_FALSE(rec.Stop(error));
    EXPECT_EQ(rec.m_bOpened, 1);
    EXPECT_EQ(error, "close refused");
}

TEST(AppenderSkeleton, FormatWithoutLayoutEndsWithLfOnly) {
    // Without a layout, Format gives the message plus a bare LF. The layout skeleton formats the
    // same way, and its GetHeader reports false with empty output.
    CAppenderSkeleton a;
    CLoggingEvent event;
    event.m_strMessage = "abc";
    CString out;
    EXPECT_TRUE(a.Format(event, out));
    EXPECT_EQ(out, "abc\n");
    CLayoutSkeleton skeleton;
    EXPECT_TRUE(skeleton.Format(event, out));
    EXPECT_EQ(out, "abc\n");
    EXPECT_FALSE(skeleton.GetHeader(out, "c", "n"));
    EXPECT_EQ(out, "");
}

TEST(AppenderSkeleton, NoLockFlagStillWrites) {
    RecordingAppender rec;
    CLogger logger("x", LOGLEVEL_ALL, 1);
    logger.AddAppender(&rec);
    // SetNoAppenderLock changes a global switch that IsNoAppenderLock reads back. The other thread
    // can finish, and join can return, only because Append then skips the critical section held
    // here.
    SetNoAppenderLock(1);
    EXPECT_EQ(IsNoAppenderLock(), 1);
    // Held by this thread: with locking on, another thread's Append would wait for it.
    EnterCriticalSection(&rec.m_cs);
    std::thread other([&] { logger.Info("unlocked"); });
    other.join();
    LeaveCriticalSection(&rec.m_cs);
    // Locking is restored before the checks, so a failure cannot leave it off for later tests.
    SetNoAppenderLock(0);
    EXPECT_EQ(rec.Messages(), std::vector<std::string>{"unlocked"});
}

TEST(AppenderSkeleton, ThreadsWriteWholeRecords) {
    // Each Write records its text as two halves. Four threads × 200 lines give 800 writes and 1600
    // parts.
    struct Slow : RecordingAppender {
        void Write(const CString& text, const CLoggingEvent* e) override {
            // Two halves: interleaving would show if Append were not serialised.
            std::string s = text.str();
            parts.push_back(s.substr(0, s.size() / 2));
            parts.push_back(s.substr(s.size() / 2));
            RecordingAppender::Write(text, e);
        }
        std::vector<std::string> parts;
    } rec;
    CLogger logger("x", LOGLEVEL_ALL, 1);
    logger.AddAppender(&rec);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) logger.InfoF("thread %d line %d", t, i);
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(rec.parts.size(), 1600u);
    for (size_t i = 0; i < rec.parts.size(); i += 2) {
        // Parts i and i+1 rejoin into text i/2 only if no other Write ran between them, which
        // proves each Append ran alone.
        EXPECT_EQ(rec.parts[i] + rec.parts[i + 1], rec.Texts()[i / 2]);
    }
}

}  // namespace
