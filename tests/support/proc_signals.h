#pragma once
// Reading a process's signal state back from a copy of its /proc/PID/status text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

// A signal mask line ("SigBlk:", "SigIgn:") of a /proc status text, as a bit set.
inline unsigned long long MaskLine(const std::string& status, const std::string& name) {
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << name << " missing from " << status;
    return 0;
}

// A shell command that writes the status text of the program it runs to `file`. The shell replaces
// itself with the reader: the shell's own state would not do, since it blocks every signal for a
// moment around each command it starts.
inline std::string WriteOwnStatusCommand(const std::string& file) {
    return "exec cat /proc/self/status > '" + file + "'";
}

// Whether signal `sig` is in a mask read by MaskLine.
inline bool HasSignal(unsigned long long mask, int sig) { return ((mask >> (sig - 1)) & 1u) != 0; }
