/*
 * Serves a device over a Unix stream socket. Start binds the path and starts an accept thread,
 * which starts one worker thread per connection and lists its fd in m_clients. A worker reads a
 * first length-prefixed frame as the channel name and checks it against the accepted list. It then
 * joins later frames into one byte stream, cuts that stream into requests by the length in header
 * bytes 6-7, and sends each reply from Device::Handle back as a frame. m_mutex guards the client,
 * worker, name, accepted-list and observer state that these threads share. Stop wakes the accept
 * thread through a pipe, shuts the client sockets down and joins every thread.
 */
#include "devsim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devsim/bytes.h"

namespace devsim {

namespace {

// A frame larger than this is no channel traffic: the connection is dropped.
constexpr uint32_t kMaxFrame = 16u << 20;

// Loops until exactly n bytes have arrived and retries on EINTR; end of stream (0) or any other
// error gives false and leaves the buffer partly filled.
bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Same loop for sending; MSG_NOSIGNAL turns a closed peer into an error return instead of a
// SIGPIPE.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// A frame is a 4-byte little-endian length, then that many bytes. A length above kMaxFrame fails
// before anything is allocated, and a zero length gives an empty string without a second read.
bool ReadFrame(int fd, std::string& out) {
    char len[4];
    if (!ReadAll(fd, len, 4)) return false;
    uint32_t n = ByteReader(std::string_view(len, 4)).U32LE();
    if (n > kMaxFrame) return false;
    out.resize(n);
    return n == 0 || ReadAll(fd, out.data(), n);
}

// The length and the bytes go out in one call, as the loopback library sends its frames.
bool WriteFrame(int fd, const std::string& bytes) {
    ByteWriter w;
    w.U32LE(static_cast<uint32_t>(bytes.size()));
    // The first part is the 4-byte header held by `w`, which stays alive until the function
    // returns, and the second is the body.
    iovec parts[2] = {{const_cast<char*>(w.str().data()), 4}, {const_cast<char*>(bytes.data()), bytes.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(4 + bytes.size())) return true;
    // EINTR with nothing sent counts as 0 bytes done, so the whole frame goes again below.
    if (sent < 0 && errno != EINTR) return false;
    // Taken in part: the rest goes as it can.
    size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
    // Resumes where sendmsg stopped. For example, if 2 bytes went, the last 2 header bytes follow
    // and then the whole body; if 10 bytes of a 4+20 frame went, the header is complete and the
    // body resumes at offset 6.
    if (done < 4 && !WriteAll(fd, w.str().data() + done, 4 - done)) return false;
    size_t body = done > 4 ? done - 4 : 0;
    return WriteAll(fd, bytes.data() + body, bytes.size() - body);
}

// Takes the frames out of the bytes received so far, appending their data to `stream`; false
// for a frame no channel sends.
bool TakeFrames(std::string& received, std::string& stream) {
    // Walks whole frames from the front. A frame whose body has not fully arrived stops the walk
    // and stays in `received`, header included, for the next call. Example: a length of 5 followed
    // by only 3 bytes means 3 < 5, so the loop breaks and nothing is erased.
    size_t at = 0;
    while (received.size() - at >= 4) {
        uint32_t n = ByteReader(std::string_view(received).substr(at, 4)).U32LE();
        if (n > kMaxFrame) return false;
        if (received.size() - at - 4 < n) break;
        stream.append(received, at + 4, n);
        at += 4 + n;
    }
    // Only the frames consumed are removed; any incomplete tail stays.
    received.erase(0, at);
    return true;
}

}  // namespace

Server::Server(Device& device) : m_device(device) {}

Server::~Server() { Stop(); }

// The path must fit in sun_path together with its terminating NUL. Any file already at the path is
// unlinked so bind can succeed over a leftover socket. On any failure the listening socket is
// closed and m_listen goes back to -1, so Stop does nothing afterwards.
bool Server::Start(const std::string& socketPath) {
    sockaddr_un addr{};
    if (socketPath.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ::unlink(socketPath.c_str());
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 8) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_path = socketPath;
    m_stop = false;
    // The accept thread starts last, after m_stop is cleared and every descriptor is ready.
    m_accept = std::thread([this] { AcceptLoop(); });
    return true;
}

// m_listen < 0 means never started or already stopped, so a second Stop (from main and then the
// destructor) returns at once.
void Server::Stop() {
    if (m_listen < 0) return;
    m_stop = true;
    char b = 0;
    // One byte on the wake pipe makes the accept loop's poll return so the loop can end.
    [[maybe_unused]] ssize_t w = ::write(m_wake[1], &b, 1);
    // The accept thread is joined before the worker list is taken, so no worker can be added after
    // the swap.
    if (m_accept.joinable()) m_accept.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // shutdown rather than close: it makes each worker's recv return 0 while the worker keeps
        // ownership of its fd and closes it itself.
        for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
        workers.swap(m_workers);
    }
    // Workers are joined without holding the lock, because each worker takes m_mutex at its end to
    // remove its fd.
    for (auto& t : workers) t.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listen = m_wake[0] = m_wake[1] = -1;
    ::unlink(m_path.c_str());
}

// An empty list makes Serve accept every channel name.
void Server::SetAcceptedChannels(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accepted = std::move(names);
}

// Lists every channel that sent its name, accepted or not, in arrival order and with duplicates
// kept.
std::vector<std::string> Server::ChannelNames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

void Server::SetChannelObserver(ChannelObserver observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

// poll waits on the listener and the wake pipe with no timeout. Any event on the wake pipe ends
// the loop, and a failed accept just waits again.
void Server::AcceptLoop() {
    while (!m_stop) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The fd and its thread are recorded under one lock, so Stop's shutdown pass sees every
        // running worker's socket.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.push_back(fd);
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void Server::Serve(int fd) {
    std::string name;
    // If the name frame cannot be read, nothing is recorded, the observer is not called, and the
    // worker goes straight to cleanup.
    bool accepted = ReadFrame(fd, name);
    ChannelObserver observer;
    if (accepted) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.push_back(name);
        accepted = m_accepted.empty() ||
                   std::find(m_accepted.begin(), m_accepted.end(), name) != m_accepted.end();
        // The observer is copied under the lock, so it runs without m_mutex held, and the same
        // copy gives the close notice.
        observer = m_observer;
    }
    if (accepted && observer) observer(true, name);
    // Channel data is a byte stream: a request may come in pieces or several in one frame. The
    // bytes are taken as they arrive, usually a whole frame in one call.
    std::string pending, received;
    char buffer[65536];
    // A rejected channel never enters the loop; m_stop is checked again after each receive.
    while (accepted && !m_stop) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
        if (!TakeFrames(received, pending)) break;
        bool ok = true;
        // A request is kHeaderSize bytes plus a body whose length is the big-endian 16-bit value
        // at bytes 6-7; for example 00 10 there gives kHeaderSize + 16. A request that is still
        // partial waits for more bytes.
        while (ok && pending.size() >= kHeaderSize) {
            ByteReader r(std::string_view(pending).substr(6, 2));
            size_t total = kHeaderSize + r.U16BE();
            if (pending.size() < total) break;
            // After one write fails, the remaining replies are skipped and the connection ends
            // after this request.
            for (const auto& reply : m_device.Handle(std::string_view(pending).substr(0, total)))
                ok = ok && WriteFrame(fd, reply);
            pending.erase(0, total);
        }
        if (!ok) break;
    }
    {
        // The fd is removed and closed under the same lock Stop uses, so Stop never shuts down an
        // fd number that was closed and reused.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), fd), m_clients.end());
        ::close(fd);
    }
    // The close notice goes only to channels that got the open notice.
    if (accepted && observer) observer(false, name);
}

}  // namespace devsim
