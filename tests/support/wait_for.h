// Waits for something another thread does (a peer's server thread taking a request): the condition
// is looked at every millisecond until it holds or a generous deadline passes. The pause between
// looks leaves the processor to the thread waited for, which on a machine of two processors a
// waiter that never slept would compete with.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

template <typename Pred>
bool WaitFor(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A bound on something that may never end (a modal loop waiting for a window that never comes):
// when `limit` passes before the guard is destroyed, `expired` runs on a thread of the guard's
// own, to fail the test and end what is waiting; then again every `again` (when not zero) while
// the guard lives, for what ending one wait may open. Destroying the guard never waits for more
// than a running `expired`, so `expired` must not wait on the thread that destroys the guard.
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, std::function<void(int round)> expired,
             std::chrono::milliseconds again = std::chrono::milliseconds(0))
        : m_thread([this, limit, again, expired = std::move(expired)] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_cv.wait_for(lock, limit, [this] { return m_ended; })) return;
              m_expired = true;
              for (int round = 0;; ++round) {
                  lock.unlock();
                  expired(round);
                  lock.lock();
                  if (again.count() <= 0 || m_cv.wait_for(lock, again, [this] { return m_ended; })) return;
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool Expired() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_expired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ended = false;
    bool m_expired = false;
    std::thread m_thread;  // last: it starts once the members above are there
};
