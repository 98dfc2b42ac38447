// The program's start-up under the headless dialog layer: the logging configuration and the
// default log file, the command line and its boxes, the single-instance exchange, and the ways out.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/lumidex_app.h"
#include "app/mail_pages.h"
#include "app/main_dialog.h"
#include "app/single_instance.h"
#include "logging/file_appender.h"
#include "logging/log_factory.h"
#include "platform/environment.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/namedpipe.h"
#include "platform/winerror.h"
#include "scanner/settings.h"
#include "support/other_user.h"
#include "support/recording_appender.h"
#include "support/registry_dir.h"
#include "support/scoped_env.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "ui/headless.h"
#include "vchannel/vclogger.h"
#include "ui/ui.h"

namespace {

using namespace ui::headless;

constexpr const char* kTitle = "Lumidex 2.5.0017";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every start begins from an empty logging factory, as a new process does.
void ResetLogging() {
    g_LogFactory.RemoveAllAppenders();
    g_LogFactory.RemoveAllLoggers();
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        ui::UseHeadlessBackend();
        ResetLogging();
        m_env.Set("XDG_RUNTIME_DIR", m_runtime.path());
        m_env.Set("LUMIDEX_VC_SESSION", "7");
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString(m_logs.path().c_str())));
        ClearMessageBoxes();
    }
    void TearDown() override {
        SetModalHook(nullptr);
        ResetLogging();
        ui::UseHeadlessBackend();
    }

    // Runs the start-up routine with these arguments after the program's name; `inDialog` acts
    // inside the main dialog's loop and must end it. FALSE when the dialog never ran.
    bool Run(std::vector<std::string> args, const std::function<void(HWND)>& inDialog = EndDialog) {
        args.insert(args.begin(), "lumidex");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        bool ran = false;
        SetModalHook([&](HWND h, UINT templateId) {
            if (templateId != 102) return;
            ran = true;
            inDialog(h);
        });
        CLumidexUSRApp app;
        app.SetCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_FALSE(app.InitInstance());
        m_exitCode = app.GetExitCode();
        SetModalHook(nullptr);
        return ran;
    }

    static void EndDialog(HWND h) { DialogFromHandle(h)->EndDialog(0); }

    std::string LogPath() const {
        char computer[256] = "";
        GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
        return m_logs.path() + "/LumidexUSR-" + computer + "-7.log";
    }
    std::string Log() const { return ReadAll(LogPath()); }

    int m_exitCode = -1;  // of the last Run
    RegistryDir m_registry;
    TempDir m_runtime;
    TempDir m_logs;
    ScopedEnv m_env;
};

std::vector<std::string> Texts(const std::vector<MessageBoxRecord>& boxes) {
    std::vector<std::string> out;
    for (const MessageBoxRecord& b : boxes) {
        EXPECT_EQ(b.owner, nullptr);
        EXPECT_EQ(b.caption, "Lumidex");
        EXPECT_EQ(b.type, MB_ICONERROR);
        out.push_back(b.text);
    }
    return out;
}

// ---- The built-in configuration and the default appender ----

TEST(LoggingConfig, BuiltInTextIs610CharactersWithCrLfLinesAndUnquotedAttributes) {
    const std::string text = CLumidexUSRApp::GetDefaultLoggingConfig();
    EXPECT_EQ(text.size(), 610u);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_EQ(text[i - 1], '\r') << "bare line feed at " << i;
        }
    }
    EXPECT_NE(text.find("<param name=File value=\"*[NoFileNameSet]*\""), std::string::npos);
    EXPECT_NE(text.find("<param name=ConversionPattern value=\"%d [%-5p][%8t] %m %n\""), std::string::npos);
    // Sections are set apart by blank lines.
    EXPECT_NE(text.find("</appender>\r\n\r\n    <category"), std::string::npos);
    EXPECT_NE(text.find("</category>\r\n\r\n    <root>"), std::string::npos);

    CLogFactory factory;
    CString errors;
    ASSERT_TRUE(factory.Configure("LumidexUSR", text.c_str(), errors, nullptr)) << errors.GetString();
    CAppenderSkeleton* appender = factory.FindAppender("DEFAULT_APPENDER");
    ASSERT_NE(appender, nullptr);
    EXPECT_STREQ(appender->GetAppenderClassName(), "RollingFileAppender");
    EXPECT_EQ(appender->GetParam("File"), "*[NoFileNameSet]*");
    ASSERT_NE(appender->m_pLayout, nullptr);
    EXPECT_EQ(appender->m_pLayout->GetParam("ConversionPattern"), "%d [%-5p][%8t] %m %n");
    CLogger* logger = factory.FindLogger("net.havrel.Lumidex");
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->GetThreshold(), LOGLEVEL_INFO);
    EXPECT_EQ(logger->m_bAdditivity, 0);
    ASSERT_EQ(logger->GetAppenderCount(), 1);
    EXPECT_EQ(logger->GetAppender(0), appender);
    EXPECT_EQ(factory.GetRootLogger()->GetThreshold(), LOGLEVEL_ERROR);
    EXPECT_EQ(factory.GetRootLogger()->GetAppenderCount(), 0);
}

