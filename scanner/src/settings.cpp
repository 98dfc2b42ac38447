#include "scanner/settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "foundation/registry.h"
#include "logging/log_factory.h"
#include "logging/logger.h"
#include "platform/winerror.h"

// The maker and product components are joined by two backslashes; the registry reads a run of
// backslashes as one, and the texts of Get<V>RegPath show the path as it is written here.
const char* const CUSRSettings::KeyPath = "Software\\Havrel\\\\Lumidex\\LumidexUSR";
const char* const CClientSettings::KeyPath = "Software\\Havrel\\\\Lumidex\\LumidexClient";
const char* const CDriverTwainSettings::KeyPath = "Software\\Havrel\\\\Lumidex\\LumidexDriverTwain";
const char* const CUtilSettings::KeyPath = "Software\\Havrel\\\\Lumidex\\LumidexUtil";

namespace {

// The program's own log category, the one its log file is set up for: a broken setting is
// something the user or the administrator has to read about there.
const char kProgramLogger[] = "net.havrel.Lumidex";

// Every problem of a setting is reported once per process: some settings are read before each
// command, and a line per read would bury the log.
std::mutex g_warnedLock;
std::set<std::string> g_warned;

bool FirstWarning(const std::string& what) {
    std::lock_guard<std::mutex> guard(g_warnedLock);
    return g_warned.insert(what).second;
}

const char* RootText(HKEY root) {
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    return "another root";
}

std::string TypeText(DWORD type) {
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "type " + std::to_string(type);
    }
}

// The waits this program takes from its settings, and the longest each may be. Nothing but the
// device or the end of the program would cut a longer one short: a pause of days before every
// command, or a reply awaited for weeks, is a program that hangs, not a choice. Each bound lies
// far above its default, so that a slow device or link can still be given the time it needs.
struct WaitBound {
    const char* name;
    DWORD most;
    const char* unit;
};
const WaitBound kUsrWaitBounds[] = {
    {"WaitCommand", 5000, "ms"},        // a pause after a command already answered; 100 ms by default
    {"TimeoutVC", 600, "s"},            // a normal reply, and a data source's silence; 5 s by default
    {"TimeoutRefresh", 3600, "s"},      // the device rebuilding its list; 180 s by default
    {"TimeoutScan", 86400, "s"},        // a scan's replies, which may come only once it ends; 600 s
    {"TimeoutExec", 3600, "attempts"},  // one a second while the client program starts; 400
};

const WaitBound* BoundOf(const char* keyPath, const char* name) {
    if (keyPath != CUSRSettings::KeyPath) return nullptr;
    for (const WaitBound& bound : kUsrWaitBounds)
        if (std::strcmp(bound.name, name) == 0) return &bound;
    return nullptr;
}

// A value stored with a type the setting does not take counts as missing, so that the next key
// or the default applies; the log names it once.
BOOL CountsAsMissing(CRegistry& reg, HKEY root, const char* name, DWORD type, DWORD size, const char* wanted) {
    if (FirstWarning(std::string("type ") + RootText(root) + "\\" + reg.GetSubKey().GetString() + "\\" + name)) {
        CLogFactory::GetLogger(kProgramLogger)
            ->WarnF("Setting %s in %s is stored as %s of %u bytes, not as %s: it counts as missing", name,
                    RootText(root), TypeText(type).c_str(), static_cast<unsigned>(size), wanted);
    }
    return FALSE;
}

// A text is read only from a REG_SZ or a REG_EXPAND_SZ. The bytes of a number or of a binary
// value would read as a text nobody typed ("/" from 0x2f), a folder among them. Type and bytes
// come from one read, whole, so that a value rewritten meanwhile is not taken half as each.
BOOL ReadValue(CRegistry& reg, HKEY root, const char* name, CString& value) {
    DWORD type = REG_NONE;
    std::string bytes;  // empty: the first read asks for the type and size alone
    // Another writer may lengthen the value between two reads: its new size is asked again, a
    // few times at most.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(bytes.size());
        const BOOL read = reg.QueryValue(name, type, bytes.empty() ? nullptr : bytes.data(), size);
        if (!read && reg.GetLastResult() != static_cast<LONG>(ERROR_MORE_DATA)) return FALSE;  // missing
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return CountsAsMissing(reg, root, name, type, size, "a REG_SZ or REG_EXPAND_SZ");
        if (read && !bytes.empty()) {
            bytes.resize(size);
            value = bytes.c_str();  // a text ends at its first NUL
            return TRUE;
        }
        bytes.assign(static_cast<size_t>(size) + 1, '\0');
    }
    return FALSE;
}

