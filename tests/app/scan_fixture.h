// The main dialog under the headless dialog layer, its scanner client talking to the device
// simulator over the loopback channel library: what the scan tests share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/progress_dlg.h"
#include "foundation/i18nlabels.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "simulator_fixture.h"
#include "support/temp_dir.h"
#include "ui/headless.h"
#include "ui/ui.h"

namespace scantest {

namespace fs = std::filesystem;
using namespace ui::headless;

// A manual clock that also notes the channel's reply time-out at every poll wait, which is when
// the scan time-out must be in force.
class PollClock : public ManualClock {
public:
    void Sleep(DWORD milliseconds) override {
        if (milliseconds == 500) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pollTimeouts.push_back(m_channel ? m_channel->GetReplyTimeout() : 0);
        }
        ManualClock::Sleep(milliseconds);
    }
    void Watch(CVirtualChannel* channel) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channel = channel;
    }
    std::vector<DWORD> PollTimeouts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pollTimeouts;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pollTimeouts.clear();
    }

private:
    std::mutex m_mutex;
    CVirtualChannel* m_channel = nullptr;
    std::vector<DWORD> m_pollTimeouts;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every regular file below `root`, relative to it, sorted.
inline std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The device refuses to open the file of the scan's page `skip` (counted from 0) as missing.
inline devsim::FaultRule MissingPage(int skip) {
    devsim::FaultRule missing;
    missing.command = devsim::cmd::FileOpen;
    missing.skip = skip;
    missing.text = "File not found\r\n";
    return missing;
}

inline int ItemWithData(HWND dialog, int id, DWORD_PTR data) {
    auto items = Control(dialog, id).items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].data == data) return static_cast<int>(i);
    return -1;
}

class ScanDialogTest : public simtest::SimulatorTest<PollClock> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartSimulator());
        program->SetScanners({{"scanner-0", "Vendor", "Model"}});
        ASSERT_TRUE(CUSRSettings::SetCULogDir(CString((dir / "logs").c_str())));
        ASSERT_TRUE(CUSRSettings::SetCUScanDir(CString(SaveFolder().c_str())));
        RecordLog();
        ui::UseHeadlessBackend();
        SetTrayAvailable(false);  // the window stays shown
    }
    void TearDown() override {
        ui::UseHeadlessBackend();
        StopSimulator();
    }

    std::string SaveFolder() const { return dir / "save"; }
    std::string WorkFolder() const { return dir / "appdata/Havrel/LumidexUSR/WorkDir"; }

    // Runs the main dialog with `body` inside its loop; each progress box the body brings up is
    // handed to `onBox` (by default: wait for the scan's end, then press OK).
    void RunDialog(const std::function<void(CLumidexUSRDlg&, HWND)>& body) {
        CLumidexUSRDlg dlg;
        clock.Watch(dlg.GetChannel());
        SetModalHook([&](HWND h, UINT id) {
            if (id == IDD_MAIN_DIALOG) {
                body(dlg, h);
                dlg.EndDialog(0);
            } else if (id == IDD_PROGRESS_SCAN) {
                ++boxes;
                if (onBox) onBox(h);
                else WaitAndClose(h);
            }
        });
        dlg.DoModal();
        dlg.StopPipeServer();
        clock.Watch(nullptr);
        SetModalHook(nullptr);
    }

    // The progress box as the user sees it once the scan has finished it; then OK is pressed.
    struct BoxSeen {
        std::string title, startText, endText;
        bool okAtStart = true, okAtEnd = false;
        int barAtEnd = -1;
        size_t messageBoxesWhileOpen = 0;
    };
    void WaitAndClose(HWND h) {
        seen.title = Window(h).title;
        seen.startText = Control(h, IDC_PROGRESS_TEXT).text;
        seen.okAtStart = Control(h, IDOK).enabled;
        EXPECT_TRUE(ui::PumpUntil([h] { return Control(h, IDOK).enabled; }, 60000));
        seen.endText = Control(h, IDC_PROGRESS_TEXT).text;
        seen.okAtEnd = Control(h, IDOK).enabled;
        seen.barAtEnd = Control(h, IDC_PROGRESS_BAR).pos;
        seen.messageBoxesWhileOpen = MessageBoxes().size();
        EXPECT_TRUE(Click(h, IDOK));
    }

    // Runs `fn` on a thread of its own, as the pipe server would, while the main thread handles
    // events.
    template <typename Fn>
    auto OnWorker(Fn fn) {
        decltype(fn()) result{};
        std::atomic<bool> done{false};
        std::thread t([&] {
            result = fn();
            done = true;
            ui::WakeMainThread();
        });
        EXPECT_TRUE(ui::PumpUntil([&] { return done.load(); }, 60000));
        t.join();
        return result;
    }

    std::function<void(HWND)> onBox;
    int boxes = 0;
    BoxSeen seen;
};

}  // namespace scantest
