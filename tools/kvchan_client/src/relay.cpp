/*
 * Turns the server's channel bytes into protocol messages and carries them over a local socket.
 * FromServer runs on the RDP client's thread: under m_queueLock it splits the bytes with
 * MessageSplitter and queues each whole message. The worker thread started by StartWorker pops
 * messages, opens the socket on demand in EnsureConnected and sends each one as a length-prefixed
 * frame. A reader thread per connection (ReadLoop) passes each endpoint frame to toServer
 * unchanged and raises m_readerEnded, so the next request reconnects. Stop empties the queue, cuts
 * the socket and joins both threads.
 */
#include "relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kvchan {

namespace {

// The endpoint sends the program's replies, each far below this; a longer frame is not one.
constexpr uint32_t kMaxFrame = 16u << 20;
// A send to the endpoint that makes no progress for this long ends the connection.
constexpr int kSendTimeoutSeconds = 5;

// Reads a big-endian 16-bit field, as the message header stores them; bytes 0x01 0x00 give 0x0100.
uint16_t BE16(const char* p) {
    return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

void PutBE16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

// Loops because a stream send may take only part of the buffer. A retry follows only EINTR. A send
// timed out by SO_SNDTIMEO (-1 with EAGAIN) or a zero return ends the connection.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The length prefix is little-endian, unlike the message header inside it: 300 bytes go out as 2C
// 01 00 00 and then the bytes.
bool SendFrame(int fd, const std::string& bytes) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    char header[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                      static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
    return SendAll(fd, header, 4) && SendAll(fd, bytes.data(), bytes.size());
}

// Returns false once the peer closes (recv gives 0), which is how ReadLoop notices the end of the
// connection.
bool RecvAll(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// ---- MessageSplitter ----

void MessageSplitter::Append(const void* data, size_t size) {
    // When every buffered byte has been handed out, the buffer restarts empty, so the common
    // whole-message case never accumulates.
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    m_buffer.append(static_cast<const char*>(data), size);
}

bool MessageSplitter::Next(std::string& message, size_t* lost) {
    if (lost) *lost = 0;
    if (Pending() < kHeaderSize) return false;
    const char* head = m_buffer.data() + m_start;
    // A header of another version gives no way to find the next boundary, so everything pending is
    // discarded instead of resynchronised.
    if (BE16(head) != kProtocolVersion) {
        if (lost) *lost = Pending();
        m_buffer.clear();
        m_start = 0;
        return false;
    }
    // The payload length sits at header offset 6. A payload length of 0x0010 makes a 24-byte
    // message, which is returned only once all 24 bytes are pending.
    size_t total = kHeaderSize + BE16(head + 6);
    if (Pending() < total) return false;
    message.assign(head, total);
    m_start += total;
    // Keep the buffer from growing with what was already handed on.
    if (m_start >= (1u << 16)) {
        // Compaction waits for 64 KiB of consumed data, so the erase's copy is paid rarely and not
        // on every message.
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    return true;
}

std::string RefusalFor(const std::string& request, const std::string& reason) {
    // Truncating to 1000 characters keeps text plus NUL far below the 16-bit length field's limit.
    std::string text = reason.substr(0, 1000);
    std::string reply;
    PutBE16(reply, kProtocolVersion);
    // Flags stay 0, so the refusal never asks for an acknowledgement of its own.
    PutBE16(reply, 0);
    // Echoes the request's command from offset 4 so the program can match the refusal to its
    // request. A request shorter than a header gets command 0.
    PutBE16(reply, request.size() >= kHeaderSize ? BE16(request.data() + 4) : 0);
    // A 20-character reason gives length 21, making a 29-byte refusal.
    PutBE16(reply, static_cast<uint16_t>(text.size() + 1));
    reply += text;
    reply.push_back('\0');
    return reply;
}

// ---- Relay ----

Relay::Relay(std::string channelName, std::string socketPath, Hooks hooks)
    : m_name(std::move(channelName)), m_path(std::move(socketPath)), m_hooks(std::move(hooks)) {}

Relay::~Relay() { Stop(); }

void Relay::Log(Level level, const std::string& text) const {
    if (m_hooks.log) m_hooks.log(level, text);
}

void Relay::Connect() {
    // Takes the queue lock so that a Connect racing with Stop cannot start a worker that Stop has
    // already stopped waiting for.
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (!m_stopping) StartWorker(true);
}

// With the queue's lock held.
void Relay::StartWorker(bool connectFirst) {
    // At most one worker exists. Whichever of Connect or the first FromServer comes first starts
    // it, and later calls return here.
    if (m_worker.joinable()) return;
    m_worker = std::thread([this, connectFirst] { Work(connectFirst); });
}

void Relay::Work(bool connectFirst) {
    std::string why;
    // An early connect failure is only logged, and the next request retries. A failure caused by
    // Stop is not logged.
    if (connectFirst && !EnsureConnected(why) && !m_stopping) Log(kError, why);
    for (;;) {
        std::string message;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            // Forward runs outside the lock, so FromServer never waits while a send to the
            // endpoint is blocked.
            m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            message = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= message.size();
        }
        Forward(message);
    }
}

bool Relay::EnsureConnected(std::string& why) {
    // A live reader means the connection still works. Once the reader has ended, the old socket is
    // torn down and a new one is made.
    if (m_fd >= 0 && !m_readerEnded) return true;
    if (m_fd >= 0) Disconnect();
    if (m_path.empty()) {
        why = "no device endpoint: LUMIDEX_VC_SOCKET is not set";
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path exactly the size of sun_path is
    // refused.
    if (m_path.size() >= sizeof(addr.sun_path)) {
        why = "device endpoint path too long: " + m_path;
        return false;
    }
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    timeval limit{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        why = "device endpoint not reachable at " + m_path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    {
        // Publishing the descriptor under m_fdLock lets Stop find it and shut it down while a send
        // here is blocked.
        std::lock_guard<std::mutex> guard(m_fdLock);
        m_fd = fd;
    }
    // Stop looks for the connection to cut only after it set the flag: one made after that look
    // is given up here.
    if (m_stopping || !SendFrame(fd, m_name)) {
        why = "device endpoint at " + m_path + " closed before taking the channel name";
        Disconnect();
        return false;
    }
    // The reader starts only after the name frame has gone out, because the endpoint expects the
    // name as the first frame of every connection.
    m_readerEnded = false;
    m_reader = std::thread([this, fd] { ReadLoop(fd); });
    Log(kInfo, "channel " + m_name + " relayed to the device endpoint at " + m_path);
    return true;
}

// On the relay's thread, or in Stop once that thread has ended.
void Relay::Disconnect() {
    // The descriptor is read under the lock, but close waits until the reader has been joined, so
    // the reader never uses a closed or reused descriptor.
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(m_fdLock);
        fd = m_fd;
    }
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    // shutdown makes the reader's blocked recv return 0, so this join does not hang.
    if (m_reader.joinable()) m_reader.join();
    std::lock_guard<std::mutex> guard(m_fdLock);
    ::close(m_fd);
    m_fd = -1;
}

void Relay::ReadLoop(int fd) {
    std::string frame;
    for (;;) {
        char header[4];
        if (!RecvAll(fd, header, 4)) break;
        uint32_t size = static_cast<uint8_t>(header[0]) | (static_cast<uint8_t>(header[1]) << 8) |
                        (static_cast<uint8_t>(header[2]) << 16) |
                        (static_cast<uint32_t>(static_cast<uint8_t>(header[3])) << 24);
        // Anything over 16 MiB is taken as a lost frame boundary, and the connection is dropped
        // instead of allocating that much.
        if (size > kMaxFrame) {
            Log(kError, "device endpoint sent a frame of " + std::to_string(size) + " bytes; connection dropped");
            break;
        }
        frame.resize(size);
        if (size > 0 && !RecvAll(fd, frame.data(), size)) break;
        // A zero-length frame is skipped. A failed hand-off drops only that reply, and the loop
        // keeps reading.
        if (size > 0 && !m_hooks.toServer(frame)) {
            Log(kWarn, "the server's channel no longer takes data; reply of " + std::to_string(size) + " bytes dropped");
        }
    }
    Log(kInfo, "device endpoint connection ended");
    // Set last, so the next EnsureConnected sees the end only after the reader has finished all
    // its work.
    m_readerEnded = true;
}

void Relay::Forward(const std::string& message) {
    std::string why;
    if (EnsureConnected(why)) {
        // On a send failure the worker tears the connection down, so the next request reconnects
        // from scratch.
        if (SendFrame(m_fd, message)) return;
        why = "device endpoint at " + m_path + " stopped taking requests: " + std::strerror(errno);
        Disconnect();
    }
    // A send cut short by Stop is no failure to report.
    if (!m_stopping) Refuse(message, why);
}

// A request the endpoint will not get: a refusal in place of its reply, when it wants one.
void Relay::Refuse(const std::string& message, const std::string& why) {
    Log(kError, why);
    // Every queued message came from MessageSplitter, so it has at least the 8 header bytes this
    // flag read needs.
    if (BE16(message.data() + 2) & kFlagAck) m_hooks.toServer(RefusalFor(message, why));
}

void Relay::FromServer(const void* data, size_t size) {
    // Refusals are collected under the lock but sent after it is released, so toServer and logging
    // never run while the queue is held.
    std::vector<std::string> refused;
    size_t lost = 0;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (m_stopping) return;
        // Starts the worker in case Connect was never called. Passing false skips the early
        // connection attempt.
        StartWorker(false);
        m_splitter.Append(data, size);
        std::string message;
        // After a version mismatch Next returns false and leaves `lost` set, so the count logged
        // below comes from the final call.
        while (m_splitter.Next(message, &lost)) {
            // Once one request is refused, the ones after it are too: the endpoint never sees
            // requests out of their order.
            if (!refused.empty() || m_queuedBytes + message.size() > kMaxQueuedBytes) {
                refused.push_back(std::move(message));
                continue;
            }
            m_queuedBytes += message.size();
            m_queue.push_back(std::move(message));
        }
    }
    // Notified after the lock is released, so the woken worker does not block on the mutex
    // straight away.
    m_queued.notify_one();
    if (lost) Log(kError, "channel data out of step: " + std::to_string(lost) + " bytes dropped");
    for (const std::string& message : refused)
        Refuse(message, "device endpoint at " + m_path + " too slow: " + std::to_string(kMaxQueuedBytes) +
                            " bytes of requests wait for it already; request dropped");
}

// Setting m_stopping under the queue lock keeps FromServer, Connect and StartWorker from queuing
// or starting anything afterwards.
void Relay::Stop() {
    std::thread worker;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_stopping = true;
        dropped = m_queue.size();
        m_queue.clear();
        m_queuedBytes = 0;
        // Moving the worker out makes a second Stop, for example from the destructor, find nothing
        // to join.
        worker = std::move(m_worker);
    }
    m_queued.notify_all();
    {
        // A send that waits for the endpoint ends now.
        std::lock_guard<std::mutex> guard(m_fdLock);
        // Unblocks a send stuck in Forward. The descriptor itself stays open until Disconnect has
        // joined the reader.
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    }
    // Joined before Disconnect, because the worker may itself be inside EnsureConnected or
    // Disconnect.
    if (worker.joinable()) worker.join();
    Disconnect();
    if (dropped) Log(kWarn, std::to_string(dropped) + " requests for the device endpoint dropped at the channel's end");
}

}  // namespace kvchan