TEST(LoggingConfig, DefaultLogFileIsTheStoredLogFolderTheComputerNameVariableAndTheSession) {
    RegistryDir registry;
    ScopedEnv session("LUMIDEX_VC_SESSION", "7");
    EXPECT_EQ(CLumidexUSRApp::GetDefaultLogFileName(),
              "%APPDATA%\\Havrel\\LumidexUSR\\Logs\\LumidexUSR-%COMPUTERNAME%-7.log");
    ASSERT_TRUE(CUSRSettings::SetLMLogDir("%TEMP%\\machine"));
    ASSERT_TRUE(CUSRSettings::SetCULogDir("%USERPROFILE%\\mine"));
    EXPECT_EQ(CLumidexUSRApp::GetDefaultLogFileName(), "%USERPROFILE%\\mine\\LumidexUSR-%COMPUTERNAME%-7.log");
}

// A default appender that keeps the parameters it is given, under the class name of choice.
class ParamRecorder : public RecordingAppender {
public:
    explicit ParamRecorder(const char* className) : RecordingAppender("DEFAULT_APPENDER"), m_class(className) {}
    const char* GetAppenderClassName() const override { return m_class; }
    BOOL SetParam(const char* name, const char* value) override {
        params.emplace_back(name, value);
        return TRUE;
    }
    std::vector<std::pair<std::string, std::string>> params;

private:
    const char* m_class;
};

TEST(LoggingConfig, RollingDefaultAppenderGetsItsSizeAndBackupsFromTheMachineKeyOnly) {
    RegistryDir registry;
    struct Case {
        DWORD machineKb;  // 0: no machine value
        const char* maxFileSize;
    };
    const Case cases[] = {
        {20480, "20971520"},
        {0, "10485760"},              // the default, 10240 KB
        {4194304, "4294967295"},      // 4 GiB no longer wraps to 0
        {0xFFFFFFFFu, "4294967295"},  // held to what the text can say, never wrapped
    };
    // The user's own values are never consulted for the log size.
    ASSERT_TRUE(CUSRSettings::SetCULogMaxFileSize(1));
    ASSERT_TRUE(CUSRSettings::SetCULogMaxBackupIndex(99));
    for (const Case& c : cases) {
        if (c.machineKb) ASSERT_TRUE(CUSRSettings::SetLMLogMaxFileSize(c.machineKb));
        else CUSRSettings::DeleteLMLogMaxFileSize();
        ResetLogging();
        ParamRecorder recorder("rollingfileappender");
        g_LogFactory.AddAppender(&recorder, FALSE);
        CLumidexUSRApp::SetDefaultAppenderParams();
        g_LogFactory.RemoveAppender(&recorder);
        ASSERT_EQ(recorder.params.size(), 3u) << c.machineKb;
        EXPECT_EQ(recorder.params[0].first, "File");
        EXPECT_EQ(recorder.params[1], std::make_pair(std::string("MaxFileSize"), std::string(c.maxFileSize)));
        EXPECT_EQ(recorder.params[2], std::make_pair(std::string("MaxBackupIndex"), std::string("7")));
    }
}

TEST(LoggingConfig, DailyDefaultAppenderGetsOnlyItsFile) {
    RegistryDir registry;
    ASSERT_TRUE(CUSRSettings::SetLMLogMaxFileSize(20480));
    ResetLogging();
    ParamRecorder recorder("DailyRollingFileAppender");
    g_LogFactory.AddAppender(&recorder, FALSE);
    CLumidexUSRApp::SetDefaultAppenderParams();
    g_LogFactory.RemoveAppender(&recorder);
    ASSERT_EQ(recorder.params.size(), 1u);
    EXPECT_EQ(recorder.params[0].first, "File");
    EXPECT_EQ(recorder.params[0].second, std::string(CLumidexUSRApp::GetDefaultLogFileName().GetString()));
}

