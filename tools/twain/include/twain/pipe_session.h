// One session with the program's pipe server, as the TWAIN data source holds it: connect, send
// requests, read replies, until the server ends the session.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes.h"

namespace twain {

class DeadlineWatch;

class PipeSession {
public:
    PipeSession();
    ~PipeSession();
    PipeSession(const PipeSession&) = delete;
    PipeSession& operator=(const PipeSession&) = delete;

    // Connects to `pipeName` ("\\.\pipe\NAME"). The server makes a new instance after each
    // session, so a pipe that is busy or briefly absent is tried again for up to `graceMs` on the
    // platform clock.
    bool Open(const std::string& pipeName, DWORD graceMs, std::string* why);
    // Once the session is open: from `deadline` (a tick of the platform clock) on, no send or read
    // waits any longer, whether it is waiting then or comes later; it gives TimedOut.
    void SetDeadline(ULONGLONG deadline);

    enum class Sent { Done, Ended, Failed, TimedOut };
    // Ended: the server had already closed the session.
    Sent Send(const std::string& request, std::string* why);

    enum class Reply { Received, Ended, Oversized, Failed, TimedOut };
    // One reply message. Ended: the server closed the session without one. Oversized: a message
    // longer than any reply of the protocol.
    Reply Receive(std::string* bytes, std::string* why);

private:
    bool DeadlinePassed() const;

    HANDLE m_pipe = nullptr;
    std::string m_name;
    std::unique_ptr<DeadlineWatch> m_watch;
};

// "text (code)" for a Win32 error code.
std::string ErrorText(DWORD code);

}  // namespace twain
