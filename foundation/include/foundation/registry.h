// CRegistry: one registry key (root, sub-key, optional remote machine, access mask), opened for a
// few value reads or writes and closed again. Every operation answers with a BOOL (or a count),
// keeps the registry's result code of its last call, and logs at DEBUG through the logger
// "net.havrel.common.registry".
#pragma once

#include <atomic>

#include "platform/cstring.h"
#include "platform/registry.h"
#include "platform/wintypes.h"

class CLogger;

// An entry under SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall; the field names are the
// value names.
struct TUninstallEntry {
    CString DisplayName;
    CString UninstallString;
    CString DisplayIcon;
    CString DisplayVersion;
    CString InstallLocation;
    CString QuietUninstallString;
    CString Publisher;
    CString URLInfoAbout;
    CString URLUpdateInfo;
    DWORD64 EstimatedSize = 0;
};

// The connection to another computer's registry, owned by the CRegistry that made it.
class RegistryConnect {
public:
    RegistryConnect(HKEY localRoot, const char* machineName);
    ~RegistryConnect();
    RegistryConnect(const RegistryConnect&) = delete;
    RegistryConnect& operator=(const RegistryConnect&) = delete;

    BOOL Connect();
    void Close();
    CString GetLastResultText() const;

    HKEY root;
    HKEY remoteRoot = nullptr;
    CString machine;
    LONG lastResult = 0;
};

class CRegistry {
public:
    CRegistry(HKEY root, LPCTSTR subKey, LPCTSTR machine = nullptr, REGSAM access = KEY_ALL_ACCESS);
    // The copy names the same key but starts closed.
    CRegistry(const CRegistry& other);
    // Takes over the other's open key and connection (how OpenSubKey hands back an open key).
    CRegistry(CRegistry&& other) noexcept;
    CRegistry& operator=(const CRegistry&) = delete;
    CRegistry& operator=(CRegistry&&) = delete;
    ~CRegistry();

    BOOL Open(BOOL create = FALSE);
    BOOL Close();
    void Reset(HKEY root, LPCTSTR subKey, LPCTSTR machine = nullptr, REGSAM access = KEY_ALL_ACCESS);
    LONG GetLastResult() const { return m_lLastResult; }
    CString GetLastResultText() const;
    HKEY GetKey() const { return m_hKey; }
    const CString& GetSubKey() const { return m_strSubKey; }

    // Typed reads: at most the target's size is asked for and the stored type is not checked; a
    // shorter value fills the low bytes and leaves the rest zero.
    BOOL QueryValue(LPCTSTR name, DWORD& value);
    // The whole stored text, of any length, up to its first NUL; unchanged on failure.
    BOOL QueryValue(LPCTSTR name, CString& value);
    // At most size - 1 bytes, then a NUL after them.
    BOOL QueryValue(LPCTSTR name, LPTSTR buffer, DWORD size);
    BOOL QueryValue(LPCTSTR name, BYTE& value);
    BOOL QueryValue(LPCTSTR name, WORD& value);
    BOOL QueryValue(LPCTSTR name, int& value);
    BOOL QueryValue(LPCTSTR name, long& value);
    BOOL QueryValue(LPCTSTR name, double& value);
    BOOL QueryValue(LPCTSTR name, DWORD64& value);
    // Raw bytes; size in: the buffer's size, out: the bytes returned.
    BOOL QueryValue(LPCTSTR name, void* data, DWORD& size);
    BOOL QueryValue(LPCTSTR name, DWORD& type, void* data, DWORD& size);

    BOOL SetValue(LPCTSTR name, const char* text);
    BOOL SetValue(LPCTSTR name, const CString& text);
    BOOL SetValue(LPCTSTR name, DWORD value);
    BOOL SetValue(LPCTSTR name, BYTE value);
    BOOL SetValue(LPCTSTR name, WORD value);
    BOOL SetValue(LPCTSTR name, int value);
    BOOL SetValue(LPCTSTR name, long value);
    BOOL SetValue(LPCTSTR name, double value);
    BOOL SetValue(LPCTSTR name, DWORD64 value);
    BOOL SetValue(LPCTSTR name, const void* data, DWORD size);
    BOOL SetValue(LPCTSTR name, DWORD type, const void* data, DWORD size);
    BOOL SetValueExpandSZ(LPCTSTR name, const void* data, DWORD size);
    BOOL SetValueMultiSZ(LPCTSTR name, const void* data, DWORD size);

