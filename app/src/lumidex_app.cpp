#include "app/lumidex_app.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "app/mail_pages.h"
#include "app/main_dialog.h"
#include "app/program_log.h"
#include "app/simple_mapi_mail.h"
#include "app/single_instance.h"
#include "app/termination_watch.h"
#include "foundation/errortext.h"
#include "foundation/fileutil.h"
#include "foundation/i18nlabels.h"
#include "logging/file_appender.h"
#include "logging/log_factory.h"
#include "logging/logger.h"
#include "logging/logger_utility.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "ui/msgbox.h"
#include "ui/thread.h"

CLumidexUSRApp theApp;

namespace {

constexpr const char* kDefaultAppender = "DEFAULT_APPENDER";
constexpr const char* kParseError = "Error during parsing command line arguments";
// How long a second start waits for the first instance to take its request.
constexpr DWORD kRestoreWaitMs = 5000;

// The work folder the mails' pages went to: a WorkDir that is not a full folder once expanded
// is not used (the pages went to the default work folder), and the start says so once.
CString StartUpWorkFolder(CLogger* logger) {
    const FolderSetting work = GetWorkFolder();
    if (!work.warning.IsEmpty() && FolderWarningIsNew(work.warning)) logger->Warn(work.warning);
    if (work.folder.IsEmpty()) logger->Error(work.error);
    return work.folder;
}

}  // namespace

CLumidexUSRApp::CLumidexUSRApp() = default;

CLumidexUSRApp::~CLumidexUSRApp() = default;

void CLumidexUSRApp::SetCommandLine(int argc, const char* const* argv) {
    m_args.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) m_args.emplace_back(argv[i]);
}

const char* CLumidexUSRApp::GetDefaultLoggingConfig() {
    // name=File and name=ConversionPattern are written without quotes, as the reader accepts.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "\r\n"
           "<logger:configuration replace=\"false\">\r\n"
           "\r\n"
           "    <appender name=\"DEFAULT_APPENDER\" class=\"RollingFileAppender\">\r\n"
           "        <param name=File value=\"*[NoFileNameSet]*\" />\r\n"
           "        <layout class=\"PatternLayout\">\r\n"
           "            <param name=ConversionPattern value=\"%d [%-5p][%8t] %m %n\" />\r\n"
           "        </layout>\r\n"
           "    </appender>\r\n"
           "\r\n"
           "    <category name=\"" LUMIDEX_LOGGER_NAME "\" additivity=\"false\">\r\n"
           "        <priority value=\"info\" />\r\n"
           "        <appender-ref ref=\"DEFAULT_APPENDER\" />\r\n"
           "    </category>\r\n"
           "\r\n"
           "    <root>\r\n"
           "        <priority value=\"error\" />\r\n"
           "    </root>\r\n"
           "\r\n"
           "</logger:configuration>";
}

CString CLumidexUSRApp::GetDefaultLogFileName() {
    return LogFileNameIn(GetLogFolder(), "LumidexUSR", static_cast<unsigned>(CVirtualChannel::GetSessionId()));
}

CString CLumidexUSRApp::GetWindowTitle() {
    CString title;
    title.Format("%s %s", kLumidexProductName, kLumidexVersion);
    return title;
}

void CLumidexUSRApp::SetDefaultAppenderParams() {
    CAppenderSkeleton* appender = g_LogFactory.FindAppender(kDefaultAppender);
    if (!appender) return;
    appender->SetParam("File", GetDefaultLogFileName());
    if (WinStricmp(appender->GetAppenderClassName(), "RollingFileAppender") != 0) return;
    CString value;
    value.Format("%llu", static_cast<unsigned long long>(LogMaxFileSizeBytes(CUSRSettings::GetLMLogMaxFileSize())));
    appender->SetParam("MaxFileSize", value);
    value.Format("%u", static_cast<unsigned>(CUSRSettings::GetLMLogMaxBackupIndex()));
    appender->SetParam("MaxBackupIndex", value);
}

