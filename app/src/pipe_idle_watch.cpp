#include "app/pipe_idle_watch.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/handles.h"

namespace {

// The time is counted on the program's clock, which need not run with the real one (tests put a
// clock of their own in its place): while a read waits, the watch looks at it again this often.
// Nothing wakes it while no read waits.
constexpr ULONGLONG kLookAgainMs = 100;

}  // namespace

CPipeIdleWatch::CPipeIdleWatch() : m_thread([this] { Run(); }) {}

CPipeIdleWatch::~CPipeIdleWatch() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CPipeIdleWatch::Arm(HANDLE pipe, ULONGLONG limitMs) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pipe = pipe;
        m_deadline = GetTickCount64() + limitMs;
        m_armed = true;
        m_fired = false;
    }
    m_changed.notify_all();
}

bool CPipeIdleWatch::Disarm() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_armed = false;
    m_pipe = nullptr;
    return m_fired;
}

void CPipeIdleWatch::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        if (!m_armed || m_fired) {
            m_changed.wait(lock);
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= m_deadline) {
            // Under the lock, so that a read that has just ended is never cancelled unnoticed.
            CancelIoEx(m_pipe, nullptr);
            m_fired = true;
            continue;
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(std::min(m_deadline - now, kLookAgainMs)));
    }
}
