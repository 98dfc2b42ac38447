// A command protocol client talking, through the loopback channel library, to a device simulator
// served in-process; the lines of the channel log are collected for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/server.h"
#include "support/loopback_control.h"
#include "support/temp_dir.h"
#include "vchannel/korvchanapi.h"
#include "vchannel/vchandle.h"
#include "vchannel/vclogger.h"

// Filled by Collect through the channel logger callback; it is global because Collect is a plain
// function that ignores its context pointer. SetUp clears it, so each test reads only its own
// lines.
inline std::vector<std::string> g_lines;

class DevsimClientTest : public ::testing::Test {
protected:
    static void Collect(vclogger_t*, int, const char* text, void*) { g_lines.push_back(text); }

    // The order matters: the device and server come first so the socket exists when the variable
    // names it, the logger is hooked before the API is built so its start-up lines are collected,
    // and the handle count is sampled before the API exists so tests can compare against it later.
    void SetUp() override {
        std::filesystem::create_directory(dir / "device");
        dev = std::make_unique<devsim::Device>(devsim::Options{dir / "device", 1, "4.2.0.17", "devsim", true, 8000});
        server = std::make_unique<devsim::Server>(*dev);
        ASSERT_TRUE(server->Start(dir / "vc.sock"));
        setenv("LUMIDEX_VC_SOCKET", (dir / "vc.sock").c_str(), 1);
        g_lines.clear();
        savedLevel = KORVCHAN->level;
        KORVCHAN->level = VCLOG_DEBUG;
        KORVCHAN->callback = Collect;
        handlesBefore = VCHandleRegistry::Count();
        api = std::make_unique<CKorVChanApi>();
        ASSERT_TRUE(api->IsApiStarted());
        ASSERT_TRUE(api->ChannelOpen(static_cast<DWORD>(-1))) << api->GetLastErrorText();
    }
    // The channel is closed and the API destroyed while the logger is still hooked and the server
    // is still running. Only then is the logger restored and the server stopped.
    void TearDown() override {
        api->ChannelClose();
        api.reset();
        KORVCHAN->callback = nullptr;
        KORVCHAN->level = savedLevel;
        server->Stop();
    }

    void Reopen() {
        api->ChannelClose();
        ASSERT_TRUE(api->ChannelOpen(static_cast<DWORD>(-1)));
    }
    bool Logged(const std::string& line) const {
        return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end();
    }
    // Keeps the device's recorded requests for one command, in the order the device lists them.
    std::vector<devsim::RecordedRequest> Sent(uint16_t command) const {
        std::vector<devsim::RecordedRequest> out;
        for (auto& r : dev->Requests())
            if (r.command == command) out.push_back(r);
        return out;
    }

    TempDir dir;
    LoopbackControl loopback{"libwtsapi32.so"};
    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<devsim::Server> server;
    std::unique_ptr<CKorVChanApi> api;
    uint64_t savedLevel = 0;
    ULONGLONG handlesBefore = 0;
};
