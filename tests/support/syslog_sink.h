// A stand-in for the local syslog daemon: a datagram socket in a temporary folder, named in
// LUMIDEX_SYSLOG_SOCKET while the object lives, from which a test reads what was reported.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

class SyslogSink {
public:
    SyslogSink();
    ~SyslogSink();
    SyslogSink(const SyslogSink&) = delete;
    SyslogSink& operator=(const SyslogSink&) = delete;

    const std::string& path() const { return m_path; }
    // Every datagram received so far, oldest first; never waits.
    std::vector<std::string> Drain();

    // Points LUMIDEX_SYSLOG_SOCKET at a socket that does not exist, for the life of the object.
    class Absent {
    public:
        Absent();
        ~Absent();

    private:
        TempDir m_dir;
        std::string m_old;
        bool m_hadOld = false;
    };

private:
    TempDir m_dir;
    std::string m_path;
    int m_fd = -1;
    std::string m_old;
    bool m_hadOld = false;
};
