#include "platform/specialfolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/winerror.h"

namespace {

std::string Home() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return "/";
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// XDG folders given as relative paths are invalid and ignored.
std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return WithoutTrailingSlash(xdg);
    return WithoutTrailingSlash(Home()) + "/.config";
}

// The value of one user-dirs.dirs line: a double-quoted text, "$HOME" or "$HOME/..." or an
// absolute path, backslash escapes undone.
std::optional<std::string> UserDirValue(const std::string& quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    std::string value;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 2 < quoted.size()) c = quoted[++i];
        else if (c == '"') return std::nullopt;
        value += c;
    }
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) return WithoutTrailingSlash(Home() + value.substr(5));
    if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
    return std::nullopt;
}

std::string PicturesFolder() {
    std::ifstream in(ConfigHome() + "/user-dirs.dirs");
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const char key[] = "XDG_PICTURES_DIR=";
        if (line.compare(start, sizeof key - 1, key) != 0) continue;
        std::string value = line.substr(start + sizeof key - 1);
        value.erase(value.find_last_not_of(" \t\r") + 1);
        found = UserDirValue(value);
    }
    return found ? *found : WithoutTrailingSlash(Home()) + "/Pictures";
}

}  // namespace

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
    if (!path) return E_INVALIDARG;
    std::string folder;
    switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA: folder = ConfigHome(); break;
    case CSIDL_MYPICTURES: folder = PicturesFolder(); break;
    default: return E_INVALIDARG;
    }
    if (folder.size() >= MAX_PATH) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return S_OK;
}
