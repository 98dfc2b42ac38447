#include "platform/dynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/opened_folder.h"
#include "platform/sysinfo.h"
#include "platform/winerror.h"
#include "folder_walk.h"
#include "system_version.h"
#include "utf8.h"

namespace {

struct Module {
    void* dl = nullptr;      // null for the built-in kernel32
    std::string fileName;    // "libwtsapi32.so", the name GetModuleHandleA matches
    int refs = 0;
    int fd = -1;             // the descriptor it was loaded by (OpenDescriptor)
};

std::mutex g_lock;
std::list<Module> g_modules;
std::list<std::string> g_userDirs;
std::string g_programFolder;
bool g_programFolderSet = false;
BYTE g_productType = VER_NT_SERVER;
Module g_kernel32{nullptr, "kernel32", 1, -1};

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

// Each distinct library passed over is said once, whatever number of loads meet it.
void SayPassedOver(const std::string& file, const std::string& why) {
    static std::set<std::string> said;
    const std::string line = "library '" + file + "' passed over: " + why;
    if (said.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The library file `name` of `folder`, opened so that what is checked is what is loaded: read as a
// file that steers the program (its folder no other user can change, as every level above it; the
// file the user's or root's, a regular file with one name that no one else may write, a link in its
// place followed only under the walk's link rule). The descriptor, or -1 with `why` empty when there
// is no such file, else the file and why it may not be loaded.
int OpenLibraryFile(const std::string& folder, const std::string& name, std::string& why) {
    why.clear();
    std::string reason;
    int fd = platform_files::OpenSteeringFile(InFolder(folder, name), SteeringOwner::UserOrRoot, true, &reason);
    if (fd < 0 && GetLastError() != ERROR_FILE_NOT_FOUND) why = reason;
    return fd;
}

// A descriptor whose name ("/proc/self/fd/N") the loader was given for a library. The loader
// keeps that name for the library and hands the library out again to whoever asks by the same
// name, so the descriptor stays open, its number going to no other file, as long as the library
// may be loaded: until the loader has let it go (a library with unique symbols it never lets go).
// A later load of the same file asks by the same name, so the library keeps one.
struct NamedFile {
    dev_t device;
    ino_t inode;
    int fd;
};
std::vector<NamedFile> g_namedFiles;

std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Loads the library open at `fd` by the descriptor's name, so that the file loaded is the one
// checked, whatever happened to its path meanwhile; `fd` is the caller's no more. The caller
// holds g_lock.
HMODULE OpenDescriptor(int fd, const std::string& baseName) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto named = std::find_if(g_namedFiles.begin(), g_namedFiles.end(),
                              [&](const NamedFile& f) { return f.device == st.st_dev && f.inode == st.st_ino; });
    if (named != g_namedFiles.end()) {
        close(fd);
        fd = named->fd;
    }
    void* dl = ::dlopen(DescriptorName(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        if (named == g_namedFiles.end()) close(fd);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    if (named == g_namedFiles.end()) g_namedFiles.push_back(NamedFile{st.st_dev, st.st_ino, fd});
    for (Module& m : g_modules) {
        if (m.dl == dl) {
            ++m.refs;
            SetLastError(ERROR_SUCCESS);
            return reinterpret_cast<HMODULE>(&m);
        }
    }
    g_modules.push_back(Module{dl, Lower(baseName), 1, fd});
    using AttachFn = void (*)(const LumidexModuleHost*);
    if (auto attach = reinterpret_cast<AttachFn>(::dlsym(dl, "LumidexModuleAttach"))) attach(&g_host);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(&g_modules.back());
}

// Unloads a library whose last reference went, and closes the descriptor it was loaded by once the
// loader has let it go. The caller holds g_lock.
void Unload(void* dl, int fd) {
    ::dlclose(dl);
    if (void* still = ::dlopen(DescriptorName(fd).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        ::dlclose(still);
        return;
    }
    g_namedFiles.erase(std::remove_if(g_namedFiles.begin(), g_namedFiles.end(),
                                      [fd](const NamedFile& f) { return f.fd == fd; }),
                       g_namedFiles.end());
    close(fd);
}

// The library `name` of `folder`: NULL with ERROR_MOD_NOT_FOUND when it is not there or may not
// be loaded (then said once on standard error); `there` tells a file that was opened to be loaded,
// whether or not the loader took it. The caller holds g_lock.
HMODULE OpenIn(const std::string& folder, const std::string& name, bool& there) {
    std::string why;
    const int fd = OpenLibraryFile(folder, name, why);
    there = fd >= 0;
    if (fd >= 0) return OpenDescriptor(fd, name);
    if (!why.empty()) SayPassedOver(InFolder(folder, name), why);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE Load(LPCSTR name, bool userDirsOnly) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = Slashes(name);
    if (IsKernel32(Lower(path))) return reinterpret_cast<HMODULE>(&g_kernel32);
    std::lock_guard<std::mutex> guard(g_lock);
    bool there = false;
    if (path.find('/') != std::string::npos) {
        const platform_files::PathParts parts = platform_files::SplitPath(path);
        // Never relative to the current folder, and never a folder.
        if (path[0] != '/' || parts.slashEnded || parts.name.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return OpenIn(parts.folder, parts.name, there);
    }
    std::string file = LibraryFileName(name);
    std::vector<std::string> folders;
    if (userDirsOnly) folders.assign(g_userDirs.begin(), g_userDirs.end());
    else folders = SearchFolders();
    // The first folder that has the library loads it; one passed over leaves it to the next.
    for (const std::string& folder : folders) {
        HMODULE module = OpenIn(folder, file, there);
        if (there) return module;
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
    return platform_files::SplitPath(exe).folder;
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
    if (--m->refs > 0) {
        ::dlclose(dl);
        return TRUE;
    }
    const int fd = m->fd;
    g_modules.remove_if([m](const Module& each) { return &each == m; });
    Unload(dl, fd);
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
