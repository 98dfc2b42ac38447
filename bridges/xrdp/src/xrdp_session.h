// The xrdp session this process runs in, as its environment shows it: xrdp's session manager
// marks the environment (XRDP_SESSION), names the session's X display (DISPLAY) and the folder of
// its sockets (XRDP_SOCKET_PATH). The display number is the session's number: xrdp names the
// session's channel server after it.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace xrdpbridge {

// The display number of DISPLAY (":10.0", "host:10"), or -1 when there is none.
int DisplayNumber();
int ParseDisplayNumber(const char* display);
bool InXrdpSession();

// The socket where the channel server of `display` takes channel opens.
std::string ChannelServerSocket(int display);
// How long that socket has existed, in milliseconds; -1 when it does not exist.
long long ChannelServerAgeMs(int display);

// -1 (the current session) or the number of this session.
bool IsThisSession(DWORD sessionId);

// The answer of a session query of this session: the bytes of the answer, or false with the
// Win32 code. A value that xrdp does not give a session is refused, never made up.
bool SessionAnswer(DWORD sessionId, int infoClass, std::string& bytes, DWORD& error);

}  // namespace xrdpbridge
