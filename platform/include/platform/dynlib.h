// Dynamic libraries the Windows way: LoadLibraryA, GetProcAddress and FreeLibrary over dlopen.
//
// A Windows library name ("WTSAPI32.DLL") maps to lib<name in lower case, without .dll>.so
// ("libwtsapi32.so"), searched in the folders of $LUMIDEX_LIBRARY_PATH (':'-separated), then in the
// program's own library folder (the executable's folder). The current folder is never searched.
// A full path ('/' or '\' separators) loads exactly that file. "kernel32.dll" is a built-in module
// that serves GetVersionExA, GetNativeSystemInfo and IsWow64Process.
//
// A library steers the program as nothing else does: it is loaded only from a folder no other
// user can change (COpenedFolder::Walk with FolderUse::Read, every level above it too), and only
// when it is a regular file of the user's or root's that no one else may write (a link in its
// place is followed only when it is the user's or root's, to a file held to the same rule). The
// file checked is the file loaded: it is opened through the held folder and loaded by its
// descriptor. One that is there but may not be loaded is passed over as a missing one is
// (ERROR_MOD_NOT_FOUND, or the next folder's), with a line on standard error that names it and
// says why.
#pragma once

#include <string>

#include "platform/wintypes.h"

using FARPROC = void (*)();
using DLL_DIRECTORY_COOKIE = void*;

constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
constexpr DWORD LOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400;

HMODULE LoadLibraryA(LPCSTR name);
// Flags: LOAD_LIBRARY_SEARCH_USER_DIRS searches only the folders added with AddDllDirectory;
// any other flag is accepted and loads as LoadLibraryA does.
HMODULE LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Adds a folder searched by LoadLibraryExA with LOAD_LIBRARY_SEARCH_USER_DIRS.
DLL_DIRECTORY_COOKIE AddDllDirectory(const char16_t* folder);
BOOL RemoveDllDirectory(DLL_DIRECTORY_COOKIE cookie);

// The library file name a Windows library name maps to ("WFAPI64.DLL" -> "libwfapi64.so").
std::string LibraryFileName(LPCSTR windowsName);
// The program's own library folder; defaults to the executable's folder. Overridable so that a
// test can decide which libraries exist.
std::string GetProgramLibraryFolder();
void SetProgramLibraryFolder(const char* folder);

// A library built for this layer may export these so that it shares the process's last error
// (it runs in the same threads) and so that a test library can pretend to lack an entry point.
//   extern "C" void LumidexModuleAttach(const LumidexModuleHost* host);
//   extern "C" int LumidexModuleHasProc(const char* name);   // 0: report the entry point missing
struct LumidexModuleHost {
    DWORD version;  // 1
    void (*setLastError)(DWORD code);
    DWORD (*getLastError)();
};

// The version record of GetVersionExA (extended form, size 156).
struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;

// The product type the built-in kernel32 reports (VER_NT_SERVER unless set, as on a session host).
void SetVersionProductType(BYTE productType);
