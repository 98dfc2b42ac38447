// The first termination signal ends every wait on the device before anything is logged: the log
// may be stuck (a hung file system under the log folder), and the signal thread must then still
// get to the waits, and on to reading a second signal.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/lumidex_app.h"
#include "app/main_dialog.h"
#include "app/termination_watch.h"
#include "app/program_log.h"
#include "logging/log_factory.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "support/recording_appender.h"
#include "support/child_temp_folder.h"
#include "support/registry_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "ui/headless.h"
#include "ui/thread.h"
#include "ui/ui.h"

namespace {

namespace hl = ui::headless;

// A log whose writes hang, as on a file system that stopped answering, until released.
class HangingAppender : public RecordingAppender {
public:
    HangingAppender() : RecordingAppender("Hanging") {}
    void Hang() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hanging = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_hanging = false;
        }
        m_changed.notify_all();
    }
    void Write(const CString& text, const CLoggingEvent* event) override {
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait(guard, [this] { return !m_hanging; });
        }
        RecordingAppender::Write(text, event);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hanging = false;
};

// A log that notes which thread wrote each of its lines, by the thread's name.
class ThreadNamesAppender : public RecordingAppender {
public:
    ThreadNamesAppender() : RecordingAppender("ThreadNames") {}
    void Write(const CString& text, const CLoggingEvent* event) override {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_writers.emplace_back(name);
        }
        RecordingAppender::Write(text, event);
    }
    std::vector<std::string> Writers() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_writers;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_writers;
};

void ResetLogging() {
    g_LogFactory.RemoveAllAppenders();
    g_LogFactory.RemoveAllLoggers();
}

class TerminationLog : public ::testing::Test {
protected:
    void SetUp() override {
        ui::UseHeadlessBackend();
        ResetLogging();
        m_env.Set("XDG_RUNTIME_DIR", m_runtime.path());
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString(m_logs.path().c_str())));
        hl::ClearMessageBoxes();
    }
    void TearDown() override {
        hl::SetModalHook(nullptr);
        ResetLogging();
        ui::UseHeadlessBackend();
    }

    RegistryDir m_registry;
    TempDir m_runtime;
    TempDir m_logs;
    ScopedEnv m_env;
};

// SIGTERM blocked on the test's thread for the life of a scope, as the program blocks it before
// its signal thread reads it; the mask is put back as it was when the scope ends.
class SigtermBlocked {
public:
    SigtermBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SigtermBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    SigtermBlocked(const SigtermBlocked&) = delete;
    SigtermBlocked& operator=(const SigtermBlocked&) = delete;

private:
    sigset_t m_previous;
};

}  // namespace

TEST_F(TerminationLog, TheFirstSignalEndsTheDeviceWaitsWhileTheLogHangs) {
    const SigtermBlocked blocked;
    HangingAppender log;
    bool ended = false;
    hl::SetModalHook([&](HWND h, UINT templateId) {
        if (templateId != IDD_MAIN_DIALOG) return;
        auto* dialog = static_cast<CLumidexUSRDlg*>(DialogFromHandle(h));
        // The logger's appenders are set up before its threads write: the start-up load is left
        // to finish first (the device is not there, so it ends at once).
        ASSERT_TRUE(ui::PumpUntil([&] { return !dialog->ScannerListLoading(); }, 20000));
        CLogger* logger = ProgramLogger();
        logger->AddAppender(&log);
        log.Hang();
        kill(getpid(), SIGTERM);
        // The main thread does not handle events meanwhile: what it would write would hang too.
        const bool cancelled = WaitFor([&] { return dialog->GetChannel()->WaitsCancelled(); }, std::chrono::seconds(10));
        log.Release();
        EXPECT_TRUE(cancelled) << "the device's waits went on while the log hung";
        ended = ui::PumpUntil([&] { return !hl::Window(h).modal; }, 20000);
        log.Detach(logger);
    });
    {
        CLumidexUSRApp app;
        const char* argv[] = {"lumidex"};
        app.SetCommandLine(1, argv);
        EXPECT_FALSE(app.InitInstance());
    }
    hl::SetModalHook(nullptr);
    EXPECT_TRUE(ended);
    // The line is not lost: it is written once the log answers again.
    const std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "The program ends: no more waiting for the device"), lines.end());
    EXPECT_TRUE(hl::MessageBoxes().empty());
}

TEST_F(TerminationLog, TheSignalThreadWritesNoLogLine) {
    const SigtermBlocked blocked;
    ThreadNamesAppender log;
    CLogger* logger = nullptr;
    bool ended = false;
    hl::SetModalHook([&](HWND h, UINT templateId) {
        if (templateId != IDD_MAIN_DIALOG) return;
        auto* dialog = static_cast<CLumidexUSRDlg*>(DialogFromHandle(h));
        ASSERT_TRUE(ui::PumpUntil([&] { return !dialog->ScannerListLoading(); }, 20000));
        logger = ProgramLogger();
        logger->AddAppender(&log);
        kill(getpid(), SIGTERM);
        ended = ui::PumpUntil([&] { return !hl::Window(h).modal; }, 20000);
    });
    {
        CLumidexUSRApp app;
        const char* argv[] = {"lumidex"};
        app.SetCommandLine(1, argv);
        EXPECT_FALSE(app.InitInstance());
    }
    // The signal thread has ended with the program: whatever it would write is in by now.
    if (logger) log.Detach(logger);
    hl::SetModalHook(nullptr);
    ASSERT_TRUE(ended);
    const std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Signal 15: end of session, quitting"), lines.end());
    const std::vector<std::string> writers = log.Writers();
    EXPECT_EQ(std::count(writers.begin(), writers.end(), CTerminationWatch::kThreadName), 0)
        << ::testing::PrintToString(lines);
}

// The first signal's end may itself be stuck in a log write that never returns: the second signal
// must still be read, and end the program at once without touching the log. The program is a
// process of its own here (the test's death-test child), since that end is the process's.
TEST_F(TerminationLog, ASecondSignalEndsTheProgramAtOnceWhileTheLogHangs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        HangingAppender log;
        hl::SetModalHook([&](HWND h, UINT templateId) {
            if (templateId != IDD_MAIN_DIALOG) return;
            auto* dialog = static_cast<CLumidexUSRDlg*>(DialogFromHandle(h));
            if (!ui::PumpUntil([&] { return !dialog->ScannerListLoading(); }, 20000)) _exit(3);
            ProgramLogger()->AddAppender(&log);
            log.Hang();
            kill(getpid(), SIGTERM);
            // The first signal's end is on its way: the main thread's lines hang from here on.
            if (!WaitFor([&] { return dialog->GetChannel()->WaitsCancelled(); }, std::chrono::seconds(10))) _exit(4);
            kill(getpid(), SIGTERM);
            WaitFor([] { return false; }, std::chrono::seconds(20));
            std::fprintf(stderr, "the second signal was not read\n");
            _exit(5);
        });
        CLumidexUSRApp app;
        const char* argv[] = {"lumidex"};
        app.SetCommandLine(1, argv);
        app.InitInstance();
        std::fprintf(stderr, "the program ended as a quit\n");
        _exit(6);
    };
    // Ending at once leaves the program's other threads as they are, which a thread checker
    // would report (and end with a code of its own) when the process ends.
    const char* checker = std::getenv("TSAN_OPTIONS");
    ScopedEnv env("TSAN_OPTIONS", std::string(checker ? checker : "") + ":report_thread_leaks=0");
    // The child makes the fixture's hive, runtime and log folders again, and ends without removing them.
    const ChildTempFolder childFolders;
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(128 + SIGTERM), "");
}
