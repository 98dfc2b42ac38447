#include "platform/specialfolders.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/opened_folder.h"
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

// The user-dirs file steers where pages go: one that may not (another user's, in a folder another
// user can change, no regular file, larger than 1 MiB) is passed over, and said once on standard
// error. The platform layer has no log: the line is not in the program's.
constexpr size_t kUserDirsLimit = 1024 * 1024;

void SayPassedOver(const std::string& line) {
    static std::mutex lock;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> guard(lock);
    if (said.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string HomePictures() {
    const std::string home = UserHomeFolder();
    return home.empty() ? std::string() : WithoutTrailingSlash(home) + "/Pictures";
}

// "" when neither the user-dirs file nor a home folder gives one.
std::string PicturesFolder() {
    const std::string config = XdgConfigHome();
    std::string content;
    if (!config.empty()) {
        const std::string file = config + "/user-dirs.dirs";
        std::string why;
        if (!ReadSteeringFile(file.c_str(), kUserDirsLimit, SteeringOwner::UserOrRoot, content, &why) &&
            GetLastError() != ERROR_FILE_NOT_FOUND) {
            const std::string fallback = HomePictures();
            SayPassedOver("user-dirs file '" + file + "' passed over: " + why +
                          (fallback.empty() ? std::string() : "; the pictures folder is " + fallback));
        }
    }
    std::istringstream in(content);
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
    return HomePictures();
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