// A number is read only from a REG_DWORD of four bytes. The bytes of a text or of a binary value
// would read as a number nobody chose ("10" as 12337, "" as 0), so such a value counts as missing.
BOOL ReadValue(CRegistry& reg, HKEY root, const char* name, DWORD& value) {
    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD size = sizeof number;
    const BOOL read = reg.QueryValue(name, type, &number, size);
    if (!read && reg.GetLastResult() != static_cast<LONG>(ERROR_MORE_DATA)) return FALSE;  // missing
    if (read && type == REG_DWORD && size == sizeof number) {
        value = number;
        return TRUE;
    }
    return CountsAsMissing(reg, root, name, type, size, "a REG_DWORD");
}

// One short-lived wrapper per access: open for reading, read one value, close.
template <class T>
BOOL Read(HKEY root, const char* keyPath, const char* name, T& value) {
    CRegistry reg(root, keyPath, nullptr, KEY_READ);
    return reg.Open(FALSE) && ReadValue(reg, root, name, value);
}

// A setting's own read.
BOOL ReadSetting(HKEY root, const char* keyPath, const char* name, CString& value) {
    return Read(root, keyPath, name, value);
}

// A wait longer than its bound is taken as the bound.
BOOL ReadSetting(HKEY root, const char* keyPath, const char* name, DWORD& value) {
    DWORD read = 0;
    if (!Read(root, keyPath, name, read)) return FALSE;
    const WaitBound* bound = BoundOf(keyPath, name);
    if (bound && read > bound->most) {
        if (FirstWarning(std::string("bound ") + keyPath + "\\" + name)) {
            CLogFactory::GetLogger(kProgramLogger)
                ->WarnF("Setting %s of %u %s is taken as %u %s, its bound", name, static_cast<unsigned>(read),
                        bound->unit, static_cast<unsigned>(bound->most), bound->unit);
        }
        read = bound->most;
    }
    value = read;
    return TRUE;
}

template <class T>
T GetOne(HKEY root, const char* keyPath, const char* name, const T& fallback) {
    T value{};
    return ReadSetting(root, keyPath, name, value) ? value : fallback;
}

// The user's value wins whatever it holds (an empty text or 0 included); then the machine's.
template <class T>
T GetEffective(const char* keyPath, const char* name, const T& fallback) {
    T value{};
    if (ReadSetting(HKEY_CURRENT_USER, keyPath, name, value)) return value;
    return GetOne(HKEY_LOCAL_MACHINE, keyPath, name, fallback);
}

template <class T>
BOOL Query(HKEY root, const char* keyPath, const char* name, T& value, const T& fallback) {
    value = fallback;
    return ReadSetting(root, keyPath, name, value);
}

template <class T>
BOOL Write(HKEY root, const char* keyPath, const char* name, const T& value) {
    CRegistry reg(root, keyPath, nullptr, KEY_ALL_ACCESS);
    return reg.Open(TRUE) && reg.SetValue(name, value);
}

BOOL Delete(HKEY root, const char* keyPath, const char* name) {
    CRegistry reg(root, keyPath, nullptr, KEY_ALL_ACCESS);
    return reg.Open(FALSE) && reg.DeleteValue(name);
}

CString RegPath(const char* keyPath, const char* name) {
    CString path;
    path.Format("%s\\%s", keyPath, name);
    return path;
}

}  // namespace

