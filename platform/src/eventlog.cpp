/*
 * Emulates the Windows event-log calls by sending syslog datagrams over a Unix-domain socket.
 * RegisterEventSourceA connects a socket and hands back a heap EventSource as the handle,
 * recording it in a global set. ReportEventA and DeregisterEventSource accept a handle only when
 * it is in that set, so unknown or already released handles fail with ERROR_INVALID_HANDLE. Each
 * report joins its strings, prefixes priority, local time, tag and process id, and sends one
 * datagram, reconnecting once when the daemon's socket was replaced. One mutex serialises use of
 * the set and of each source's descriptor.
 */
#include "platform/eventlog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/winerror.h"

namespace {

constexpr const char* kDefaultSocket = "/dev/log";
// A datagram larger than the socket's send buffer is refused whole; a long text is cut instead.
constexpr size_t kMaxMessage = 16384;
// The priority is the facility ORed with the severity, so an error report starts with <11>, from 8
// | 3.
constexpr int kFacilityUser = 1 << 3;

// One registered source: its connected socket, the path kept for reconnecting, and its sanitised
// tag.
struct EventSource {
    int fd = -1;
    std::string path;
    std::string tag;
};

std::mutex g_mutex;
std::set<EventSource*> g_sources;

std::string SocketPath() {
    // The environment variable overrides the default path and is read anew at each registration.
    const char* p = std::getenv("LUMIDEX_SYSLOG_SOCKET");
    return p && *p ? p : kDefaultSocket;
}

// Opens a datagram socket connected to the path; -1 with errno set on failure.
int Connect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminator, so a path exactly as long as the field is refused.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved around close so the caller reports connect's failure.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The syslog tag ends at the first blank, colon or bracket, so those cannot stand in a name.
std::string TagFrom(const char* source) {
    std::string tag;
    // Keeps at most 48 characters and turns each control character, space, DEL, colon and bracket
    // into '_', so "My App: Core" becomes "My_App__Core".
    for (const char* p = source; *p && tag.size() < 48; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        tag += (c <= 0x20 || c == 0x7F || c == ':' || c == '[' || c == ']') ? '_' : static_cast<char>(c);
    }
    return tag.empty() ? "unknown" : tag;
}

int SeverityOf(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE: return 3;     // err
        case EVENTLOG_WARNING_TYPE: return 4;   // warning
        case EVENTLOG_AUDIT_FAILURE: return 4;  // warning
        case EVENTLOG_AUDIT_SUCCESS: return 5;  // notice
        // Any type not listed, such as information, is logged at info.
        default: return 6;                      // info
    }
}

std::string Header(WORD type, const std::string& tag) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // A month outside 1..12 falls back to January, so kMonths is never indexed past its ends.
    int month = now.wMonth >= 1 && now.wMonth <= 12 ? now.wMonth - 1 : 0;
    char buf[64];
    // The day is padded with a space to two places, giving headers such as "<11>Mar  5 09:07:03 ".
    std::snprintf(buf, sizeof buf, "<%d>%s %2u %02u:%02u:%02u ", kFacilityUser | SeverityOf(type), kMonths[month],
                  static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wHour),
                  static_cast<unsigned>(now.wMinute), static_cast<unsigned>(now.wSecond));
    return std::string(buf) + tag + "[" + std::to_string(getpid()) + "]: ";
}

bool Send(EventSource& source, const std::string& datagram) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    if (send(source.fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) >= 0) return true;
    if (errno != ECONNREFUSED && errno != ENOTCONN) return false;
    // The daemon restarted: its socket is a new one under the same name.
    int fd = Connect(source.path);
    if (fd < 0) return false;
    // The old descriptor is closed only after a new one connected, so a failed reconnect leaves
    // the source as it was for a later try.
    close(source.fd);
    source.fd = fd;
    return send(source.fd, datagram.data(), datagram.size(), MSG_NOSIGNAL) >= 0;
}

}  // namespace

HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
    // Only the local machine is served: a null, empty or "." server name.
    if (serverName && *serverName && std::strcmp(serverName, ".") != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* source = new EventSource;
    source->path = SocketPath();
    source->tag = TagFrom(sourceName);
    source->fd = Connect(source->path);
    if (source->fd < 0) {
        SetLastErrorFromErrno();
        delete source;
        return nullptr;
    }
    // The connect happens outside the lock; only the insertion needs it.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sources.insert(source);
    return source;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD /*category*/, DWORD /*eventId*/, PSID /*userSid*/,
                  WORD numStrings, DWORD /*dataSize*/, LPCSTR* strings, LPVOID /*rawData*/) {
    // The lock stays held through the send, so a concurrent DeregisterEventSource cannot delete
    // the source mid-report.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sources.find(static_cast<EventSource*>(eventLog));
    if (it == g_sources.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (numStrings > 0 && !strings) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string message;
    // Strings are joined with single spaces; a null entry adds nothing but still gets its
    // separator.
    for (WORD i = 0; i < numStrings; ++i) {
        if (i > 0) message += ' ';
        if (strings[i]) message += strings[i];
    }
    // Only the message is cut to kMaxMessage bytes; the header comes on top.
    if (message.size() > kMaxMessage) message.resize(kMaxMessage);
    if (!Send(**it, Header(type, (*it)->tag) + message)) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_sources.find(static_cast<EventSource*>(eventLog));
    if (it == g_sources.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The source leaves the set in the same locked step it is closed and freed, so no report can
    // find it afterwards.
    close((*it)->fd);
    delete *it;
    g_sources.erase(it);
    return TRUE;
}
