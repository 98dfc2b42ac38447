// The stored settings of the product as the registry hives hold them: the user's hive and the
// machine's, which a user, an administrator or a broken write may have left in any state. Every
// setting of every program is read: the user's value wins over the machine's, either over the
// default, a value that cannot be read counts as absent, and reading changes no hive.
#include <cstdint>
#include <cstdio>
#include <string>

#include "scanner/settings.h"
#include "support/registry_dir.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

template <class T>
void CheckOne(T effective, BOOL userRead, const T& user, T machineOrDefault) {
    Check(effective == (userRead ? user : machineOrDefault));
}

// One setting: the three ways of reading it agree.
#define CHECK_SETTING(Class, Name, Type)                                      \
    {                                                                         \
        Type user{};                                                          \
        const BOOL userRead = Class::QueryCU##Name(user);                    \
        Type machine{};                                                       \
        const BOOL machineRead = Class::QueryLM##Name(machine);              \
        Check(!machineRead || machine == Class::GetLM##Name());               \
        Check(!userRead || user == Class::GetCU##Name());                     \
        CheckOne<Type>(Class::Get##Name(), userRead, user, Class::GetLM##Name()); \
        (void)machineRead;                                                    \
    }
#define USR_S(Name, Default) CHECK_SETTING(CUSRSettings, Name, CString)
#define USR_D(Name, Default) CHECK_SETTING(CUSRSettings, Name, DWORD)
#define CLIENT_S(Name, Default) CHECK_SETTING(CClientSettings, Name, CString)
#define CLIENT_D(Name, Default) CHECK_SETTING(CClientSettings, Name, DWORD)
#define TWAIN_S(Name, Default) CHECK_SETTING(CDriverTwainSettings, Name, CString)
#define TWAIN_D(Name, Default) CHECK_SETTING(CDriverTwainSettings, Name, DWORD)
#define UTIL_S(Name, Default) CHECK_SETTING(CUtilSettings, Name, CString)
#define UTIL_D(Name, Default) CHECK_SETTING(CUtilSettings, Name, DWORD)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RegistryDir registry;
    // The user's hive, then, after a line "--", the machine's.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n--\n");
    const std::string user = input.substr(0, split);
    const std::string machine = split == std::string::npos ? std::string() : input.substr(split + 4);
    registry.WriteHive("HKEY_CURRENT_USER", user);
    registry.WriteHive("HKEY_LOCAL_MACHINE", machine);

    LUMIDEX_USR_SETTINGS(USR_S, USR_D)
    LUMIDEX_CLIENT_SETTINGS(CLIENT_S, CLIENT_D)
    LUMIDEX_DRIVER_TWAIN_SETTINGS(TWAIN_S, TWAIN_D)
    LUMIDEX_UTIL_SETTINGS(UTIL_S, UTIL_D)
    CString text = "unchanged";
    DWORD number = 7;
    if (!QueryRegString(HKEY_CURRENT_USER, CUSRSettings::KeyPath, "WorkDir", text)) Check(text == "unchanged");
    if (!QueryRegDWORD(HKEY_LOCAL_MACHINE, CUSRSettings::KeyPath, "DPI", &number)) Check(number == 7);

    Check(registry.Hive("HKEY_CURRENT_USER") == user);
    Check(registry.Hive("HKEY_LOCAL_MACHINE") == machine);
    return 0;
}
