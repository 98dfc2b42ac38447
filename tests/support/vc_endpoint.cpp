/*
 * Serves the loopback channel from one background thread, one connection at a time: a connection's
 * first frame names the channel, and each later frame is recorded and answered with the next
 * queued reply. A frame is a 4-byte little-endian length followed by that many bytes. A mutex
 * guards the records, the replies and the finished-connection count shared with the test thread,
 * and a byte on the wake pipe ends every wait so that the thread can be joined.
 */
#include "support/vc_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

bool WaitReadable(int fd, int wake) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // A readable wake pipe wins even when fd is ready; a hang-up or error counts as ready, so
        // the next read reports it.
        return n > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    }
}

bool RecvAll(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means the peer closed before the bytes asked for arrived.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadFrame(int fd, int wake, std::string& out) {
    // Only this wait watches the wake pipe; once a frame has started, the reads block until it is
    // whole or the peer closes.
    if (!WaitReadable(fd, wake)) return false;
    unsigned char h[4];
    if (!RecvAll(fd, reinterpret_cast<char*>(h), 4)) return false;
    // Bytes 05 00 00 00 give a length of 5; a length above 16 MiB drops the connection.
    uint32_t n = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
    if (n > (16u << 20)) return false;
    out.assign(n, '\0');
    return RecvAll(fd, out.data(), n);
}

bool WriteFrame(int fd, const std::string& bytes) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    unsigned char h[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                          static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    return SendAll(fd, reinterpret_cast<char*>(h), 4) && SendAll(fd, bytes.data(), bytes.size());
}

}  // namespace

VcEndpoint::VcEndpoint() : m_path(m_dir / "vc.sock") {
    if (::pipe(m_wake) != 0) throw std::runtime_error("pipe");
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
    std::strcpy(addr.sun_path, m_path.c_str());
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(m_listen, 8) != 0)
        throw std::runtime_error("endpoint socket");
    ::setenv("LUMIDEX_VC_SOCKET", m_path.c_str(), 1);
    m_thread = std::thread([this] { Run(); });
}

VcEndpoint::~VcEndpoint() {
    // The byte is never read, so every later wait in Run and Serve fails; the thread is joined
    // before the descriptors it polls are closed.
    char c = 'x';
    (void)!::write(m_wake[1], &c, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    ::unsetenv("LUMIDEX_VC_SOCKET");
}

void VcEndpoint::QueueReply(std::vector<std::string> frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(std::move(frames));
}

std::vector<std::string> VcEndpoint::ChannelNames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

std::vector<std::string> VcEndpoint::DataFrames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

bool VcEndpoint::WaitClosed(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_closed >= count; });
}

void VcEndpoint::Run() {
    while (WaitReadable(m_listen, m_wake[0])) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Another connection waits in the listen backlog until this one ends.
        Serve(fd);
        ::close(fd);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted however Serve ended, by the peer closing or by the wake; WaitClosed waits on
        // this count.
        ++m_closed;
        m_changed.notify_all();
    }
}

void VcEndpoint::Serve(int fd) {
    std::string frame;
    if (!ReadFrame(fd, m_wake[0], frame)) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.push_back(frame);
    }
    while (ReadFrame(fd, m_wake[0], frame)) {
        std::vector<std::string> reply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(frame);
            // A data frame with no queued reply gets no answer, and a reply queued later goes to
            // the next data frame, on any connection.
            if (!m_replies.empty()) {
                reply = std::move(m_replies.front());
                m_replies.pop_front();
            }
        }
        for (const std::string& r : reply)
            if (!WriteFrame(fd, r)) return;
    }
}
