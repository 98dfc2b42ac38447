// Waits for something another thread does (a peer's server thread taking a request), without
// sleeping: the condition is polled with yields until it holds or a generous deadline passes.
#pragma once

#include <chrono>
#include <thread>

template <typename Pred>
bool WaitFor(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}
