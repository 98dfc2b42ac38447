/*
 * Converts level numbers to names and names back to numbers, holds two process-wide flags, and
 * gives each thread a short name made from its kernel thread id. GetCurrentThreadName keeps that
 * name per thread and reads it again after a fork. A child handler registered with pthread_atfork
 * bumps a shared generation counter, and a cached name from an older generation is refused.
 */
#include "logging/log_level.h"

#include <pthread.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

// Read and written only through SetNoAppenderLock and IsNoAppenderLock below; g_bLogDumpMD5 adds
// the MD5 line to CLogger::LogBuffer.
int g_bNoAppenderLock = 0;
int g_bLogDumpMD5 = 0;

// LOGLEVEL_FORCE has an empty name, and any value not listed is named "Unconditional".
const char* GetLevelName(int level) {
    switch (level) {
        case LOGLEVEL_UNDEFINED: return "UNDEFINED";
        case LOGLEVEL_OFF: return "OFF";
        case LOGLEVEL_FATAL: return "FATAL";
        case LOGLEVEL_ALERT: return "ALERT";
        case LOGLEVEL_CRITICAL: return "CRITICAL";
        case LOGLEVEL_ERROR: return "ERROR";
        case LOGLEVEL_WARN: return "WARN";
        case LOGLEVEL_NOTICE: return "NOTICE";
        case LOGLEVEL_INFO: return "INFO";
        case LOGLEVEL_DEBUG: return "DEBUG";
        case LOGLEVEL_TRACE: return "TRACE";
        case LOGLEVEL_NOTSET: return "NOTSET";
        case LOGLEVEL_ALL: return "ALL";
        case LOGLEVEL_FORCE: return "";
        default: return "Unconditional";
    }
}

// Matching is case-insensitive and on the whole word, so "warn" gives LOGLEVEL_WARN but "Warning"
// gives LOGLEVEL_UNDEFINED; both "Critic" and "Critical" give LOGLEVEL_CRITICAL.
int ParseLevel(const char* word) {
    static const struct {
        const char* word;
        int level;
    } kWords[] = {{"Off", LOGLEVEL_OFF},       {"Force", LOGLEVEL_FORCE},       {"Fatal", LOGLEVEL_FATAL},
                  {"Alert", LOGLEVEL_ALERT},   {"Critic", LOGLEVEL_CRITICAL},   {"Critical", LOGLEVEL_CRITICAL},
                  {"Error", LOGLEVEL_ERROR},   {"Warn", LOGLEVEL_WARN},         {"Notice", LOGLEVEL_NOTICE},
                  {"Info", LOGLEVEL_INFO},     {"Debug", LOGLEVEL_DEBUG},       {"Trace", LOGLEVEL_TRACE},
                  {"NotSet", LOGLEVEL_NOTSET}, {"All", LOGLEVEL_ALL}};
    if (!word) return LOGLEVEL_UNDEFINED;
    for (const auto& w : kWords) {
        if (strcasecmp(word, w.word) == 0) return w.level;
    }
    return LOGLEVEL_UNDEFINED;
}

namespace {

// A child process starts with the forking thread's cached name; the generation tells it to ask
// again.
std::atomic<unsigned> g_forkGeneration{0};

void AfterFork() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

CString GetCurrentThreadName() {
    // A thread keeps its id for life: the kernel is asked once per thread, not on every line.
    static const int registered = pthread_atfork(nullptr, nullptr, AfterFork);
    (void)registered;
    // Holds the thread id in decimal; 24 bytes fit any 32-bit value and its NUL.
    thread_local char name[24] = "";
    thread_local unsigned generation = 0;
    unsigned now = g_forkGeneration.load(std::memory_order_relaxed);
    // An empty name means the first call on this thread; a changed generation means the process
    // has forked since the name was cached.
    if (!name[0] || generation != now) {
        std::snprintf(name, sizeof name, "%lu", static_cast<unsigned long>(static_cast<DWORD>(syscall(SYS_gettid))));
        generation = now;
    }
    return CString(name);
}

void SetNoAppenderLock(int noLock) { g_bNoAppenderLock = noLock; }
int IsNoAppenderLock() { return g_bNoAppenderLock; }