// ---- The command line ----

TEST_F(StartUp, CommandLineCasesAndTheirBoxes) {
    struct Case {
        std::vector<std::string> args;
        bool dialogRuns;
        std::vector<std::string> boxes;
        const char* scanner;  // the user's Scanner setting afterwards
        int exitCode;         // a start that ends because of its command line ends with 1
    };
    const Case cases[] = {
        {{}, true, {}, "", 0},
        {{"-defaultscanner", "Devsim Model 1"}, true, {}, "Devsim Model 1", 0},
        {{"/DefaultScanner"},
         false,
         {"DefaultScanner not specified", "Error during parsing command line arguments"},
         "Devsim Model 1",
         1},
        {{"DefaultScanner", "Other"},
         false,
         {"no option char 'DefaultScanner'", "Error during parsing command line arguments"},
         "Devsim Model 1",
         1},
        {{"-Verbose"}, true, {}, "Devsim Model 1", 0},
        {{"/defaultSCANNER", "Devsim Model 0", "ignored"}, true, {}, "Devsim Model 0", 0},
    };
    for (const Case& c : cases) {
        ResetLogging();
        ClearMessageBoxes();
        for (size_t i = 0; i < c.boxes.size(); ++i) ScriptMessageBoxAnswer(IDOK);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(Run(c.args), c.dialogRuns) << what;
        EXPECT_EQ(Texts(MessageBoxes()), c.boxes) << what;
        EXPECT_EQ(CUSRSettings::GetCUScanner(), c.scanner) << what;
        EXPECT_EQ(m_exitCode, c.exitCode) << what;
    }
}

// ---- The log file ----

TEST_F(StartUp, BannerAndRecordsReachTheLogFileWhereTheSettingsSay) {
    ASSERT_TRUE(Run({"-Verbose"}));
    const std::string log = Log();
    EXPECT_NE(log.find("[NOTICE]"), std::string::npos);
    EXPECT_NE(log.find(std::string(80, '=')), std::string::npos) << log;
    EXPECT_NE(log.find("Lumidex 2.5.0017 BuildDate : "), std::string::npos);
    EXPECT_NE(log.find("Command line:lumidex -Verbose"), std::string::npos);
    EXPECT_NE(log.find("Checking arguments (count:2)..."), std::string::npos);
    EXPECT_EQ(log.find("Debug mode activated"), std::string::npos);  // INFO by default
    EXPECT_EQ(g_LogFactory.FindAppender("DEFAULT_APPENDER")->m_bOpened, 0);
    EXPECT_EQ(g_strAppName, "Lumidex");  // the event log's source for appender failures
}

// With no runtime folder it may use, the program still starts, and its log says which folders it
// tried and why each was refused.
TEST_F(StartUp, NoRuntimeFolderIsLoggedWithEachFolderAndWhy) {
    ASSERT_EQ(mkdir((m_runtime / "lumidex").c_str(), 0755), 0);
    TempDir fallback;
    ASSERT_EQ(chmod(fallback.path().c_str(), 0750), 0);
    SetNamedPipeFallbackFolder(fallback.path().c_str());
    const bool ran = Run({});
    SetNamedPipeFallbackFolder(nullptr);
    ASSERT_TRUE(ran);
    EXPECT_NE(Log().find("Single instance check not possible (5: runtime folder '" + m_runtime.path() +
                         "' passed over: '" + m_runtime.path() + "/lumidex' may be entered by other users (mode 0755): "
                         "only its owner may; runtime folder '" + fallback.path() + "' refused: '" + fallback.path() +
                         "' may be entered by other users (mode 0750): only its owner may): a second start will not be "
                         "detected"),
              std::string::npos)
        << Log();
}

