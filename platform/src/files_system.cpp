/*
 * The process's surroundings as Win32 reports them: the temp folder and temp names, the current
 * folder, drive type, and the running program's module. The only module is the main program, whose
 * handle is the address of g_mainModule. GetModuleHandleA(NULL) returns it, and GetModuleFileNameA
 * accepts it or NULL. Calls that fill a buffer follow Windows' size rule through CopyPathOut.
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

char g_mainModule;

// If the buffer is NULL or too small, returns the size needed with the terminator; otherwise
// returns the length without it. "/tmp/" returns 6 for a size of 5, and 5 once copied.
DWORD CopyPathOut(const std::string& text, DWORD size, LPSTR buffer) {
    if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

std::string EnvValue(const char* name) {
    char small[1];
    // Size 0 asks only for the length needed, terminator included.
    DWORD needed = GetEnvironmentVariableA(name, small, 0);
    if (needed == 0) return std::string();
    std::string value(needed, '\0');
    DWORD len = GetEnvironmentVariableA(name, value.data(), needed);
    // len < needed means the value fit; otherwise it changed between the calls and is dropped. The
    // resize also cuts the terminator.
    value.resize(len < needed ? len : 0);
    return value;
}

}  // namespace

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    std::string dir;
    // The first non-empty of TMP, TEMP and USERPROFILE, else /tmp, always with a closing
    // separator.
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        dir = EnvValue(name);
        if (!dir.empty()) break;
    }
    if (dir.empty()) dir = "/tmp";
    if (!IsPathSeparator(dir.back())) dir += '/';
    return CopyPathOut(dir, size, buffer);
}

UINT GetTempFileNameA(LPCSTR dir, LPCSTR prefix, UINT unique, LPSTR buffer) {
    if (!dir || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A missing separator is added: a backslash only for a folder written with backslashes alone,
    // else '/'.
    std::string base = dir;
    if (!base.empty() && !IsPathSeparator(base.back()))
        base += (base.find('\\') != std::string::npos && base.find('/') == std::string::npos) ? '\\' : '/';
    base += std::string(prefix ? prefix : "").substr(0, 3);
    // The low 16 bits in hex: 0x1A2B gives "1A2B.TMP"; the 8 below counts four digits and ".TMP".
    auto nameFor = [&](UINT n) { return base + FormatText("%X.TMP", n & 0xFFFF); };
    if (base.size() + 8 >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    // A given number only forms the name; no file is made.
    if (unique != 0) {
        std::string name = nameFor(unique);
        memcpy(buffer, name.c_str(), name.size() + 1);
        return unique;
    }
    UINT start = (static_cast<UINT>(getpid()) ^ GetTickCount()) & 0xFFFF;
    for (UINT i = 0; i < 0xFFFF; ++i) {
        // Cycles through 1..0xFFFF and never gives 0: start 0xFFFE gives 0xFFFF, then 1.
        UINT n = (start + i) % 0xFFFF + 1;
        std::string name = nameFor(n);
        // CREATE_NEW fails on a taken name, so a name is reserved by its own creation. Taken or
        // denied names move on to the next; any other error stops the loop.
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            memcpy(buffer, name.c_str(), name.size() + 1);
            return n;
        }
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ACCESS_DENIED) return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) {
        SetLastErrorFromErrno();
        return 0;
    }
    std::string text(cwd);
    free(cwd);
    return CopyPathOut(text, size, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (!ValidPath(path)) return FALSE;
    std::string native = NativePath(path);
    if (chdir(native.c_str()) != 0) return FailPath(errno, native);
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR root) {
    if (!root || strcmp(root, "/") == 0 || strcmp(root, "\\") == 0) return DRIVE_FIXED;
    return DRIVE_NO_ROOT_DIR;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (module && module != reinterpret_cast<HMODULE>(&g_mainModule)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char path[4096];
    // readlink writes no terminator, so one byte is left for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Truncated as on Windows: a size of 10 for a 20-byte path copies 9 bytes and the terminator,
    // and returns 10.
    if (static_cast<DWORD>(n) >= size) {
        memcpy(buffer, path, size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(buffer, path, static_cast<size_t>(n));
    buffer[n] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(n);
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) return reinterpret_cast<HMODULE>(&g_mainModule);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
