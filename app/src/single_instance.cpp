#include "app/single_instance.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "app/pipe_idle_watch.h"
#include "app/program_log.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/namedpipe.h"
#include "platform/winerror.h"

namespace {

// A request is a short word; anything longer is not ours.
constexpr DWORD kRequestBuffer = 32;

bool IsPlainNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
           c == '-' || c == '_';
}

}  // namespace

CSingleInstance::CSingleInstance(const char* windowTitle) : m_name(PipeName(windowTitle)) {}

CSingleInstance::~CSingleInstance() { Stop(); }

std::string CSingleInstance::PipeName(const char* windowTitle) {
    std::string name = "\\\\.\\pipe\\Window-";
    for (const char* p = windowTitle ? windowTitle : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsPlainNameByte(c)) {
            name += static_cast<char>(c);
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        name += escaped;
    }
    return name;
}

CSingleInstance::Claim CSingleInstance::ClaimTitle() {
    if (m_hPipe) return Claim::Owner;
    HANDLE pipe = CreateNamedPipeA(m_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kRequestBuffer,
                                   kRequestBuffer, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
        m_hPipe = pipe;
        return Claim::Owner;
    }
    m_dwLastError = GetLastError();
    m_folderRefusal = NamedPipeFolderRefusal();
    return m_dwLastError == ERROR_PIPE_BUSY ? Claim::Taken : Claim::Unavailable;
}

// The request, then the holder's answer. FALSE with ERROR_BROKEN_PIPE when the holder dropped the
// connection unread (two clients came at once and the other was taken).
BOOL CSingleInstance::Talk(HANDLE pipe) {
    const DWORD size = static_cast<DWORD>(std::strlen(kRestoreRequest));
    DWORD done = 0;
    if (!WriteFile(pipe, kRestoreRequest, size, &done, nullptr) || done != size) return FALSE;
    char answer[kRequestBuffer];
    if (!ReadFile(pipe, answer, sizeof answer, &done, nullptr)) return FALSE;
    const DWORD expected = static_cast<DWORD>(std::strlen(kRestoreAnswer));
    return done == expected && std::memcmp(answer, kRestoreAnswer, expected) == 0;
}

// One exchange, ended at `deadline` on the program's clock. A holder that has the title but does
// not serve it yet (its start-up box waits for an OK) takes the connection and never answers: the
// start that asks would wait for as long as the box stays. FALSE with ERROR_SEM_TIMEOUT then.
BOOL CSingleInstance::Exchange(HANDLE pipe, ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    CPipeIdleWatch watch;
    watch.Arm(pipe, deadline > now ? deadline - now : 0);
    const BOOL answered = Talk(pipe);
    const DWORD err = GetLastError();
    // An answer that came as the time ran out still counts: the window was restored.
    if (watch.Disarm() && !answered) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return FALSE;
    }
    SetLastError(err);
    return answered;
}

BOOL CSingleInstance::AskToRestore(DWORD timeoutMs) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        HANDLE pipe = CreateFileA(m_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            const BOOL done = Exchange(pipe, deadline);
            const DWORD err = GetLastError();
            CloseHandle(pipe);
            SetLastError(err);
            // A holder busy with another client drops a connection it has not taken: before our
            // request went (ERROR_NO_DATA) or after it (ERROR_BROKEN_PIPE). We ask again.
            if (done || (err != ERROR_BROKEN_PIPE && err != ERROR_NO_DATA)) return done;
        } else if (GetLastError() != ERROR_PIPE_BUSY) {
            return FALSE;
        }
        // The holder is busy with another request or still starting: wait for it to listen again.
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        if (!WaitNamedPipeA(m_name.c_str(), static_cast<DWORD>(deadline - now)) && GetLastError() != ERROR_PIPE_BUSY)
            return FALSE;
    }
}

BOOL CSingleInstance::Serve(std::function<void()> onRestore) {
    if (!m_hPipe || m_thread.joinable()) return FALSE;
    m_onRestore = std::move(onRestore);
    m_stop = false;
    m_thread = std::thread([this] { ServeLoop(); });
    return TRUE;
}

void CSingleInstance::ServeLoop() {
    CLogger* log = ProgramLogger();
    while (!m_stop) {
        if (!ConnectNamedPipe(m_hPipe, nullptr)) {
            const DWORD err = GetLastError();
            if (err == ERROR_NO_DATA) {
                DisconnectNamedPipe(m_hPipe);
                continue;
            }
            if (err != ERROR_PIPE_CONNECTED) {
                if (err != ERROR_OPERATION_ABORTED) log->ErrorF("Single instance: pipe wait failed (%u)", err);
                return;
            }
        }
        char request[kRequestBuffer];
        DWORD got = 0;
        const BOOL read = ReadFile(m_hPipe, request, sizeof request, &got, nullptr);
        const DWORD err = read ? ERROR_SUCCESS : GetLastError();
        const DWORD expected = static_cast<DWORD>(std::strlen(kRestoreRequest));
        if (read && got == expected && std::memcmp(request, kRestoreRequest, expected) == 0) {
            if (!m_stop && m_onRestore) m_onRestore();
            DWORD written = 0;
            WriteFile(m_hPipe, kRestoreAnswer, static_cast<DWORD>(std::strlen(kRestoreAnswer)), &written, nullptr);
        } else if (err != ERROR_OPERATION_ABORTED && err != ERROR_BROKEN_PIPE) {
            log->WarnF("Single instance: request of %u bytes ignored", got);
        }
        DisconnectNamedPipe(m_hPipe);
        if (err == ERROR_OPERATION_ABORTED) return;
    }
}

void CSingleInstance::Stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        CancelIoEx(m_hPipe, nullptr);
        m_thread.join();
    }
    if (m_hPipe) CloseHandle(m_hPipe);
    m_hPipe = nullptr;
}
