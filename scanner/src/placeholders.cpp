#include "scanner/placeholders.h"

#include <cstring>

#include "foundation/sysutil.h"
#include "platform/crt.h"
#include "platform/specialfolders.h"

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool Folder(int csidl, CString& folder) {
    char path[MAX_PATH];
    if (SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return false;
    folder = path;
    return true;
}

}  // namespace

CString ExpandPathPlaceholders(const char* text) {
    if (!text) return CString();
    CString folder;
    // The variable is taken whole, however long: a cut folder would be another folder.
    if (StartsWith(text, "%TEMP%")) return GetEnvVarCString("TEMP") + (text + 6);
    if (std::strcmp(text, "%PICTURES%") == 0) return Folder(CSIDL_MYPICTURES, folder) ? folder : CString(text);
    if (StartsWith(text, "%APPDATA%")) return Folder(CSIDL_APPDATA, folder) ? folder + (text + 9) : CString(text);
    return CString(text);
}

CString ExpandDirPlaceholders(const char* text) {
    CString path = ExpandPathPlaceholders(text);
    if (!path.IsEmpty() && !IsPathSeparator(path[path.GetLength() - 1])) path += '\\';
    return path;
}

CString ExpandSaveFolder(const char* text) {
    CString path = ExpandPathPlaceholders(text);
    if (path.IsEmpty() || path[0] != '~') return path;
    if (path.GetLength() > 1 && !IsPathSeparator(path[1])) return path;
    const CString home = GetEnvVarCString("USERPROFILE");
    // Without a home folder the text stays relative, and is refused as such.
    if (home.IsEmpty()) return path;
    return home + (path.GetString() + 1);
}
