// The device simulator behind the loopback socket: an AF_UNIX stream socket where every message
// is a frame (4-byte little-endian length, then the bytes) and the first frame of a connection
// names the channel.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim/device.h"

namespace devsim {

class Server {
public:
    explicit Server(Device& device);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listen at `socketPath` (an existing socket file there is replaced) and serve in threads.
    bool Start(const std::string& socketPath);
    void Stop();

    // Only these channel names are served; any other connection is closed at once. Empty: all.
    void SetAcceptedChannels(std::vector<std::string> names);
    std::vector<std::string> ChannelNames() const;
    // Called on the serving thread when a channel opens (its name read) and when it closes.
    using ChannelObserver = std::function<void(bool opened, const std::string& name)>;
    void SetChannelObserver(ChannelObserver observer);

private:
    void AcceptLoop();
    void Serve(int fd);

    Device& m_device;
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<int> m_clients;
    std::vector<std::string> m_accepted;
    std::vector<std::string> m_names;
    ChannelObserver m_observer;
};

}  // namespace devsim