    BOOL ExistValue(LPCTSTR name);
    BOOL DeleteValue(LPCTSTR name);
    BOOL DeleteAllValues();
    BOOL ValueContains(LPCTSTR name, LPCTSTR text);
    static BOOL ValueContains(HKEY root, LPCTSTR subKey, LPCTSTR name, LPCTSTR text);
    // Adds or removes one item of a separator-delimited list kept in one REG_SZ value.
    BOOL SetValueListItem(BOOL remove, LPCTSTR name, LPCTSTR item, LPCTSTR separator);
    static BOOL SetValueListItem(HKEY root, LPCTSTR subKey, BOOL remove, LPCTSTR name, LPCTSTR item,
                                 LPCTSTR separator);

    static BOOL KeyExists(HKEY root, LPCTSTR subKey);
    CRegistry OpenSubKey(LPCTSTR name);
    BOOL FindSubKey(LPCTSTR name, CString* storedName = nullptr);
    BOOL EnumKey(DWORD index, LPTSTR name, DWORD nameSize);
    BOOL EnumValue(DWORD index, LPTSTR name, DWORD& nameSize, DWORD& type, void* data, DWORD& dataSize,
                   LONG* result = nullptr);
    BOOL EnumNextBinaryValue(LPTSTR name, DWORD nameSize);
    DWORD GetSubKeyCount();
    DWORD GetValueCount();
    void ResetEnumCursor() { m_dwEnumCursor = 0; }

    BOOL CopyValues(CRegistry& source);
    BOOL CopySubKeys(CRegistry& source);
    BOOL CopyKey(LPCTSTR destination, LPCTSTR source);
    static BOOL CopyKey(HKEY destinationRoot, LPCTSTR destinationSubKey, HKEY sourceRoot, LPCTSTR sourceSubKey);
    BOOL RenameKey(LPCTSTR oldName, LPCTSTR newName);
    BOOL DeleteKey(LPCTSTR name);
    BOOL DeleteSubKeys();
    BOOL DeleteKeyAndSubKeys(LPCTSTR name);
    static BOOL DeleteKeyAndSubKeys(HKEY root, LPCTSTR path);

    static HKEY RootFromName(LPCTSTR name);
    static LPCTSTR RootName(HKEY root);

    static BOOL ReadUninstallEntry(BOOL machine, TUninstallEntry& entry, LPCTSTR entryName, LPCTSTR displayName);
    static BOOL WriteUninstallEntry(BOOL machine, LPCTSTR entryName, LPCTSTR displayName, LPCTSTR uninstallString,
                                    const TUninstallEntry& entry);
    static BOOL DeleteUninstallEntry(BOOL machine, LPCTSTR entryName, LPCTSTR displayName);

    static void ResetLogger();

private:
    BOOL ReadRaw(LPCTSTR name, void* target, DWORD size, const char* kind);
    BOOL WriteRaw(LPCTSTR name, DWORD type, const void* data, DWORD size, const char* failureFormat);
    BOOL Fail(LONG result);
    static BOOL CopyStep(HKEY sourceParent, LPCTSTR sourceName, HKEY destinationParent, LPCTSTR destinationName);
    void LogBytes(const char* what, LPCTSTR name, const void* data, DWORD size);

    HKEY m_hRoot;
    HKEY m_hKey = nullptr;
    CString m_strSubKey;
    REGSAM m_samAccess;
    LONG m_lLastResult = 0;
    RegistryConnect* m_pConnect = nullptr;
    CString m_strMachine;
    DWORD m_dwEnumCursor = 0;

    static std::atomic<CLogger*> s_pLogger;
};
