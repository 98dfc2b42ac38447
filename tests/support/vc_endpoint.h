// The client-device end of the loopback channel for tests: listens on a fresh AF_UNIX socket,
// points $LUMIDEX_VC_SOCKET at it, records what each channel sends and answers each data frame
// with the next scripted reply.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

class VcEndpoint {
public:
    VcEndpoint();
    ~VcEndpoint();
    VcEndpoint(const VcEndpoint&) = delete;
    VcEndpoint& operator=(const VcEndpoint&) = delete;

    const std::string& Path() const { return m_path; }
    // The frames sent back after the next data frame that arrives (replies are used in order).
    void QueueReply(std::vector<std::string> frames);
    std::vector<std::string> ChannelNames() const;
    std::vector<std::string> DataFrames() const;
    // Waits until `count` connections have been closed by the program (bounded wait on an event).
    bool WaitClosed(size_t count, int timeoutMs = 5000) const;

private:
    void Run();
    void Serve(int fd);

    TempDir m_dir;
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::vector<std::string>> m_replies;
    std::vector<std::string> m_names;
    std::vector<std::string> m_frames;
    size_t m_closed = 0;
};