BOOL CLumidexUSRApp::InitInstance() {
    // The program's main has done so already; a caller that did not gets it here, before any
    // thread of the program starts.
    WatchTerminationSignals();
    g_strAppName = kLumidexProductName;

    // A configuration that cannot be loaded is said in a box once this start is the one
    // instance: a second start shows nothing, and no box of a start comes before the claim.
    CString loadErrors;
    const bool loaded =
        g_LogFactory.LoadConfiguration("LumidexUSR", GetDefaultLoggingConfig(), loadErrors, TRUE, nullptr);
    SetDefaultAppenderParams();
    // Each log makes the folder it is opened in (the channel's as soon as the dialog is made, the
    // appenders' when they start) through the one walk that reaches the folder of the program's
    // own files. Nothing is written at the root or in the working folder: with no log folder the
    // program has no log file, and says why where it still can.
    const FolderSetting logFolder = GetLogFolder();
    if (logFolder.folder.IsEmpty()) fprintf(stderr, "lumidex: no log file: %s\n", logFolder.error.GetString());

    CLumidexUSRDlg dialog;
    m_pMainWnd = &dialog;
    dialog.m_strTitle = GetWindowTitle();

    CSingleInstance instance(dialog.m_strTitle);
    const CSingleInstance::Claim claim = instance.ClaimTitle();
    if (claim == CSingleInstance::Claim::Taken) {
        if (!instance.AskToRestore(kRestoreWaitMs)) ReportUnansweredRestore(GetLastError());
        m_pMainWnd = nullptr;
        return FALSE;
    }

    if (!loaded) MessageBoxA(nullptr, loadErrors, "unable to load logging config", MB_ICONWARNING);
    CString errors;
    if (!g_LogFactory.StartAppenders(errors))
        MessageBoxA(nullptr, errors, "unable to start logging config", MB_ICONWARNING);
    WriteBanner();
    ConnectModuleLoggers();
    if (!logFolder.warning.IsEmpty()) m_pLogger->Warn(logFolder.warning);
    // The logging configurations the search passed over, said on standard error before any log was up.
    CStringArray passedOver;
    g_LogFactory.GetPassedOverConfigurations(passedOver);
    for (const CString& line : passedOver) m_pLogger->Warn(line);
    if (claim == CSingleInstance::Claim::Unavailable && !instance.FolderRefusal().empty())
        m_pLogger->ErrorF("Single instance check not possible (%u: %s): a second start will not be detected",
                          instance.LastError(), instance.FolderRefusal().c_str());
    else if (claim == CSingleInstance::Claim::Unavailable)
        m_pLogger->ErrorF("Single instance check not possible (%u): a second start will not be detected",
                          instance.LastError());
    // The pages earlier mails left for their composers: this is the one instance, so no mail of
    // its own is open. When another instance cannot be ruled out, its composer may still read
    // them, and they stay.
    if (claim == CSingleInstance::Claim::Unavailable)
        m_pLogger->Info("Page folders of earlier mails kept: another instance may still use them");
    else
        RemoveEarlierMailPages(StartUpWorkFolder(m_pLogger));

    m_dialogToken = std::make_shared<CWnd*>(&dialog);
    if (m_args.size() < 2 || CheckArguments()) {
        // A second start is answered only now that the main window comes next, with no box of the
        // start-up before it: the request it posts is handled once that window is up. Before, a
        // box of the start-up (the command line's) may wait for its OK, with no window to bring
        // forward; that second start gets no answer and ends, saying so.
        instance.Serve([this, target = std::weak_ptr<CWnd*>(m_dialogToken)] {
            ui::PostToMainThread([this, target] {
                if (target.lock()) RestoreMainWindow();
            });
        });
        // From here on there is a window to close and logs to close: the first signal quits.
        m_watch->SetFirstSignalAction([this, &dialog, target = std::weak_ptr<CWnd*>(m_dialogToken)](int sig) {
            // Nothing on this thread writes to a log: a write stuck on a hung file system would
            // keep it from the waits below and from reading the second signal. The lines are the
            // main thread's (StopDeviceWaits hands its own over).
            // The main thread may itself be in an exchange with a device that never answers: the
            // waits end from here, so it gets to the end of the session at once.
            dialog.StopDeviceWaits();
            // Nor does a mail composer the user left open hold the end of the session: the scan's
            // worker stops waiting for it, and the session ends the composer itself.
            CSimpleMapiMail::StopWaits();
            ui::PostToMainThread([this, target, sig] {
                if (target.lock()) EndSession(sig);
            });
        });
        RunMainDialog(dialog);
    } else {
        // A start that ends because of its command line ends with 1: whoever started it (often
        // a script at the session's start) learns the program did not run. A default scanner that
        // could not be stored has said so in its own box already.
        if (m_nExitCode == 0) {
            MessageBoxA(nullptr, kParseError, kLumidexProductName, MB_ICONERROR);
            m_pLogger->InfoF("%s.", kParseError);
        }
        m_nExitCode = 1;
    }

    instance.Stop();
    m_dialogToken.reset();
    // Whatever way the program leaves, the log files get their footers and last records.
    StopLogging();
    // The action uses the dialog, which goes now.
    m_watch->SetFirstSignalAction(nullptr);
    m_pMainWnd = nullptr;
    return FALSE;
}

// The running instance did not show its window in time (a box of its start-up waits for an OK,
// or it hangs): this start ends all the same, and says why, on the terminal and in the log. The
// appenders are started for that line alone.
void CLumidexUSRApp::ReportUnansweredRestore(DWORD error) {
    m_nExitCode = 1;
    CString text;
    if (error == ERROR_SEM_TIMEOUT)
        text.Format("%s is running already and did not answer within %u s: this start ends", kLumidexProductName,
                    static_cast<unsigned>(kRestoreWaitMs / 1000));
    else
        text.Format("%s is running already and could not be asked to show its window (%s): this start ends",
                    kLumidexProductName, Win32ErrorText(error));
    std::fprintf(stderr, "lumidex: %s\n", text.GetString());
    CString errors;
    if (!g_LogFactory.StartAppenders(errors)) return;
    ProgramLogger()->Error(text);
    StopLogging();
}

