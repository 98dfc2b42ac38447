// The TWAIN data source's local pipe: one client at a time asks for the selected scanner's
// capabilities, runs a scan with its own parameters and asks how it went. The server thread never
// touches a window: it reads the dialog's choices through the main thread, and uses the scanner
// client only while it holds the client lock and never while it waits for the main thread.
#include <cstdarg>
#include <vector>

#include "app/main_dialog.h"
#include "app/pipe_idle_watch.h"
#include "app/pipe_requests.h"
#include "app/program_log.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/files.h"
#include "platform/namedpipe.h"
#include "platform/security_descriptor.h"
#include "platform/winerror.h"
#include "platform/wtsapi.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"
#include "ui/thread.h"

using scanner::ScannerModel;
using scanner::ScanParameters;
using scanner::ScanState;
using scanner::ScanStatus;

namespace {

constexpr DWORD kPipeBufferSize = 1024;
constexpr DWORD kMaxInstances = 255;

// The owner, the system's local service and the administrators. Interactive users are left out:
// on a session host they are every other user of the server, who must not scan in this session
// nor read its pages' names.
const char kPipeSddl[] = "D:(A;;GA;;;LS)(A;;GA;;;BA)(A;;GA;;;OW)";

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

// The server thread's work, with the dialog's members it is allowed to use: it holds the pipe,
// and each session's requests are answered by a CPipeRequestSession.
class CPipeRequestServer : public CPipeRequestHost {
public:
    explicit CPipeRequestServer(CLumidexUSRDlg& dlg) : m_dlg(dlg), m_logger(ProgramLogger(dlg.m_pLogger)) {}

    void Run();

    bool Stopping() override { return m_dlg.m_pipeStop.load(); }
    bool ScannerSelected() override { return m_dlg.m_nSelectedScanner.load() >= 0; }
    ResolutionChoice ReadResolutionChoice() override { return m_dlg.ReadResolutionChoice(); }
    BOOL AskScan(const ScanParameters& record, ScanStatus& last) override {
        return m_dlg.AskScanWithStatus(record, FALSE, &last);
    }
    CClientLock& ClientLock() override { return m_dlg.GetClientLock(); }
    ScanState GetScanState() override { return Client().GetScanState(); }
    BOOL GetStatus(ScanStatus& status) override { return Client().GetStatus(status); }
    ScannerModel GetScannerModel() override { return Client().GetScannerModel(); }
    void SetDPI(WORD dpi) override { Client().SetDPI(dpi); }

private:
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    CVirtualChannel& Client() { return *m_dlg.m_pChannel; }

    bool WaitForClient(HANDLE pipe);
    void Serve(HANDLE pipe);
    bool ReadRequest(HANDLE pipe, BYTE* request, DWORD& read, DWORD idleSeconds);
    void Reply(HANDLE pipe, const BYTE* bytes, DWORD size);

    CLumidexUSRDlg& m_dlg;
    CLogger* m_logger;
    CString m_name;
    CPipeIdleWatch m_idleWatch;
};

void CPipeRequestServer::Log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogFormatted(m_logger, level, format, args);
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
    // One instance serves every data source of the session in turn: a client that says nothing
    // for the channel's reply time-out is let go, so that it cannot keep the others out. The data
    // source sends each request at once (a scan's status right after the scan).
    const DWORD idleSeconds = CUSRSettings::GetTimeoutVC();
    CPipeRequestSession session(*this, m_logger);
    std::vector<BYTE> reply;
    while (session.Open() && !Stopping()) {
        Log(LOGLEVEL_TRACE, "Read pipe");
        BYTE request[CPipeRequestSession::kRequestSize] = {};
        DWORD read = 0;
        if (!ReadRequest(pipe, request, read, idleSeconds)) break;
        session.Handle(request, read, reply);
        if (!reply.empty()) Reply(pipe, reply.data(), static_cast<DWORD>(reply.size()));
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
}

// FALSE when the session ends: the client left, stayed silent too long, or the server stops.
bool CPipeRequestServer::ReadRequest(HANDLE pipe, BYTE* request, DWORD& read, DWORD idleSeconds) {
    // A time-out of 0 counts as the shortest one rather than none at all, as on the channel.
    const ULONGLONG limitMs = idleSeconds ? static_cast<ULONGLONG>(idleSeconds) * 1000 : 1;
    m_idleWatch.Arm(pipe, limitMs);
    const BOOL ok = ReadFile(pipe, request, CPipeRequestSession::kRequestSize, &read, nullptr);
    const bool idle = m_idleWatch.Disarm();
    if (Stopping()) return false;
    if (idle) {
        Log(LOGLEVEL_WARN, "Pipe client sent no request for %lu seconds: disconnected",
            static_cast<unsigned long>(idleSeconds));
        return false;
    }
    if (!ok || read == 0) {
        Log(LOGLEVEL_ERROR, "ReadFile error.");
        return false;
    }
    return true;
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
