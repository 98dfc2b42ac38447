// The TWAIN data source's local pipe: one client at a time asks for the selected scanner's
// capabilities, runs a scan with its own parameters and asks how it went. The server thread never
// touches a window: it reads the dialog's choices through the main thread, and uses the scanner
// client only while it holds the client lock and never while it waits for the main thread.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "app/main_dialog.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/files.h"
#include "platform/namedpipe.h"
#include "platform/security_descriptor.h"
#include "platform/winerror.h"
#include "platform/wtsapi.h"
#include "scanner/pagepattern.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "ui/thread.h"

using scanner::ScannerModel;
using scanner::ScanParameters;
using scanner::ScanState;
using scanner::ScanStatus;

namespace {

constexpr const char* kLoggerName = "net.havrel.Lumidex";
constexpr DWORD kRequestSize = 1024;
constexpr DWORD kPipeBufferSize = 1024;
constexpr DWORD kMaxInstances = 255;
constexpr size_t kCommandSize = 12;
// The local pattern travels in the 128-byte filename of the status reply.
constexpr size_t kMaxLocalPattern = sizeof(ScanStatus::filename) - 1;

// Command names with their terminating NUL: the last three are compared on 13 bytes, so that a
// request whose byte 12 is not NUL matches none of them.
constexpr char kScan[] = "SCAN        ";
constexpr char kStatusFile[] = "STATUSFILE  ";
constexpr char kGetStatus[] = "GETSTATUS   ";
constexpr char kGetScanner[] = "GETSCANNER  ";
static_assert(sizeof kScan == kCommandSize + 1 && sizeof kStatusFile == kCommandSize + 1 &&
              sizeof kGetStatus == kCommandSize + 1 && sizeof kGetScanner == kCommandSize + 1);
static_assert(kCommandSize + ScanParameters::kSize <= kRequestSize);

// The owner, the system's local service and the administrators. Interactive users are left out:
// on a session host they are every other user of the server, who must not scan in this session
// nor read its pages' names.
const char kPipeSddl[] = "D:(A;;GA;;;LS)(A;;GA;;;BA)(A;;GA;;;OW)";

bool IsCommand(const BYTE* request, const char* name, size_t compared) {
    return std::memcmp(request, name, compared) == 0;
}

// A request's text for the log: up to its first NUL, control bytes shown as '?' so that a client
// cannot write lines of its own into the log.
std::string Printable(const BYTE* bytes, DWORD length) {
    std::string text;
    for (DWORD i = 0; i < length && bytes[i] != 0; ++i)
        text += bytes[i] < 0x20 || bytes[i] == 0x7F ? '?' : static_cast<char>(bytes[i]);
    return text;
}

// The data source formats the whole local pattern: a '%' of the folder's name must reach it as a
// literal.
std::string EscapePercent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// The pattern of the page files in the work folder, where the scan routine put them, for a page
// pattern of the device. FALSE with the reason when there is none the data source could use.
bool LocalPattern(const std::string& remote, std::string& local, std::string& why) {
    if (!IsSinglePageIndexPattern(remote.c_str())) {
        why = "it needs exactly one integer conversion, in its file name";
        return false;
    }
    std::string folder = NativePath(ExpandDirPlaceholders(CUSRSettings::GetWorkDir().GetString()).GetString());
    if (folder.empty()) {
        why = "no work folder is set";
        return false;
    }
    if (folder.back() != '/') folder += '/';
    local = EscapePercent(folder) + PageFileNamePart(remote);
    if (local.size() > kMaxLocalPattern) {
        why = "its local pattern '" + local + "' is longer than " + std::to_string(kMaxLocalPattern) + " characters";
        local.clear();
        return false;
    }
    return true;
}

// Frees the pipe's descriptor when the server ends.
class DescriptorGuard {
public:
    explicit DescriptorGuard(SECURITY_ATTRIBUTES& security) : m_security(security) {}
    ~DescriptorGuard() {
        if (m_security.lpSecurityDescriptor) LocalFree(m_security.lpSecurityDescriptor);
    }
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;

private:
    SECURITY_ATTRIBUTES& m_security;
};

}  // namespace

// The server thread's work, with the dialog's members it is allowed to use.
class CPipeRequestServer {
public:
    explicit CPipeRequestServer(CLumidexUSRDlg& dlg)
        : m_dlg(dlg), m_logger(dlg.m_pLogger ? dlg.m_pLogger : CLogFactory::GetLogger(kLoggerName)) {}

