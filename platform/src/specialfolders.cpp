#include "platform/specialfolders.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/winerror.h"
#include "platform/xdg.h"

namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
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
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
        const std::string home = UserHomeFolder();
        if (home.empty()) return std::nullopt;
        return WithoutTrailingSlash(home + value.substr(5));
    }
    if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
    return std::nullopt;
}

// "" when neither the user-dirs file nor a home folder gives one.
std::string PicturesFolder() {
    const std::string config = XdgConfigHome();
    std::ifstream in;
    if (!config.empty()) in.open(config + "/user-dirs.dirs");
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
    if (found) return *found;
    const std::string home = UserHomeFolder();
    return home.empty() ? std::string() : WithoutTrailingSlash(home) + "/Pictures";
}

}  // namespace

HRESULT GetSpecialFolder(int csidl, std::string& folder) {
    folder.clear();
    std::string found;
    switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA: found = XdgConfigHome(); break;
    case CSIDL_MYPICTURES: found = PicturesFolder(); break;
    default: return E_INVALIDARG;
    }
    // Without a home folder there is no folder of the user's to give: never the working folder.
    if (found.empty()) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
    if (found.size() >= PATH_MAX) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
    folder = found;
    return S_OK;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR path) {
    if (!path) return E_INVALIDARG;
    std::string folder;
    const HRESULT result = GetSpecialFolder(csidl, folder);
    if (result != S_OK) return result;
    if (folder.size() >= MAX_PATH) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return S_OK;
}
