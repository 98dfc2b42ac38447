// The answers of the scanner program on the user's device, as the session's scanner client reads
// them from the answer pipe: version, scanner list, scanner capabilities, scan status, log file
// name, refresh, and the page file names a status leads to. The client runs its commands through
// the channel library and the loopback channel against the device simulator, whose answer pipe
// gives the units of this input; the clock is a manual one that moves a second per reading, so a
// stream of empty answers meets its time-out without a real wait.
//
// Input: one byte for the client type, then commands, each a byte and its arguments, with the
// answer units read in between, in the order the client asks for them: a flags byte (1: last unit
// of the answer, 2: the read is refused), a 16-bit little-endian length and the unit's bytes. One
// command also takes from the input the client program's folder that the device's registry gives
// to a launch.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <dlfcn.h>

#include "devsim/device.h"
#include "devsim/server.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "support/registry_dir.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr const char* kLogger = "net.havrel.Lumidex";
constexpr size_t kMaxUnit = 1200;

// The input, read from the front by the commands and by the answer pipe alike.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pos >= m_size;
    }
    uint8_t Byte() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pos < m_size ? m_data[m_pos++] : 0;
    }
    std::string Bytes(size_t n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        n = std::min(n, m_size - m_pos);
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return out;
    }

private:
    std::mutex m_mutex;
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The scanner program's pipes: requests are dropped, answers come from the input; when the input
// is used up every answer is an empty last unit.
class FuzzPipe : public devsim::IPipeHandler {
public:
    explicit FuzzPipe(Input& input) : m_input(input) {}
    bool OnWrite(const std::string&, const std::string&) override { return true; }
    bool OnRead(const std::string&, std::string& unit, bool& endOfData) override {
        if (m_input.Empty()) {
            unit.clear();
            endOfData = true;
            return true;
        }
        const uint8_t flags = m_input.Byte();
        size_t length = m_input.Byte();
        length |= static_cast<size_t>(m_input.Byte()) << 8;
        unit = m_input.Bytes(std::min(length, kMaxUnit));
        endOfData = (flags & 1) != 0;
        return (flags & 2) == 0;
    }

private:
    Input& m_input;
};

struct Fixture {
    TempDir dir;
    RegistryDir registry;
    SteppingClock clock{1000};
    std::string save, work, logFile;