    void Run();

private:
    // What a request leaves of its session: the next request is read (while the session's
    // status is 1), or the session ends.
    enum class After { Next, End };

    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool Stopping() const { return m_dlg.m_pipeStop.load(); }
    CVirtualChannel& Client() { return *m_dlg.m_pChannel; }

    bool WaitForClient(HANDLE pipe);
    void Serve(HANDLE pipe);
    After Dispatch(HANDLE pipe, const BYTE* request, DWORD length, ScanStatus& session);
    After OnScan(const BYTE* request, DWORD length, ScanStatus& session);
    After OnStatusFile(HANDLE pipe);
    After OnGetStatus(HANDLE pipe, ScanStatus& session);
    After OnGetScanner(HANDLE pipe, ScanStatus& session);
    void ForceResolution(const ScannerModel& model, DWORD_PTR item);
    void LogModel(const ScannerModel& model);
    void Reply(HANDLE pipe, const BYTE* bytes, DWORD size);

    CLumidexUSRDlg& m_dlg;
    CLogger* m_logger;
    CString m_name;
};

void CPipeRequestServer::Log(int level, const char* format, ...) {
    if (!m_logger || m_logger->GetThreshold() < level) return;
    va_list args;
    va_start(args, format);
    m_logger->LogV(level, format, args);
    va_end(args);
}

void CPipeRequestServer::Run() {
    // The data source computes the same name from the console's session, whichever session this
    // program runs in.
    const DWORD console = WTSGetActiveConsoleSessionId();
    m_name.Format("\\\\.\\pipe\\Lumidex%d", static_cast<int>(console));
    if (console == WTS_NO_CONSOLE_SESSION)
        Log(LOGLEVEL_WARN, "No session is attached to the console: serving %s", m_name.GetString());
    Log(LOGLEVEL_DEBUG, "waitCommand. Pipe=%s", m_name.GetString());

    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    DescriptorGuard guard(security);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeSddl, SDDL_REVISION_1,
                                                              &security.lpSecurityDescriptor, nullptr)) {
        Log(LOGLEVEL_ERROR, "Create ACL failed with %d.", static_cast<int>(GetLastError()));
        return;
    }
    Log(LOGLEVEL_DEBUG, "ACL Created");

    SetPipeRefusalHandler([this](const PipeRefusal& refusal) {
        Log(LOGLEVEL_ERROR, "Pipe %s: client of another user refused (process %lu, user %lu)",
            refusal.pipeName.c_str(), static_cast<unsigned long>(refusal.processId),
            static_cast<unsigned long>(refusal.userId));
    });
    while (!Stopping()) {
        HANDLE pipe = CreateNamedPipeA(m_name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       kMaxInstances, kPipeBufferSize, kPipeBufferSize, 0, &security);
        if (pipe == INVALID_HANDLE_VALUE) {
            Log(LOGLEVEL_ERROR, "CreateNamedPipe failed with %d.", static_cast<int>(GetLastError()));
            break;
        }
        Log(LOGLEVEL_DEBUG, "pipe %s created", m_name.GetString());
        if (!m_dlg.PublishPipeInstance(pipe)) {
            CloseHandle(pipe);
            break;
        }
        if (WaitForClient(pipe)) Serve(pipe);
        m_dlg.WithdrawPipeInstance();
        CloseHandle(pipe);
    }
    SetPipeRefusalHandler({});
}

