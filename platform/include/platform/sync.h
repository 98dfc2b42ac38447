// Critical sections (recursive, as on Windows) and a scoped lock.
#pragma once

#include <mutex>

#include "platform/wintypes.h"

// Each thread may enter the recursive mutex again while it holds it; every enter needs its own
// leave before another thread gets in.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// Nothing to set up or tear down: the mutex is built and destroyed with the structure itself.
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->mutex.try_lock() ? TRUE : FALSE; }

class CCriticalSection {
public:
    void Lock() { m_cs.mutex.lock(); }
    void Unlock() { m_cs.mutex.unlock(); }
    CRITICAL_SECTION* Get() { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

// m_locked makes Lock and Unlock idempotent, so the destructor releases only a lock this object
// holds; a null section turns both into no-ops.
class CSingleLock {
public:
    explicit CSingleLock(CCriticalSection* cs, bool lockNow = true) : m_cs(cs) {
        if (lockNow) Lock();
    }
    ~CSingleLock() { Unlock(); }
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    void Lock() {
        if (m_cs && !m_locked) {
            m_cs->Lock();
            m_locked = true;
        }
    }
    void Unlock() {
        if (m_cs && m_locked) {
            m_cs->Unlock();
            m_locked = false;
        }
    }

private:
    CCriticalSection* m_cs;
    bool m_locked = false;
};
