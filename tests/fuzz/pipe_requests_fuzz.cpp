// One session of the TWAIN data source's local pipe, as another local process may hold it: its
// request messages (SCAN with its parameter record, STATUSFILE, GETSTATUS, GETSCANNER, anything
// else) go to CPipeRequestSession in order, with a fake dialog and scanner client whose answers
// (the device's scan status with its page pattern, the scanner model, the scan state) come from
// the input as well. Each reply is read back with the data source's own decoder (lumidex-twain),
// and a page pattern handed out must name the device's pages inside the work folder.
//
// Input: a flags byte (bit 0 a scanner is selected, bit 1 the scan succeeds, bit 2 the scanner list
// is being rebuilt (a GETSCANNER then waits no longer than its first look), bits 4-7 the number of
// requests after which the server is stopped, 0 for never), the resolution list's selection
// (signed byte) and item data, then messages of [16-bit little-endian length][bytes]. The fake
// client takes what it answers from the same stream when it is asked: GETSTATUS a byte (bit 0:
// answered) and a 131-byte status, GETSCANNER a 582-byte model, STATUSFILE a 3-byte state.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/pipe_requests.h"
#include "logging/logger.h"
#include "scanner/pagepattern.h"
#include "scanner/records.h"
#include "scanner/settings.h"
#include "support/recording_appender.h"
#include "support/registry_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "twain/page_pattern.h"
#include "twain/records.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // `count` bytes, NULs past the end of the input.
    std::vector<uint8_t> Bytes(size_t count) {
        std::vector<uint8_t> out(count, 0);
        for (size_t i = 0; i < count && m_pos < m_size; ++i) out[i] = m_data[m_pos++];
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The folder the server's page patterns must point into; a '%' in its name must reach the data
// source as a literal.
struct Environment {
    TempDir dir;
    RegistryDir registry;
    ScopedEnv env;
    std::string work;
    Environment() {
        env.Set("APPDATA", dir.path());
        env.Set("XDG_CONFIG_HOME", dir.path());
        work = dir.path() + "/work 100%/";
        if (!CUSRSettings::SetCUWorkDir(CString(work.c_str()))) std::abort();
    }
};

class FakeHost : public CPipeRequestHost {
public:
    FakeHost(Input& in, uint8_t flags, ResolutionChoice choice)
        : m_in(in), m_selected(flags & 1), m_scans(flags & 2), m_listBusy(flags & 4), m_stopAfter(flags >> 4),
          m_choice(choice) {}

    void Requested() { ++m_requests; }
    bool Stopping() override { return m_stopAfter != 0 && m_requests >= m_stopAfter; }
    ScannerChoice ReadScannerChoice() override {
        ScannerChoice choice;
        choice.listBusy = m_listBusy;
        choice.scannerIndex = m_selected ? 0 : -1;
        choice.resolution = m_choice;
        return choice;
    }
    bool PauseForList(DWORD) override { return false; }
    // A scan the device finished or not, with the status it ended on and the pages it says it
    // wrote; its end is handed over while the client is held, as the dialog does.
    BOOL AskScan(const scanner::ScanParameters&, scanner::ScanStatus& last, const PipeScanEnd& whileHeld) override {
        PipeScanResult result;
        result.scanned = m_scans;
        if (m_in.Byte() & 1) {
            auto bytes = m_in.Bytes(scanner::ScanStatus::kSize);
            Check(result.last.Read(bytes.data(), bytes.size()));
            if (m_scans) last = result.last;
        }
        for (unsigned pages = m_in.Byte() % 4; pages > 0; --pages) result.pagesWritten.push_back(m_in.Byte());
        whileHeld(result);
        return m_scans;
    }
    CClientLock& ClientLock() override { return m_lock; }
    scanner::ScanState GetScanState() override {
        scanner::ScanState state;
        auto bytes = m_in.Bytes(scanner::ScanState::kSize);
        Check(state.Read(bytes.data(), bytes.size()));
        m_state = state;
        return state;
    }
    BOOL GetStatus(scanner::ScanStatus& status) override {
        const bool answered = m_in.Byte() & 1;
        auto bytes = m_in.Bytes(scanner::ScanStatus::kSize);
        if (!answered) return FALSE;
        Check(status.Read(bytes.data(), bytes.size()));
        m_remote = scanner::TextField(status.filename, sizeof status.filename);
        return TRUE;
    }
    scanner::ScannerModel GetScannerModel() override {
        auto bytes = m_in.Bytes(scanner::ScannerModel::kSize);
        Check(m_model.Read(bytes.data(), bytes.size()));
        return m_model;
    }
    BOOL GetScannerEntry(int index, scanner::ScannerEntry& entry) override {
        entry = scanner::ScannerEntry();
        return index == 0 && m_selected;
    }
    void SetDPI(WORD dpi) override {
        // Only a resolution of the model, named by the list's item.
        Check(m_choice.data < m_model.dpi_count && m_model.dpi[m_choice.data] == dpi);
    }

    const std::string& Remote() const { return m_remote; }
    const scanner::ScannerModel& Model() const { return m_model; }
    const scanner::ScanState& State() const { return m_state; }

private:
    Input& m_in;
    bool m_selected, m_scans, m_listBusy;
    unsigned m_stopAfter;
    unsigned m_requests = 0;
    ResolutionChoice m_choice;
    CClientLock m_lock;
    std::string m_remote;
    scanner::ScannerModel m_model;
    scanner::ScanState m_state;
};

bool Starts(const std::vector<uint8_t>& message, const char* command, size_t length) {
    std::string head(message.begin(), message.begin() + std::min(message.size(), length));
    head.resize(length, '\0');
    return head == std::string(command, length);
}

// A status reply: a pattern with its page index must name a file of the work folder, with the
// device's file name.
void CheckStatusReply(const std::string& reply, const FakeHost& host, const std::string& work) {
    twain::StatusReply status;
    std::string why;
    Check(status.Decode(reply, &why));
    if (status.pattern.empty()) {
        Check(status.status == scanner::kStatusBusy);
        return;
    }
    Check(IsSinglePageIndexPattern(status.pattern.c_str()));
    const std::string file = PageFileNamePart(host.Remote());
    twain::PagePattern client;
    const bool clientTakes = client.Parse(status.pattern, &why);
    for (DWORD index : {0u, 7u, 254u}) {
        std::string local, expected;
        Check(FormatPageIndexPattern(status.pattern.c_str(), index, local));
        Check(FormatPageIndexPattern(file.c_str(), index, expected));
        Check(local == work + expected);
        if (clientTakes) Check(client.Format(index) == local);
    }
}

void CheckScannerReply(const std::string& reply, const FakeHost& host) {
    twain::ScannerCapabilities caps;
    std::string why;
    Check(caps.Decode(reply, &why));
    const scanner::ScannerModel& m = host.Model();
    Check(caps.name == scanner::TextField(m.name, sizeof m.name));
    Check(caps.driver == scanner::TextField(m.driver, sizeof m.driver));
    Check(caps.dpiCount == m.dpi_count && caps.dpiIndex == m.dpi_index && caps.width == m.width &&
          caps.height == m.height && caps.contrastDefault == m.contrast_default);
    for (size_t i = 0; i < scanner::kMaxDpi; ++i) Check(caps.dpi[i] == m.dpi[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static: built once, and the folders removed when the fuzzer ends.
    static Environment environment;
    static CLogger logger("fuzz.pipe", LOGLEVEL_ALL, 0);
    static RecordingAppender recording;
    static const bool attached = logger.AddAppender(&recording);
    (void)attached;
    recording.Clear();

    Input in(data, size);
    const uint8_t flags = in.Byte();
    ResolutionChoice choice;
    choice.selection = static_cast<int8_t>(in.Byte());
    choice.data = in.Byte();
    FakeHost host(in, flags, choice);
    CPipeRequestSession session(host, &logger);
    std::vector<BYTE> reply;
    while (session.Open() && !host.Stopping() && !in.Empty()) {
        size_t length = in.Byte();
        length |= static_cast<size_t>(in.Byte()) << 8;
        if (length == 0 || length > CPipeRequestSession::kRequestSize) break;  // the server reads no such message
        const std::vector<uint8_t> message = in.Bytes(length);
        session.Handle(message.data(), static_cast<DWORD>(message.size()), reply);
        host.Requested();
        const std::string bytes(reply.begin(), reply.end());
        if (reply.empty()) continue;
        // Only the three requests with a reply get one, of their record's size.
        if (Starts(message, "GETSTATUS   ", 13)) {
            Check(reply.size() == scanner::ScanStatus::kSize);
            CheckStatusReply(bytes, host, environment.work);
        } else if (Starts(message, "GETSCANNER  ", 13)) {
            Check(reply.size() == scanner::ScannerModel::kSize);
            CheckScannerReply(bytes, host);
        } else {
            Check(Starts(message, "STATUSFILE  ", 13) && reply.size() == scanner::ScanState::kSize);
            twain::StateReply state;
            std::string why;
            Check(state.Decode(bytes, &why) && state.state == host.State().state &&
                  state.pageCount == host.State().page_count && state.pagesFetched == host.State().pages_fetched);
        }
    }
    // The request's own text never brings a line break or other control byte into the log.
    for (const std::string& line : recording.Messages()) {
        if (line.rfind("Received command ", 0) != 0) continue;
        for (unsigned char c : line) Check(c >= 0x20 && c != 0x7F);
    }
    return 0;
}
