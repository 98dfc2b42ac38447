// The TWAIN data source's local pipe: one client at a time asks for the selected scanner's
// capabilities, runs a scan with its own parameters and asks how it went. The server thread never
// touches a window: the host reads the dialog's choices through the main thread, and the scanner
// client is used only under the host's client lock, never while waiting for the main thread.
#include "app/pipe_server.h"

#include <cstdarg>
#include <vector>

#include "app/pipe_idle_watch.h"
#include "app/program_log.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "platform/cstring.h"
#include "platform/files.h"
#include "platform/namedpipe.h"
#include "platform/security_descriptor.h"
#include "platform/winerror.h"
#include "platform/wtsapi.h"
#include "scanner/settings.h"
#include "ui/thread.h"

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

CPipeServer::CPipeServer(CPipeRequestHost& host, CLogger* logger) : m_host(host), m_logger(ProgramLogger(logger)) {}

CPipeServer::~CPipeServer() { Stop(); }

void CPipeServer::Start() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_thread.joinable() || m_stop.load()) return;
    m_ended = false;
    m_thread = std::thread([this] {
        Run();
        m_ended = true;
        ui::WakeMainThread();
    });
}

void CPipeServer::Stop() {
    std::thread server;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
        if (HANDLE pipe = m_hPipe.load()) CancelIoEx(pipe, nullptr);
        server = std::move(m_thread);
    }
    if (!server.joinable()) return;
    // The server may be waiting for the main thread (the choices of a scan, the resolution list):
    // the main thread keeps answering until it is gone.
    if (ui::IsMainThread()) ui::PumpUntil([this] { return m_ended.load(); });
    server.join();
}

bool CPipeServer::PublishInstance(HANDLE pipe) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_stop.load()) return false;
    m_hPipe = pipe;
    return true;
}

void CPipeServer::WithdrawInstance() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hPipe = nullptr;
}

void CPipeServer::Log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogFormatted(m_logger, level, format, args);
    va_end(args);
}

void CPipeServer::Run() {
    // The data source computes the same name from the console's session, whichever session this
    // program runs in.
    const DWORD console = WTSGetActiveConsoleSessionId();
    CString name;
    name.Format("\\\\.\\pipe\\Lumidex%d", static_cast<int>(console));
    if (console == WTS_NO_CONSOLE_SESSION)
        Log(LOGLEVEL_WARN, "No session is attached to the console: serving %s", name.GetString());
    Log(LOGLEVEL_DEBUG, "waitCommand. Pipe=%s", name.GetString());

    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    DescriptorGuard guard(security);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeSddl, SDDL_REVISION_1,
                                                              &security.lpSecurityDescriptor, nullptr)) {
        Log(LOGLEVEL_ERROR, "Create ACL failed with %d.", static_cast<int>(GetLastError()));
        return;
    }
    Log(LOGLEVEL_DEBUG, "ACL Created");

    CPipeIdleWatch idleWatch;
    SetPipeRefusalHandler([this](const PipeRefusal& refusal) {
        Log(LOGLEVEL_ERROR, "Pipe %s: client of another user refused (process %lu, user %lu)",
            refusal.pipeName.c_str(), static_cast<unsigned long>(refusal.processId),
            static_cast<unsigned long>(refusal.userId));
    });
    while (!Stopping()) {
        HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       kMaxInstances, kPipeBufferSize, kPipeBufferSize, 0, &security);
        if (pipe == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            const std::string folders = NamedPipeFolderRefusal();
            if (folders.empty()) Log(LOGLEVEL_ERROR, "CreateNamedPipe failed with %d.", static_cast<int>(error));
            else Log(LOGLEVEL_ERROR, "CreateNamedPipe failed with %d: %s.", static_cast<int>(error), folders.c_str());
            break;
        }
        Log(LOGLEVEL_DEBUG, "pipe %s created", name.GetString());
        if (!PublishInstance(pipe)) {
            CloseHandle(pipe);
            break;
        }
        if (WaitForClient(pipe)) Serve(pipe, idleWatch);
        WithdrawInstance();
        CloseHandle(pipe);
    }
    SetPipeRefusalHandler({});
}

bool CPipeServer::WaitForClient(HANDLE pipe) {
    if (ConnectNamedPipe(pipe, nullptr)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (!Stopping()) Log(LOGLEVEL_ERROR, "ConnectNamedPipe failed with %d.", static_cast<int>(error));
    return false;
}

void CPipeServer::Serve(HANDLE pipe, CPipeIdleWatch& idleWatch) {
    Log(LOGLEVEL_INFO, "Pipe Connected");
    // One instance serves every data source of the session in turn: a client that says nothing
    // for the channel's reply time-out is let go, so that it cannot keep the others out. The data
    // source sends each request at once (a scan's status right after the scan).
    const DWORD idleSeconds = CUSRSettings::GetTimeoutVC();
    CPipeRequestSession session(m_host, m_logger);
    std::vector<BYTE> reply;
    while (session.Open() && !Stopping()) {
        BYTE request[CPipeRequestSession::kRequestSize] = {};
        DWORD read = 0;
        if (!ReadRequest(pipe, idleWatch, request, read, idleSeconds)) break;
        session.Handle(request, read, reply);
        if (!reply.empty()) Reply(pipe, reply.data(), static_cast<DWORD>(reply.size()));
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
}

bool CPipeServer::ReadRequest(HANDLE pipe, CPipeIdleWatch& idleWatch, BYTE* request, DWORD& read,
                              DWORD idleSeconds) {
    idleWatch.Arm(pipe, PipeRequestLimitMs(idleSeconds));
    // Written once the client's time counts: the line marks the start of its wait.
    Log(LOGLEVEL_TRACE, "Read pipe");
    const BOOL ok = ReadFile(pipe, request, CPipeRequestSession::kRequestSize, &read, nullptr);
    const bool idle = idleWatch.Disarm();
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

void CPipeServer::Reply(HANDLE pipe, const BYTE* bytes, DWORD size) {
    DWORD written = 0;
    if (!WriteFile(pipe, bytes, size, &written, nullptr))
        Log(LOGLEVEL_ERROR, "Error WriteFile. GLE=%d", static_cast<int>(GetLastError()));
}
