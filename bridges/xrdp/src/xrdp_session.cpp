/*
 * Answers questions about the running session from its environment and file system. DISPLAY gives
 * the display number, which also serves as the session id; XRDP_SESSION marks an xrdp session; the
 * channel server's socket file shows whether it listens and for how long. SessionAnswer builds the
 * raw little-endian bytes the session query copies out, while the channel code relies on
 * DisplayNumber, IsThisSession and ChannelServerAgeMs.
 */
#include "xrdp_session.h"

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridge.h"
#include "vchannel/vcentrypoints.h"

namespace xrdpbridge {

namespace {

constexpr WORD kProtocolRdp = 2;
const char kDefaultSocketFolder[] = "/run/xrdp/sockdir";

// Low byte first: 10 becomes the bytes 0A 00 00 00.
std::string U32(DWORD v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string U16(WORD v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

bool UserName(std::string& name) {
    std::vector<char> scratch(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An entry too large for the fixed scratch fails like a missing one, and the name query then
    // reports not supported.
    if (::getpwuid_r(::getuid(), &entry, scratch.data(), scratch.size(), &found) != 0 || !found) return false;
    name = found->pw_name;
    return true;
}

}  // namespace

// Reads the number after the last colon: ":10.0" gives 10 and "host:3" gives 3; no digits, a value
// over 65535, or trailing text other than a screen suffix gives -1.
int ParseDisplayNumber(const char* display) {
    if (!display) return -1;
    const char* colon = std::strrchr(display, ':');
    if (!colon || colon[1] < '0' || colon[1] > '9') return -1;
    long number = 0;
    const char* p = colon + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        if (number > 65535) return -1;
    }
    if (*p != '\0' && *p != '.') return -1;
    return static_cast<int>(number);
}

int DisplayNumber() { return ParseDisplayNumber(std::getenv("DISPLAY")); }

bool InXrdpSession() {
    const char* mark = std::getenv("XRDP_SESSION");
    return mark && *mark && DisplayNumber() >= 0;
}

std::string ChannelServerSocket(int display) {
    const char* folder = std::getenv("XRDP_SOCKET_PATH");
    std::string path = folder && folder[0] == '/' ? folder : kDefaultSocketFolder;
    return path + "/xrdpapi_" + std::to_string(display);
}

long long ChannelServerAgeMs(int display) {
    struct stat st{};
    // A missing path or a file that is not a socket returns -1, meaning no channel server listens.
    if (::stat(ChannelServerSocket(display).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The socket's modification time counts as the moment listening began; an age below zero, from
    // the clock reading earlier, is clamped to 0.
    long long ms = (now.tv_sec - st.st_mtim.tv_sec) * 1000LL + (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
    return ms < 0 ? 0 : ms;
}

bool IsThisSession(DWORD sessionId) {
    // With DISPLAY=:10, both session 10 and VC_CURRENT_SESSION match; without a display only
    // VC_CURRENT_SESSION does.
    return sessionId == VC_CURRENT_SESSION || static_cast<long long>(sessionId) == DisplayNumber();
}

bool SessionAnswer(DWORD sessionId, int infoClass, std::string& bytes, DWORD& error) {
    if (!InXrdpSession()) {
        error = kErrNotSupported;
        return false;
    }
    if (!IsThisSession(sessionId)) {
        error = kErrInvalidParameter;
        return false;
    }
    switch (infoClass) {
    case VCSessionId:
        bytes = U32(static_cast<DWORD>(DisplayNumber()));
        return true;
    case VCUserName:
        if (!UserName(bytes)) break;
        bytes.push_back('\0');
        return true;
    case VCClientProtocolType:
        bytes = U16(kProtocolRdp);
        return true;
    default:
        // The client's name, address, build and the rest never reach an xrdp session.
        break;
    }
    error = kErrNotSupported;
    return false;
}

}  // namespace xrdpbridge
