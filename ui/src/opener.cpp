#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core.h"
#include "logging/logger.h"
#include "platform/spawn_attributes.h"

extern char** environ;

namespace ui::detail {

bool SpawnOpener(const std::string& target) {
    // The target is one argument; a leading '-' would read as an option of the opener.
    if (target.empty() || target[0] == '-' || target.find('\0') != std::string::npos) {
        Log()->ErrorF("Refused to open \"%s\"", target.c_str());
        return false;
    }
    for (char ch : target) {
        if (static_cast<unsigned char>(ch) < 0x20) {
            Log()->Error("Refused to open a target holding control characters");
            return false;
        }
    }
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const CleanSpawnAttributes attributes;
    const int rc = posix_spawnp(&pid, "xdg-open", nullptr, attributes.get(), argv, environ);
    if (rc != 0) {
        Log()->ErrorF("Cannot start xdg-open for \"%s\": %s", target.c_str(), std::strerror(rc));
        return false;
    }
    // The opener returns once it has handed the target on; reap it without holding anyone up.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace ui::detail
