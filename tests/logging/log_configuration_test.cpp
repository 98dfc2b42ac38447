/*
 * Drives the log factory's configuration from XML text and from files found on disk, then checks
 * the loggers and appenders that result. Configure takes a first text and an optional second text
 * that is merged over it; kBuiltInDump is the expected state after the program's built-in text
 * alone. LoadConfiguration also searches for a file: an explicit path, else that name in a folder
 * from an environment variable, the user profile and a folder read from the registry. Candidates
 * that fail ownership, type, link or size checks are passed over. ScopedEnv, TempDir and
 * RegistryDir keep each test's environment, files and registry apart.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "builtin_config.h"
#include "logging/file_appender.h"
#include "logging/log_configurator.h"
#include "logging/log_factory.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "support/registry_dir.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Expected GetConfigurationDump text after the built-in configuration alone. The root keeps no
// appender, and the program's logger holds the only appender reference, with additivity off. Lines
// end in CRLF, and parameter names are padded to a fixed column before "value:".
const char* const kBuiltInDump =
    "Loggers(2):\r\n"
    "-----------\r\n"
    "Logger: root, threshold:ERROR, additivity:no\r\n"
    "Logger: net.havrel.Lumidex, threshold:INFO, additivity:no\r\n"
    "      appender-ref: DEFAULT_APPENDER\r\n"
    "Appenders(1):\r\n"
    "-------------\r\n"
    "Appender name: DEFAULT_APPENDER, class:RollingFileAppender, threshold:NOTSET, layout:PatternLayout\r\n"
    "   appender-param: File                 value:*[NoFileNameSet]*\r\n"
    "   layout-param  : ConversionPattern    value:%d [%-5p][%8t] %m %n\r\n";

// Sets or removes environment variables for one test.
class ScopedEnv {
public:
    // Records whether the variable existed, and its old value, before overwriting it, so the
    // destructor can tell an unset variable from an empty one. A null value removes the variable
    // for this object's lifetime.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        SetEnvironmentVariableA(name, value);
    }
    // Puts back the old value, or deletes the variable when there was none. Nested ScopedEnv
    // objects for one name unwind in reverse order, so each restores what the one before it set.
    ~ScopedEnv() { SetEnvironmentVariableA(m_name.c_str(), m_had ? m_old.c_str() : nullptr); }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

// Wraps a body in the configuration root element. Any rootAttributes text must begin with its own
// space, as the callers' " replace=..." and " active=..." strings do.
std::string Wrap(const std::string& body, const std::string& rootAttributes = "") {
    return "<logger:configuration" + rootAttributes + ">" + body + "</logger:configuration>";
}

// Joins the logger's appender names with commas in the order they were attached, so a repeated
// attachment shows as a repeated name, e.g. "A,A".
std::string Appenders(const CLogger* logger) {
    std::string names;
    for (int i = 0; i < logger->GetAppenderCount(); ++i) names += std::string(i ? "," : "") + logger->GetAppenderName(i);
    return names;
}

}  // namespace

TEST(LogConfiguration, BuiltInTextConfiguresTheProgram) {
    CLogFactory factory;
    CString errors;
    // The first argument names the configuration; it reappears in the dump file's name and
    // heading. The null last argument means there is no second text.
    ASSERT_TRUE(factory.Configure("LumidexUSR", BuiltInLoggingConfig(), errors, nullptr)) << errors.GetString();
    EXPECT_EQ(errors, "");
    EXPECT_EQ(factory.GetConfigurationDump(), kBuiltInDump);

    CAppenderSkeleton* appender = factory.FindAppender("DEFAULT_APPENDER");
    ASSERT_NE(appender, nullptr);
    EXPECT_STREQ(appender->GetAppenderClassName(), "RollingFileAppender");
    EXPECT_EQ(appender->GetParam("File"), "*[NoFileNameSet]*");
    ASSERT_NE(appender->m_pLayout, nullptr);
    EXPECT_EQ(appender->m_pLayout->GetParam("ConversionPattern"), "%d [%-5p][%8t] %m %n");
    // Configure only builds the appender; opening it is left to StartAppenders.
    EXPECT_FALSE(appender->m_bOpened);

    CLogger* program = factory.FindLogger("net.havrel.Lumidex");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetThreshold(), LOGLEVEL_INFO);
    EXPECT_EQ(program->m_bAdditivity, 0);
    EXPECT_EQ(Appenders(program), "DEFAULT_APPENDER");
    EXPECT_EQ(factory.GetRootLogger()->GetThreshold(), LOGLEVEL_ERROR);
    EXPECT_EQ(factory.GetRootLogger()->GetAppenderCount(), 0);

    // Neither name is configured. The scanner name inherits the INFO threshold and the appender
    // from its configured ancestor. The registry name has no configured ancestor, so it copies the
    // root: ERROR, with no appenders.
    CLogger* scanner = factory.GetLoggerFromAncestor("net.havrel.Lumidex.scanner", "net.havrel.Lumidex.scanner");
    EXPECT_EQ(scanner->GetThreshold(), LOGLEVEL_INFO);
    EXPECT_EQ(Appenders(scanner), "DEFAULT_APPENDER");
    CLogger* registry = factory.GetLoggerFromAncestor("net.havrel.common.registry", "net.havrel.common.registry");
    EXPECT_EQ(registry->GetThreshold(), LOGLEVEL_ERROR);
    EXPECT_EQ(registry->GetAppenderCount(), 0);
}

TEST(LogConfiguration, SecondTextMergesOverTheFirst) {
    // Each case gives a second text, whether Configure succeeds, the exact error text, and the
    // program logger's appenders and threshold afterwards. A text marked active="FALSE" is skipped
    // without error. A category name written in other case still matches the program's logger.
    // replace="true" drops the first text's reference, so only Other remains.
    struct {
        const char* name;
        std::string second;
        bool ok;
        const char* errors;
        const char* programAppenders;
        int programThreshold;
    } cases[] = {
        {"without root", Wrap("<category name=\"x\"/>"), false,
         "unable to load configuration [XMLStream2] (unable to find root configuration in XML stream)",
         "DEFAULT_APPENDER", LOGLEVEL_INFO},
        {"two roots", Wrap("<root/><root/>"), false,
         "unable to load configuration [XMLStream2] (more than one root configuration defined in XML stream)",
         "DEFAULT_APPENDER", LOGLEVEL_INFO},
        {"not XML", "<logger:configuration>", false,
         "unable to load configuration [XMLStream2] (Load XML file stream:unexpected end of text: "
         "<logger:configuration> opened at line 1 is not closed (line 1))",
         "DEFAULT_APPENDER", LOGLEVEL_INFO},
        {"inactive", Wrap("<category name=\"net.havrel.Lumidex\"><priority value=\"trace\"/></category>",
                          " active=\"FALSE\""),
         true, "", "DEFAULT_APPENDER", LOGLEVEL_INFO},
        {"raises the program's logger",
         Wrap("<root/><category name=\"NET.havrel.lumidex\" additivity=\"false\"><priority value=\"DEBUG\"/>"
              "</category>"),
         true, "", "DEFAULT_APPENDER", LOGLEVEL_DEBUG},
        {"unknown ref",
         Wrap("<root/><category name=\"net.havrel.Lumidex\" additivity=\"false\"><appender-ref ref=\"Nowhere\"/>"
              "</category>"),
         false, "Unable to find 'Nowhere' appender configuration", "DEFAULT_APPENDER", LOGLEVEL_INFO},
        {"replaces everything",
         Wrap("<appender name=\"Other\" class=\"FileAppender\"/><root><appender-ref ref=\"Other\"/></root>"
              "<category name=\"net.havrel.Lumidex\"><priority value=\"warn\"/></category>",
              " replace=\"true\""),
         true, "", "Other", LOGLEVEL_WARN},
    };
    // Each case gets a fresh factory. Every failing case still expects DEFAULT_APPENDER at INFO,
    // so a second text that fails leaves the first text's result in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLogFactory factory;
        CString errors;
        // An error names the text that failed: XMLStream2 is the second argument, and XMLStream1
        // is the first, as the next test shows.
        EXPECT_EQ(factory.Configure("LumidexUSR", BuiltInLoggingConfig(), errors, c.second.c_str()), c.ok);
        EXPECT_EQ(errors, c.errors);
        CLogger* program = factory.FindLogger("net.havrel.Lumidex");
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(Appenders(program), c.programAppenders);
        EXPECT_EQ(program->GetThreshold(), c.programThreshold);
    }
}

TEST(LogConfiguration, AFirstTextThatFailsCreatesNothing) {
    CLogFactory factory;
    CString errors;
    // Here the failing text is the first one, and the second (the built-in text) is not applied
    // either, so the factory ends with no loggers, no appenders and an empty dump.
    EXPECT_FALSE(factory.Configure("app", Wrap("<category name=\"a\"/>").c_str(), errors, BuiltInLoggingConfig()));
    EXPECT_EQ(errors, "unable to load configuration [XMLStream1] (unable to find root configuration in XML stream)");
    EXPECT_EQ(factory.GetLoggerCount(), 0);
    EXPECT_EQ(factory.GetAppenderCount(), 0);
    EXPECT_EQ(factory.GetConfigurationDump(), "");

    // Without a text of its own the library's default applies.
    factory.Configure("app", nullptr, errors, nullptr);
    // A null first text falls back to the library's default configuration, whose console appender
    // appears in the dump.
    EXPECT_NE(factory.GetConfigurationDump().Find("Appender name: DefaultAppender, class:ConsoleAppender"), -1);
}

TEST(LogConfiguration, AppendersAreSharedAndInheritedThroughAdditivity) {
    // One text with three faults: an unknown parameter on B, an unknown layout class on B, and an
    // unknown appender class for C. Category two refers to "a", which resolves to A because
    // appender names match without regard to case.
    std::string text = Wrap(
        "<appender name=\"A\" class=\"FileAppender\"><param name=\"File\" value=\"a.log\"/></appender>"
        "<appender name=\"B\" class=\"FileAppender\"><param name=\"Colour\" value=\"red\"/>"
        "<layout class=\"NoSuchLayout\"/></appender>"
        "<appender name=\"C\" class=\"NoSuchAppender\"/>"
        "<root><appender-ref ref=\"A\"/></root>"
        "<category name=\"one\" additivity=\"false\"><appender-ref ref=\"A\"/></category>"
        "<category name=\"two\" additivity=\"true\"><appender-ref ref=\"a\"/></category>"
        "<category name=\"two.sub.leaf\"><appender-ref ref=\"B\"/><appender-ref ref=\"C\"/></category>");
    CLogFactory factory;
    CString errors;
    // Configure still builds what it can. It reports false and lists every fault, one per line, in
    // document order, with no newline after the last.
    EXPECT_FALSE(factory.Configure("app", text.c_str(), errors, nullptr));
    EXPECT_EQ(errors,
              "Unrecognized param 'Colour' for appender [class:FileAppender]:B.\n"
              "Unable to add layout 'NoSuchLayout' for appender 'B' in factory (Layout class 'NoSuchLayout' not "
              "supported).\n"
              "Unable to add appender 'C' in factory (Appender class 'NoSuchAppender' not supported).");
    CLogger* one = factory.FindLogger("one");
    CLogger* two = factory.FindLogger("two");
    EXPECT_EQ(Appenders(one), "A");
    EXPECT_EQ(one->GetAppender(0), two->GetAppender(0));  // one object for both
    EXPECT_EQ(Appenders(two), "A,A");                      // its own ref and the root's
    // The leaf passes over its unconfigured parent and takes two's and the root's.
    EXPECT_EQ(Appenders(factory.FindLogger("two.sub.leaf")), "A,A");
}

TEST(LogConfiguration, RedefinedAppenders) {
    // First text: X, with Append=false and a pattern layout, and Y as a rolling appender.
    std::string first = Wrap(
        "<appender name=\"X\" class=\"FileAppender\"><param name=\"File\" value=\"one.log\"/>"
        "<param name=\"Append\" value=\"false\"/><layout class=\"PatternLayout\"/></appender>"
        "<appender name=\"Y\" class=\"RollingFileAppender\"><param name=\"MaxBackupIndex\" value=\"2\"/></appender>"
        "<root><appender-ref ref=\"X\"/><appender-ref ref=\"Y\"/></root>");
    // Second text: lower-case x redefines X with the same class, while Y changes class.
    std::string second = Wrap(
        "<appender name=\"x\" class=\"FileAppender\"><param name=\"File\" value=\"two.log\"/></appender>"
        "<appender name=\"Y\" class=\"DailyFileAppender\"><param name=\"DatePattern\" value=\"'.'HH\"/></appender>"
        "<root/>");
    CLogFactory factory;
    CString errors;
    // A redefinition with the same class updates the existing appender. File takes the new value,
    // Append keeps the old one, and the layout is gone because the new definition names none. A
    // redefinition with a different class gives Y an appender of the new class.
    EXPECT_TRUE(factory.Configure("app", first.c_str(), errors, second.c_str())) << errors.GetString();
    CAppenderSkeleton* x = factory.FindAppender("X");
    EXPECT_EQ(x->GetParam("File"), "two.log");
    EXPECT_EQ(x->GetParam("Append"), "false");
    EXPECT_EQ(x->m_pLayout, nullptr);
    CAppenderSkeleton* y = factory.FindAppender("Y");
    EXPECT_STREQ(y->GetAppenderClassName(), "DailyFileAppender");
    EXPECT_EQ(y->GetParam("DatePattern"), "'.'HH");
    // The dump shows the redefined name x and lists both File values in order, so a redefinition
    // adds its parameters to the list rather than replacing the earlier entry.
    EXPECT_NE(factory.GetConfigurationDump().Find("Appender name: x, class:FileAppender, threshold:NOTSET, "
                                                  "layout:[NoLayout]\r\n"
                                                  "   appender-param: File                 value:one.log\r\n"
                                                  "   appender-param: Append               value:false\r\n"
                                                  "   appender-param: File                 value:two.log\r\n"),
              -1)
        << factory.GetConfigurationDump().GetString();
}

// Configure does not clear earlier state, so the same text run twice attaches the one appender to
// the logger twice while the factory still lists it once.
TEST(LogConfiguration, ConfiguringTwiceAttachesTwice) {
    CLogFactory factory;
    CString errors;
    factory.Configure("app", BuiltInLoggingConfig(), errors, nullptr);
    factory.Configure("app", BuiltInLoggingConfig(), errors, nullptr);
    EXPECT_EQ(Appenders(factory.FindLogger("net.havrel.Lumidex")), "DEFAULT_APPENDER,DEFAULT_APPENDER");
    EXPECT_EQ(factory.GetAppenderCount(), 1);
}

TEST(LogConfiguration, DumpFileOnlyOnRequestAndOnlyForItsOwner) {
    TempDir temp;
    // The dump file is written into the folder named by TEMP, and its name carries the
    // configuration's name.
    ScopedEnv tempVar("TEMP", temp.path().c_str());
    std::string dumpPath = temp / "QuentraConfigDump_LumidexUSR.log";
    // Neither "true" nor "1" with a leading or trailing space produces a file, so the flag value
    // is not trimmed before it is compared.
    for (const char* word : {"true", " 1", "1 "}) {
        ScopedEnv flag("QUENTRA_DUMP_CONFIG", word);
        CLogFactory factory;
        CString errors;
        factory.Configure("LumidexUSR", BuiltInLoggingConfig(), errors, nullptr);
        EXPECT_FALSE(fs::exists(dumpPath)) << word;
    }

    ScopedEnv flag("QUENTRA_DUMP_CONFIG", "1");
    // An existing file with longer content and wider permissions: the dump must replace its whole
    // content and leave it readable and writable by the owner alone.
    temp.Write("QuentraConfigDump_LumidexUSR.log", "an older, longer dump that must be replaced entirely");
    chmod(dumpPath.c_str(), 0644);
    {
        CLogFactory factory;
        CString errors;
        factory.Configure("LumidexUSR", BuiltInLoggingConfig(), errors, nullptr);
    }
    // The file holds a heading line, a blank line, and then the same dump text the factory
    // reports.
    EXPECT_EQ(temp.Read("QuentraConfigDump_LumidexUSR.log"),
              std::string("Quentra configuration for 'LumidexUSR'\r\n\r\n") + kBuiltInDump);
    struct stat st {};
    ASSERT_EQ(stat(dumpPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted under the dump's name is not followed.
    fs::remove(dumpPath);
    // Once the dump file is removed, a symbolic link to another file takes its name. Configure
    // still succeeds, and the link's target keeps its text.
    temp.Write("victim", "keep me");
    fs::create_symlink(temp / "victim", dumpPath);
    CLogFactory factory;
    CString errors;
    EXPECT_TRUE(factory.Configure("LumidexUSR", BuiltInLoggingConfig(), errors, nullptr));
    EXPECT_EQ(temp.Read("victim"), "keep me");
}

TEST(LogConfiguration, RegistryFolderTakesOnlyStrings) {
    RegistryDir registry;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\com\\Quentra", &key), 0);
    // The key exists but has no LogConfigPath value yet, which gives an empty path.
    EXPECT_EQ(CLogFactory::GetRegistryConfigPath(), "");

    const char folder[] = "/etc/quentra";
    RegSetValueExA(key, "LogConfigPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder);
    EXPECT_EQ(CLogFactory::GetRegistryConfigPath(), "/etc/quentra");

    DWORD number = 0x2F746D70;
    RegSetValueExA(key, "LogConfigPath", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    // A value of type REG_DWORD gives an empty result whatever its content, so only string values
    // count as a folder.
    EXPECT_EQ(CLogFactory::GetRegistryConfigPath(), "");

    std::string full(260, 'd');  // fills the buffer, with no room for a NUL
    RegSetValueExA(key, "LogConfigPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(full.data()), 260);
    // 260 bytes with no terminator are still accepted whole. 300 bytes exceed the buffer and give
    // an empty string, not a cut one.
    EXPECT_EQ(CLogFactory::GetRegistryConfigPath(), full.c_str());
    std::string longer(300, 'd');
    RegSetValueExA(key, "LogConfigPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(longer.data()), 300);
    EXPECT_EQ(CLogFactory::GetRegistryConfigPath(), "");
    RegCloseKey(key);
}

TEST(LogConfiguration, SearchFindsTheFileInTheConfiguredFolders) {
    RegistryDir registry;
    TempDir configured, profile, regFolder;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\com\\Quentra", &key), 0);
    // The stored size counts the terminating NUL, unlike the unterminated value in the test above.
    RegSetValueExA(key, "LogConfigPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(regFolder.path().c_str()),
                   static_cast<DWORD>(regFolder.path().size() + 1));
    RegCloseKey(key);

    // Every folder in this test holds its candidate under this one name.
    const std::string name = "logging_log_configuration_test.quentra.xml";
    const std::string debugText =
        Wrap("<root/><category name=\"net.havrel.Lumidex\" additivity=\"false\"><priority value=\"debug\"/>"
             "</category>");
    regFolder.Write(name, debugText);

    // The configured-folder variable stays removed for both blocks until the second block sets it
    // again.
    ScopedEnv noConfigured("QUENTRA_CONFIG_PATH", nullptr);
    {
        // No profile: that step is passed over, and the registry's folder is reached.
        ScopedEnv noProfile("USERPROFILE", nullptr);
        CLogFactory factory;
        CString errors;
        EXPECT_TRUE(factory.LoadConfiguration("LumidexUSR", BuiltInLoggingConfig(), errors, TRUE, nullptr));
        // GetConfigFilePath reports the file that was used, as the folder and the name joined by
        // "/".
        EXPECT_EQ(factory.GetConfigFilePath(), (regFolder.path() + "/" + name).c_str());
        EXPECT_EQ(factory.FindLogger("net.havrel.Lumidex")->GetThreshold(), LOGLEVEL_DEBUG);
    }
    {
        // An empty file in the profile ends the search: only the built-in text applies.
        profile.Write(name, "");
        ScopedEnv profileVar("USERPROFILE", profile.path().c_str());
        CLogFactory factory;
        CString errors;
        EXPECT_TRUE(factory.LoadConfiguration("LumidexUSR", BuiltInLoggingConfig(), errors, TRUE, nullptr));
        EXPECT_EQ(factory.GetConfigFilePath(), "");
        EXPECT_EQ(factory.FindLogger("net.havrel.Lumidex")->GetThreshold(), LOGLEVEL_INFO);

        // The configured folder comes first; an explicit file that does not open is searched for
        // by its name.
        configured.Write("custom.xml", debugText);
        // The variable is set inside this block, so it applies only to the factory named second.
        ScopedEnv configuredVar("QUENTRA_CONFIG_PATH", configured.path().c_str());
        CLogFactory second;
        EXPECT_TRUE(second.LoadConfiguration("LumidexUSR", BuiltInLoggingConfig(), errors, TRUE,
                                             "/no/such/folder/custom.xml"));
        // The recorded path is the configured folder joined to the explicit file's name, not the
        // explicit path that was passed. The configured folder also wins over the profile's empty
        // file.
        EXPECT_EQ(second.GetConfigFilePath(), (configured.path() + "/custom.xml").c_str());
        EXPECT_EQ(second.FindLogger("net.havrel.Lumidex")->GetThreshold(), LOGLEVEL_DEBUG);
    }
}

// A candidate that is there but may not steer the logging (its appenders write any file of the
// user's) is passed over, within a bound whatever it is, with a line that names it and says why,
// and the search takes the next one, else the built-in configuration. A missing one stays quiet.
TEST(LogConfiguration, ACandidateThatMayNotSteerTheLoggingIsPassedOverForTheNext) {
    // Changing a file's owner needs root, so the test is skipped for any other user. lchown with
    // nobody's ids then makes a candidate belong to someone else.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the files";
    RegistryDir registry;
    TempDir profile;
    const std::string name = "logging_log_configuration_test.quentra.xml";
    const std::string debugText =
        Wrap("<root/><category name=\"net.havrel.Lumidex\" additivity=\"false\"><priority value=\"debug\"/>"
             "</category>");
    // The profile holds a valid DEBUG candidate, so every case should end on it once the planted
    // candidate is passed over.
    profile.Write(name, debugText);
    ScopedEnv profileVar("USERPROFILE", profile.path().c_str());

    // lchown changes a link itself, not what the link points to. An ASSERT inside the lambda
    // returns only from the lambda, so a failure is recorded but the case goes on.
    const auto give = [&](const std::string& path) {
        ASSERT_EQ(lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    };
    // Each case has a label, a function that plants a bad candidate and returns the folder to
    // name, and the text the stderr line must end with.
    struct Case {
        const char* what;
        // Plants the candidate in `folder` and returns the folder QUENTRA_CONFIG_PATH names.
        std::function<std::string(const TempDir& folder, const std::string& file)> plant;
        const char* reason;  // the end of the line
    };
    // In the folder case the line names the folder theirs, and in the link case it names the
    // link's target, /dev/zero. This is why those two reasons begin by closing a quoted path.
    const Case cases[] = {
        {"another user's file",
         [&](const TempDir& dir, const std::string& file) {
             dir.Write(name, debugText);
             give(file);
             return dir.path();
         },
         "belongs to another user"},
        {"a file in another user's folder",
         [&](const TempDir& dir, const std::string&) {
             const std::string folder = dir / "theirs";
             EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
             dir.Write("theirs/" + name, debugText);
             give(folder);
             return folder;
         },
         "theirs' belongs to another user"},
        {"a FIFO",
         [&](const TempDir& dir, const std::string& file) {
             EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
             return dir.path();
         },
         "is not a regular file"},
        {"a link to /dev/zero",
         [&](const TempDir& dir, const std::string& file) {
             EXPECT_EQ(symlink("/dev/zero", file.c_str()), 0);
             return dir.path();
         },
         "'/dev/zero' is not a regular file"},
        {"a hard link",
         [&](const TempDir& dir, const std::string& file) {
             dir.Write("other.xml", debugText);
             EXPECT_EQ(link((dir / "other.xml").c_str(), file.c_str()), 0);
             return dir.path();
         },
         "has another name (a hard link)"},
        {"a file over 1 MiB",
         [&](const TempDir& dir, const std::string&) {
             // debugText plus 1 MiB of spaces puts the file just over the 1048576-byte limit that
             // the reason names.
             dir.Write(name, debugText + std::string(1024 * 1024, ' '));
             return dir.path();
         },
         "is larger than 1048576 bytes"},
    };
    // Each case uses a new temporary folder and names it through the configured-folder variable,
    // which the search reaches before the profile.
    for (const Case& c : cases) {
        TempDir dir;
        // dir / name is the candidate path inside the case's folder. The folder case ignores it
        // and plants its file one level deeper.
        const std::string folder = c.plant(dir, dir / name);
        const std::string candidate = folder + "/" + name;
        ScopedEnv configured("QUENTRA_CONFIG_PATH", folder.c_str());
        CLogFactory factory;
        CString errors;
        // A FIFO would hang the start, a link to /dev/zero spin it: the test ends itself instead.
        alarm(20);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(factory.LoadConfiguration("LumidexUSR", BuiltInLoggingConfig(), errors, TRUE, nullptr)) << c.what;
        const std::string said = testing::internal::GetCapturedStderr();
        // Cancels the pending alarm once loading has returned.
        alarm(0);
        EXPECT_EQ(factory.GetConfigFilePath(), (profile.path() + "/" + name).c_str()) << c.what;
        EXPECT_EQ(factory.FindLogger("net.havrel.Lumidex")->GetThreshold(), LOGLEVEL_DEBUG) << c.what;
        // The stderr line must start with the candidate's quoted path, end with the case's reason,
        // and be the only line written.
        const std::string start = "logging configuration '" + candidate + "' passed over: '";
        const std::string end = std::string(c.reason) + "\n";
        // rfind with position 0 returns 0 only when said begins with start.
        EXPECT_EQ(said.rfind(start, 0), 0u) << c.what << ": " << said;
        EXPECT_TRUE(said.size() > end.size() && said.compare(said.size() - end.size(), end.size(), end) == 0)
            << c.what << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
        // The factory also keeps each passed-over line without its newline, and that line must
        // match what went to stderr.
        CStringArray kept;
        factory.GetPassedOverConfigurations(kept);
        EXPECT_EQ(kept.GetSize(), 1) << c.what;
        if (kept.GetSize() == 1) {
            EXPECT_EQ(kept[0] + "\n", said.c_str()) << c.what;
        }
    }

    // The last candidate passed over: the built-in configuration. A missing one says nothing.
    TempDir empty;
    ScopedEnv configured("QUENTRA_CONFIG_PATH", empty.path().c_str());
    // The profile's file now belongs to another user too, and the configured folder is empty. No
    // candidate is used: the path stays empty and the built-in INFO threshold holds. Only the
    // profile's line is printed.
    give(profile / name);
    CLogFactory factory;
    CString errors;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(factory.LoadConfiguration("LumidexUSR", BuiltInLoggingConfig(), errors, TRUE, nullptr));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(factory.GetConfigFilePath(), "");
    EXPECT_EQ(factory.FindLogger("net.havrel.Lumidex")->GetThreshold(), LOGLEVEL_INFO);
    EXPECT_EQ(said, "logging configuration '" + profile / name + "' passed over: '" + profile / name +
                        "' belongs to another user\n");
}

TEST(LogConfiguration, TheProgramsLogReachesItsRollingFile) {
    TempDir dir;
    CLogFactory factory;
    CString errors;
    ASSERT_TRUE(factory.Configure("LumidexUSR", BuiltInLoggingConfig(), errors, nullptr));
    CAppenderSkeleton* appender = factory.FindAppender("DEFAULT_APPENDER");
    // The built-in File value is replaced before the appenders start, so the log is written inside
    // the test's folder, under a Logs subfolder the test never creates.
    appender->SetParam("File", (dir / "Logs/LumidexUSR-HOST-1.log").c_str());
    appender->SetParam("MaxFileSize", "1048576");
    ASSERT_TRUE(factory.StartAppenders(errors)) << errors.GetString();
    CLogger* program = factory.FindLogger("net.havrel.Lumidex");
    program->Info("started");
    // DEBUG is below the logger's INFO threshold, so this message must not reach the file.
    program->Debug("not at INFO");
    ASSERT_TRUE(factory.StopAppenders(errors)) << errors.GetString();
    std::string text = dir.Read("Logs/LumidexUSR-HOST-1.log");
    EXPECT_NE(text.find(" [INFO ]["), std::string::npos) << text;
    // The pattern ends in "%m %n", so a space and CRLF follow the message. The 12 characters
    // checked are "]", a space, "started" (7), a space and CRLF (2).
    EXPECT_EQ(text.substr(text.size() - 12), "] started \r\n") << text;
    EXPECT_EQ(text.find("not at INFO"), std::string::npos);
}
