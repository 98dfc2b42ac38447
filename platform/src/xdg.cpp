/*
 * Resolves the user's home and config folders. Only absolute values of HOME or XDG_CONFIG_HOME are
 * accepted. A missing home falls back to a lookup installed by XdgSetAccountHomeLookup, or else to
 * the password database.
 */
#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string PasswordDatabaseHome() {
    struct passwd pw;
    struct passwd* found = nullptr;
    // The buffer has a fixed size of 16 KiB. An entry that does not fit makes getpwuid_r fail, and
    // the home is then "".
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return "";
    return found->pw_dir;
}

// Atomic, so a lookup installed on one thread is seen by readers on others. Null means the
// password database is used.
std::atomic<AccountHomeLookup> g_accountHome{nullptr};

}  // namespace

std::string AbsolutePathVariable(const char* name) {
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value || value[0] != '/') return std::string();
    return value;
}

std::string XdgFolderVariable(const char* name) { return AbsolutePathVariable(name); }

std::string UserHomeFolder() {
    const std::string home = AbsolutePathVariable("HOME");
    if (!home.empty()) return home;
    const AccountHomeLookup lookup = g_accountHome.load();
    const std::string account = lookup ? lookup() : PasswordDatabaseHome();
    // A relative home from the database would be the working folder's, which is no one's home.
    return !account.empty() && account[0] == '/' ? account : std::string();
}

std::string XdgConfigHome() {
    const std::string config = XdgFolderVariable("XDG_CONFIG_HOME");
    if (!config.empty()) return WithoutTrailingSlash(config);
    const std::string home = WithoutTrailingSlash(UserHomeFolder());
    if (home.empty()) return std::string();
    // A home of "/" gives "/.config" rather than "//.config".
    return home == "/" ? "/.config" : home + "/.config";
}

void XdgSetAccountHomeLookup(AccountHomeLookup lookup) { g_accountHome.store(lookup); }
