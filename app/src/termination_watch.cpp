#include "app/termination_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

CTerminationWatch::CTerminationWatch() {
    sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    m_signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_signals >= 0 && m_wake >= 0) {
        m_thread = std::thread([this] { Run(); });
        pthread_setname_np(m_thread.native_handle(), kThreadName);
        return;
    }
    // Without a descriptor to read them from, blocked signals would never arrive and only a kill
    // could end the program: this thread takes them again with their default action.
    fprintf(stderr, "lumidex: termination signals cannot be watched (%s); they end the program at once\n",
            strerror(errno));
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

CTerminationWatch::~CTerminationWatch() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) < 0) {
            // The eventfd cannot be full after one write; nothing else can fail here.
        }
        m_thread.join();
    }
    Drain();
    if (m_signals >= 0) close(m_signals);
    if (m_wake >= 0) close(m_wake);
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

void CTerminationWatch::SetFirstSignalAction(std::function<void(int)> action) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_onFirstSignal = std::move(action);
}

void CTerminationWatch::Run() {
    int received = 0;
    for (;;) {
        pollfd fds[2] = {{m_signals, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        signalfd_siginfo info{};
        if (read(m_signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int sig = static_cast<int>(info.ssi_signo);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (++received == 1 && m_onFirstSignal) {
                m_onFirstSignal(sig);
                continue;
            }
        }
        _exit(128 + sig);
    }
}

// A signal that came while the program was ending is dropped rather than delivered to a caller
// that does not expect it once the mask is restored.
void CTerminationWatch::Drain() {
    if (m_signals < 0) return;
    signalfd_siginfo info;
    while (read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
}
