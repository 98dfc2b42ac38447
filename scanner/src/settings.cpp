#include "scanner/settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/registry.h"

// The maker and product components are joined by two backslashes; the registry reads a run of
// backslashes as one, and the texts of Get<V>RegPath show the path as it is written here.
const char* const CUSRSettings::KeyPath = "Software\\Havrel\\\\Lumidex\\LumidexUSR";
const char* const CClientSettings::KeyPath = "Software\\Havrel\\\\Lumidex\\LumidexClient";
const char* const CDriverTwainSettings::KeyPath = "Software\\Havrel\\\\Lumidex\\LumidexDriverTwain";
const char* const CUtilSettings::KeyPath = "Software\\Havrel\\\\Lumidex\\LumidexUtil";

namespace {

// One short-lived wrapper per access: open for reading, read one value, close.
template <class T>
BOOL Read(HKEY root, const char* keyPath, const char* name, T& value) {
    CRegistry reg(root, keyPath, nullptr, KEY_READ);
    return reg.Open(FALSE) && reg.QueryValue(name, value);
}

template <class T>
T GetOne(HKEY root, const char* keyPath, const char* name, const T& fallback) {
    T value{};
    return Read(root, keyPath, name, value) ? value : fallback;
}

// The user's value wins whatever it holds (an empty text or 0 included); then the machine's.
template <class T>
T GetEffective(const char* keyPath, const char* name, const T& fallback) {
    T value{};
    if (Read(HKEY_CURRENT_USER, keyPath, name, value)) return value;
    return GetOne(HKEY_LOCAL_MACHINE, keyPath, name, fallback);
}

template <class T>
BOOL Query(HKEY root, const char* keyPath, const char* name, T& value, const T& fallback) {
    value = fallback;
    return Read(root, keyPath, name, value);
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

const char* BuildCopyright(UINT firstYear, BOOL is64) {
    static char text[128];
    // __DATE__ is "Mmm dd yyyy": the year the program was built.
    static const char* const buildYear = __DATE__ + 7;
    int n = std::snprintf(text, sizeof text, "Copyright (c) Havrel %u-%s", firstYear, buildYear);
    if (is64 && n >= 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " (64 bits Edition)");
    return text;
}
