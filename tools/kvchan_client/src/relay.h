// The device side of the program's channel in an RDP client: channel data from the server is split
// back into the protocol's messages (the server may merge writes or cut them at 32 KiB) and each
// message goes to the device endpoint as one frame of the local-socket contract (AF_UNIX stream,
// 4-byte little-endian length, first frame the channel's name); each frame from the endpoint goes
// back to the server as it is. The endpoint is written from a thread of the relay's own, as
// FreeRDP's channels do their work, so that a slow endpoint never holds up the RDP client.
// Without the endpoint, a request that wants a reply gets a refusal that says why, so the program
// fails at once instead of at its reply time-out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kvchan {

// The message header: version, flags, command and payload length, 16 bits each, big-endian.
constexpr size_t kHeaderSize = 8;
constexpr uint16_t kProtocolVersion = 0x0100;
constexpr uint16_t kFlagAck = 0x0001;
constexpr size_t kMaxMessage = kHeaderSize + 0xFFFF;

class MessageSplitter {
public:
    void Append(const void* data, size_t size);
    // The next complete message. A header of another protocol version means the stream lost its
    // place (a writer died in the middle of a message): what is buffered is dropped and `lost`
    // tells how many bytes.
    bool Next(std::string& message, size_t* lost = nullptr);
    size_t Pending() const { return m_buffer.size() - m_start; }

private:
    std::string m_buffer;
    size_t m_start = 0;
};

// The refusal sent back in place of a reply: the request's command, no ACK flag, the reason as a
// NUL-terminated text.
std::string RefusalFor(const std::string& request, const std::string& reason);

class Relay {
public:
    enum Level { kError, kWarn, kInfo, kDebug };
    struct Hooks {
        // Hands bytes to the server; false when the channel no longer takes them.
        std::function<bool(const std::string& bytes)> toServer;
        std::function<void(Level level, const std::string& text)> log;
    };

    // The most bytes of requests that may wait for the endpoint. The program waits for each reply
    // before its next request, so only an endpoint that stopped reading fills it; a request that
    // does not fit is refused at once (as without an endpoint), never waited for.
    static constexpr size_t kMaxQueuedBytes = size_t{1} << 20;

    Relay(std::string channelName, std::string socketPath, Hooks hooks);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Starts the relay's own thread, which reaches the endpoint ahead of the first request, so
    // that a missing one is logged early.
    void Connect();
    // Channel data from the server, in the order it came. Called on the RDP client's thread: it
    // never waits for the endpoint, the messages go to the relay's thread.
    void FromServer(const void* data, size_t size);
    // Ends the connection to the endpoint; requests still waiting are dropped. No call into
    // `toServer` happens after it returns.
    void Stop();

private:
    void StartWorker(bool connectFirst);
    void Work(bool connectFirst);
    bool EnsureConnected(std::string& why);
    void Disconnect();
    void Forward(const std::string& message);
    void Refuse(const std::string& message, const std::string& why);
    void ReadLoop(int fd);
    void Log(Level level, const std::string& text) const;

    const std::string m_name;
    const std::string m_path;
    const Hooks m_hooks;

    // Between the RDP client's thread and the relay's thread.
    std::mutex m_queueLock;
    std::condition_variable m_queued;
    MessageSplitter m_splitter;
    std::deque<std::string> m_queue;
    size_t m_queuedBytes = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_worker;

    // The connection: made and used by the relay's thread; Stop may only cut it short.
    std::mutex m_fdLock;
    int m_fd = -1;
    std::thread m_reader;
    std::atomic<bool> m_readerEnded{false};
};

}  // namespace kvchan