TEST_F(StartUp, TheCommandLineIsLoggedEscaped) {
    // A line feed and a terminal's escape sequence in an argument: written raw, the first would
    // start a line of the caller's making.
    ASSERT_TRUE(Run({"-DefaultScanner", "a\n2026-01-01 [ERROR] forged\x1b[2J", "two words"}));
    const std::string log = Log();
    EXPECT_NE(log.find("Command line:lumidex -DefaultScanner \"a\\n2026-01-01 [ERROR] forged\\x1b[2J\" \"two words\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\n2026-01-01 [ERROR] forged"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST_F(StartUp, LogThatCannotBeOpenedShowsAWarningAndTheProgramGoesOn) {
    // A folder has the log file's name.
    ASSERT_EQ(mkdir(LogPath().c_str(), 0700), 0);
    ScriptMessageBoxAnswer(IDOK);
    EXPECT_TRUE(Run({}));
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].caption, "unable to start logging config");
    EXPECT_EQ(MessageBoxes()[0].type, MB_ICONWARNING);
    EXPECT_NE(MessageBoxes()[0].text.find("Unable to start appender 'DEFAULT_APPENDER'"), std::string::npos)
        << MessageBoxes()[0].text;
}

TEST_F(StartUp, FirstStartMakesTheLogFolderBeforeTheChannelOpensItsLog) {
    const std::string folder = m_logs.path() + "/new/Logs";
    ASSERT_TRUE(CUSRSettings::SetCULogDir(CString((m_logs.path() + "\\new\\Logs").c_str())));
    vclogger_close(KORVCHAN);  // an earlier start in this process has it open
    ASSERT_TRUE(Run({}));
    char computer[256] = "";
    GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
    EXPECT_TRUE(std::ifstream(folder + "/LumidexVChan-" + computer + "-7.log").good());
    EXPECT_TRUE(std::ifstream(folder + "/LumidexUSR-" + computer + "-7.log").good());
}

// A log folder that is empty or relative once expanded is not used as it stands: both logs go to
// the default log folder, the program's log says why in a WARN line, and nothing lands in the
// working folder. (The settings that give way, and "~" as the home folder, are
// FolderSettings.ALogFolderThatIsNoFullFolderGivesWayToTheDefault's.)
TEST_F(StartUp, ALogFolderThatIsNoFullFolderGivesWayToTheDefaultWithAWarnLine) {
    m_env.Set("XDG_CONFIG_HOME", m_logs / "config");
    char computer[256] = "";
    GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
    const std::string defaultLogs = m_logs / "config/Havrel/LumidexUSR/Logs";
    // The program's working folder, where a relative folder would land: one of the test's own.
    TempDir cwd;
    ScopedWorkingFolder inFolder(cwd.path());
    ASSERT_TRUE(CUSRSettings::SetCULogDir("rel\\logs"));
    vclogger_close(KORVCHAN);  // an earlier start in this process has it open
    ASSERT_TRUE(Run({}));
    EXPECT_TRUE(MessageBoxes().empty()) << MessageBoxes()[0].text;
    const std::string log = ReadAll(defaultLogs + "/LumidexUSR-" + computer + "-7.log");
    EXPECT_NE(log.find("Lumidex 2.5.0017 BuildDate"), std::string::npos);
    EXPECT_TRUE(std::ifstream(defaultLogs + "/LumidexVChan-" + computer + "-7.log").good());
    const size_t warn = log.find("[WARN ]");
    ASSERT_NE(warn, std::string::npos) << log;
    EXPECT_NE(log.find("LogDir 'rel\\logs' not used", warn), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "something was written in the working folder";
}

// A stored log folder that is no folder of the program's own gives way to the default, with a
// WARN line that names the level and why; both logs go to the default folder, and nothing is made
// where the stored one leads: a sticky shared folder (as /tmp) itself, a link of another user's
// (nobody) to a folder of the user's, the user's own link inside a folder of nobody's that anyone
// may write, and a folder below a file.
TEST_F(StartUp, ALogFolderAnotherUserCouldChangeGivesWayToTheDefaultWithAWarnLine) {
    const passwd* nobody = OtherUser();
    m_env.Set("XDG_CONFIG_HOME", m_logs / "config");
    char computer[256] = "";
    GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
    const std::string defaultLogs = m_logs / "config/Havrel/LumidexUSR/Logs";
    const std::string mine = m_logs / "mine", sticky = m_logs / "sticky";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    if (nobody) {
        ASSERT_EQ(mkdir((m_logs / "open").c_str(), 0700), 0);
        ASSERT_EQ(chmod((m_logs / "open").c_str(), 0777), 0);
        ASSERT_EQ(symlink(mine.c_str(), (m_logs / "theirlink").c_str()), 0);
        ASSERT_EQ(symlink(mine.c_str(), (m_logs / "open/mylink").c_str()), 0);
        for (const char* name : {"open", "theirlink"})
            ASSERT_EQ(lchown((m_logs / name).c_str(), nobody->pw_uid, nobody->pw_gid), 0) << name;
    }
    const std::string changeable = "not used (another user could change it: '";
    const struct {
        std::string logDir;
        std::string why;  // in the WARN line
        bool theirs;      // needs the user nobody
    } cases[] = {
        {sticky, changeable + sticky + "' may be written by other users", false},
        {m_logs / "theirlink", changeable + m_logs / "theirlink" + "' is a link of another user's", true},
        {m_logs / "open/mylink", changeable + m_logs / "open" + "' belongs to another user", true},
    };
    for (const auto& c : cases) {
        if (c.theirs && !nobody) continue;
        SCOPED_TRACE(c.logDir);
        ResetLogging();
        ClearMessageBoxes();
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString(c.logDir.c_str())));
        vclogger_close(KORVCHAN);  // an earlier start in this process has it open
        ASSERT_TRUE(Run({}));
        EXPECT_TRUE(MessageBoxes().empty()) << MessageBoxes()[0].text;
        const std::string log = ReadAll(defaultLogs + "/LumidexUSR-" + computer + "-7.log");
        EXPECT_NE(log.find("[WARN ]"), std::string::npos) << log;
        EXPECT_NE(log.find("LogDir '" + c.logDir + "' " + c.why), std::string::npos) << log;
        EXPECT_TRUE(std::ifstream(defaultLogs + "/LumidexVChan-" + computer + "-7.log").good());
    }
    vclogger_close(KORVCHAN);
    EXPECT_TRUE(std::filesystem::is_empty(sticky));
    EXPECT_TRUE(std::filesystem::is_empty(mine));
    if (!nobody) GTEST_SKIP() << "the cases of another user's folders left out: " << NoOtherUserReason();
}

