#include "support/mail_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

RecordingMailCommand::RecordingMailCommand() : m_script(m_dir / "mail-command") {
    EndWith(0);
    ::setenv("LUMIDEX_MAIL_COMMAND", m_script.c_str(), 1);
}

RecordingMailCommand::~RecordingMailCommand() { ::unsetenv("LUMIDEX_MAIL_COMMAND"); }

void RecordingMailCommand::EndWith(int code) {
    // NUL after each argument, so that texts holding line ends come back whole.
    std::string record = m_dir / "args";
    std::string ending = code < 0 ? "kill -" + std::to_string(-code) + " $$" : "exit " + std::to_string(code);
    m_dir.Write("mail-command", "#!/bin/sh\n"
                                ": > '" + record + "'\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + record + "'; done\n" +
                                ending + "\n");
    if (::chmod(m_script.c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + m_script);
    ::unlink(record.c_str());
}

bool RecordingMailCommand::Ran() const { return ::access((m_dir / "args").c_str(), F_OK) == 0; }

std::vector<std::string> RecordingMailCommand::Args() const {
    std::string bytes = m_dir.Read("args");
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(bytes.substr(start, end - start));
    return args;
}
