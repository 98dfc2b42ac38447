// What the main dialog's tests against the device simulator share: a private folder, registry and
// environment, the simulator with its scanner program serving on a socket in that folder, a clock
// of the fixture's choosing in force, and the program's log recorded.
//
//   class MyTest : public simtest::SimulatorTest<ManualClock> {
//       void SetUp() override {
//           ASSERT_NO_FATAL_FAILURE(StartSimulator());
//           RecordLog();
//       }
//       void TearDown() override { StopSimulator(); }
//   };
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "devsim/device.h"
#include "devsim/server.h"
#include "devsim_scanner/scanner_program.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "support/recording_appender.h"
#include "support/registry_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace simtest {

constexpr const char* kLogger = "net.havrel.Lumidex";

inline devsim::SimScanner Scanner(const std::string& name, const std::string& vendor, const std::string& model) {
    devsim::SimScanner s;
    s.name = name;
    s.vendor = vendor;
    s.model = model;
    return s;
}

template <typename Clock>
class SimulatorTest : public ::testing::Test {
protected:
    // Folders "device", "logs" and "run" in the test's folder, texts in English, and the simulator
    // serving on the channel's socket there, with no scanners yet.
    void StartSimulator() {
        for (const char* sub : {"device", "logs", "run"}) std::filesystem::create_directories(dir / sub);
        env.Set("LC_ALL", "en_US.UTF-8");
        env.Set("APPDATA", dir / "appdata");
        env.Set("XDG_CONFIG_HOME", dir / "appdata");  // the application-data folder
        env.Set("XDG_RUNTIME_DIR", dir / "run");       // the pipe server's folder
        env.Set("LUMIDEX_VC_SOCKET", dir / "vc.sock");
        device = std::make_unique<devsim::Device>(devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 65536});
        program = devsim::ScannerProgram::Attach(*device);
        server = std::make_unique<devsim::Server>(*device);
        ASSERT_TRUE(server->Start(dir / "vc.sock"));
    }
    // Every level of the program's logger reaches `rec` as well.
    void RecordLog() {
        logger = CLogFactory::GetLogger(kLogger);
        logger->Modify(kLogger, LOGLEVEL_ALL, 0);
        recording = std::make_unique<ScopedRecording>(logger, rec);
    }
    void StopSimulator() {
        recording.reset();
        if (server) server->Stop();
    }

    int Count(const std::string& line) const {
        auto m = rec.Messages();
        return static_cast<int>(std::count(m.begin(), m.end(), line));
    }
    bool Logged(const std::string& line) const { return Count(line) > 0; }

    TempDir dir;
    RegistryDir registry;
    ScopedEnv env;
    Clock clock;
    ScopedClock useClock{&clock};
    std::unique_ptr<devsim::Device> device;
    std::shared_ptr<devsim::ScannerProgram> program;
    std::unique_ptr<devsim::Server> server;
    RecordingAppender rec;
    CLogger* logger = nullptr;
    std::unique_ptr<ScopedRecording> recording;
};

}  // namespace simtest
