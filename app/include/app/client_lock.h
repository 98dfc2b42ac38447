// Keeps the user-interface thread and the pipe-server thread from using the scanner protocol
// client at the same time: the client, its channel and the handle list below it hold no lock of
// their own. A whole scan is one use, as is every other exchange with the device.
//
// The main thread never blocks here: while it waits it keeps handling its events, so a worker
// that waits for an answer from the main thread (SendToMainThread) is never left hanging. Whoever
// takes the lock must not wait for the main thread while holding it. The lock belongs to no
// thread: a use may begin on one thread and end on another.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class CClientLock {
public:
    void Lock();
    bool TryLock();
    void Unlock();
    // Tests only: run by Unlock on the releasing thread once the client is free, before that
    // thread does anything else, so that a test can take the client at the very moment a use
    // lets it go. Empty by default.
    void SetReleaseHookForTests(std::function<void()> hook);

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_busy = false;
    std::function<void()> m_releaseHook;
};

// One use of the client, from construction to destruction.
class CClientUse {
public:
    explicit CClientUse(CClientLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CClientUse() { m_lock.Unlock(); }
    CClientUse(const CClientUse&) = delete;
    CClientUse& operator=(const CClientUse&) = delete;

private:
    CClientLock& m_lock;
};
