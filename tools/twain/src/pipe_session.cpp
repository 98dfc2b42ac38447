#include "twain/pipe_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/namedpipe.h"
#include "platform/winerror.h"

namespace twain {
namespace {

// Far above any reply of the protocol, so that an oversized reply is seen whole as wrong.
constexpr DWORD kReplyBuffer = 4096;
constexpr DWORD kRetryStepMs = 50;
// The deadline is on the platform clock, which need not run with the real one (tests put a clock
// of their own in its place): the watch looks at it again this often.
constexpr ULONGLONG kLookAgainMs = 50;

}  // namespace

// Cancels the pipe's waiting call once the platform clock reaches the deadline. A cancel that
// finds no call waiting is kept by the pipe and ends the next one, so nothing waits past it.
class DeadlineWatch {
public:
    DeadlineWatch(HANDLE pipe, ULONGLONG deadline) : m_pipe(pipe), m_deadline(deadline), m_thread([this] { Run(); }) {}
    ~DeadlineWatch() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    ULONGLONG Deadline() const { return m_deadline; }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            const ULONGLONG now = GetTickCount64();
            if (now >= m_deadline) {
                CancelIoEx(m_pipe, nullptr);
                return;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(std::min(m_deadline - now, kLookAgainMs)));
        }
    }

    const HANDLE m_pipe;
    const ULONGLONG m_deadline;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false;
    std::thread m_thread;
};

std::string ErrorText(DWORD code) {
    std::string text = Win32SystemMessage(code) ? Win32SystemMessage(code) : "Unknown error.";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text + " (" + std::to_string(code) + ")";
}

PipeSession::PipeSession() = default;

PipeSession::~PipeSession() {
    m_watch.reset();  // before the handle it cancels goes
    if (m_pipe) CloseHandle(m_pipe);
}

void PipeSession::SetDeadline(ULONGLONG deadline) {
    m_watch.reset();
    if (m_pipe) m_watch = std::make_unique<DeadlineWatch>(m_pipe, deadline);
}

bool PipeSession::DeadlinePassed() const { return m_watch && GetTickCount64() >= m_watch->Deadline(); }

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
    if (DeadlinePassed()) return Sent::TimedOut;
    DWORD written = 0;
    if (WriteFile(m_pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr))
        return Sent::Done;
    DWORD error = GetLastError();
    if (DeadlinePassed()) return Sent::TimedOut;
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return Sent::Ended;
    *why = "cannot send to " + m_name + ": " + ErrorText(error);
    return Sent::Failed;
}

PipeSession::Reply PipeSession::Receive(std::string* bytes, std::string* why) {
    bytes->clear();
    if (DeadlinePassed()) return Reply::TimedOut;
    bytes->assign(kReplyBuffer, '\0');
    DWORD read = 0;
    BOOL ok = ReadFile(m_pipe, bytes->data(), kReplyBuffer, &read, nullptr);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    bytes->resize(read);
    if (ok) return Reply::Received;
    if (DeadlinePassed()) return Reply::TimedOut;
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return Reply::Ended;
    if (error == ERROR_MORE_DATA) {
        *why = "a reply of more than " + std::to_string(kReplyBuffer) + " bytes";
        return Reply::Oversized;
    }
    *why = "cannot read from " + m_name + ": " + ErrorText(error);
    return Reply::Failed;
}

}  // namespace twain
