#include "twain/pipe_session.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/namedpipe.h"
#include "platform/winerror.h"

namespace twain {
namespace {

// Far above any reply of the protocol, so that an oversized reply is seen whole as wrong.
constexpr DWORD kReplyBuffer = 4096;
constexpr DWORD kRetryStepMs = 50;

}  // namespace

std::string ErrorText(DWORD code) {
    std::string text = Win32SystemMessage(code) ? Win32SystemMessage(code) : "Unknown error.";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text + " (" + std::to_string(code) + ")";
}

PipeSession::~PipeSession() {
    if (m_pipe) CloseHandle(m_pipe);
}

bool PipeSession::Open(const std::string& pipeName, DWORD graceMs, std::string* why) {
    m_name = pipeName;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        HANDLE pipe = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            m_pipe = pipe;
            return true;
        }
        DWORD error = GetLastError();
        ULONGLONG waited = GetTickCount64() - start;
        bool retry = (error == ERROR_PIPE_BUSY || error == ERROR_FILE_NOT_FOUND) && waited < graceMs;
        if (!retry) {
            *why = "cannot connect to " + pipeName + ": " + ErrorText(error);
            return false;
        }
        DWORD left = static_cast<DWORD>(graceMs - waited);
        if (error == ERROR_PIPE_BUSY) WaitNamedPipeA(pipeName.c_str(), left);
        else Sleep(left < kRetryStepMs ? left : kRetryStepMs);
    }
}

PipeSession::Sent PipeSession::Send(const std::string& request, std::string* why) {
    DWORD written = 0;
    if (WriteFile(m_pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr))
        return Sent::Done;
    DWORD error = GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return Sent::Ended;
    *why = "cannot send to " + m_name + ": " + ErrorText(error);
    return Sent::Failed;
}

PipeSession::Reply PipeSession::Receive(std::string* bytes, std::string* why) {
    bytes->assign(kReplyBuffer, '\0');
    DWORD read = 0;
    BOOL ok = ReadFile(m_pipe, bytes->data(), kReplyBuffer, &read, nullptr);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    bytes->resize(read);
    if (ok) return Reply::Received;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return Reply::Ended;
    if (error == ERROR_MORE_DATA) {
        *why = "a reply of more than " + std::to_string(kReplyBuffer) + " bytes";
        return Reply::Oversized;
    }
    *why = "cannot read from " + m_name + ": " + ErrorText(error);
    return Reply::Failed;
}

}  // namespace twain
