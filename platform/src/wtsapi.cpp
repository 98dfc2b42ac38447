/*
 * Forwards to WTSGetActiveConsoleSessionId in a dynamically loaded wtsapi32. It gives
 * WTS_NO_CONSOLE_SESSION when the library or the function cannot be found.
 */
#include "platform/wtsapi.h"

#include "platform/dynlib.h"
#include "platform/winerror.h"

DWORD WTSGetActiveConsoleSessionId() {
    // The last error is saved here because loading the library may overwrite it.
    DWORD saved = GetLastError();
    HMODULE library = LoadLibraryA("wtsapi32.dll");
    DWORD session = WTS_NO_CONSOLE_SESSION;
    if (library) {
        using QueryFn = DWORD (*)();
        if (auto query = reinterpret_cast<QueryFn>(GetProcAddress(library, "WTSGetActiveConsoleSessionId")))
            session = query();
        FreeLibrary(library);
    }
    // The call has no error of its own to report.
    SetLastError(saved);
    return session;
}
