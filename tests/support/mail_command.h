// A stand-in for the mail composer command: a shell script in a folder of its own that writes
// down its arguments and ends as the test chose. Installed as $LUMIDEX_MAIL_COMMAND for the life of
// the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

class RecordingMailCommand {
public:
    RecordingMailCommand();
    ~RecordingMailCommand();
    RecordingMailCommand(const RecordingMailCommand&) = delete;
    RecordingMailCommand& operator=(const RecordingMailCommand&) = delete;

    // The script ends with this exit code; a negative number ends it by that signal instead.
    void EndWith(int code);
    const std::string& path() const { return m_script; }
    bool Ran() const;
    // The arguments of the last run, without the program name.
    std::vector<std::string> Args() const;

private:
    TempDir m_dir;
    std::string m_script;
};

// A mail composer that stays open, as a user who leaves it open: the script hands its process id
// over and waits. Installed as $LUMIDEX_MAIL_COMMAND for the life of the object; whatever happens
// in the test, the composer is ended and reaped with it.
class OpenComposer {
public:
    OpenComposer();
    ~OpenComposer();
    OpenComposer(const OpenComposer&) = delete;
    OpenComposer& operator=(const OpenComposer&) = delete;

    // The composer's process id once it runs, 0 before (no wait).
    pid_t Pid();
    // The composer's process id once it runs, 0 when it did not start within 20 seconds.
    pid_t WaitUntilOpen();
    bool Running() const;

private:
    TempDir m_dir;
    pid_t m_pid = 0;
};