#define LUMIDEX_DEFINE_SETTING(Class, Name, Type, Default)                                                     \
    Type Class::Get##Name() { return GetEffective<Type>(KeyPath, #Name, Type(Default)); }                      \
    Type Class::GetCU##Name() { return GetOne<Type>(HKEY_CURRENT_USER, KeyPath, #Name, Type(Default)); }       \
    BOOL Class::QueryCU##Name(Type& value) { return Query<Type>(HKEY_CURRENT_USER, KeyPath, #Name, value, Type(Default)); } \
    Type Class::GetLM##Name() { return GetOne<Type>(HKEY_LOCAL_MACHINE, KeyPath, #Name, Type(Default)); }      \
    BOOL Class::QueryLM##Name(Type& value) { return Query<Type>(HKEY_LOCAL_MACHINE, KeyPath, #Name, value, Type(Default)); } \
    CString Class::Get##Name##RegPath() { return RegPath(KeyPath, #Name); }                                    \
    BOOL Class::SetCU##Name(const Type& value) { return Write<Type>(HKEY_CURRENT_USER, KeyPath, #Name, value); } \
    BOOL Class::SetLM##Name(const Type& value) { return Write<Type>(HKEY_LOCAL_MACHINE, KeyPath, #Name, value); } \
    BOOL Class::DeleteCU##Name() { return Delete(HKEY_CURRENT_USER, KeyPath, #Name); }                         \
    BOOL Class::DeleteLM##Name() { return Delete(HKEY_LOCAL_MACHINE, KeyPath, #Name); }

#define USR_S(Name, Default) LUMIDEX_DEFINE_SETTING(CUSRSettings, Name, CString, Default)
#define USR_D(Name, Default) LUMIDEX_DEFINE_SETTING(CUSRSettings, Name, DWORD, Default)
LUMIDEX_USR_SETTINGS(USR_S, USR_D)

#define CLIENT_S(Name, Default) LUMIDEX_DEFINE_SETTING(CClientSettings, Name, CString, Default)
#define CLIENT_D(Name, Default) LUMIDEX_DEFINE_SETTING(CClientSettings, Name, DWORD, Default)
LUMIDEX_CLIENT_SETTINGS(CLIENT_S, CLIENT_D)

#define TWAIN_S(Name, Default) LUMIDEX_DEFINE_SETTING(CDriverTwainSettings, Name, CString, Default)
#define TWAIN_D(Name, Default) LUMIDEX_DEFINE_SETTING(CDriverTwainSettings, Name, DWORD, Default)
LUMIDEX_DRIVER_TWAIN_SETTINGS(TWAIN_S, TWAIN_D)

#define UTIL_S(Name, Default) LUMIDEX_DEFINE_SETTING(CUtilSettings, Name, CString, Default)
#define UTIL_D(Name, Default) LUMIDEX_DEFINE_SETTING(CUtilSettings, Name, DWORD, Default)
LUMIDEX_UTIL_SETTINGS(UTIL_S, UTIL_D)

ULONGLONG LogMaxFileSizeBytes(DWORD kilobytes) {
    return std::min<ULONGLONG>(static_cast<ULONGLONG>(kilobytes) * 1024u, UINT_MAX);
}

BOOL QueryRegString(HKEY root, const char* keyPath, const char* valueName, CString& value) {
    return Read(root, keyPath, valueName, value);
}

BOOL QueryRegDWORD(HKEY root, const char* keyPath, const char* valueName, DWORD* value) {
    if (!value) return FALSE;
    return Read(root, keyPath, valueName, *value);
}

void ForgetSettingWarnings() {
    std::lock_guard<std::mutex> guard(g_warnedLock);
    g_warned.clear();
}

const char* BuildCopyright(UINT firstYear, BOOL is64) {
    static char text[128];
    // __DATE__ is "Mmm dd yyyy": the year the program was built.
    static const char* const buildYear = __DATE__ + 7;
    int n = std::snprintf(text, sizeof text, "Copyright (c) Havrel %u-%s", firstYear, buildYear);
    if (is64 && n >= 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " (64 bits Edition)");
    return text;
}
