#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string XdgFolderVariable(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value || value[0] != '/') return std::string();
    return value;
}

std::string UserHomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return "/";
}

std::string XdgConfigHome() {
    const std::string config = XdgFolderVariable("XDG_CONFIG_HOME");
    if (!config.empty()) return WithoutTrailingSlash(config);
    return WithoutTrailingSlash(UserHomeFolder()) + "/.config";
}
