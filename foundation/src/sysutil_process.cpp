/*
 * Starts child processes, looks for a running process by its program file, puts text on the
 * clipboard and formats local time stamps. Both RunProcess overloads create the process and hand
 * its PROCESS_INFORMATION to Finish. Finish waits if asked, reads the exit code and closes both
 * handles. IsProcessRunning pairs ProcessIds with RunsModule, which opens each process only long
 * enough to read its main module path.
 */
#include <cstring>
#include <string>
#include <vector>

#include "foundation/sysutil.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/winerror.h"

namespace {

// Enough for the program file of any process.
constexpr DWORD kModuleNameSize = 4096;

BOOL Finish(PROCESS_INFORMATION& info, BOOL wait, DWORD* exitCode) {
    if (wait) {
        // Preset to (DWORD)-1, then overwritten by GetExitCodeProcess once the process has ended.
        if (exitCode) *exitCode = static_cast<DWORD>(-1);
        WaitForSingleObject(info.hProcess, INFINITE);
        if (exitCode) GetExitCodeProcess(info.hProcess, exitCode);
    }
    // Both handles are closed whether or not the call waited; a child that was not waited for
    // keeps running on its own. The result is TRUE in every case.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return TRUE;
}

// The ids of every running process: the array grows until the answer no longer fills it.
std::vector<DWORD> ProcessIds() {
    std::vector<DWORD> ids(4096);
    for (;;) {
        DWORD used = 0;
        DWORD bytes = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!K32EnumProcesses(ids.data(), bytes, &used)) return {};
        // A fully used array may have been cut short, so only a shorter answer is final. If 4096
        // slots come back all used, the array grows to 8192 and the list is read again. A failed
        // call gives an empty list.
        if (used < bytes) {
            ids.resize(used / sizeof(DWORD));
            return ids;
        }
        ids.resize(ids.size() * 2);
    }
}

bool RunsModule(DWORD pid, const std::string& wanted) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    // A process that cannot be opened with these rights counts as not running the module.
    if (!process) return false;
    std::vector<char> name(kModuleNameSize);
    DWORD n = K32GetModuleFileNameExA(process, nullptr, name.data(), kModuleNameSize);
    CloseHandle(process);
    // The full path is compared, ignoring case, with the NativePath form of the caller's path.
    return n > 0 && WinStricmp(name.data(), wanted.c_str()) == 0;
}

CString Stamp(const char* format, const SYSTEMTIME& t, bool milliseconds) {
    CString text;
    // The milliseconds flag must match the format: only the millisecond formats have a seventh
    // conversion.
    if (milliseconds)
        text.Format(format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    else
        text.Format(format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

}  // namespace

BOOL RunProcess(const char* commandLine, const char* currentDirectory, BOOL wait, int showWindow, DWORD* exitCode) {
    if (!commandLine) return FALSE;
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // Makes the system use wShowWindow for the child's first window.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showWindow);
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    // CreateProcessA takes a writable command line, so the caller's const text is copied first.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, currentDirectory, &startup, &info))
        return FALSE;
    return Finish(info, wait, exitCode);
}

BOOL RunProcess(const CStringArray& arguments, const char* currentDirectory, BOOL wait, DWORD* exitCode) {
    std::vector<std::string> args;
    for (const CString& a : arguments) args.push_back(a.str());
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!CreateProcessFromArguments(args, currentDirectory, &info)) return FALSE;
    return Finish(info, wait, exitCode);
}

BOOL IsProcessRunning(const char* modulePath) {
    if (!modulePath || !*modulePath) return FALSE;
    std::string wanted = NativePath(modulePath);
    for (DWORD pid : ProcessIds())
        if (pid != 0 && RunsModule(pid, wanted)) return TRUE;
    return FALSE;
}

BOOL CopyTextToClipboard(const char* text) {
    if (!text) return FALSE;
    if (!OpenClipboard(nullptr)) return FALSE;
    BOOL placed = FALSE;
    if (EmptyClipboard()) {
        size_t size = std::strlen(text) + 1;
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size);
        if (mem) {
            std::memcpy(GlobalLock(mem), text, size);
            GlobalUnlock(mem);
            // Once SetClipboardData succeeds, the clipboard owns mem.
            placed = SetClipboardData(CF_TEXT, mem) != nullptr;
            // A block the clipboard did not take is still ours.
            if (!placed) GlobalFree(mem);
        }
    }
    // Saved before CloseClipboard so that a failure reports the cause of the failed placement, not
    // the result of closing.
    DWORD error = GetLastError();
    BOOL closed = CloseClipboard();
    if (!placed) SetLastError(error);
    return placed && closed;
}

CString GetDateStamp(BOOL dashed) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    CString text;
    text.Format(dashed ? "%04d-%02d-%02d" : "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
    return text;
}

CString GetTimeStamp(BOOL dashed, BOOL milliseconds) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Dashed with milliseconds, 14:05:09.007 gives the time part _14-05-09.007; undashed, it gives
    // 140509007.
    const char* format = dashed ? (milliseconds ? "%04d-%02d-%02d_%02d-%02d-%02d.%03d" : "%04d-%02d-%02d_%02d-%02d-%02d")
                                : (milliseconds ? "%04d%02d%02d%02d%02d%02d%03d" : "%04d%02d%02d%02d%02d%02d");
    return Stamp(format, now, milliseconds);
}

CString FormatSystemTime(const SYSTEMTIME* time, BOOL milliseconds) {
    SYSTEMTIME now;
    if (!time) {
        GetLocalTime(&now);
        time = &now;
    }
    return Stamp(milliseconds ? "%04d/%02d/%02d %02d:%02d:%02d.%03d" : "%04d/%02d/%02d %02d:%02d:%02d", *time,
                 milliseconds);
}