void CLumidexUSRApp::WatchTerminationSignals() {
    if (!m_watch) m_watch = std::make_unique<CTerminationWatch>();
}

void CLumidexUSRApp::RunMainDialog(CLumidexUSRDlg& dialog) {
    dialog.DoModal();
    // The pipe thread uses the dialog and its client: it must be gone before they are.
    dialog.StopPipeServer();
}

void CLumidexUSRApp::StopLogging() {
    CString errors;
    g_LogFactory.StopAppenders(errors);
}

// The label code logs under loggers of its own, which exist only once it is asked to get them.
// The built-in configuration gives appenders to the program's category alone: a label logger the
// configuration left without any writes where the program's records go, at its own threshold (the
// root's, ERROR, unless a configuration file sets another).
void CLumidexUSRApp::ConnectModuleLoggers() {
    CI18NLabels::InitLoggers();
    for (const char* name : {CI18NLabels::kLoggerName, CI18NLabels::kInstanceLoggerName}) {
        CLogger* logger = CLogFactory::GetLogger(name);
        if (logger->GetAppenderCount() > 0) continue;
        for (int i = 0; i < m_pLogger->GetAppenderCount(); ++i) logger->AddAppender(m_pLogger->GetAppender(i));
    }
}

void CLumidexUSRApp::WriteBanner() {
    m_pLogger = ProgramLogger();
    m_pLogger->Notice(CString('=', 80));
    m_pLogger->NoticeF("%s %s BuildDate : %s %s", kLumidexProductName, kLumidexVersion, __DATE__, __TIME__);
    m_pLogger->Debug("Debug mode activated");
    m_pLogger->InfoF("Command line:%s", LogText(CommandLineText().GetString()).c_str());
    m_pLogger->InfoF("Checking arguments (count:%u)...", static_cast<unsigned>(m_args.size()));
}

CString CLumidexUSRApp::CommandLineText() const {
    CString text;
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (i > 0) text += " ";
        const std::string& arg = m_args[i];
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quote) text += "\"";
        text += arg.c_str();
        if (quote) text += "\"";
    }
    return text;
}

BOOL CLumidexUSRApp::CheckArguments() {
    if (!m_pLogger) m_pLogger = ProgramLogger();
    for (size_t i = 1; i < m_args.size(); ++i)
        m_pLogger->DebugF("Argument[%02d]=%s", static_cast<int>(i), LogText(m_args[i]).c_str());
    if (m_args.size() < 2) return TRUE;

    const std::string& option = m_args[1];
    if (option.empty() || (option[0] != '-' && option[0] != '/')) {
        CString text;
        text.Format("no option char '%s'", option.c_str());
        SayCommandLineFault(text);
        MessageBoxA(nullptr, text, kLumidexProductName, MB_ICONERROR);
        return FALSE;
    }
    if (WinStricmp(option.c_str() + 1, "DefaultScanner") != 0) return TRUE;
    if (m_args.size() < 3) {
        const char* text = "DefaultScanner not specified";
        SayCommandLineFault(text);
        MessageBoxA(nullptr, text, kLumidexProductName, MB_ICONERROR);
        return FALSE;
    }
    if (CUSRSettings::SetCUScanner(CString(m_args[2].c_str()))) return TRUE;
    // Whoever asked for the scanner (often a script at the session's start) must learn that it
    // was not stored: the program says so where it was started from, in the log and in a box,
    // and ends with an exit code instead of running without it.
    const char* why = LastErrorText();
    CString text;
    text.Format("DefaultScanner '%s' not stored: %s", LogText(m_args[2]).c_str(), why);
    SayCommandLineFault(text);
    m_nExitCode = 1;
    MessageBoxA(nullptr, text, kLumidexProductName, MB_ICONERROR);
    return FALSE;
}

// Why the command line ends the start, where the program was started from and in the log.
void CLumidexUSRApp::SayCommandLineFault(const CString& text) {
    const std::string line = LogText(text.GetString());
    m_pLogger->Error(line.c_str());
    std::fprintf(stderr, "lumidex: %s\n", line.c_str());
}

void CLumidexUSRApp::RestoreMainWindow() {
    if (!m_pMainWnd || !m_pMainWnd->GetSafeHwnd()) return;
    if (m_pLogger) m_pLogger->Info("Program started again: window restored");
    m_pMainWnd->ShowWindow(SW_RESTORE);
    m_pMainWnd->SetForegroundWindow();
}

void CLumidexUSRApp::EndSession(int signal) {
    auto* dialog = static_cast<CLumidexUSRDlg*>(m_pMainWnd);
    if (!dialog || !dialog->GetSafeHwnd()) return;
    if (m_pLogger) {
        m_pLogger->NoticeF("Signal %d: end of session, quitting", signal);
        if (dialog->m_bModified) m_pLogger->Notice("Settings changed and not saved: they stay unsaved");
    }
    dialog->EndSession();
}
