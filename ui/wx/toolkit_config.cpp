#include "toolkit_config.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/opened_folder.h"
#include "platform/winerror.h"
#include "platform/xdg.h"

namespace ui::detail {
namespace {

// The folder of the program's own handed to the toolkit, held, and the temporary folder it is in.
struct OwnConfiguration {
    COpenedFolder parent;
    COpenedFolder folder;
    std::string name;
};
std::unique_ptr<OwnConfiguration> g_own;

// Why the toolkit may not read the user's configuration folder; nullopt when it may. A folder not
// there yet may only be made by the user (the levels above it passed), and holds nothing.
std::optional<std::string> Refusal(const std::string& config) {
    COpenedFolder folder;
    std::string why;
    if (folder.Walk(config.c_str(), FolderUse::Read, MissingLevels::Fail, &why)) return std::nullopt;
    if (GetLastError() == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return why;
}

constexpr char kPrefix[] = "lumidex-toolkit-";

// The folders a program of this user's that ended without its end (killed while a box of its
// start waited, say) left behind: each goes when its program is gone and it is still empty.
void RemoveLeftFolders(COpenedFolder& parent) {
    std::vector<std::string> names;
    if (!parent.Names(names)) return;
    for (const std::string& name : names) {
        if (name.rfind(kPrefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, nullptr, 10);
        if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        COpenedFolder::Entry entry;
        COpenedFolder left;
        if (parent.Status(name.c_str(), entry) && entry.kind == COpenedFolder::Kind::Folder && entry.ownedByUser &&
            left.Open(parent, name.c_str()))
            parent.RemoveFolder(name.c_str(), left);
    }
}

// An empty folder of the program's own, owner-only, made through the held temporary folder.
std::unique_ptr<OwnConfiguration> MakeOwnConfiguration(std::string& why) {
    auto own = std::make_unique<OwnConfiguration>();
    std::string temp = AbsolutePathVariable("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    if (!own->parent.Walk(temp.c_str(), FolderUse::Shared, MissingLevels::Fail, &why)) return nullptr;
    RemoveLeftFolders(own->parent);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        own->name = kPrefix + std::to_string(getpid()) + "-" + std::to_string(random() % 1000000);
        if (own->parent.MakeFolder(own->name.c_str(), own->folder)) return own;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    why = "'" + own->parent.PathOf(own->name.c_str()) + "' cannot be made";
    return nullptr;
}

// Sets the variable, or takes it away for nullopt, under the environment's own lock.
void SetVariable(const char* name, const std::optional<std::string>& value) {
    SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
}

}  // namespace

bool StartToolkitWithItsConfiguration(const std::function<bool()>& start) {
    const std::string config = XdgConfigHome();
    const std::optional<std::string> refused = config.empty() ? std::nullopt : Refusal(config);
    if (!refused) return start();

    std::string why;
    g_own = MakeOwnConfiguration(why);
    if (!g_own) {
        // Nothing of the program's own to give it: the toolkit gets the user's folder as before,
        // and the line says so.
        std::fprintf(stderr,
                     "lumidex: the toolkit reads the configuration folder '%s' the program refused (%s): "
                     "no folder of the program's own to give it instead: %s\n",
                     config.c_str(), refused->c_str(), why.c_str());
        return start();
    }
    const std::string own = g_own->folder.Path();
    std::fprintf(stderr,
                 "lumidex: configuration folder '%s' refused for the toolkit (%s): it starts with an empty "
                 "folder of the program's own, '%s'\n",
                 config.c_str(), refused->c_str(), own.c_str());
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    SetVariable("XDG_CONFIG_HOME", own);
    const bool started = start();
    // GLib keeps the folder it found the first time it is asked: the toolkit goes on reading the
    // program's own whatever the variable says from here on, and the program's own files go on
    // being looked for (and refused) where the user's variables lead.
    g_get_user_config_dir();
    SetVariable("XDG_CONFIG_HOME", saved);
    return started;
}

void RemoveToolkitConfiguration() {
    if (!g_own) return;
    if (!g_own->parent.RemoveFolder(g_own->name.c_str(), g_own->folder))
        std::fprintf(stderr, "lumidex: the toolkit's configuration folder '%s' is left: it is not empty\n",
                     g_own->folder.Path().c_str());
    g_own.reset();
}

}  // namespace ui::detail
