#include "app/client_lock.h"

#include <utility>

#include "ui/thread.h"

bool CClientLock::TryLock() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_busy) return false;
    m_busy = true;
    return true;
}

void CClientLock::Lock() {
    // On the main thread, wait in the event loop; when the user interface is gone there is nobody
    // left to answer, and a plain wait is safe.
    if (ui::IsMainThread() && ui::PumpUntil([this] { return TryLock(); })) return;
    std::unique_lock<std::mutex> guard(m_mutex);
    m_free.wait(guard, [this] { return !m_busy; });
    m_busy = true;
}

void CClientLock::Unlock() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_busy = false;
        if (m_releaseHook) hook = m_releaseHook;
    }
    m_free.notify_one();
    // A main thread waiting in its event loop checks again at once.
    ui::WakeMainThread();
    if (hook) hook();
}

void CClientLock::SetReleaseHookForTests(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_releaseHook = std::move(hook);
}