// A stored log or work folder below a level that is no folder can never be made (here a file,
// another user's when the test runs as root, as anyone may leave one in a shared folder): it is
// not used, and the default folder takes over with the WARN line, as for a folder another user
// could change; no box, and nothing is made where the stored text leads.
TEST_F(StartUp, AStoredFolderBelowAFileGivesWayToTheDefaultWithAWarnLine) {
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    m_env.Set("XDG_CONFIG_HOME", m_logs / "config");
    char computer[256] = "";
    GetEnvironmentVariableA("COMPUTERNAME", computer, sizeof computer);
    const std::string file = m_logs / "file";
    std::ofstream(file) << "not a folder";
    if (nobody) {
        ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const std::string logDir = file + "/logs", workDir = file + "/work";
    ASSERT_TRUE(CUSRSettings::SetCULogDir(CString(logDir.c_str())));
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(workDir.c_str())));
    vclogger_close(KORVCHAN);  // an earlier start in this process has it open
    ASSERT_TRUE(Run({}));
    vclogger_close(KORVCHAN);
    EXPECT_TRUE(MessageBoxes().empty()) << MessageBoxes()[0].text;
    const std::string defaultLogs = m_logs / "config/Havrel/LumidexUSR/Logs";
    const std::string log = ReadAll(defaultLogs + "/LumidexUSR-" + computer + "-7.log");
    const std::string why = "not used ('" + file + "' is not a folder): the default folder '";
    EXPECT_NE(log.find("[WARN ]["), std::string::npos) << log;
    EXPECT_NE(log.find("LogDir '" + logDir + "' " + why), std::string::npos) << log;
    EXPECT_NE(log.find("WorkDir '" + workDir + "' " + why), std::string::npos) << log;
    EXPECT_EQ(ReadAll(file), "not a folder");
}

