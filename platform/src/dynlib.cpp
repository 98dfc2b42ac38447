#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sysinfo.h"
#include "platform/winerror.h"
#include "system_version.h"
#include "utf8.h"

namespace {

struct Module {
    void* dl = nullptr;      // null for the built-in kernel32
    std::string fileName;    // "libwtsapi32.so", the name GetModuleHandleA matches
    int refs = 0;
};

std::mutex g_lock;
std::list<Module> g_modules;
std::list<std::string> g_userDirs;
std::string g_programFolder;
bool g_programFolderSet = false;
BYTE g_productType = VER_NT_SERVER;
Module g_kernel32{nullptr, "kernel32", 1};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool IsKernel32(const std::string& lowerName) {
    return lowerName == "kernel32.dll" || lowerName == "kernel32";
}

BOOL BuiltinGetVersionExA(OSVERSIONINFOEXA* info) {
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA) &&
                  info->dwOSVersionInfoSize != offsetof(OSVERSIONINFOEXA, wServicePackMajor))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD size = info->dwOSVersionInfoSize;
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    info->dwMajorVersion = platform_version::kMajor;
    info->dwMinorVersion = platform_version::kMinor;
    info->dwBuildNumber = platform_version::kBuild;
    info->dwPlatformId = platform_version::kPlatformId;
    if (size == sizeof(OSVERSIONINFOEXA)) info->wProductType = g_productType;
    return TRUE;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders;
    if (const char* env = std::getenv("LUMIDEX_LIBRARY_PATH")) {
        std::string all = env;
        size_t pos = 0;
        while (pos <= all.size()) {
            size_t end = all.find(':', pos);
            if (end == std::string::npos) end = all.size();
            std::string folder = all.substr(pos, end - pos);
            // Relative entries would make the result depend on the current folder.
            if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
            pos = end + 1;
        }
    }
    std::string own = GetProgramLibraryFolder();
    if (!own.empty()) folders.push_back(own);
    return folders;
}

LumidexModuleHost g_host{1, &SetLastError, &GetLastError};

// Opens one file; the caller holds g_lock.
HMODULE OpenFile(const std::string& path) {
    if (!FileExists(path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    for (Module& m : g_modules) {
        if (m.dl == dl) {
            ++m.refs;
            return reinterpret_cast<HMODULE>(&m);
        }
    }
    std::string base = path.substr(path.rfind('/') + 1);
    g_modules.push_back(Module{dl, Lower(base), 1});
    using AttachFn = void (*)(const LumidexModuleHost*);
    if (auto attach = reinterpret_cast<AttachFn>(::dlsym(dl, "LumidexModuleAttach"))) attach(&g_host);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(&g_modules.back());
}

HMODULE Load(LPCSTR name, bool userDirsOnly) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = Slashes(name);
    if (IsKernel32(Lower(path))) return reinterpret_cast<HMODULE>(&g_kernel32);
    std::lock_guard<std::mutex> guard(g_lock);
    if (path.find('/') != std::string::npos) {
        if (path[0] != '/') {  // never relative to the current folder
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return OpenFile(path);
    }
    std::string file = LibraryFileName(name);
    std::vector<std::string> folders;
    if (userDirsOnly) folders.assign(g_userDirs.begin(), g_userDirs.end());
    else folders = SearchFolders();
    for (const std::string& folder : folders) {
        std::string candidate = folder + "/" + file;
        if (FileExists(candidate)) return OpenFile(candidate);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

Module* Find(HMODULE module) {
    auto* m = reinterpret_cast<Module*>(module);
    if (m == &g_kernel32) return m;
    for (Module& each : g_modules)
        if (&each == m) return m;
    return nullptr;
}

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; *s; ++s) {
        char32_t c = *s;
        if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        }
        platform_utf8::AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string LibraryFileName(LPCSTR windowsName) {
    std::string name = Lower(windowsName ? windowsName : "");
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
    return "lib" + name + ".so";
}

std::string GetProgramLibraryFolder() {
    if (g_programFolderSet) return g_programFolder;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

void SetProgramLibraryFolder(const char* folder) {
    g_programFolderSet = folder != nullptr;
    g_programFolder = folder ? folder : "";
}

HMODULE LoadLibraryA(LPCSTR name) { return Load(name, false); }

HMODULE LoadLibraryExA(LPCSTR name, HANDLE, DWORD flags) {
    return Load(name, (flags & LOAD_LIBRARY_SEARCH_USER_DIRS) != 0);
}

BOOL FreeLibrary(HMODULE module) {
    std::lock_guard<std::mutex> guard(g_lock);
    Module* m = Find(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (m == &g_kernel32) return TRUE;
    void* dl = m->dl;
    if (--m->refs == 0) g_modules.remove_if([m](const Module& each) { return &each == m; });
    ::dlclose(dl);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    Module* m = Find(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (m == &g_kernel32) {
        if (std::strcmp(name, "GetVersionExA") == 0) return reinterpret_cast<FARPROC>(&BuiltinGetVersionExA);
        if (std::strcmp(name, "GetNativeSystemInfo") == 0) return reinterpret_cast<FARPROC>(&GetNativeSystemInfo);
        if (std::strcmp(name, "IsWow64Process") == 0) return reinterpret_cast<FARPROC>(&IsWow64Process);
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    using HasProcFn = int (*)(const char*);
    if (auto hasProc = reinterpret_cast<HasProcFn>(::dlsym(m->dl, "LumidexModuleHasProc"))) {
        if (!hasProc(name)) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    }
    void* sym = ::dlsym(m->dl, name);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

DLL_DIRECTORY_COOKIE AddDllDirectory(const char16_t* folder) {
    if (!folder) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = Slashes(Narrow(folder));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    g_userDirs.push_back(path);
    return &g_userDirs.back();
}

BOOL RemoveDllDirectory(DLL_DIRECTORY_COOKIE cookie) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_userDirs.begin(); it != g_userDirs.end(); ++it) {
        if (&*it == cookie) {
            g_userDirs.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

void SetVersionProductType(BYTE productType) { g_productType = productType; }

BYTE platform_version::ProductType() { return g_productType; }
