// One session with the program's pipe server, as the TWAIN data source holds it: connect, send
// requests, read replies, until the server ends the session.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace twain {

class PipeSession {
public:
    PipeSession() = default;
    ~PipeSession();
    PipeSession(const PipeSession&) = delete;
    PipeSession& operator=(const PipeSession&) = delete;

    // Connects to `pipeName` ("\\.\pipe\NAME"). The server makes a new instance after each
    // session, so a pipe that is busy or briefly absent is tried again for up to `graceMs` on the
    // platform clock.
    bool Open(const std::string& pipeName, DWORD graceMs, std::string* why);
    enum class Sent { Done, Ended, Failed };
    // Ended: the server had already closed the session.
    Sent Send(const std::string& request, std::string* why);

    enum class Reply { Received, Ended, Oversized, Failed };
    // One reply message. Ended: the server closed the session without one. Oversized: a message
    // longer than any reply of the protocol.
    Reply Receive(std::string* bytes, std::string* why);

private:
    HANDLE m_pipe = nullptr;
    std::string m_name;
};

// "text (code)" for a Win32 error code.
std::string ErrorText(DWORD code);

}  // namespace twain