TEST_F(StartUp, LogFolderMadeAtStartIsTheUsersAloneAndAnExistingOneKeepsItsMode) {
    // Its names tell the computer and the session.
    ASSERT_EQ(chmod(m_logs.path().c_str(), 0755), 0);
    const mode_t umaskBefore = umask(0);
    ASSERT_TRUE(CUSRSettings::SetCULogDir(CString((m_logs.path() + "/new/Logs").c_str())));
    vclogger_close(KORVCHAN);  // an earlier start in this process has it open
    const bool ran = Run({});
    umask(umaskBefore);
    ASSERT_TRUE(ran);
    for (const std::string& folder : {m_logs.path() + "/new", m_logs.path() + "/new/Logs"}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    struct stat existing {};
    ASSERT_EQ(stat(m_logs.path().c_str(), &existing), 0);
    EXPECT_EQ(existing.st_mode & 0777, 0755u);
}

TEST_F(StartUp, BadCommandLineStillClosesTheLogs) {
    ScriptMessageBoxAnswer(IDOK);  // the missing name
    ScriptMessageBoxAnswer(IDOK);  // the command line
    ASSERT_FALSE(Run({"/DefaultScanner"}));
    EXPECT_NE(Log().find("Error during parsing command line arguments."), std::string::npos);
    EXPECT_NE(Log().find("DefaultScanner not specified"), std::string::npos);
    // Stopped: its file is closed, and nothing is left for a later write.
    EXPECT_EQ(g_LogFactory.FindAppender("DEFAULT_APPENDER")->m_bOpened, 0);
}

TEST_F(StartUp, UnreadableLoggingFileShowsAWarningAndTheProgramGoesOn) {
    // A configuration file beside nothing but the user's profile: its root is missing.
    TempDir profile;
    profile.Write("app_lumidex_app_test.quentra.xml",
                  "<logger:configuration><category name=\"x\"/></logger:configuration>");
    const char* old = std::getenv("USERPROFILE");
    const std::string previous = old ? old : "";
    SetEnvironmentVariableA("USERPROFILE", profile.path().c_str());
    ScriptMessageBoxAnswer(IDOK);
    EXPECT_TRUE(Run({}));
    SetEnvironmentVariableA("USERPROFILE", previous.empty() ? nullptr : previous.c_str());
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(MessageBoxes()[0].caption, "unable to load logging config");
    EXPECT_EQ(MessageBoxes()[0].type, MB_ICONWARNING);
    EXPECT_NE(MessageBoxes()[0].text.find("unable to find root configuration in XML stream"), std::string::npos);
    EXPECT_NE(Log().find("Checking arguments (count:1)..."), std::string::npos);
}

// A logging configuration of another user's is not obeyed (here it would log at DEBUG): the
// start goes on with the built-in one, and says which file it passed over and why on standard
// error at once and in a WARN line of the log once the log is up.
TEST_F(StartUp, ALoggingConfigurationOfAnotherUserIsPassedOverWithAWarnLine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user (nobody)";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "there is no user nobody to own the file";
    TempDir profile;
    const std::string file = profile / "app_lumidex_app_test.quentra.xml";
    profile.Write("app_lumidex_app_test.quentra.xml",
                  "<logger:configuration><root/><category name=\"net.havrel.Lumidex\" additivity=\"false\">"
                  "<priority value=\"debug\"/><appender-ref ref=\"DEFAULT_APPENDER\"/></category>"
                  "</logger:configuration>");
    ASSERT_EQ(chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    m_env.Set("USERPROFILE", profile.path());
    testing::internal::CaptureStderr();
    const bool ran = Run({});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(MessageBoxes().empty()) << MessageBoxes()[0].text;
    const std::string line = "logging configuration '" + file + "' passed over: '" + file + "' belongs to another user";
    EXPECT_NE(said.find(line + "\n"), std::string::npos) << said;
    const std::string log = Log();
    const size_t warn = log.find("[WARN ]");
    ASSERT_NE(warn, std::string::npos) << log;
    EXPECT_NE(log.find(line, warn), std::string::npos) << log;
    EXPECT_EQ(log.find("Debug mode activated"), std::string::npos) << log;
}

// ---- One instance ----

TEST_F(StartUp, SecondStartAsksTheFirstToRestoreAndEndsWithoutLogging) {
    CSingleInstance first(kTitle);
    ASSERT_EQ(first.ClaimTitle(), CSingleInstance::Claim::Owner);
    std::atomic<int> restores{0};
    first.Serve([&] { ++restores; });

    EXPECT_FALSE(Run({"-defaultscanner", "Devsim Model 1"}));
    EXPECT_TRUE(WaitFor([&] { return restores == 1; }));
    EXPECT_TRUE(MessageBoxes().empty());
    // No appender was started: no log file, and the command line was not looked at.
    EXPECT_FALSE(std::ifstream(LogPath()).good());
    EXPECT_EQ(CUSRSettings::GetCUScanner(), "");
}

// The running instance holds the title but does not serve it yet: a box of its start-up waits for
// an OK. A second start ends at its bound all the same, and says why.
TEST_F(StartUp, ASecondStartThatGetsNoAnswerEndsAtItsBoundAndSaysSo) {
    CSingleInstance first(kTitle);
    ASSERT_EQ(first.ClaimTitle(), CSingleInstance::Claim::Owner);
    SteppingClock clock(1000);
    ScopedClock scoped(&clock);
    // Without a bound the start would wait as long as the box stays: the box goes.
    Deadline bound(std::chrono::seconds(20), [&](int) {
        ADD_FAILURE() << "the second start still waits";
        first.Stop();
    });
    testing::internal::CaptureStderr();
    const bool ran = Run({});
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(bound.Expired());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(MessageBoxes().empty());
    const std::string text = "Lumidex is running already and did not answer within 5 s: this start ends";
    EXPECT_NE(terminal.find("lumidex: " + text), std::string::npos) << terminal;
    EXPECT_NE(Log().find("[ERROR]"), std::string::npos) << Log();
    EXPECT_NE(Log().find(text), std::string::npos) << Log();
    EXPECT_NE(m_exitCode, 0);
}

TEST_F(StartUp, RunningInstanceIsRestoredAndRaisedWhenStartedAgain) {
    bool restored = false;
    ASSERT_TRUE(Run({}, [&](HWND h) {
        DialogFromHandle(h)->ShowWindow(SW_HIDE);  // in the tray, as it lives
        const int raised = Window(h).foregroundCount;
        CSingleInstance second(kTitle);
        ASSERT_EQ(second.ClaimTitle(), CSingleInstance::Claim::Taken);
        ASSERT_TRUE(second.AskToRestore(5000));
        restored = ui::PumpUntil([&] { return Window(h).visible; }, 20000);
        EXPECT_FALSE(Window(h).minimized);
        EXPECT_GT(Window(h).foregroundCount, raised);
        EndDialog(h);
    }));
    EXPECT_TRUE(restored);
    EXPECT_NE(Log().find("Program started again: window restored"), std::string::npos);
    // The title is free again once the program has ended.
    CSingleInstance next(kTitle);
    EXPECT_EQ(next.ClaimTitle(), CSingleInstance::Claim::Owner);
}

TEST_F(StartUp, TerminationSignalQuitsWithoutQuestionsAndClosesTheLogs) {
    sigset_t set, previous;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    ASSERT_TRUE(Run({}, [&](HWND h) {
        static_cast<CLumidexUSRDlg*>(DialogFromHandle(h))->m_bModified = TRUE;
        kill(getpid(), SIGTERM);
        EXPECT_TRUE(ui::PumpUntil([&] { return !Window(h).modal; }, 20000));
    }));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_NE(Log().find("Signal 15: end of session, quitting"), std::string::npos);
    EXPECT_NE(Log().find("Settings changed and not saved: they stay unsaved"), std::string::npos);
    EXPECT_EQ(g_LogFactory.FindAppender("DEFAULT_APPENDER")->m_bOpened, 0);
}

// ---- The mechanism itself ----

TEST(SingleInstance, TitleHoldersRequestsAndVersions) {
    TempDir runtime;
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    EXPECT_EQ(CSingleInstance::PipeName("Lumidex 2.5.0017"), "\\\\.\\pipe\\Window-Lumidex 2.5.0017");
    EXPECT_EQ(CSingleInstance::PipeName("a/b\\c"), "\\\\.\\pipe\\Window-a%2Fb%5Cc");

    CSingleInstance first(kTitle);
    ASSERT_EQ(first.ClaimTitle(), CSingleInstance::Claim::Owner);
    std::atomic<int> restores{0};
    ASSERT_TRUE(first.Serve([&] { ++restores; }));

    // Anything but the request is passed over.
    HANDLE pipe = CreateFileA(CSingleInstance::PipeName(kTitle).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe, "restore and more", 16, &written, nullptr));
    CloseHandle(pipe);

    CSingleInstance second(kTitle);
    EXPECT_EQ(second.ClaimTitle(), CSingleInstance::Claim::Taken);
    EXPECT_TRUE(second.AskToRestore(5000));
    EXPECT_TRUE(second.AskToRestore(5000));
    EXPECT_TRUE(WaitFor([&] { return restores == 2; }));

    // Another version is another title.
    CSingleInstance other("Lumidex 2.5.0018");
    EXPECT_EQ(other.ClaimTitle(), CSingleInstance::Claim::Owner);

    first.Stop();
    EXPECT_EQ(restores, 2);
    EXPECT_FALSE(second.AskToRestore(0));
    EXPECT_EQ(second.ClaimTitle(), CSingleInstance::Claim::Owner);
}

// A holder that has the title but does not serve it takes the request and never answers: the
// request ends at its bound on the program's clock.
TEST(SingleInstance, ARequestThatGetsNoAnswerEndsAtItsBound) {
    TempDir runtime;
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    CSingleInstance first(kTitle);
    ASSERT_EQ(first.ClaimTitle(), CSingleInstance::Claim::Owner);
    CSingleInstance second(kTitle);
    ASSERT_EQ(second.ClaimTitle(), CSingleInstance::Claim::Taken);
    SteppingClock clock(1000);
    ScopedClock scoped(&clock);
    auto asked = std::async(std::launch::async, [&] {
        const BOOL restored = second.AskToRestore(5000);
        return std::make_pair(restored, GetLastError());
    });
    const bool ended = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) first.Stop();  // the holder goes: the request ends, and so does the test
    ASSERT_TRUE(ended) << "the request still waits";
    const auto [restored, error] = asked.get();
    EXPECT_FALSE(restored);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
}

