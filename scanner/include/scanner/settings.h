// The product's settings: one registry key per program of the product, looked up under the
// current user (the user's values) and the local machine (the machine's values). Every accessor
// opens the key, touches one value and closes it again: nothing is cached, so a change made by
// another program or an administrator is seen at the next read.
//
// For each value <V> a class has:
//   Get<V>()          the user's value, else the machine's, else the default
//   GetCU<V>()        the user's value or the default      QueryCU<V>(out)  TRUE when read
//   GetLM<V>()        the machine's value or the default   QueryLM<V>(out)  TRUE when read
//   Get<V>RegPath()   the key path, a backslash and the value name
//   SetCU<V>(v), SetLM<V>(v)   write, creating the key   DeleteCU<V>(), DeleteLM<V>()
//
// A number setting is read only from a REG_DWORD value, a text setting only from a REG_SZ or a
// REG_EXPAND_SZ (taken as stored, unexpanded): one stored with another type counts as missing,
// so the machine's value or the default applies. A setting that is a wait (WaitCommand,
// TimeoutVC, TimeoutRefresh, TimeoutScan, TimeoutExec) is read as its bound when it lies above
// it. Both are said once per process in a WARN line of the program's log.
#pragma once

#include "platform/cstring.h"
#include "platform/registry.h"
#include "platform/wintypes.h"

// The tables: S(name, default text) for REG_SZ settings, D(name, default) for REG_DWORD ones.
#define LUMIDEX_USR_SETTINGS(S, D)                         \
    S(Compression, "JPEG")                                 \
    D(DPI, 0)                                              \
    D(DriverReq, 6)                                        \
    S(EmailTo, "")                                         \
    D(Heigth, 11690)                                       \
    D(Quality, 70)                                         \
    S(Language, "Default")                                 \
    S(LogDir, "%APPDATA%\\Havrel\\LumidexUSR\\Logs")       \
    D(LogMaxBackupIndex, 7)                                \
    D(LogMaxFileSize, 10240)                               \
    D(LogTrace, 0)                                         \
    S(Mode, "Auto")                                        \
    D(ReqTestLinux, 2)                                     \
    S(ScanDir, "%PICTURES%")                               \
    S(ScanAction, "Save")                                  \
    S(Scanner, "")                                         \
    S(Source, "Auto")                                      \
    D(TimeoutExec, 400)                                    \
    D(TimeoutRefresh, 180)                                 \
    D(TimeoutScan, 600)                                    \
    D(TimeoutVC, 5)                                        \
    D(ViewFolder, 1)                                       \
    D(WaitCommand, 100)                                    \
    D(Width, 8500)                                         \
    S(WorkDir, "%APPDATA%\\Havrel\\LumidexUSR\\WorkDir\\")

#define LUMIDEX_CLIENT_SETTINGS(S, D)                                \
    S(InstallDir, "C:\\Program Files\\Havrel\\Lumidex Client\\")     \
    S(Language, "Default")                                           \
    D(LogDebug, 0)                                                   \
    S(LogDir, "%APPDATA%\\Havrel\\Lumidex Client\\Logs")             \
    D(LogMaxBackupIndex, 7)                                          \
    D(LogMaxFileSize, 10240)                                         \
    D(LogTrace, 0)                                                   \
    D(PID, 0)                                                        \
    S(WorkDir, "%APPDATA%\\Havrel\\Lumidex Client\\WorkDir")         \
    S(XFERMECH, "")

#define LUMIDEX_DRIVER_TWAIN_SETTINGS(S, D)                      \
    D(LogDebug, 0)                                               \
    S(LogDir, "%APPDATA%\\Havrel\\LumidexDriverTwain\\Logs")     \
    D(LogMaxBackupIndex, 7)                                      \
    D(LogMaxFileSize, 10240)                                     \
    D(LogTrace, 0)

#define LUMIDEX_UTIL_SETTINGS(S, D)                      \
    S(LogDir, "%APPDATA%\\Havrel\\LumidexUtil\\Logs")    \
    D(LogMaxBackupIndex, 7)                              \
    D(LogMaxFileSize, 10240)                             \
    D(LogTrace, 0)

#define LUMIDEX_SETTING_MEMBERS(Name, Type, ArgType) \
    static Type Get##Name();                         \
    static Type GetCU##Name();                       \
    static BOOL QueryCU##Name(Type& value);          \
    static Type GetLM##Name();                       \
    static BOOL QueryLM##Name(Type& value);          \
    static CString Get##Name##RegPath();             \
    static BOOL SetCU##Name(ArgType value);          \
    static BOOL SetLM##Name(ArgType value);          \
    static BOOL DeleteCU##Name();                    \
    static BOOL DeleteLM##Name();
#define LUMIDEX_STRING_MEMBERS(Name, Default) LUMIDEX_SETTING_MEMBERS(Name, CString, const CString&)
#define LUMIDEX_DWORD_MEMBERS(Name, Default) LUMIDEX_SETTING_MEMBERS(Name, DWORD, const DWORD&)

class CUSRSettings {
public:
    static const char* const KeyPath;
    LUMIDEX_USR_SETTINGS(LUMIDEX_STRING_MEMBERS, LUMIDEX_DWORD_MEMBERS)
};

class CClientSettings {
public:
    static const char* const KeyPath;
    LUMIDEX_CLIENT_SETTINGS(LUMIDEX_STRING_MEMBERS, LUMIDEX_DWORD_MEMBERS)
};

class CDriverTwainSettings {
public:
    static const char* const KeyPath;
    LUMIDEX_DRIVER_TWAIN_SETTINGS(LUMIDEX_STRING_MEMBERS, LUMIDEX_DWORD_MEMBERS)
};

class CUtilSettings {
public:
    static const char* const KeyPath;
    LUMIDEX_UTIL_SETTINGS(LUMIDEX_STRING_MEMBERS, LUMIDEX_DWORD_MEMBERS)
};

#undef LUMIDEX_STRING_MEMBERS
#undef LUMIDEX_DWORD_MEMBERS
#undef LUMIDEX_SETTING_MEMBERS

// The size limit of the program's logs in bytes, from a LogMaxFileSize setting in kilobytes. The
// product is worked out in 64 bits and held to what "%u" can write, so a large setting never wraps
// to a tiny limit (or to 0, which would roll the file at every record).
ULONGLONG LogMaxFileSizeBytes(DWORD kilobytes);

// Read one value of any key (KEY_READ, never created); `value` is left as it was on failure.
BOOL QueryRegString(HKEY root, const char* keyPath, const char* valueName, CString& value);
BOOL QueryRegDWORD(HKEY root, const char* keyPath, const char* valueName, DWORD* value);

// Every broken setting is warned about again at its next read (each test starts from a process
// that has warned of nothing).
void ForgetSettingWarnings();

// The copyright line of the about box, from `firstYear` to the year the program was built, with
// " (64 bits Edition)" when `is64` is set. The buffer is static: copy the text at once.
const char* BuildCopyright(UINT firstYear, BOOL is64);
