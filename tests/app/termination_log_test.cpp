// The first termination signal ends every wait on the device before anything is logged: the log
// may be stuck (a hung file system under the log folder), and the signal thread must then still
// get to the waits, and on to reading a second signal.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/lumidex_app.h"
#include "app/main_dialog.h"
#include "app/program_log.h"
#include "logging/log_factory.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "support/recording_appender.h"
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

}  // namespace

TEST_F(TerminationLog, TheFirstSignalEndsTheDeviceWaitsWhileTheLogHangs) {
    sigset_t set, previous;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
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
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(ended);
    // The line is not lost: it is written once the log answers again.
    const std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "The program ends: no more waiting for the device"), lines.end());
    EXPECT_TRUE(hl::MessageBoxes().empty());
}