// A runtime folder open to others is left as it is and passed over for the fallback; with the
// fallback refused too, the claim is unavailable and says why of each folder.
TEST(SingleInstance, RuntimeFolderOpenToOthersIsNotUsed) {
    TempDir runtime, fallback;
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    ASSERT_EQ(mkdir((runtime / "lumidex").c_str(), 0755), 0);
    const std::string own = fallback / "own";
    SetNamedPipeFallbackFolder(own.c_str());
    {
        CSingleInstance first(kTitle);
        EXPECT_EQ(first.ClaimTitle(), CSingleInstance::Claim::Owner);
        EXPECT_EQ(first.FolderRefusal(), "");
        struct stat st;
        EXPECT_EQ(stat((own + "/pipe").c_str(), &st), 0) << "the fallback serves the title";
        EXPECT_NE(stat((runtime / "lumidex/pipe").c_str(), &st), 0) << "nothing made in the folder passed over";
    }
    ASSERT_EQ(chmod(own.c_str(), 0755), 0);
    CSingleInstance first(kTitle);
    EXPECT_EQ(first.ClaimTitle(), CSingleInstance::Claim::Unavailable);
    EXPECT_EQ(first.LastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(first.FolderRefusal(), "runtime folder '" + runtime.path() + "' passed over: '" + runtime.path() +
                                         "/lumidex' may be entered by other users (mode 0755): only its owner may; "
                                         "runtime folder '" + own + "' refused: '" + own +
                                         "' may be entered by other users (mode 0755): only its owner may");
    EXPECT_FALSE(first.AskToRestore(0));
    SetNamedPipeFallbackFolder(nullptr);
}

}  // namespace