    Fixture() {
        SetClock(&clock);
        fs::create_directories(dir / "device/Scan");
        fs::create_directories(dir / "logs");
        save = dir / "save";
        work = dir / "work";
        logFile = dir / "client.log";
        // Pages the device holds, under the names its default pattern gives.
        for (const char* name : {"img_0.jpg", "img_1.jpg", "img_2.jpg"}) {
            std::ofstream out(dir / (std::string("device/Scan/") + name));
            out << "page";
        }
        CUSRSettings::SetCULogDir(CString((dir / "logs").c_str()));
        CUSRSettings::SetCUWorkDir(CString(work.c_str()));
        CUSRSettings::SetCUTimeoutExec(1);
        CUSRSettings::SetCUTimeoutRefresh(1);
        CUSRSettings::SetCUTimeoutVC(1);
        CUSRSettings::SetCUWaitCommand(0);
        setenv("LUMIDEX_VC_SOCKET", (dir / "vc.sock").c_str(), 1);
        CLogFactory::GetLogger(kLogger)->Modify(kLogger, LOGLEVEL_ALL, 0);
        // The channel's back ends load and unload the loopback libraries with each session; they
        // are held here, so that their coverage counters stay mapped between inputs.
        const std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string();
        for (const char* library : {"libwtsapi32.so", "libwfapi64.so", "libvdp_rdpvcbridge.so"})
            dlopen((folder + "/" + library).c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    ~Fixture() { SetClock(nullptr); }
};

// Every file the client wrote lies directly in the save or the work folder.
void CheckPagesStayInTheirFolders(const Fixture& f) {
    for (const std::string& folder : {f.save, f.work}) {
        std::error_code ec;
        if (!fs::exists(folder, ec)) continue;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec)) Check(e.path().parent_path() == folder);
        fs::remove_all(folder, ec);
    }
    std::error_code ec;
    fs::remove(f.logFile, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;  // its folders go when the run ends
    Fixture* f = &fixture;
    Input input(data, size);
    const uint8_t kind = input.Byte();
    const uint32_t type = kind == 0 ? 1 : kind == 1 ? 81 : kind == 2 ? 82 : kind;

    devsim::Device device(devsim::Options{f->dir / "device", type, "4.2.0.17", "devsim", true, 65536});
    auto pipe = std::make_shared<FuzzPipe>(input);
    for (const char* name : {"\\\\.\\pipe\\LumidexReq", "\\\\.\\pipe\\LumidexAns", "%HOME%/dscan/work/pipereq",
                             "%HOME%/dscan/work/pipeans"})
        device.SetPipeHandler(name, pipe);
    device.SetRegistryValue(0x80000002u, CVirtualChannel::kClientProgramKey, CVirtualChannel::kInstallDirValue,
                            std::string("C:\\Program Files\\Havrel\\Lumidex Client") + '\0');
    devsim::Server server(device);
    Check(server.Start(f->dir / "vc.sock"));
    {
        CVirtualChannel vc(kLogger, 0);
        scanner::ScanStatus status;
        // GetModels is one step of loading the list: alone it may resize the list without storing
        // the count (the program only calls it through LoadScannerList), so the entries are
        // checked against the count only while no lone step has run since the last whole load.
        bool wholeList = true;
        for (int commands = 0; commands < 16 && !input.Empty(); ++commands) {
            switch (input.Byte() % 10) {
            case 0:
                vc.CheckProtocol(0);
                break;
            case 1: {
                const BYTE first = input.Byte(), wanted = input.Byte(), mask = input.Byte();
                const int count = vc.GetModels(first, wanted, mask);
                Check(count >= -1 && count <= static_cast<int>(CVirtualChannel::kMaxScanners));
                wholeList = false;
                break;
            }
            case 2:
                vc.LoadScannerList(input.Byte());
                wholeList = true;
                break;
            case 3:
                if (vc.GetScanner(static_cast<int8_t>(input.Byte())))
                    Check(vc.GetScannerModel().dpi_count <= scanner::kMaxDpi);
                break;
            case 4: {
                const DWORD page = input.Byte();
                const bool saving = input.Byte() & 1;
                if (vc.GetStatus(status)) vc.GetPage(status.filename, page, saving ? f->save.c_str() : nullptr);
                break;
            }
            case 5:
                vc.Scan();
                break;
            case 6:
                vc.RefreshList(input.Byte());
                break;
            case 7:
                vc.GetLogFile(f->logFile.c_str());
                break;
            case 9:
                // The client program's folder as the device's registry gives it to a launch.
                device.SetRegistryValue(0x80000002u, CVirtualChannel::kClientProgramKey,
                                        CVirtualChannel::kInstallDirValue, input.Bytes(input.Byte() * 2u));
                vc.CheckProtocol(0);
                break;
            default: {
                const DWORD page = input.Byte();
                const bool saving = input.Byte() & 1;
                const std::string pattern = input.Bytes(input.Byte());
                vc.GetPage(pattern.c_str(), page, saving ? f->save.c_str() : nullptr);
                break;
            }
            }
            Check(vc.GetScannerCount() <= static_cast<int>(CVirtualChannel::kMaxScanners));
            scanner::ScannerEntry entry;
            for (int i = 0; wholeList && i < vc.GetScannerCount(); ++i) Check(vc.GetScannerEntry(i, entry));
        }
    }
    server.Stop();
    CheckPagesStayInTheirFolders(*f);
    return 0;
}
