// Ends a pipe read that the client leaves waiting too long: a data source that connects and never
// sends, or stops in the middle of a session, would otherwise keep the one pipe instance (and so
// every other data source of the session) for as long as it likes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/wintypes.h"

class CPipeIdleWatch {
public:
    CPipeIdleWatch();
    ~CPipeIdleWatch();
    CPipeIdleWatch(const CPipeIdleWatch&) = delete;
    CPipeIdleWatch& operator=(const CPipeIdleWatch&) = delete;

    // A read on `pipe` begins; it is cancelled (CancelIoEx) once `limitMs` have passed on the
    // program's clock without Disarm.
    void Arm(HANDLE pipe, ULONGLONG limitMs);
    // The read has ended. TRUE when the watch cancelled it: the client is to be dropped, whatever
    // the read returned, since the cancel may still be pending on the handle.
    bool Disarm();

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    HANDLE m_pipe = nullptr;
    ULONGLONG m_deadline = 0;
    bool m_armed = false;
    bool m_fired = false;
    bool m_stop = false;
    std::thread m_thread;
};
