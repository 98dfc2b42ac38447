// A stand-in for the mail composer command: a shell script in a folder of its own that writes
// down its arguments and ends as the test chose. Installed as $LUMIDEX_MAIL_COMMAND for the life of
// the object.
#pragma once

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
