/*
 * Helpers shared by the channel back ends: reading the IPv4 address of a client-address answer,
 * turning system error codes into log text, naming connection states, and the local computer name.
 * The library helpers work on the module handle and reference counter that each back end keeps in
 * its own statics, so every back end logs and releases its library in the same way.
 */
#include "backend_util.h"

#include <cstdio>

#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/environment.h"
#include "platform/winerror.h"
#include "vchannel/vcentrypoints.h"

namespace vcbackend {

// The record must hold at least 10 bytes: a little-endian family in bytes 0 to 3 and the four
// address bytes at offsets 6 to 9, copied in wire order.
bool TakeIPv4(const char* buffer, DWORD bytes, unsigned char out[4]) {
    if (!buffer || bytes < 10 || ReadU32(buffer) != VC_AF_INET) return false;
    std::memcpy(out, buffer + 6, 4);
    return true;
}

std::string IPv4Text(const unsigned char a[4]) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

const char* ErrorText(DWORD code, char* text, size_t size) {
    char* message = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageA(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&message), 0,
                             nullptr);
    // The message tables of wininet.dll are tried only when the system has no text for the code,
    // and only if that module is already in the process: GetModuleHandleA does not load it.
    if (n == 0) {
        if (HMODULE wininet = GetModuleHandleA("wininet.dll")) {
            n = FormatMessageA(flags | FORMAT_MESSAGE_FROM_HMODULE, wininet, code,
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&message),
                               0, nullptr);
        }
    }
    if (n != 0 && message) {
        size_t len = std::strlen(message);
        while (len > 0 && (message[len - 1] == '\r' || message[len - 1] == '\n')) message[--len] = '\0';
        // For example, code 5 with system text "Access is denied." gives "Access is denied.
        // (5/00000005h)".
        std::snprintf(text, size, "%s (%d/%08Xh)", message, static_cast<int>(code), code);
        LocalFree(message);
    } else {
        std::snprintf(text, size, "Error %d/%08Xh", static_cast<int>(code), code);
    }
    return text;
}

const char* ConnectStateName(int state) {
    static const char* const kNames[] = {"Active",   "Connected", "Query connection", "Shadowing",
                                         "Disconnected", "Inactive", "Listening", "Reinitialized",
                                         "Down",     "Initialized"};
    // Only 0 to 9 index the ten names; any other state gets the placeholder instead of reading
    // past the table.
    if (state < 0 || state > 9) return "[UnknownStatus]";
    return kNames[state];
}

std::string LocalComputerName() {
    char name[256] = {};
    DWORD size = sizeof(name);
    // On failure this gives an empty string, which the caller has to test.
    if (!GetComputerNameA(name, &size)) return std::string();
    return name;
}

void ReleaseLibrary(HMODULE& module, int& counter, vclogger_t* record, const char* className) {
    int c = counter;
    counter = c - 1;
    // The counter is read before the decrement: only the call that drops it from 1 to 0 frees the
    // module and clears the handle. Other calls only log how many references remain.
    if (c == 1) {
        if (module) FreeLibrary(module);
        module = nullptr;
        vclogger_log(record, VCLOG_DEBUG, "%s::Cleanup library unloaded", className);
    } else {
        vclogger_log(record, VCLOG_DEBUG, "%s::Cleanup library still used (%d)", className, c - 1);
    }
}

int LibraryLoaded(HMODULE module, int counter, vclogger_t* record, const char* className) {
    // Both conditions are needed: a module that is still present with a counter of 0 counts as not
    // loaded.
    if (module && counter != 0) return 1;
    vclogger_log(record, VCLOG_INFO, "%s: Library not loaded (hModule=%llX LoadCounter=%d)", className,
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module)), counter);
    return 0;
}

FARPROC LookUpEntryPoint(HMODULE module, vclogger_t* record, const char* name) {
    vclogger_log(record, VCLOG_DEBUG, "Getting proc address for %s...", name);
    char copy[512];
    // The name is copied into a local buffer and cut to 499 characters before the lookup.
    std::snprintf(copy, 500, "%s", name);
    FARPROC proc = ::GetProcAddress(module, copy);
    if (!proc) vclogger_log(record, VCLOG_ERROR, "unable to get proc address for %s.", name);
    return proc;
}

}  // namespace vcbackend
