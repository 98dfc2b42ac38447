// The application object: what comes before and after the main dialog. Start-up loads the
// logging configuration (a built-in text merged with an optional file), names the default log
// file, turns away a second instance, writes the banner, reads the command line and runs the
// dialog; every way out stops the appenders so that the logs get their last records and footers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/product.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

class CLogger;
class CLumidexUSRDlg;
class CTerminationWatch;
class CWnd;

class CLumidexUSRApp {
public:
    CLumidexUSRApp();
    virtual ~CLumidexUSRApp();
    CLumidexUSRApp(const CLumidexUSRApp&) = delete;
    CLumidexUSRApp& operator=(const CLumidexUSRApp&) = delete;

    // The process's arguments, the program's name first.
    void SetCommandLine(int argc, const char* const* argv);
    // Reads the termination signals from now on, for the life of this object; the program's first
    // step, before any other thread starts. Until the main window runs, and once it has gone, a
    // signal ends the program at once; while it runs, the first signal ends the session (as
    // EndSession) and a second one ends the program at once.
    void WatchTerminationSignals();

    // The whole life of the program; FALSE, so that the application ends when it returns.
    virtual BOOL InitInstance();
    // What the process ends with once InitInstance has returned: 0, or 1 when a second start
    // could not get the running instance to show its window, or when the start ended because of
    // its command line (one that cannot be read, or a default scanner that could not be stored).
    int GetExitCode() const { return m_nExitCode; }
    // TRUE when the dialog may run.
    BOOL CheckArguments();

    // The configuration the logging starts from: the default appender writes the log file.
    static const char* GetDefaultLoggingConfig();
    // "%s\LumidexUSR-%s-%u.log": the log folder as stored, the computer name left for the file
    // appender to expand, and the session number.
    static CString GetDefaultLogFileName();
    // Points the default appender at the default log file and, for a rolling one, sets its size
    // limit and backup count from the machine's settings.
    static void SetDefaultAppenderParams();
    // "<product name> <version>": the main window's title, also the key of the single-instance check.
    static CString GetWindowTitle();

    // Main thread: restores and raises the main window (a second start asked for it).
    void RestoreMainWindow();
    // Main thread: ends the main dialog because the session ends (a termination signal): no
    // question is asked, settings not saved stay unsaved, the logs are closed on the way out.
    void EndSession(int signal);

    CWnd* m_pMainWnd = nullptr;
    CLogger* m_pLogger = nullptr;

private:
    void WriteBanner();
    void ConnectModuleLoggers();
    void RunMainDialog(CLumidexUSRDlg& dialog);
    void StopLogging();
    void ReportUnansweredRestore(DWORD error);
    void SayCommandLineFault(const CString& text);
    CString CommandLineText() const;

    std::vector<std::string> m_args;
    int m_nExitCode = 0;
    std::unique_ptr<CTerminationWatch> m_watch;
    // Alive while the main dialog is: what other threads queue for the main thread (a restore
    // request, the end of the session) checks it, so that it does nothing once the dialog is gone.
    std::shared_ptr<CWnd*> m_dialogToken;
};

extern CLumidexUSRApp theApp;
