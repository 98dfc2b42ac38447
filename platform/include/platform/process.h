// Processes: starting programs, waiting for them, and looking at the others running.
//
// A program is always started with posix_spawn and an argument vector, never through a shell, so
// no character of an argument is ever interpreted. CreateProcessA splits its command line by the
// Windows rules (CommandLineToArgs below) and runs exactly the first argument: a quoted program
// path keeps its blanks, and the Windows search that tries each blank-separated prefix of an
// unquoted path ("C:\Program.exe" for "C:\Program Files\x.exe") is never made. A program named
// without a folder is looked for in the absolute folders of PATH, never in the current folder.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/spawn_attributes.h"
#include "platform/sysinfo.h"
#include "platform/wintypes.h"

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr WORD SW_HIDE = 0;
constexpr WORD SW_SHOWNORMAL = 1;
constexpr WORD SW_SHOWMINIMIZED = 2;
constexpr WORD SW_SHOWMAXIMIZED = 3;
constexpr WORD SW_SHOW = 5;
constexpr WORD SW_MINIMIZE = 6;
constexpr DWORD STILL_ACTIVE = 259;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD SYNCHRONIZE = 0x00100000;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program. `application`, when given, is the program's path, taken whole; else the
// first argument of `commandLine` is. The show-window value and the standard handles of
// `startup` are not used: the program inherits this process's standard streams. Refused with
// ERROR_NOT_SUPPORTED: CREATE_SUSPENDED (a process cannot be held here before its program
// starts) and an environment block (the program inherits this process's environment). A missing
// program fails with ERROR_FILE_NOT_FOUND, a current folder that is not one with ERROR_DIRECTORY.
// The program starts with CleanSpawnAttributes. Both handles of `info` must be closed; a program nobody waits for is reaped when its last
// handle closes.
BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                    LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD flags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info);
// The same from an argument vector: arguments[0] is the program, as above.
BOOL CreateProcessFromArguments(const std::vector<std::string>& arguments, LPCSTR currentDirectory,
                                LPPROCESS_INFORMATION info);
// The arguments of a Windows command line: blanks and tabs separate; double quotes group and are
// removed; 2n backslashes before a quote give n and the quote acts, 2n+1 give n and a literal
// quote; other backslashes are kept. The first argument ends at the first blank outside quotes,
// and backslashes in it are all literal (a program path).
std::vector<std::string> CommandLineToArgs(const char* commandLine);

// For a process handle: exit code, or STILL_ACTIVE while it runs. A program ended by a signal
// reports 128 + the signal number, as a shell would.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Another process by id. Any access other than query and read rights is refused with
// ERROR_ACCESS_DENIED (such a handle cannot be waited on); a process of another user whose
// program this user may not see likewise; an id that names no process fails with
// ERROR_INVALID_PARAMETER.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// Ids of the running processes; `*used` gets the bytes filled. A full array may mean that more
// processes exist: ask again with a larger one.
BOOL K32EnumProcesses(DWORD* processIds, DWORD bytes, LPDWORD used);
// The program file of a process (`module` must be NULL, its main module), cut to `size` - 1
// characters and a NUL; returns the characters copied, 0 on failure.
DWORD K32GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR name, DWORD size);
