// Starting programs: the attributes every program of ours gets.
#pragma once

#include <signal.h>
#include <spawn.h>

// The attributes every program of ours is started with: no signal blocked and every signal at its
// default action. posix_spawn would otherwise hand on the mask of the calling thread, and the
// program blocks its termination signals on all its threads, so a mail composer or a folder opener
// would outlive the session that tries to end it. Header-only, so that the libraries beside the
// program, which link nothing of it, start their programs the same way.
class CleanSpawnAttributes {
public:
    CleanSpawnAttributes() {
        // None of these can fail with the arguments given.
        posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        posix_spawnattr_setsigdefault(&m_attributes, &all);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~CleanSpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
    CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};
