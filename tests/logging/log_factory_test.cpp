/*
 * Exercises CLogFactory directly: naming and inheritance of loggers, lookup and removal of loggers
 * and appenders, layout creation by class name, starting and stopping appenders, the dump texts,
 * the process-wide factory under concurrent use, and the generated default configurations.
 * RecordingAppender captures what reaches it and can be told to refuse open or close. Several
 * tests detach it from a logger before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logging/layouts.h"
#include "logging/log_factory.h"
#include "logging/pattern_layout.h"
#include "support/recording_appender.h"

namespace {

TEST(LogFactory, LoggersInheritFromNearestListedAncestor) {
    CLogFactory f;
    RecordingAppender net("net");
    CLogger* parent = f.CreateLogger("net", LOGLEVEL_DEBUG, 1);
    parent->AddAppender(&net);

    // The ancestor search walks up the dots. net.a is not listed, so net.a.b takes its threshold
    // and appender from net.
    CLogger* child = f.GetLoggerFromAncestor("net.a.b", "net.a.b");
    EXPECT_STREQ(child->GetName(), "net.a.b");
    EXPECT_EQ(child->GetThreshold(), LOGLEVEL_DEBUG);
    ASSERT_EQ(child->GetAppenderCount(), 1);
    EXPECT_EQ(child->GetAppender(0), &net);
    EXPECT_EQ(f.GetLoggerFromAncestor("net.a.b", "net.a.b"), child);
    // Lookup ignores case, so the upper-case name returns the listed logger instead of adding
    // another.
    EXPECT_EQ(f.GetLoggerFromAncestor("NET.A.B", "NET.A.B"), child);
    // net.a was never asked for, so it is not listed.
    EXPECT_EQ(f.GetLoggerCount(), 2);
}

TEST(LogFactory, LoggerWithoutAncestorCopiesTheRootAtThatMoment) {
    CLogFactory f;
    // With no listed ancestor, the new logger copies the root as it is at that moment. Appenders
    // added to the root later do not reach it.
    CLogger* lone = f.GetLoggerFromAncestor("other.x", "other.x");
    RecordingAppender late("late");
    f.GetRootLogger()->AddAppender(&late);
    EXPECT_EQ(lone->GetAppenderCount(), 0);
    // INFO is the root's threshold in a fresh factory, as the prefix test below also shows.
    EXPECT_EQ(lone->GetThreshold(), LOGLEVEL_INFO);

    // Asking for Root by name gives a separate logger, not the factory's root object. IsRoot still
    // recognises it, and it copied the root's appender when it was made.
    CLogger* root = f.GetLoggerFromAncestor("Root", "Root");
    EXPECT_NE(root, f.GetRootLogger());
    EXPECT_EQ(root->GetAppenderCount(), 1);
    EXPECT_TRUE(f.IsRoot(root));
    EXPECT_FALSE(f.IsRoot(lone));
}

TEST(LogFactory, ParentNames) {
    struct {
        const char* name;
        const char* parent;
    } cases[] = {{"a.b.c", "a.b"}, {"a..b", "a."}, {"a.", "a"}, {"a", ""}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(CLogFactory::GetParentLoggerName(c.name), c.parent) << c.name;
}

TEST(LogFactory, CreateFindRemoveLoggers) {
    CLogFactory f;
    CLogger* a = f.CreateLogger("net.a", LOGLEVEL_ERROR, 0);
    // Creating a name that is already listed, in any case, returns the existing logger and ignores
    // the new threshold and additivity.
    EXPECT_EQ(f.CreateLogger("NET.A", LOGLEVEL_TRACE, 1), a);
    EXPECT_EQ(a->GetThreshold(), LOGLEVEL_ERROR);
    EXPECT_EQ(f.FindLogger("net.A"), a);
    EXPECT_EQ(f.FindLogger("missing"), nullptr);
    EXPECT_EQ(f.GetLastError(), "Logger 'missing' not found in factory");
    EXPECT_EQ(f.GetLoggerAt(0), a);
    EXPECT_EQ(f.GetLoggerAt(1), f.GetRootLogger());
    // An index past the end, or a negative one, returns the root rather than null.
    EXPECT_EQ(f.GetLoggerAt(-1), f.GetRootLogger());

    // A removed logger stays usable for whoever kept its pointer; the next request makes a new one.
    RecordingAppender rec;
    a->AddAppender(&rec);
    EXPECT_TRUE(f.RemoveLogger("net.a"));
    a->Error("still here");
    EXPECT_EQ(rec.Messages(), std::vector<std::string>{"still here"});
    EXPECT_NE(f.GetLoggerFromAncestor("net.a", "net.a"), a);
    EXPECT_FALSE(f.RemoveLogger("nothing"));
    EXPECT_EQ(f.GetLastError(), "Logger 'nothing' not found in factory");

    CLogger* kept = f.GetLoggerFromAncestor("x.y", "x.y");
    // RemoveAllLoggers empties the list but leaves pointers that callers already hold usable.
    f.RemoveAllLoggers();
    EXPECT_EQ(f.GetLoggerCount(), 0);
    EXPECT_TRUE(kept->Info("no crash"));
}

TEST(LogFactory, SetLoggersThresholdByPrefix) {
    CLogFactory f;
    CLogger* app = f.CreateLogger("net.havrel.Lumidex", LOGLEVEL_INFO, 1);
    CLogger* reg = f.CreateLogger("NET.HAVREL.common.registry", LOGLEVEL_DEBUG, 1);
    CLogger* other = f.CreateLogger("net.other", LOGLEVEL_DEBUG, 1);
    // Prefix matching ignores case, so the upper-case name under the prefix changes too. net.other
    // and the root keep their thresholds.
    f.SetLoggersThreshold("net.havrel", 300);
    EXPECT_EQ(app->GetThreshold(), 300);
    EXPECT_EQ(reg->GetThreshold(), 300);
    EXPECT_EQ(other->GetThreshold(), LOGLEVEL_DEBUG);
    EXPECT_EQ(f.GetRootLogger()->GetThreshold(), LOGLEVEL_INFO);
}

TEST(LogFactory, AppendersByNameAndFallback) {
    RecordingAppender x("X");
    CLogFactory f;
    // FALSE hands the appender over without ownership, so m_bOwned stays 0 and the factory must
    // not free it.
    EXPECT_EQ(f.AddAppender(&x, FALSE), &x);
    EXPECT_EQ(x.m_bOwned, 0);
    EXPECT_EQ(f.FindAppender("x"), &x);
    // CreateAppender with a listed name returns that appender, whatever class is asked for.
    EXPECT_EQ(f.CreateAppender("FileAppender", "x", LOGLEVEL_INFO), &x);
    EXPECT_EQ(f.FindAppender("y"), nullptr);
    // A miss in FindAppenderOrDefault, or an out-of-range GetAppenderAt, returns a default
    // appender named [NoAppenderName] instead of null.
    EXPECT_EQ(f.FindAppenderOrDefault("y")->m_strName, "[NoAppenderName]");
    EXPECT_EQ(f.GetAppenderAt(-1)->m_strName, "[NoAppenderName]");
    EXPECT_EQ(f.GetAppenderAt(1)->m_strName, "[NoAppenderName]");
    EXPECT_EQ(f.GetAppenderAt(0), &x);

    // CreateAppender refuses these class names, and the error text names the class.
    EXPECT_EQ(f.CreateAppender("NullAppender", "n", LOGLEVEL_INFO), nullptr);
    EXPECT_EQ(f.GetLastError(), "Appender class 'NullAppender' not supported");
    EXPECT_EQ(f.CreateAppender("SkeletonAppender", "n", LOGLEVEL_INFO), nullptr);

    EXPECT_TRUE(f.RemoveAppender(&x));
    // A second removal fails, and the error uses the appender's name as constructed, X.
    EXPECT_FALSE(f.RemoveAppender(&x));
    EXPECT_EQ(f.GetLastError(), "Appender 'X' not found in factory");
}

TEST(LogFactory, AddAppenderOpensOnRequestAndKeepsARefusedDuplicate) {
    // Appenders the factory does not own must outlive it.
    RecordingAppender first("dup", LOGLEVEL_ALL, false);
    CLogFactory f;
    // TRUE opens the appender as it is added.
    EXPECT_EQ(f.AddAppender(&first, TRUE), &first);
    EXPECT_EQ(first.m_bOpened, 1);
    // Handed over from the heap and refused: the factory keeps and frees it (checked by the leak
    // sanitizer), and it is not opened.
    auto* second = new RecordingAppender("DUP", LOGLEVEL_ALL, false);
    // A name already listed, compared without case, returns the listed appender. The new one is
    // not opened and the count stays 1.
    EXPECT_EQ(f.AddAppender(second, TRUE), &first);
    EXPECT_EQ(second->openCalls, 0);
    EXPECT_EQ(f.GetAppenderCount(), 1);
}

TEST(LogFactory, LayoutsByClassName) {
    CLogFactory f;
    struct {
        const char* name;
        const char* className;
    } cases[] = {{"basiclayout", "BasicLayout"}, {"CSVLayout", "CSVLayout"},       {"HTMLLayout", "HTMLLayout"},
                 {"NullLayout", "NullLayout"},   {"PATTERNLAYOUT", "PatternLayout"}, {"SimpleLayout", "SimpleLayout"}};
    // Class names match without case, and the reported name keeps its canonical spelling.
    for (const auto& c : cases) {
        CLayoutSkeleton* layout = f.CreateLayout(c.name);
        ASSERT_NE(layout, nullptr) << c.name;
        EXPECT_STREQ(layout->GetLayoutClassName(), c.className);
    }
    // Each call makes a new layout object, even for the same class.
    EXPECT_NE(f.CreateLayout("PatternLayout"), f.CreateLayout("PatternLayout"));
    EXPECT_EQ(f.CreateLayout("XmlLayout"), nullptr);
    EXPECT_EQ(f.GetLastError(), "Layout class 'XmlLayout' not supported");
}

TEST(LogFactory, StartAndStopReportEachFailure) {
    RecordingAppender bad("bad", LOGLEVEL_ALL, false), good("good", LOGLEVEL_ALL, false),
        manual("manual", LOGLEVEL_ALL, false);
    // bad refuses to open. manual has auto-start off, so StartAppenders never calls its open.
    bad.failOpen = true;
    manual.m_bAutoStart = 0;
    CLogFactory f;
    f.AddAppender(&bad, FALSE);
    f.AddAppender(&good, FALSE);
    f.AddAppender(&manual, FALSE);
    CString errors;
    // StartAppenders goes on past a failure, so good still opens. The result is false, with one
    // line for each failure.
    EXPECT_FALSE(f.StartAppenders(errors));
    EXPECT_EQ(errors, "Unable to start appender 'bad' (open refused)");
    EXPECT_EQ(bad.m_bOpened, 0);
    EXPECT_EQ(good.m_bOpened, 1);
    EXPECT_EQ(manual.openCalls, 0);

    bad.failClose = true;
    good.failClose = true;
    // StopAppenders closes every appender, including manual, which was never started, and joins
    // the failures with newlines. A refused close leaves m_bOpened at 1.
    EXPECT_FALSE(f.StopAppenders(errors));
    EXPECT_EQ(errors,
              "Unable to stop appender 'bad' (close refused)\nUnable to stop appender 'good' (close refused)");
    EXPECT_EQ(manual.closeCalls, 1);
    EXPECT_EQ(good.m_bOpened, 1);
    good.failClose = bad.failClose = false;
    // The error text is reset on each call, so a clean stop leaves it empty.
    EXPECT_TRUE(f.StopAppenders(errors));
    EXPECT_EQ(errors, "");
    f.RemoveAllAppenders();
}

TEST(LogFactory, RemovedAppendersCloseAndStayValid) {
    RecordingAppender rec("r");
    CLogFactory f;
    f.AddAppender(&rec, TRUE);
    CLogger* logger = f.GetLoggerFromAncestor("a", "a");
    logger->AddAppender(&rec);
    // RemoveAllAppenders closes rec even though the logger still refers to it. Logging through
    // that logger afterwards records nothing and does not fail.
    f.RemoveAllAppenders();
    EXPECT_EQ(f.GetAppenderCount(), 0);
    EXPECT_EQ(rec.m_bOpened, 0);
    logger->Info("dropped quietly");
    EXPECT_EQ(rec.Count(), 0u);
    rec.Detach(logger);
}

TEST(LogFactory, DumpFactory) {
    RecordingAppender rec("Rec", LOGLEVEL_WARN);
    CPatternLayout layout;
    CLogFactory f;
    rec.m_pLayout = &layout;
    f.AddAppender(&rec, FALSE);
    f.CreateLogger("net.a", LOGLEVEL_DEBUG, 0)->AddAppender(&rec);
    // DumpFactory lists the named loggers without the root. DumpLoggers below starts with the root
    // and shows each logger's appenders with class, layout and parameters.
    EXPECT_EQ(f.DumpFactory(),
              "Loggers(1):\r\n-----------\r\n"
              "Logger: net.a, threshold:DEBUG, additivity:no\r\n"
              "      appender-ref: Rec\r\n"
              "Appenders(1):\r\n-------------\r\n"
              "Appender name: Rec, class:RecordingAppender, threshold:WARN, layout:PatternLayout\r\n");
    EXPECT_EQ(f.DumpLoggers(),
              "Logger:Root, threshold:INFO, additivity:yes\r\n"
              "Logger:net.a, threshold:DEBUG, additivity:no\r\n"
              "   Appender(1):Rec, class:RecordingAppender, layout:PatternLayout, params:\r\n");
    rec.Detach(f.FindLogger("net.a"));
}

TEST(LogFactory, LastErrorIsCut) {
    CLogFactory f;
    std::string big(6000, 'e');
    f.SetLastError("%s", big.c_str());
    // A 6000-character message is cut to 4999 characters.
    EXPECT_EQ(f.GetLastError().GetLength(), 4999);
    // A null path is stored as an empty string.
    f.SetConfigFilePath(nullptr);
    EXPECT_EQ(f.GetConfigFilePath(), "");
    f.SetConfigFilePath("/etc/x.xml");
    EXPECT_EQ(f.GetConfigFilePath(), "/etc/x.xml");
}

TEST(LogFactory, GlobalFactoryIsSharedAndThreadSafe) {
    // The static GetLogger goes through g_LogFactory, which is the same object Instance returns.
    CLogger* registry = CLogFactory::GetLogger("net.havrel.common.registry");
    EXPECT_EQ(g_LogFactory.GetLoggerFromAncestor("net.havrel.common.registry", "net.havrel.common.registry"),
              registry);
    EXPECT_EQ(&g_LogFactory, &CLogFactory::Instance());

    std::vector<std::thread> threads;
    std::vector<CLogger*> got(8);
    // Eight threads request the same 50 names at once. Each name must end up listed once, and
    // every thread's last request must return the same logger.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) got[t] = CLogFactory::GetLogger(("race." + std::to_string(i)).c_str());
        });
    }
    for (auto& th : threads) th.join();
    for (CLogger* l : got) EXPECT_EQ(l, got[0]);
    int listed = 0;
    for (int i = 0; i < g_LogFactory.GetLoggerCount(); ++i) {
        // Counts the loggers whose names start with "race.". The count is 50 only if no name was
        // listed twice.
        listed += CString(g_LogFactory.GetLoggerAt(i)->GetName()).Left(5) == "race." ? 1 : 0;
    }
    EXPECT_EQ(listed, 50);
}

TEST(LogFactory, VersionAndApplicationName) {
    CString version = CLogFactory::GetVersion();
    EXPECT_EQ(version.Left(4), "0.4 ");
    // The version is "0.4 " followed by 11 characters, a dash at index 15 and 8 more: 4 + 11 + 1 +
    // 8 = 24.
    EXPECT_EQ(version.GetLength(), 4 + 11 + 1 + 8);
    EXPECT_EQ(version[15], '-');
    CLogFactory::SetApplicationName("Lumidex");
    EXPECT_EQ(g_strLogAppName, "Lumidex");
    // A null name clears the global application name.
    CLogFactory::SetApplicationName(nullptr);
    EXPECT_EQ(g_strLogAppName, "");
}

TEST(LogFactory, DefaultConfigurationText) {
    EXPECT_STREQ(CLogFactory::GetDefaultConfiguration(),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                 "<logger:configuration replace=\"false\">\r\n"
                 "    <appender name=\"DefaultAppender\" class=\"ConsoleAppender\">\r\n"
                 "        <param name=\"Threshold\" value=\"info\"/>\r\n"
                 "        <layout class=\"BasicLayout\"/>\r\n"
                 "    </appender>\r\n"
                 "    <root>\r\n"
                 "        <priority value=\"all\"/>\r\n"
                 "        <appender-ref ref=\"DefaultAppender\"/>\r\n"
                 "    </root>\r\n"
                 "</logger:configuration>\r\n");
}

TEST(LogFactory, DefaultUdpConfigurationEscapesWhatItPastes) {
    // The category list is comma-separated, and each entry may carry ":level". net.a gets the
    // default WARN, while the second entry keeps debug. XML special characters in names are
    // escaped and the backslash is doubled. TRUE adds the console appender to every reference
    // list.
    CString text = CLogFactory::GetDefaultUDPConfiguration(LOGLEVEL_ERROR, "net.a,x\"<&>\\:debug", LOGLEVEL_WARN,
                                                           TRUE);
    const char* expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<logger:configuration replace=\"false\">\r\n"
        "\r\n"
        "    <appender name=\"LFDefaultUDPConsoleAppender\" class=\"UDPConsoleColorAppender\">\r\n"
        "        <param name=\"Hosts\" value=\"localhost\"/>\r\n"
        "        <param name=\"Port\" value=\"4899\"/>\r\n"
        "        <layout class=\"PatternLayout\">\r\n"
        "            <param name=ConversionPattern value=\"%d [%-5p][%-12c{1}] %m %n\"/>\r\n"
        "        </layout>\r\n"
        "    </appender>\r\n"
        "\r\n"
        "    <appender name=\"LFDefaultConsoleAppender\" class=\"ConsoleAppender\">\r\n"
        "        <layout class=\"PatternLayout\">\r\n"
        "            <param name=ConversionPattern value=\"%d [%-5p][%-12c{1}] %m %n\"/>\r\n"
        "        </layout>\r\n"
        "    </appender>\r\n"
        "\r\n"
        "    <category name=\"net.a\" additivity=\"false\">\r\n"
        "        <priority value=\"WARN\"/>\r\n"
        "        <appender-ref ref=\"LFDefaultUDPConsoleAppender\"/>\r\n"
        "        <appender-ref ref=\"LFDefaultConsoleAppender\"/>\r\n"
        "    </category>\r\n"
        "    <category name=\"x&quot;&lt;&amp;&gt;\\\\\" additivity=\"false\">\r\n"
        "        <priority value=\"debug\"/>\r\n"
        "        <appender-ref ref=\"LFDefaultUDPConsoleAppender\"/>\r\n"
        "        <appender-ref ref=\"LFDefaultConsoleAppender\"/>\r\n"
        "    </category>\r\n"
        "\r\n"
        "    <root>\r\n"
        "        <priority value=\"ERROR\"/>\r\n"
        "        <appender-ref ref=\"LFDefaultUDPConsoleAppender\"/>\r\n"
        "        <appender-ref ref=\"LFDefaultConsoleAppender\"/>\r\n"
        "    </root>\r\n"
        "\r\n"
        "</logger:configuration>\r\n";
    EXPECT_EQ(text, expected);

    // An empty list writes no category, and FALSE leaves the console appender out entirely.
    CString plain = CLogFactory::GetDefaultUDPConfiguration(LOGLEVEL_INFO, "", LOGLEVEL_INFO, FALSE);
    EXPECT_EQ(plain.Find("category"), -1);
    EXPECT_EQ(plain.Find("LFDefaultConsoleAppender"), -1);
}

}  // namespace

namespace {

// The pipe-server thread is never joined: it may still log while the process ends.
TEST(LogFactoryDeathTest, ThreadLoggingWhileTheProcessEnds) {
    // The threadsafe style re-runs the test binary for the death test instead of forking a process
    // that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static RecordingAppender* rec = new RecordingAppender("atexit");
            static std::atomic<int> lines{0};
            CLogger* log = CLogFactory::GetLogger("net.havrel.atexit");
            log->AddAppender(rec);
            std::thread([log] {
                // The loop logs without end. The main thread leaves through std::exit while it
                // runs, so static and global destructors run underneath it.
                for (;;) {
                    log->Info("still logging");
                    // Clear keeps the recording from growing for as long as the loop runs.
                    rec->Clear();
                    // Counts finished iterations. The main thread waits for ten, so logging is
                    // under way before exit is called.
                    ++lines;
                }
            }).detach();
            while (lines < 10) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
