/*
 * FindFirstFileA takes a snapshot. A name without * or ? gives its one entry. A pattern lists the
 * folder, keeps the names WildcardMatch accepts, sorts them and reads each one's status into a
 * FindObject registered as a handle. FindNextFileA hands out that snapshot in order, and FindClose
 * closes only find handles. Entries made or removed after the first call are not seen.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/cstring.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/security_descriptor.h"
#include "platform/winerror.h"
#include "files_internal.h"

using namespace platform_files;

namespace {

class FindObject : public KernelObject {
public:
    // Fixed once FindFirstFileA fills it; next indexes the entry to hand out, and is 1 after the
    // first call.
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// Case-insensitive, with '?' any one character and '*' any run. For "*.txt" against "a.txt", the
// '*' is saved and '.' fails on 'a', so the star takes "a" and ".txt" matches the rest.
bool WildcardMatch(const char* pattern, const char* name) {
    // Iterative matcher with one back-track point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        char p = static_cast<char>(tolower(static_cast<unsigned char>(*pattern)));
        char n = static_cast<char>(tolower(static_cast<unsigned char>(*name)));
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == '?' || p == n)) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // Stars left over match the empty rest.
    return *pattern == 0;
}

bool FillFindData(const std::string& native, const std::string& name, WIN32_FIND_DATAA* data, int* err) {
    // cFileName holds MAX_PATH bytes including its terminator, so a name of MAX_PATH or more
    // cannot fit.
    if (name.size() >= MAX_PATH) {
        *err = ENAMETOOLONG;
        return false;
    }
    EntryInfo info;
    if (!StatEntry(native, name, &info, err)) return false;
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = info.attributes;
    data->ftCreationTime = info.creation;
    data->ftLastAccessTime = info.access;
    data->ftLastWriteTime = info.write;
    data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info.size);
    memcpy(data->cFileName, name.c_str(), name.size() + 1);
    return true;
}

bool ListDirectory(const std::string& dir, const std::string& pattern, FindObject* find, int* err) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *err = errno;
        return false;
    }
    std::vector<std::string> names;
    // readdir's "." and ".." are candidates too, and "*" keeps them.
    while (struct dirent* e = readdir(d)) {
        if (WildcardMatch(pattern.c_str(), e->d_name)) names.emplace_back(e->d_name);
    }
    closedir(d);
    // Names WinStricmp ranks equal fall back to byte order, so the order is total and repeatable.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int c = WinStricmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    // Avoids "//name" at the root.
    std::string prefix = dir == "/" ? "/" : dir + "/";
    for (const std::string& name : names) {
        WIN32_FIND_DATAA data;
        int ignored = 0;
        // An entry removed since the listing is simply not reported.
        if (FillFindData(prefix + name, name, &data, &ignored)) find->entries.push_back(data);
    }
    return true;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!ValidPath(pattern) || !data) {
        // ValidPath sets the error itself for a NULL or empty pattern; only a missing data buffer
        // gets ERROR_INVALID_PARAMETER.
        if (pattern && *pattern) SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string native = NativePath(pattern);
    const platform_files::PathParts parts = SplitPath(native);
    const std::string& dir = parts.folder;
    std::string name = parts.name;
    if (name.empty() || parts.slashEnded) {
        // A folder named with a trailing separator is not found, as on Windows.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    int err = 0;
    if (name.find_first_of("*?") == std::string::npos) {
        WIN32_FIND_DATAA entry;
        if (!FillFindData(native, SplitPath(native).name, &entry, &err)) {
            SetPathError(err, native);
            return INVALID_HANDLE_VALUE;
        }
        find->entries.push_back(entry);
    } else {
        // WildcardMatch would demand a dot, so "*.*" becomes "*" and names without a dot still
        // match, as on Windows.
        if (name == "*.*") name = "*";
        if (!ListDirectory(dir, name, find.get(), &err)) {
            // A folder that is missing, or is not a folder, counts as a missing path.
            SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err));
            return INVALID_HANDLE_VALUE;
        }
        // A folder with no matching name gives ERROR_FILE_NOT_FOUND.
        if (find->entries.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    *data = find->entries[0];
    find->next = 1;
    return RegisterHandle(std::move(find));
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
    auto find = LookupHandleAs<FindObject>(handle);
    if (!find) return FALSE;
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    // next does not move, so every later call fails the same way.
    if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
    *data = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    // Refusing handles of other kinds keeps a file handle from being closed here.
    if (!LookupHandleAs<FindObject>(handle)) return FALSE;
    return CloseHandle(handle);
}
