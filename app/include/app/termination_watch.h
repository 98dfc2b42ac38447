// The termination signals (SIGTERM, SIGINT, SIGHUP: the session ends, the user presses Ctrl+C, a
// service manager stops the program), read for the life of the object.
//
// They are blocked in the thread that makes the object, before it starts other threads, so that
// they reach none of them, and read from a signal descriptor on a thread of their own. The first
// signal runs the action set for it, or, without one, ends the process at once; any later signal
// ends the process at once. Ending at once touches no log: the first end may be stuck in a log
// write that holds an appender's lock, and what was written stays written. For the same reason an
// action writes to no log itself.
#pragma once

#include <signal.h>

#include <functional>
#include <mutex>
#include <thread>

class CTerminationWatch {
public:
    // The signal thread's name, as ps and a debugger show it.
    static constexpr const char* kThreadName = "lumidex-signals";

    CTerminationWatch();
    // Stops reading; signals still pending are dropped, and the thread's mask is put back.
    ~CTerminationWatch();
    CTerminationWatch(const CTerminationWatch&) = delete;
    CTerminationWatch& operator=(const CTerminationWatch&) = delete;

    // What the first signal does from now on in place of ending the process; empty: end it. Once
    // this returns, an action set before is no longer running.
    void SetFirstSignalAction(std::function<void(int)> action);

private:
    void Run();
    void Drain();

    std::mutex m_lock;
    std::function<void(int)> m_onFirstSignal;
    sigset_t m_previous{};
    int m_signals = -1;
    int m_wake = -1;
    std::thread m_thread;
};
