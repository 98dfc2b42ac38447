/*
 * Binds a datagram socket in the object's temporary folder and names it in LUMIDEX_SYSLOG_SOCKET,
 * saving the earlier value, which the destructor puts back before closing the socket.
 */
#include "support/syslog_sink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void SwapEnv(const std::string& value, std::string& old, bool& hadOld) {
    const char* prev = std::getenv("LUMIDEX_SYSLOG_SOCKET");
    hadOld = prev != nullptr;
    old = prev ? prev : "";
    setenv("LUMIDEX_SYSLOG_SOCKET", value.c_str(), 1);
}

void RestoreEnv(const std::string& old, bool hadOld) {
    if (hadOld)
        setenv("LUMIDEX_SYSLOG_SOCKET", old.c_str(), 1);
    else
        unsetenv("LUMIDEX_SYSLOG_SOCKET");
}

}  // namespace

SyslogSink::SyslogSink() : m_path(m_dir / "log") {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy includes.
    if (m_path.size() >= sizeof addr.sun_path) throw std::runtime_error("syslog sink path too long");
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("syslog sink bind failed");
    // The variable changes only once the socket is bound, so a throw leaves it as it was.
    SwapEnv(m_path, m_old, m_hadOld);
}

SyslogSink::~SyslogSink() {
    RestoreEnv(m_old, m_hadOld);
    if (m_fd >= 0) close(m_fd);
}

std::vector<std::string> SyslogSink::Drain() {
    std::vector<std::string> out;
    std::string buf(65536, '\0');
    for (;;) {
        // With MSG_DONTWAIT an empty queue makes recv fail, which ends the loop; a datagram over
        // 64 KiB is cut to that size.
        ssize_t n = recv(m_fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) break;
        out.emplace_back(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

SyslogSink::Absent::Absent() { SwapEnv(m_dir / "no-such-socket", m_old, m_hadOld); }

SyslogSink::Absent::~Absent() { RestoreEnv(m_old, m_hadOld); }
