// A bound on a window check: its modal loops wait for windows the check itself acts in, and a
// window that never comes, or a button never enabled, would hold them for ever. When the limit
// passes before the check has ended, the check fails and `close` runs on the main thread to end
// what is still open (the boxes and dialogs it waits in), so the check goes on to its own end and
// every thread it started can be joined. `close` runs again every few seconds until the check
// ends, for what closing one window may open (a question, an error box).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "support/wait_for.h"
#include "ui/thread.h"

class WindowDeadline {
public:
    // Main thread.
    WindowDeadline(std::chrono::seconds limit, std::function<void()> close) {
        Current() = std::move(close);
        m_deadline = std::make_unique<Deadline>(
            limit,
            [limit](int round) {
                if (round == 0) ADD_FAILURE() << "not done within " << limit.count() << " s: closing what is open";
                // A posted close that runs after the check has ended finds nothing to close.
                ui::PostToMainThread([] {
                    if (Current()) Current()();
                });
            },
            std::chrono::seconds(3));
    }
    ~WindowDeadline() {
        m_deadline.reset();
        Current() = nullptr;
    }
    WindowDeadline(const WindowDeadline&) = delete;
    WindowDeadline& operator=(const WindowDeadline&) = delete;

    bool Expired() const { return m_deadline && m_deadline->Expired(); }

private:
    // The running check's close; main thread only.
    static std::function<void()>& Current() {
        static std::function<void()> close;
        return close;
    }

    std::unique_ptr<Deadline> m_deadline;
};
