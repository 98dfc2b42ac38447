// The registry calls the program makes, over one hive file per root in the REGEDIT4 text format.
//
// Names of keys and values compare case-insensitively and keep the case they were created with;
// values keep their type and raw bytes, in the order they were first set; sub-keys enumerate in
// name order. Runs of backslashes in a key path count as one. The calls return a Win32 code and
// leave the thread's last error alone, as their Windows namesakes do.
//
// Hives live in $LUMIDEX_REGISTRY_DIR when it is an absolute path, else the current user's hive in
// $XDG_CONFIG_HOME/lumidex/registry/ and the others in /etc/lumidex/registry/, each in a file named
// after its root ("HKEY_LOCAL_MACHINE.reg"). Without a home folder the user's hive has no place.
// A hive's folder is reached one level at a time and held open (COpenedFolder::Walk): the user's
// folder, $LUMIDEX_REGISTRY_DIR and, for root, /etc/lumidex/registry are folders of the process's
// own (FolderUse::Own: no level another user can change, the folder itself writable by its owner
// alone, so that a sticky shared folder such as /tmp is refused as one), whose missing levels a
// change makes one at a time under that rule (0700; those of /etc/lumidex/registry that root
// makes are opened to every user's reading, 0755); a plain user only reads /etc/lumidex/registry
// (FolderUse::Read) and never changes a hive there. A hive is read only as a file that steers the
// program (COpenedFolder::ReadSteeringFile): a regular file of the user's (for the hives other
// than the user's: or root's) with one name, at most 64 MiB. A hive refused, or in a folder
// refused, reads as one without keys and refuses changes with ERROR_ACCESS_DENIED, and standard
// error says why. A hive that is a link stays one: a change replaces the file it names, which must
// be a file of the user's own in a folder of the user's own. Every change rewrites the hive
// through a temporary file that is synced and renamed over it, under an exclusive lock on
// "<hive>.lock"; readers take the same lock shared when it is the user's own. A hive that cannot
// be parsed is never rewritten: calls on it give ERROR_BADDB and RegHiveProblem() says which line
// is wrong. The temporary file has a name of its own for every write ("<hive>.tmp-XXXXXX") and
// belongs to the process's user: the user's hive is 0600, the others keep the hive's mode, never
// more than 0644 (0644 when new); why a hive could not be written goes to standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_MAXIMUM_ALLOWED = 0x02000000;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// A NULL or empty sub-key opens a new handle on `key` itself.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Opens the key, creating it and any missing key above it; the handle has KEY_ALL_ACCESS.
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);
// NULL or empty name: the key's default value. Without `data` only the type and size are given;
// a short buffer gives ERROR_MORE_DATA with the size needed, the buffer left untouched.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// `nameSize` counts the terminating NUL. ERROR_NO_MORE_ITEMS past the last entry.
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
// `nameSize` in: the buffer size; out: the name's length without its NUL.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
// What an update makes of one value. `exists` says whether the value is there; `type` and `data`
// hold it (REG_NONE and no bytes when it is not) and take the new contents. Returning ERROR_SUCCESS
// with `write` set stores them; any other code leaves the value as it was and is the result of
// RegUpdateValue.
using RegValueUpdate = std::function<LONG(bool exists, DWORD& type, std::string& data, bool& write)>;
// Reads one value of the key and stores what `update` makes of it under one exclusive lock of the
// hive, so that no other writer, in this process or another, changes the value in between. A
// handle without KEY_SET_VALUE (or a hive the process may not write) gets ERROR_ACCESS_DENIED only
// when `update` asks to write. `update` runs with the registry locked: it must not call it.
LONG RegUpdateValue(HKEY key, LPCSTR name, const RegValueUpdate& update);
// A key with sub-keys is not deleted (ERROR_ACCESS_DENIED); an empty name deletes `key` itself.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Only this computer is reachable (NULL, empty or its own name); any other gives
// ERROR_BAD_NETPATH.
LONG RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result);

// Key and value names compare as the registry compares them: without regard to case.
bool RegNamesEqual(std::string_view a, std::string_view b);
// The components of a key path; empty components (runs of backslashes) are dropped.
std::vector<std::string> RegSplitKeyPath(std::string_view path);

// The file that holds a predefined root's hive ("" for any other key).
std::string RegHivePath(HKEY root);
// The last hive that failed to parse, as "<file>:<line>: <what>", or "".
std::string RegHiveProblem();

// For tests: treat a root's hive as one the process may not write (even when running as root).
void RegSetHiveReadOnly(HKEY root, bool readOnly);
// For tests: called after a change is written and synced to its temporary file, before the file
// is renamed over the hive.
using RegReplaceHook = void (*)(const char* hivePath, const char* tempPath);
void RegSetReplaceHook(RegReplaceHook hook);