bool CPipeRequestServer::WaitForClient(HANDLE pipe) {
    if (ConnectNamedPipe(pipe, nullptr)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (!Stopping()) Log(LOGLEVEL_ERROR, "ConnectNamedPipe failed with %d.", static_cast<int>(error));
    return false;
}

void CPipeRequestServer::Serve(HANDLE pipe) {
    Log(LOGLEVEL_INFO, "Pipe Connected");
    ScanStatus session;
    session.status = scanner::kStatusBusy;
    After after = After::Next;
    while (after == After::Next && session.status == scanner::kStatusBusy && !Stopping()) {
        Log(LOGLEVEL_TRACE, "Read pipe");
        BYTE request[kRequestSize] = {};
        DWORD read = 0;
        if (!ReadFile(pipe, request, kRequestSize, &read, nullptr) || read == 0) {
            if (!Stopping()) Log(LOGLEVEL_ERROR, "ReadFile error.");
            break;
        }
        if (Stopping()) break;
        Log(LOGLEVEL_DEBUG, "Received command %s", Printable(request, read).c_str());
        after = Dispatch(pipe, request, read, session);
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
}

CPipeRequestServer::After CPipeRequestServer::Dispatch(HANDLE pipe, const BYTE* request, DWORD length,
                                                       ScanStatus& session) {
    if (IsCommand(request, kScan, kCommandSize)) return OnScan(request, length, session);
    if (IsCommand(request, kStatusFile, kCommandSize + 1)) return OnStatusFile(pipe);
    if (IsCommand(request, kGetStatus, kCommandSize + 1)) return OnGetStatus(pipe, session);
    if (IsCommand(request, kGetScanner, kCommandSize + 1)) return OnGetScanner(pipe, session);
    return After::Next;
}

CPipeRequestServer::After CPipeRequestServer::OnScan(const BYTE* request, DWORD length, ScanStatus& session) {
    Log(LOGLEVEL_DEBUG, "Scan asked");
    // A record cut short would scan with whatever the missing fields read as.
    if (length < kCommandSize + ScanParameters::kSize) {
        Log(LOGLEVEL_ERROR, "Scan request of %lu bytes refused: the command and its parameters take %zu bytes",
            static_cast<unsigned long>(length), kCommandSize + ScanParameters::kSize);
        session.status = scanner::kStatusFailed;
        return After::End;
    }
    ScanParameters record;
    record.Read(request + kCommandSize, ScanParameters::kSize);
    Log(LOGLEVEL_DEBUG, "type = %d", record.type);
    Log(LOGLEVEL_DEBUG, "mode=%d, dpi=%d, source=%d, brightness=%d, contrast=%d", record.mode, record.dpi,
        record.source, record.brightness, record.contrast);
    Log(LOGLEVEL_DEBUG, "XPos=%d, XExtent=%d, YPos=%d, YExtent=%d", record.x_pos, record.x_extent, record.y_pos,
        record.y_extent);
    if (Stopping()) return After::End;
    // The scan routine reads the dialog's choices first, then holds the client for the whole scan.
    if (!m_dlg.AskScan(record, FALSE)) session.status = scanner::kStatusFailed;
    Log(LOGLEVEL_DEBUG, "Scan status=%d", session.status);
    return After::Next;
}

CPipeRequestServer::After CPipeRequestServer::OnStatusFile(HANDLE pipe) {
    Log(LOGLEVEL_DEBUG, "GetStatusFile asked");
    ScanState state;
    {
        CClientUse use(m_dlg.GetClientLock());
        if (Stopping()) return After::End;
        state = Client().GetScanState();
    }
    BYTE reply[ScanState::kSize];
    state.Write(reply);
    Reply(pipe, reply, sizeof reply);
    return After::End;
}

CPipeRequestServer::After CPipeRequestServer::OnGetStatus(HANDLE pipe, ScanStatus& session) {
    Log(LOGLEVEL_DEBUG, "GetStatus asked");
    BOOL answered = FALSE;
    {
        CClientUse use(m_dlg.GetClientLock());
        if (Stopping()) return After::End;
        answered = Client().GetStatus(session);
    }
    if (!answered) {
        Log(LOGLEVEL_ERROR, "Error GetStatus");
        return After::End;
    }
    Log(LOGLEVEL_DEBUG, "sent status=%d", session.status);
    if (session.IsFailed()) return After::Next;

    const std::string remote = scanner::TextField(session.filename, sizeof session.filename);
    std::string local;
    std::string why;
    if (!LocalPattern(remote, local, why)) {
        // A finished scan's pages can only be found through the pattern; while the device is
        // still busy there are no pages yet and the reply says so without one.
        if (!session.IsBusy()) {
            Log(LOGLEVEL_ERROR, "Page pattern '%s' refused: %s", remote.c_str(), why.c_str());
            return After::End;
        }
        local.clear();
    }
    scanner::SetTextField(session.filename, sizeof session.filename, local.c_str());
    Log(LOGLEVEL_DEBUG, "LocalFile '%s', remoteFile '%s'", local.c_str(), remote.c_str());
    BYTE reply[ScanStatus::kSize];
    session.Write(reply);
    Reply(pipe, reply, sizeof reply);
    return After::Next;
}

CPipeRequestServer::After CPipeRequestServer::OnGetScanner(HANDLE pipe, ScanStatus& session) {
    Log(LOGLEVEL_DEBUG, "GetScanner asked");
    if (m_dlg.m_nSelectedScanner.load() < 0) {
        Log(LOGLEVEL_DEBUG, "No scanner selected");
        session.status = scanner::kStatusFailed;
        return After::End;
    }
    // Asked of the main thread before the client is taken, never while holding it.
    const ResolutionChoice choice = m_dlg.ReadResolutionChoice();
    if (Stopping()) return After::End;
    ScannerModel model;
    {
        CClientUse use(m_dlg.GetClientLock());
        if (Stopping()) return After::End;
        model = Client().GetScannerModel();
        // The first item is "Automatic": the resolution stays as it is.
        if (choice.selection > 0) ForceResolution(model, choice.data);
    }
    LogModel(model);
    BYTE reply[ScannerModel::kSize];
    model.Write(reply);
    Reply(pipe, reply, sizeof reply);
    return After::End;
}

// The list's item data is an index into the model's resolutions; the model may have changed
// since the list was filled.
void CPipeRequestServer::ForceResolution(const ScannerModel& model, DWORD_PTR item) {
    const size_t count = std::min<size_t>(model.dpi_count, scanner::kMaxDpi);
    if (item >= count) {
        Log(LOGLEVEL_ERROR, "Resolution item %lu is not one of the scanner's %zu resolutions: resolution kept",
            static_cast<unsigned long>(item), count);
        return;
    }
    const WORD dpi = model.dpi[item];
    Log(LOGLEVEL_INFO, "force dpi to %d", dpi);
    Client().SetDPI(dpi);
}

void CPipeRequestServer::LogModel(const ScannerModel& model) {
    auto text = [](const char* field, size_t width) { return scanner::TextField(field, width); };
    Log(LOGLEVEL_DEBUG, "name='%s', vendor='%s', model='%s'", text(model.name, sizeof model.name).c_str(),
        text(model.vendor, sizeof model.vendor).c_str(), text(model.model, sizeof model.model).c_str());
    Log(LOGLEVEL_DEBUG, "source flags=%d, default=%d; mode flags=%d, default=%d", model.source_flags,
        model.source_default, model.mode_flags, model.mode_default);
    Log(LOGLEVEL_DEBUG, "dpi count=%d, default index=%d", model.dpi_count, model.dpi_index);
    Log(LOGLEVEL_DEBUG, "brightness min=%d, max=%d, quant=%d, default=%d", model.brightness_min,
        model.brightness_max, model.brightness_quant, model.brightness_default);
    Log(LOGLEVEL_DEBUG, "contrast min=%d, max=%d, quant=%d, default=%d", model.contrast_min, model.contrast_max,
        model.contrast_quant, model.contrast_default);
    Log(LOGLEVEL_DEBUG, "width=%d, height=%d", model.width, model.height);
}

void CPipeRequestServer::Reply(HANDLE pipe, const BYTE* bytes, DWORD size) {
    DWORD written = 0;
    if (!WriteFile(pipe, bytes, size, &written, nullptr))
        Log(LOGLEVEL_ERROR, "Error WriteFile. GLE=%d", static_cast<int>(GetLastError()));
}

// ---- the dialog's side ----

void CLumidexUSRDlg::PipeServerThread() { CPipeRequestServer(*this).Run(); }

void CLumidexUSRDlg::StartPipeServer() {
    std::lock_guard<std::mutex> guard(m_pipeMutex);
    if (m_pipeThread.joinable() || m_pipeStop.load()) return;
    m_pipeEnded = false;
    m_pipeThread = std::thread([this] {
        PipeServerThread();
        m_pipeEnded = true;
        ui::WakeMainThread();
    });
}

void CLumidexUSRDlg::StopPipeServer() {
    std::thread server;
    {
        std::lock_guard<std::mutex> guard(m_pipeMutex);
        m_pipeStop = true;
        if (HANDLE pipe = m_hPipe.load()) CancelIoEx(pipe, nullptr);
        server = std::move(m_pipeThread);
    }
    if (!server.joinable()) return;
    // The server may be waiting for the main thread (the choices of a scan, the resolution list):
    // the main thread keeps answering until it is gone.
    if (ui::IsMainThread()) ui::PumpUntil([this] { return m_pipeEnded.load(); });
    server.join();
}

bool CLumidexUSRDlg::PublishPipeInstance(HANDLE pipe) {
    std::lock_guard<std::mutex> guard(m_pipeMutex);
    if (m_pipeStop.load()) return false;
    m_hPipe = pipe;
    return true;
}

void CLumidexUSRDlg::WithdrawPipeInstance() {
    std::lock_guard<std::mutex> guard(m_pipeMutex);
    m_hPipe = nullptr;
}