// The page folders earlier mails left for their composers go at a later start, and only they; a
// start that finds another instance running, or cannot rule one out, leaves them to it.
TEST_F(StartUp, AStartRemovesThePageFoldersOfEarlierMailsWhenItIsTheOnlyInstance) {
    namespace fs = std::filesystem;
    TempDir work;
    ASSERT_TRUE(CUSRSettings::SetCUWorkDir(CString(work.path().c_str())));
    const std::string mail = work / "mail-abc123";
    ASSERT_EQ(mkdir(mail.c_str(), 0700), 0);
    // The mark of a mail of two days ago.
    std::ofstream(mail + "/" + kMailPageMarkName) << MailPageMarkText(CurrentClock().NowFileTime() -
                                                                      2 * kMailPagesKeptFor);
    std::ofstream(mail + "/img_0.jpg") << "a page an earlier mail attached";
    std::ofstream(work / "img_0.jpg") << "the data source's page";
    {
        CSingleInstance first(kTitle);
        ASSERT_EQ(first.ClaimTitle(), CSingleInstance::Claim::Owner);
        first.Serve([] {});
        EXPECT_FALSE(Run({}));
        EXPECT_TRUE(fs::exists(mail + "/img_0.jpg"));
    }
    // A runtime folder open to others, and its fallback too: no instance can be ruled out, and the
    // dialog runs.
    const std::string runtime = m_runtime / "lumidex";
    mkdir(runtime.c_str(), 0700);
    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
    TempDir fallback;
    ASSERT_EQ(chmod(fallback.path().c_str(), 0750), 0);
    SetNamedPipeFallbackFolder(fallback.path().c_str());
    const bool ran = Run({});
    SetNamedPipeFallbackFolder(nullptr);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(fs::exists(mail + "/img_0.jpg"));
    EXPECT_NE(Log().find("Page folders of earlier mails kept: another instance may still use them"),
              std::string::npos);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);

    ASSERT_TRUE(Run({}));
    EXPECT_FALSE(fs::exists(mail));
    EXPECT_TRUE(fs::exists(work / "img_0.jpg"));
}
