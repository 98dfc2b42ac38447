/*
 * Wraps the Windows registry API in CRegistry objects. Each object holds a root, a sub-key path,
 * an access mask and an optional remote machine name. Open turns these into a key handle, first
 * connecting a RegistryConnect to the remote machine when one is named, and Close releases that
 * handle. Reads and writes run against that handle and store each call's result in m_lLastResult;
 * most failures also set the thread's last error through Fail. Copies, renames, recursive deletes,
 * list-valued items and uninstall entries build temporary CRegistry objects on sub-keys and chain
 * these primitives. One logger, fetched lazily and held in an atomic pointer, receives debug and
 * trace lines that are formatted only when their level is enabled.
 */
#include "foundation/registry.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "foundation/errortext.h"
#include "logging/log_factory.h"
#include "logging/logger.h"
#include "platform/registry.h"
#include "platform/winerror.h"

// Shared by every instance. It stays null until the first constructor or ResetLogger stores a
// logger, which is why both macros test it before use.
std::atomic<CLogger*> CRegistry::s_pLogger{nullptr};

namespace {

// The same name is used both to fetch the logger and to remove it in ResetLogger.
const char kLoggerName[] = "net.havrel.common.registry";
// Relative path of the uninstall entries; it is opened under HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER, and UninstallPath appends an entry name to it.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The line is formatted only when the logger would keep it.
#define REG_DEBUG(...)                                                       \
    do {                                                                     \
        CLogger* log_ = s_pLogger.load(std::memory_order_acquire);                                  \
        if (log_ && log_->IsDebugEnabled()) log_->DebugF(__VA_ARGS__);      \
    } while (0)
// Same as REG_DEBUG at trace level. Both macros name s_pLogger unqualified, so they compile only
// inside CRegistry members.
#define REG_TRACE(...)                                                       \
    do {                                                                     \
        CLogger* log_ = s_pLogger.load(std::memory_order_acquire);                                  \
        if (log_ && log_->IsTraceEnabled()) log_->TraceF(__VA_ARGS__);      \
    } while (0)

// Registry calls report Win32 error codes as LONG, so the code is only reinterpreted as a DWORD to
// find its text.
const char* ErrorText(LONG result) { return Win32ErrorText(static_cast<DWORD>(result)); }

// Maps null to "" so that %s formatting and std::string construction never receive a null pointer;
// for example, Name(nullptr) gives "".
const char* Name(LPCTSTR name) { return name ? name : ""; }

// A name buffer the call may not have filled is printed only up to its own size.
int Bounded(const char* buffer, DWORD size) {
    // Returns an int because it feeds a %.*s precision. A null buffer gives 0, and the scan never
    // reads past `size` bytes even when no NUL was written.
    return buffer ? static_cast<int>(strnlen(buffer, size)) : 0;
}

// Slides the start position along the haystack while at least strlen(needle) characters remain,
// comparing without regard to case. For "Abc" and "bC", "Ab" does not match, then "bc" does. An
// empty needle matches at once.
bool ContainsNoCase(const char* haystack, const char* needle) {
    size_t n = std::strlen(needle);
    for (const char* p = haystack; n <= std::strlen(p); ++p)
        if (strncasecmp(p, needle, n) == 0) return true;
    return false;
}

// Whether key path `inner` is `outer` itself or lies below it.
bool IsSameOrBelow(LPCTSTR inner, LPCTSTR outer) {
    // Both paths are split into components, so separators and components are compared rather than
    // raw text. For example, "A\B\C" against "A\B" has 3 >= 2 components and the first two agree,
    // which gives true. "A\B" against "A\B\C" gives false. An empty outer path has no components,
    // so every inner path counts as below it.
    std::vector<std::string> a = RegSplitKeyPath(Name(inner));
    std::vector<std::string> b = RegSplitKeyPath(Name(outer));
    if (a.size() < b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (!RegNamesEqual(a[i], b[i])) return false;
    return true;
}

// A null path counts as empty, because Name maps it to "".
bool IsEmptyPath(LPCTSTR path) { return RegSplitKeyPath(Name(path)).empty(); }

// Builds "<kUninstallKey>\<entryName>". A null entry name leaves the path ending in a backslash.
CString UninstallPath(LPCTSTR entryName) {
    CString path;
    path.Format("%s\\%s", kUninstallKey, Name(entryName));
    return path;
}

}  // namespace


// ---- RegistryConnect -------------------------------------------------------------------------

RegistryConnect::RegistryConnect(HKEY localRoot, const char* machineName) : root(localRoot), machine(machineName) {}

// Releases the remote root handle, if Connect produced one.
RegistryConnect::~RegistryConnect() { Close(); }

// The result code is kept in lastResult so that CRegistry::Open can copy it when the connection
// fails; on success remoteRoot holds the remote machine's root.
BOOL RegistryConnect::Connect() {
    lastResult = RegConnectRegistryA(machine, root, &remoteRoot);
    return lastResult == ERROR_SUCCESS;
}

// Clearing the handle makes a second Close, including the one in the destructor, do nothing.
void RegistryConnect::Close() {
    if (remoteRoot) RegCloseKey(remoteRoot);
    remoteRoot = nullptr;
}

CString RegistryConnect::GetLastResultText() const { return CString(ErrorText(lastResult)); }

// ---- object life -----------------------------------------------------------------------------

CRegistry::CRegistry(HKEY root, LPCTSTR subKey, LPCTSTR machine, REGSAM access)
    : m_hRoot(root), m_strSubKey(subKey), m_samAccess(access), m_strMachine(machine) {
    // Only fetched when no logger is stored yet; later constructions reuse the stored pointer.
    if (!s_pLogger.load(std::memory_order_acquire)) s_pLogger.store(CLogFactory::GetLogger(kLoggerName));
    REG_DEBUG("CRegistry::CRegistry (HKEY, TCHAR * %s)", m_strSubKey.GetString());
}

// The key handle, last result, connection and enumeration cursor are not taken over, so the copy
// has to be opened on its own. Because the machine name is kept, its Open makes a connection of
// its own.
CRegistry::CRegistry(const CRegistry& other)
    : m_hRoot(other.m_hRoot), m_strSubKey(other.m_strSubKey), m_samAccess(other.m_samAccess),
      m_strMachine(other.m_strMachine) {
    // A copy of a remotely connected object names the local root: the connection is not shared.
    if (other.m_pConnect) m_hRoot = other.m_pConnect->root;
    REG_DEBUG("CRegistry::CRegistry (CRegistry&)");
}

// Takes over the open key and the connection. Nulling them in the source means the source's
// destructor neither closes the key nor deletes the connection; OpenSubKey relies on this to
// return an open key by value.
CRegistry::CRegistry(CRegistry&& other) noexcept
    : m_hRoot(other.m_hRoot), m_hKey(other.m_hKey), m_strSubKey(other.m_strSubKey), m_samAccess(other.m_samAccess),
      m_lLastResult(other.m_lLastResult), m_pConnect(other.m_pConnect), m_strMachine(other.m_strMachine),
      m_dwEnumCursor(other.m_dwEnumCursor) {
    other.m_hKey = nullptr;
    other.m_pConnect = nullptr;
    REG_DEBUG("CRegistry::CRegistry (CRegistry&&)");
}

// The key is closed before the connection is deleted, so a key opened under a remote root is
// released before that root.
CRegistry::~CRegistry() {
    REG_DEBUG("CRegistry::~CRegistry");
    Close();
    delete m_pConnect;  // closes the remote root
}

// Records the code both on the object and as the thread's last error. It returns FALSE so callers
// can write `return Fail(rc)` or `ok = Fail(rc)`.
BOOL CRegistry::Fail(LONG result) {
    m_lLastResult = result;
    SetLastError(static_cast<DWORD>(result));
    return FALSE;
}

// Opens m_strSubKey under the current root with m_samAccess. When `create` is set and opening
// fails, it falls back to creating the key.
BOOL CRegistry::Open(BOOL create) {
    REG_DEBUG("CRegistry::Open (subkey=%s)", m_strSubKey.GetString());
    // Opening again first lets go of the handle held, which would otherwise be lost.
    if (m_hKey && !Close()) return FALSE;
    // Connects when a machine is named and no remote root is held. After a failed Connect the
    // RegistryConnect object stays without a remote root, so the next Open retries on it. Once
    // connected, m_hRoot already names the remote root and this step is skipped.
    if (!m_strMachine.IsEmpty() && !(m_pConnect && m_pConnect->remoteRoot)) {
        if (!m_pConnect) {
            // A failed allocation returns FALSE without touching m_lLastResult or the thread's
            // last error.
            m_pConnect = new (std::nothrow) RegistryConnect(m_hRoot, m_strMachine);
            if (!m_pConnect) {
                REG_DEBUG("CRegistry::Open Allocate RegistryConnect == NULL");
                return FALSE;
            }
        }
        REG_DEBUG("CRegistry::Open RegConnect...");
        if (!m_pConnect->Connect()) {
            // The thread's last error is left alone, but the object keeps why it failed.
            m_lLastResult = m_pConnect->lastResult;
            return FALSE;
        }
        // From here on, m_hRoot is the remote root; the local root stays in m_pConnect->root,
        // which the copy constructor uses.
        m_hRoot = m_pConnect->remoteRoot;
    }
    m_lLastResult = RegOpenKeyExA(m_hRoot, m_strSubKey, 0, m_samAccess, &m_hKey);
    if (m_lLastResult == ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::Open Ok!!!");
        return TRUE;
    }
    REG_DEBUG("CRegistry::Open error (%s)", GetLastResultText().GetString());
    // A damaged-hive code is logged at error level whether or not debug logging is on; the wording
    // comes from RegHiveProblem.
    if (m_lLastResult == static_cast<LONG>(ERROR_BADDB)) {
        CLogger* log = s_pLogger.load(std::memory_order_acquire);
        if (log && log->IsErrorEnabled()) log->ErrorF("CRegistry::Open %s", RegHiveProblem().c_str());
    }
    if (!create) {
        REG_DEBUG("CRegistry::Open RegOpenKeyEx (%s)(%s)", GetLastResultText().GetString(), m_strSubKey.GetString());
        return Fail(m_lLastResult);
    }
    // The fallback creation goes through RegCreateKeyA, which is not given m_samAccess.
    m_lLastResult = RegCreateKeyA(m_hRoot, m_strSubKey, &m_hKey);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::Open RegCreateKey (%s)", GetLastResultText().GetString());
        return Fail(m_lLastResult);
    }
    REG_DEBUG("CRegistry::Open Ok (Key created)!!!");
    return TRUE;
}

// Returns TRUE when nothing is open, which lets Open, Reset and the destructor call it
// unconditionally.
BOOL CRegistry::Close() {
    REG_DEBUG("CRegistry::Close %s", m_strSubKey.GetString());
    if (!m_hKey) {
        REG_DEBUG("CRegistry::Close %s (not opened)", m_strSubKey.GetString());
        return TRUE;
    }
    m_lLastResult = RegCloseKey(m_hKey);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::Close RegCloseKey %s (%s)", m_strSubKey.GetString(), GetLastResultText().GetString());
        return Fail(m_lLastResult);
    }
    REG_DEBUG("CRegistry::Close %s Ok !!!", m_strSubKey.GetString());
    // Cleared only after a successful close; on failure the handle is kept and Open gives up
    // rather than overwrite it.
    m_hKey = nullptr;
    return TRUE;
}

// Retargets the object without opening it. The old key is closed and the connection is deleted,
// which releases the remote root. The enumeration cursor restarts, so EnumNextBinaryValue begins
// again at the first value. m_lLastResult keeps its previous code.
void CRegistry::Reset(HKEY root, LPCTSTR subKey, LPCTSTR machine, REGSAM access) {
    if (m_hKey) Close();
    delete m_pConnect;
    m_pConnect = nullptr;
    m_hRoot = root;
    m_strSubKey = subKey;
    m_strMachine = machine;
    m_samAccess = access;
    m_dwEnumCursor = 0;
}

CString CRegistry::GetLastResultText() const { return CString(ErrorText(m_lLastResult)); }

// ---- value reads -----------------------------------------------------------------------------

// Reads at most `size` bytes into a zeroed copy of the target, so that a shorter value leaves the
// rest zero; the target changes only on success.
BOOL CRegistry::ReadRaw(LPCTSTR name, void* target, DWORD size, const char* kind) {
    // Eight bytes covers the largest target, a double or DWORD64, so `size` must not exceed 8. For
    // a DWORD read of a 2-byte stored value, `got` starts at 4, two bytes arrive, bytes 2 and 3
    // stay zero, and the target receives the value with zero high bytes. A stored value larger
    // than `size` fails with ERROR_MORE_DATA. The stored type is not checked.
    unsigned char buffer[8] = {};
    DWORD got = size;
    m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, buffer, &got);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::QueryValue ('%s', %s) RegQueryValueEx (%s)", Name(name), kind,
                  GetLastResultText().GetString());
        return Fail(m_lLastResult);
    }
    // The whole `size` is copied, zeros included; `got` only bounds what RegQueryValueExA wrote.
    std::memcpy(target, buffer, size);
    return TRUE;
}

// Four raw bytes, matching what SetValue(DWORD) stores as REG_DWORD.
BOOL CRegistry::QueryValue(LPCTSTR name, DWORD& value) {
    REG_DEBUG("CRegistry::QueryValue (DWORD)(%s)", Name(name));
    return ReadRaw(name, &value, sizeof value, "DWORD");
}

// Read as a DWORD and then cut to its low byte; for example, stored 0x1234 gives 0x34. On failure
// `value` is left unchanged.
BOOL CRegistry::QueryValue(LPCTSTR name, BYTE& value) {
    REG_DEBUG("CRegistry::QueryValue (BYTE)(%s)", Name(name));
    DWORD v = 0;
    if (!QueryValue(name, v)) return FALSE;
    value = static_cast<BYTE>(v);
    return TRUE;
}

// Read as a DWORD and then cut to its low 16 bits; for example, stored 0x12345 gives 0x2345.
BOOL CRegistry::QueryValue(LPCTSTR name, WORD& value) {
    REG_DEBUG("CRegistry::QueryValue (WORD)(%s)", Name(name));
    DWORD v = 0;
    if (!QueryValue(name, v)) return FALSE;
    value = static_cast<WORD>(v);
    return TRUE;
}

// The four raw bytes are taken as an int, so the 0xFFFFFFFF that SetValue(int) stores for -1 reads
// back as -1.
BOOL CRegistry::QueryValue(LPCTSTR name, int& value) {
    REG_DEBUG("CRegistry::QueryValue (int)(%s)", Name(name));
    return ReadRaw(name, &value, sizeof value, "int");
}

BOOL CRegistry::QueryValue(LPCTSTR name, long& value) {
    REG_DEBUG("CRegistry::QueryValue (long)(%s)", Name(name));
    // A Windows long is 32 bits: that is what is stored.
    LONG v = 0;
    // Reading through a LONG keeps the read to four bytes whatever sizeof(long) is, and the
    // assignment then widens it.
    if (!ReadRaw(name, &v, sizeof v, "long")) return FALSE;
    value = v;
    return TRUE;
}

// Eight raw bytes, matching the REG_BINARY that SetValue(double) stores.
BOOL CRegistry::QueryValue(LPCTSTR name, double& value) {
    REG_DEBUG("CRegistry::QueryValue (double)(%s)", Name(name));
    return ReadRaw(name, &value, sizeof value, "double");
}

// Eight raw bytes, matching the REG_QWORD that SetValue(DWORD64) stores.
BOOL CRegistry::QueryValue(LPCTSTR name, DWORD64& value) {
    REG_DEBUG("CRegistry::QueryValue (DWORD64)(%s)", Name(name));
    return ReadRaw(name, &value, sizeof value, "DWORD64");
}

// A text is read whole, whatever its length: its size is asked first, then that many bytes. A
// fixed buffer would lose what the user saved, and the next save would write the loss back.
BOOL CRegistry::QueryValue(LPCTSTR name, CString& value) {
    REG_DEBUG("CRegistry::QueryValue (CString)(%s)", Name(name));
    std::vector<char> buffer;
    DWORD size = 0;
    // Another writer may lengthen the value between the two calls: its new size is then asked
    // again, a few times at most.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // With a null data pointer, RegQueryValueExA only reports the stored size in bytes.
        m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, nullptr, &size);
        if (m_lLastResult != ERROR_SUCCESS) break;
        // One byte more than the reported size guarantees room for a terminator even when the
        // stored text has none. For example, "abc" stored without a NUL (3 bytes) gets a 4-byte
        // buffer.
        buffer.assign(static_cast<size_t>(size) + 1, '\0');
        m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size);
        // Only ERROR_MORE_DATA, meaning the value grew meanwhile, leads to another attempt; any
        // other result leaves the loop. After eight growths in a row the call fails with that
        // code.
        if (m_lLastResult != static_cast<LONG>(ERROR_MORE_DATA)) break;
    }
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::QueryValue ('%s', CString) RegQueryValueEx (%s)", Name(name),
                  GetLastResultText().GetString());
        return Fail(m_lLastResult);
    }
    REG_DEBUG("CRegistry::QueryValue (CString) - ValVar:%u", size);
    // `size` now holds the bytes actually written, which is at most the buffer length minus one,
    // so this index stays inside the buffer.
    buffer[size] = '\0';
    value = buffer.data();  // a text ends at its first NUL
    return TRUE;
}

// Reads a value into the caller's buffer of `size` bytes, keeping its last byte for the
// terminator.
BOOL CRegistry::QueryValue(LPCTSTR name, LPTSTR buffer, DWORD size) {
    REG_DEBUG("CRegistry::QueryValue (TCHAR *)(%s)", Name(name));
    if (!buffer || size == 0) {
        // Not even the terminating NUL fits.
        REG_DEBUG("CRegistry::QueryValue ('%s', TCHAR *) RegQueryValueEx (%s)", Name(name),
                  ErrorText(ERROR_INSUFFICIENT_BUFFER));
        return Fail(static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER));
    }
    // For example, with size 10 at most 9 bytes are read, and a 9-byte value without a NUL gets
    // buffer[9] = 0. A longer value fails with ERROR_MORE_DATA.
    DWORD got = size - 1;
    m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &got);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::QueryValue ('%s', TCHAR *) RegQueryValueEx (%s)", Name(name),
                  GetLastResultText().GetString());
        return Fail(m_lLastResult);
    }
    buffer[got] = '\0';
    return TRUE;
}

// `size` goes in as the buffer's capacity and comes back as RegQueryValueExA leaves it. With a
// null `data`, that is the size the value needs.
BOOL CRegistry::QueryValue(LPCTSTR name, void* data, DWORD& size) {
    REG_DEBUG("CRegistry::QueryValue (void *)(%s)", Name(name));
    m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, static_cast<BYTE*>(data), &size);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::QueryValue ('%s', void *) RegQueryValueEx (%s)", Name(name),
                  GetLastResultText().GetString());
        return Fail(m_lLastResult);
    }
    return TRUE;
}

// Like the raw read above, but also returns the stored type, so the caller can interpret the
// bytes.
BOOL CRegistry::QueryValue(LPCTSTR name, DWORD& type, void* data, DWORD& size) {
    REG_DEBUG("CRegistry::QueryValue (%s)", Name(name));
    m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, &type, static_cast<BYTE*>(data), &size);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::QueryValue RegQueryValueEx ('%s') (%s)", Name(name), GetLastResultText().GetString());
        return Fail(m_lLastResult);
    }
    return TRUE;
}

// ---- value writes ----------------------------------------------------------------------------

// `failureFormat` takes the value name (when it has two %s) and the error text.
BOOL CRegistry::WriteRaw(LPCTSTR name, DWORD type, const void* data, DWORD size, const char* failureFormat) {
    // Shared by every typed SetValue. On failure the line is formatted only when debug logging is
    // on.
    m_lLastResult = RegSetValueExA(m_hKey, name, 0, type, static_cast<const BYTE*>(data), size);
    if (m_lLastResult == ERROR_SUCCESS) return TRUE;
    CLogger* log = s_pLogger.load(std::memory_order_acquire);
    if (log && log->IsDebugEnabled()) {
        CString text = GetLastResultText();
        const char* first = std::strstr(failureFormat, "%s");
        // Two %s markers mean the format wants the value name before the error text. For example,
        // "... ('%s', CString (%s)" receives both, while "... (DWORD) RegSetValueEx (%s)" receives
        // only the error text.
        bool withName = first && std::strstr(first + 2, "%s");
        if (withName)
            log->DebugF(failureFormat, Name(name), text.GetString());
        else
            log->DebugF(failureFormat, text.GetString());
    }
    return Fail(m_lLastResult);
}

// Logs only the size and the first two bytes, so that large binary data is not written to the log.
void CRegistry::LogBytes(const char* what, LPCTSTR name, const void* data, DWORD size) {
    CLogger* log = s_pLogger.load(std::memory_order_acquire);
    if (!log || !log->IsDebugEnabled()) return;
    const BYTE* b = static_cast<const BYTE*>(data);
    // Bytes that are not there are shown as 00.
    unsigned first = (b && size > 0) ? b[0] : 0;
    unsigned second = (b && size > 1) ? b[1] : 0;
    log->DebugF("CRegistry::%s (void *)(%s %u %02X %02X ...)", what, Name(name), size, first, second);
}

// A null text is written as an empty string.
BOOL CRegistry::SetValue(LPCTSTR name, const char* text) {
    const char* t = text ? text : "";
    int length = static_cast<int>(std::strlen(t));
    REG_DEBUG("CRegistry::SetValue (TCHAR *)(%s '%s' (%d))", Name(name), t, length);
    // The length plus one stores the terminating NUL; for example, "abc" is written as 4 bytes of
    // REG_SZ.
    return WriteRaw(name, REG_SZ, t, static_cast<DWORD>(length) + 1, "CRegistry::SetValue ('%s', TCHAR *) RegSetValueEx (%s)");
}

BOOL CRegistry::SetValue(LPCTSTR name, const CString& text) {
    REG_DEBUG("CRegistry::SetValue (CStrings '%s' (%d))", text.GetString(), text.GetLength());
    // As for the C string, the stored size includes the NUL.
    return WriteRaw(name, REG_SZ, text.GetString(), static_cast<DWORD>(text.GetLength()) + 1,
                    "CRegistry::SetValue ('%s', CString (%s)");
}

BOOL CRegistry::SetValue(LPCTSTR name, DWORD value) {
    REG_DEBUG("CRegistry::SetValue (DWORD)(%s %u)", Name(name), value);
    return WriteRaw(name, REG_DWORD, &value, sizeof value, "CRegistry::SetValue (DWORD) RegSetValueEx (%s)");
}

// Widened and stored as REG_DWORD; QueryValue(BYTE) reads it back through a DWORD.
BOOL CRegistry::SetValue(LPCTSTR name, BYTE value) {
    REG_DEBUG("CRegistry::SetValue (BYTE)(%s)", Name(name));
    return SetValue(name, static_cast<DWORD>(value));
}

// Widened and stored as REG_DWORD; QueryValue(WORD) reads it back through a DWORD.
BOOL CRegistry::SetValue(LPCTSTR name, WORD value) {
    REG_DEBUG("CRegistry::SetValue (WORD)(%s)", Name(name));
    return SetValue(name, static_cast<DWORD>(value));
}

// The int's raw four bytes are stored as REG_DWORD, so -1 is stored as 0xFFFFFFFF.
BOOL CRegistry::SetValue(LPCTSTR name, int value) {
    REG_DEBUG("CRegistry::SetValue (int)(%s %d)", Name(name), value);
    return WriteRaw(name, REG_DWORD, &value, sizeof value, "CRegistry::SetValue (int) RegSetValueEx (%s)");
}

BOOL CRegistry::SetValue(LPCTSTR name, long value) {
    REG_DEBUG("CRegistry::SetValue (long)(%s %ld)", Name(name), value);
    LONG v = static_cast<LONG>(value);  // stored as the 32-bit long of the registry
    return WriteRaw(name, REG_DWORD, &v, sizeof v, "CRegistry::SetValue (long) RegSetValueEx (%s)");
}

// Stored as eight raw REG_BINARY bytes, not as text.
BOOL CRegistry::SetValue(LPCTSTR name, double value) {
    REG_DEBUG("CRegistry::SetValue (double)(%s %lf)", Name(name), value);
    return WriteRaw(name, REG_BINARY, &value, sizeof value, "CRegistry::SetValue ('%s', double) RegSetValueEx (%s)");
}

BOOL CRegistry::SetValue(LPCTSTR name, DWORD64 value) {
    REG_DEBUG("CRegistry::SetValue (DWORD64)(%s %llu)", Name(name), static_cast<unsigned long long>(value));
    return WriteRaw(name, REG_QWORD, &value, sizeof value, "CRegistry::SetValue (DWORD64) RegSetValueEx (%s)");
}

BOOL CRegistry::SetValue(LPCTSTR name, const void* data, DWORD size) {
    LogBytes("SetValue", name, data, size);
    return WriteRaw(name, REG_BINARY, data, size, "CRegistry::SetValue ('%s', void *) RegSetValueEx (%s)");
}

// The bytes are written as given, so the caller supplies the text with its terminator and the size
// to match.
BOOL CRegistry::SetValueExpandSZ(LPCTSTR name, const void* data, DWORD size) {
    LogBytes("SetValueExpandSZ", name, data, size);
    return WriteRaw(name, REG_EXPAND_SZ, data, size, "CRegistry::SetValue ('%s', void *) RegSetValueEx (%s)");
}

// The caller supplies the bytes already in REG_MULTI_SZ layout, that is, NUL-terminated strings
// followed by one more NUL.
BOOL CRegistry::SetValueMultiSZ(LPCTSTR name, const void* data, DWORD size) {
    LogBytes("SetValueMultiSZ", name, data, size);
    return WriteRaw(name, REG_MULTI_SZ, data, size, "CRegistry::SetValue ('%s', void *) RegSetValueEx (%s)");
}

// Writes any type with caller-supplied bytes and size.
BOOL CRegistry::SetValue(LPCTSTR name, DWORD type, const void* data, DWORD size) {
    REG_DEBUG("CRegistry::SetValue (%s)", Name(name));
    return WriteRaw(name, type, data, size, "CRegistry::SetValue RegSetValueEx (%s)");
}

// ---- other value operations ------------------------------------------------------------------

BOOL CRegistry::ExistValue(LPCTSTR name) {
    REG_DEBUG("CRegistry::ExistValue (%s)", Name(name));
    // Neither type nor data is asked for, so only the value's presence is tested; an absent value
    // typically fails with ERROR_FILE_NOT_FOUND.
    m_lLastResult = RegQueryValueExA(m_hKey, name, nullptr, nullptr, nullptr, nullptr);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::ExistValue RegQueryValueEx (%s)", GetLastResultText().GetString());
        return Fail(m_lLastResult);
    }
    return TRUE;
}

BOOL CRegistry::DeleteValue(LPCTSTR name) {
    REG_DEBUG("CRegistry::DeleteValue (LPCTSTR)(%s)", Name(name));
    // A failure here is recorded in m_lLastResult only; the thread's last error is left as it was.
    m_lLastResult = RegDeleteValueA(m_hKey, name);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::DeleteValue RegDeleteValue (%s)", GetLastResultText().GetString());
        return FALSE;
    }
    return TRUE;
}

// Enumeration indexes shift as entries go, so count first and then take index 0 that many times.
BOOL CRegistry::DeleteAllValues() {
    REG_DEBUG("CRegistry::DeleteAllValues");
    // For example, with values a, b and c the count is 3: a is deleted first, then b and then c,
    // each as it moves to index 0. The result is always TRUE; what went wrong in the last step
    // shows only in m_lLastResult.
    DWORD count = GetValueCount();
    for (DWORD i = 0; i < count; ++i) {
        char name[261] = {};
        DWORD nameSize = sizeof name;
        m_lLastResult = RegEnumValueA(m_hKey, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (m_lLastResult != ERROR_SUCCESS) {
            REG_DEBUG("CRegistry::EnumValue RegEnumValue(%u)(%.*s) (%s)", 0u, Bounded(name, sizeof name), name,
                      GetLastResultText().GetString());
            continue;
        }
        DeleteValue(name);
    }
    return TRUE;
}

// The value is read into 5000 bytes, so a value longer than 4999 characters fails the read. The
// search ignores case, and a null `text` becomes "", which every readable value contains.
BOOL CRegistry::ValueContains(LPCTSTR name, LPCTSTR text) {
    char buffer[5000];
    if (!QueryValue(name, buffer, sizeof buffer)) return FALSE;
    return ContainsNoCase(buffer, Name(text)) ? TRUE : FALSE;
}

// Opens a read-only temporary object on the key, which closes again when the call returns.
BOOL CRegistry::ValueContains(HKEY root, LPCTSTR subKey, LPCTSTR name, LPCTSTR text) {
    CRegistry reg(root, subKey, nullptr, KEY_READ);
    if (!reg.Open(FALSE)) return FALSE;
    return reg.ValueContains(name, text);
}

namespace {

// Adds `item` to or removes it from the separator-delimited `list`; false when there is nothing to
// do. The list is split at the separator and compared item by item, so that "b" is not taken for
// part of "ab".
bool EditList(std::string& list, bool remove, const std::string& item, const std::string& sep) {
    // Items are kept as (start, length) pairs into `list`. For example, "a;b;c" with ";" gives
    // (0,1), (2,1), (4,1).
    std::vector<std::pair<size_t, size_t>> items;  // start and length of each item
    for (size_t start = 0;;) {
        size_t at = list.find(sep, start);
        items.emplace_back(start, (at == std::string::npos ? list.size() : at) - start);
        if (at == std::string::npos) break;
        start = at + sep.size();
    }
    size_t found = items.size();
    // Only the first matching item is taken, so removing a duplicated item takes away just its
    // first occurrence.
    for (size_t i = 0; i < items.size() && found == items.size(); ++i)
        if (list.compare(items[i].first, items[i].second, item) == 0) found = i;
    bool present = found < items.size();
    // Adding an item that is present, or removing one that is absent, changes nothing and returns
    // false.
    if (present != remove) return false;
    if (!remove) {
        list += sep + item;
    } else if (items.size() == 1) {
        list.clear();
    } else if (found == 0) {
        // Removing the first item removes it together with the separator after it; for example,
        // removing "a" turns "a;b;c" into "b;c".
        list.erase(0, items[0].second + sep.size());
    } else {
        // Any other item goes with the separator before it; for example, removing "b" erases from
        // position 1 with length 2, which turns "a;b;c" into "a;c".
        list.erase(items[found].first - sep.size(), sep.size() + items[found].second);
    }
    return true;
}

}  // namespace

// The list is read and written back in one step of the registry, under its lock, so that callers
// in other threads and processes adding items at the same time do not overwrite each other's. A
// value that cannot be read for any reason but its absence, or a list that would no longer fit,
// fails rather than being replaced.
BOOL CRegistry::SetValueListItem(BOOL remove, LPCTSTR name, LPCTSTR item, LPCTSTR separator) {
    constexpr size_t kBufferSize = 5000;
    const std::string it = Name(item);
    const std::string sep = Name(separator);
    // An empty separator is refused because list.find("") matches at every position, so the split
    // in EditList would never end.
    if (sep.empty()) return Fail(static_cast<LONG>(ERROR_INVALID_PARAMETER));
    REG_DEBUG("CRegistry::QueryValue (TCHAR *)(%s)", Name(name));
    // What the update saw and did, logged once the registry is let go.
    bool missing = false;
    bool writing = false;
    std::string written;
    // RegUpdateValue calls the lambda with the current value and writes `data` back only when the
    // lambda sets `write`.
    LONG rc = RegUpdateValue(m_hKey, name, [&](bool exists, DWORD& type, std::string& data, bool& write) -> LONG {
        missing = !exists;
        if (!exists) {
            // Removing from a value that does not exist writes nothing and succeeds.
            if (remove) return ERROR_SUCCESS;
            written = it;
        } else {
            // The limits mirror the 5000-byte fixed buffer of the plain reads. A stored value over
            // 4999 bytes is not edited, and a new list with its NUL must fit in 4999 bytes, which
            // means at most 4998 characters.
            if (data.size() > kBufferSize - 1) return static_cast<LONG>(ERROR_MORE_DATA);
            written = data.c_str();  // a text ends at its first NUL
            if (!EditList(written, remove != FALSE, it, sep)) return ERROR_SUCCESS;
            if (written.size() + 1 > kBufferSize - 1) return static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER);
        }
        writing = true;
        type = REG_SZ;
        // The terminating NUL is stored, as SetValue(const char*) does.
        data = written + '\0';
        write = true;
        return ERROR_SUCCESS;
    });
    m_lLastResult = rc;
    // Whenever the value was absent, the thread's last error is set to ERROR_FILE_NOT_FOUND, even
    // when the call then succeeds. For a removal, that code also becomes m_lLastResult.
    if (missing) {
        // The value is read first, as on its own, and its absence is that read's failure.
        REG_DEBUG("CRegistry::QueryValue ('%s', TCHAR *) RegQueryValueEx (%s)", Name(name),
                  ErrorText(ERROR_FILE_NOT_FOUND));
        SetLastError(ERROR_FILE_NOT_FOUND);
        if (remove) m_lLastResult = static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    if (writing)
        REG_DEBUG("CRegistry::SetValue (TCHAR *)(%s '%s' (%d))", Name(name), written.c_str(),
                  static_cast<int>(written.size()));
    if (rc == ERROR_SUCCESS) return TRUE;
    // A failure is attributed in the log to the write when one was attempted or the new list would
    // not fit; otherwise it is attributed to the read.
    if (writing || rc == static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER))
        REG_DEBUG("CRegistry::SetValue ('%s', TCHAR *) RegSetValueEx (%s)", Name(name), ErrorText(rc));
    else
        REG_DEBUG("CRegistry::QueryValue ('%s', TCHAR *) RegQueryValueEx (%s)", Name(name), ErrorText(rc));
    return Fail(rc);
}

// Opens the key with full access but never creates it; a missing key returns FALSE.
BOOL CRegistry::SetValueListItem(HKEY root, LPCTSTR subKey, BOOL remove, LPCTSTR name, LPCTSTR item,
                                 LPCTSTR separator) {
    CRegistry reg(root, subKey, nullptr, KEY_ALL_ACCESS);
    if (!reg.Open(FALSE)) return FALSE;
    return reg.SetValueListItem(remove, name, item, separator);
}

// ---- keys ------------------------------------------------------------------------------------

// Existence is a question of reading: a key the caller may read but not write exists.
BOOL CRegistry::KeyExists(HKEY root, LPCTSTR subKey) {
    CRegistry reg(root, subKey, nullptr, KEY_READ);
    return reg.Open(FALSE);
}

// Opens the sub-key under this object's handle and creates it when missing. A failure is not
// reported here; it shows only in the returned object's last result.
CRegistry CRegistry::OpenSubKey(LPCTSTR name) {
    CRegistry sub(m_hKey, name, nullptr, KEY_ALL_ACCESS);
    sub.Open(TRUE);
    return sub;
}

// Searches the sub-key names case-insensitively through a 200-byte buffer. The first enumeration
// result other than success ends the search with FALSE, and that result is ERROR_NO_MORE_ITEMS
// when no name matched. `storedName` receives the name as the registry stores it.
BOOL CRegistry::FindSubKey(LPCTSTR name, CString* storedName) {
    char buffer[200];
    for (DWORD index = 0;; ++index) {
        m_lLastResult = RegEnumKeyA(m_hKey, index, buffer, sizeof buffer);
        if (m_lLastResult != ERROR_SUCCESS) {
            REG_DEBUG("CRegistry::EnumKey RegEnumKey Index:%u (%s)", index, GetLastResultText().GetString());
            return FALSE;
        }
        if (strcasecmp(buffer, Name(name)) == 0) {
            if (storedName) *storedName = buffer;
            return TRUE;
        }
    }
}

// `nameSize` is the buffer's capacity. A failure is recorded only in m_lLastResult, not in the
// thread's last error.
BOOL CRegistry::EnumKey(DWORD index, LPTSTR name, DWORD nameSize) {
    m_lLastResult = RegEnumKeyA(m_hKey, index, name, nameSize);
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::EnumKey RegEnumKey Index:%u (%s)", index, GetLastResultText().GetString());
        return FALSE;
    }
    return TRUE;
}

BOOL CRegistry::EnumValue(DWORD index, LPTSTR name, DWORD& nameSize, DWORD& type, void* data, DWORD& dataSize,
                          LONG* result) {
    // RegEnumValueA overwrites nameSize, so the original capacity is kept to bound the logged
    // name.
    DWORD bufferSize = nameSize;
    m_lLastResult = RegEnumValueA(m_hKey, index, name, &nameSize, nullptr, &type, static_cast<BYTE*>(data),
                                  data ? &dataSize : nullptr);
    if (result) *result = m_lLastResult;
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::EnumValue RegEnumValue(%u)(%.*s) (%s)", index, Bounded(name, bufferSize),
                  name ? name : "", GetLastResultText().GetString());
        return FALSE;
    }
    return TRUE;
}

// The cursor persists across calls, and non-binary values are skipped. With values a:SZ, b:BINARY,
// c:DWORD, d:BINARY, the first call returns b (cursor 2), the second returns d (cursor 4), and the
// third fails at index 4, leaving the cursor at 5 until Reset.
BOOL CRegistry::EnumNextBinaryValue(LPTSTR name, DWORD nameSize) {
    for (;;) {
        DWORD size = nameSize;
        DWORD type = REG_NONE;
        m_lLastResult = RegEnumValueA(m_hKey, m_dwEnumCursor++, name, &size, nullptr, &type, nullptr, nullptr);
        if (m_lLastResult != ERROR_SUCCESS) {
            REG_DEBUG("CRegistry::EnumKey RegEnumKey (%s)", GetLastResultText().GetString());
            return FALSE;
        }
        if (type == REG_BINARY) return TRUE;
    }
}

// Counts sub-keys by enumerating until the first failure; m_lLastResult keeps that failure,
// normally ERROR_NO_MORE_ITEMS.
DWORD CRegistry::GetSubKeyCount() {
    char name[261];
    DWORD count = 0;
    while ((m_lLastResult = RegEnumKeyA(m_hKey, count, name, sizeof name)) == ERROR_SUCCESS) ++count;
    REG_DEBUG("CRegistry::EnumKey RegEnumKey Index:%u (%s)", count, GetLastResultText().GetString());
    return count;
}

// Counts values the same way, stopping at the first index that fails to enumerate.
DWORD CRegistry::GetValueCount() {
    char name[261];
    DWORD count = 0;
    for (;; ++count) {
        DWORD nameSize = sizeof name;
        m_lLastResult = RegEnumValueA(m_hKey, count, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (m_lLastResult != ERROR_SUCCESS) break;
    }
    REG_DEBUG("CRegistry::EnumValue RegEnumValue(%u)(%.*s) (%s)", count, count ? Bounded(name, sizeof name) : 0, name,
              GetLastResultText().GetString());
    return count;
}

// ---- copies ----------------------------------------------------------------------------------

// Copies every value; a value that cannot be read or written is skipped and makes the result FALSE.
BOOL CRegistry::CopyValues(CRegistry& source) {
    BOOL ok = TRUE;
    char name[1000] = {};
    DWORD index = 0;
    LONG rc;
    for (;; ++index) {
        DWORD nameSize = sizeof name;
        DWORD type = REG_NONE;
        DWORD size = 0;
        // Passing only a size pointer asks for the name, type and data size without reading the
        // data.
        rc = RegEnumValueA(source.m_hKey, index, name, &nameSize, nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) break;
        // At least one byte is allocated so that data() is never null; a null pointer would make
        // the next query report a size instead of reading.
        std::vector<BYTE> data(size ? size : 1);
        REG_TRACE("Value=%s dwType=%d dwSizeofDatas=%d", name, static_cast<int>(type), static_cast<int>(size));
        REG_DEBUG("CRegistry::QueryValue (%s)", name);
        // The value is read again with its type, because it may have changed since enumeration. If
        // it grew, this fails with ERROR_MORE_DATA and the value is skipped.
        m_lLastResult = RegQueryValueExA(source.m_hKey, name, nullptr, &type, data.data(), &size);
        if (m_lLastResult != ERROR_SUCCESS) {
            REG_DEBUG("CRegistry::QueryValue RegQueryValueEx ('%s') (%s)", name, GetLastResultText().GetString());
            ok = Fail(m_lLastResult);
            continue;
        }
        REG_DEBUG("CRegistry::SetValue (%s)", name);
        m_lLastResult = RegSetValueExA(m_hKey, name, 0, type, data.data(), size);
        if (m_lLastResult != ERROR_SUCCESS) {
            REG_DEBUG("CRegistry::SetValue RegSetValueEx (%s)", GetLastResultText().GetString());
            REG_TRACE("CopyValues SetValue(%s): %s", name, GetLastResultText().GetString());
            ok = Fail(m_lLastResult);
        }
    }
    REG_DEBUG("CRegistry::EnumValue RegEnumValue(%u)(%.*s) (%s)", index, Bounded(name, sizeof name), name, ErrorText(rc));
    REG_TRACE("LastError=%d", static_cast<int>(GetLastError()));
    // Any enumeration end other than running out of values also makes the result FALSE.
    if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS)) ok = Fail(rc);
    return ok;
}

// Copies source sub-key `sourceName` of `sourceParent` with its whole tree into sub-key
// `destinationName` of `destinationParent`; FALSE when any part of it failed.
BOOL CRegistry::CopyStep(HKEY sourceParent, LPCTSTR sourceName, HKEY destinationParent, LPCTSTR destinationName) {
    // The source is opened without creation and the destination with it. RegOpenKeyExA with an
    // empty name opens the parent key itself, which is how CopyKey copies whole opened keys.
    CRegistry source(sourceParent, sourceName, nullptr, KEY_ALL_ACCESS);
    CRegistry destination(destinationParent, destinationName, nullptr, KEY_ALL_ACCESS);
    if (!source.Open(FALSE) || !destination.Open(TRUE)) return FALSE;
    BOOL ok = destination.CopyValues(source);
    char name[1000];
    DWORD index = 0;
    LONG rc;
    // Recursion follows the source tree one level per call, and each destination sub-key takes its
    // source sub-key's name.
    while ((rc = RegEnumKeyA(source.m_hKey, index, name, sizeof name)) == ERROR_SUCCESS) {
        if (!CopyStep(source.m_hKey, name, destination.m_hKey, name)) ok = FALSE;
        ++index;
    }
    CLogger* log = s_pLogger.load(std::memory_order_acquire);
    if (log && log->IsDebugEnabled()) log->DebugF("CRegistry::EnumKey RegEnumKey Index:%u (%s)", index, ErrorText(rc));
    if (log && log->IsTraceEnabled()) log->TraceF("EnumKey: %d", static_cast<int>(rc));
    if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS)) ok = FALSE;
    return ok;
}

BOOL CRegistry::CopySubKeys(CRegistry& source) {
    // This key receives the source's values and then each of its sub-key trees.
    BOOL ok = CopyValues(source);
    char name[1000];
    DWORD index = 0;
    LONG rc;
    while ((rc = RegEnumKeyA(source.m_hKey, index, name, sizeof name)) == ERROR_SUCCESS) {
        if (!CopyStep(source.m_hKey, name, m_hKey, name)) ok = FALSE;
        ++index;
    }
    REG_TRACE("!error: CopySubKeys EnumKey: %d", static_cast<int>(rc));
    if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS)) ok = FALSE;
    return ok;
}

// A key copied into itself or below itself would copy its own copy without end.
BOOL CRegistry::CopyKey(LPCTSTR destination, LPCTSTR source) {
    REG_DEBUG("CRegistry::CopyKey this=%s src=%s dst=%s", m_strSubKey.GetString(), Name(source), Name(destination));
    // For example, copying "A" to "A\B" is refused, while copying it to "B" is allowed. An empty
    // source names this key itself, so every destination is refused.
    if (IsSameOrBelow(destination, source)) return Fail(static_cast<LONG>(ERROR_INVALID_PARAMETER));
    return CopyStep(m_hKey, source, m_hKey, destination);
}

BOOL CRegistry::CopyKey(HKEY destinationRoot, LPCTSTR destinationSubKey, HKEY sourceRoot, LPCTSTR sourceSubKey) {
    // Paths are compared only under the same root; sources and destinations under different roots
    // are never checked against each other. This static form has no object, so it sets only the
    // thread's last error.
    if (destinationRoot == sourceRoot && IsSameOrBelow(destinationSubKey, sourceSubKey)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CRegistry source(sourceRoot, sourceSubKey, nullptr, KEY_ALL_ACCESS);
    CRegistry destination(destinationRoot, destinationSubKey, nullptr, KEY_ALL_ACCESS);
    if (!source.Open(FALSE) || !destination.Open(TRUE)) return FALSE;
    return CopyStep(source.m_hKey, "", destination.m_hKey, "");
}

// The source goes only once its copy is complete.
BOOL CRegistry::RenameKey(LPCTSTR oldName, LPCTSTR newName) {
    REG_DEBUG("CRegistry::RenameKey this=%s old=%s new=%s", m_strSubKey.GetString(), Name(oldName), Name(newName));
    // When the copy fails, the old key stays, and whatever was already copied stays under the new
    // name.
    if (!CopyKey(newName, oldName)) return FALSE;
    return DeleteKeyAndSubKeys(oldName);
}

// ---- deletions -------------------------------------------------------------------------------

BOOL CRegistry::DeleteKey(LPCTSTR name) {
    REG_DEBUG("CRegistry::DeleteKey(LPCTSTR)(%s)", Name(name));
    // An empty name would delete this key itself.
    if (IsEmptyPath(name)) {
        m_lLastResult = static_cast<LONG>(ERROR_INVALID_PARAMETER);
    } else {
        // RegDeleteKeyA does not remove a key that still has sub-keys, so callers that want a
        // whole tree go through DeleteKeyAndSubKeys.
        m_lLastResult = RegDeleteKeyA(m_hKey, name);
    }
    if (m_lLastResult != ERROR_SUCCESS) {
        REG_DEBUG("CRegistry::DeleteKey RegDeleteKey (%s)", GetLastResultText().GetString());
        return FALSE;
    }
    return TRUE;
}

BOOL CRegistry::DeleteSubKeys() {
    REG_DEBUG("CRegistry::DeleteSubKeys");
    // Sub-keys are counted first and index 0 is deleted that many times, because the indexes shift
    // as keys go. Each child's own sub-keys are cleared first, since DeleteKey would refuse them.
    // The result is always TRUE.
    DWORD count = GetSubKeyCount();
    for (DWORD i = 0; i < count; ++i) {
        char name[261];
        m_lLastResult = RegEnumKeyA(m_hKey, 0, name, sizeof name);
        if (m_lLastResult != ERROR_SUCCESS) {
            REG_DEBUG("CRegistry::EnumKey RegEnumKey Index:%u (%s)", 0u, GetLastResultText().GetString());
            continue;
        }
        CRegistry child(m_hKey, name, nullptr, KEY_ALL_ACCESS);
        if (child.Open(FALSE)) child.DeleteSubKeys();
        DeleteKey(name);
    }
    return TRUE;
}

BOOL CRegistry::DeleteKeyAndSubKeys(LPCTSTR name) {
    REG_DEBUG("CRegistry::DeleteKeyAndSubKeys(LPCTSTR)(%s)", Name(name));
    // An empty name names this key itself: refused, or the whole key would be wiped.
    if (IsEmptyPath(name)) return Fail(static_cast<LONG>(ERROR_INVALID_PARAMETER));
    // The child is emptied of values and sub-keys and closed before its own key is deleted. If it
    // cannot be opened, its failure code is passed on.
    CRegistry child(m_hKey, name, nullptr, KEY_ALL_ACCESS);
    if (!child.Open(FALSE)) {
        m_lLastResult = child.GetLastResult();
        return Fail(m_lLastResult);
    }
    child.DeleteAllValues();
    child.DeleteSubKeys();
    child.Close();
    // Here a failed delete leaves the code in m_lLastResult but not in the thread's last error.
    if (!DeleteKey(name)) return FALSE;
    REG_DEBUG("CRegistry::DeleteKeyAndSubKeys(LPCTSTR)(%s) ok!!!", Name(name));
    return TRUE;
}

BOOL CRegistry::DeleteKeyAndSubKeys(HKEY root, LPCTSTR path) {
    CString full = Name(path);
    // Splits at the last backslash; for example, "Software\Vendor\App" gives parent
    // "Software\Vendor" and child "App". A path with no backslash returns FALSE without opening
    // anything, and a trailing backslash leaves an empty child, which is refused.
    int slash = full.ReverseFind('\\');
    if (slash < 0) return FALSE;
    CRegistry parent(root, full.Left(slash), nullptr, KEY_ALL_ACCESS);
    if (!parent.Open(FALSE)) return FALSE;
    return parent.DeleteKeyAndSubKeys(full.Mid(slash + 1));
}

// ---- roots -----------------------------------------------------------------------------------

namespace {
struct RootEntry {
    const char* name;
    HKEY root;
};
// Maps the four predefined roots to their names in both directions.
const RootEntry kRoots[] = {{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                            {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                            {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                            {"HKEY_USERS", HKEY_USERS}};
}  // namespace

// Compares names without regard to case; a null or unknown name gives nullptr.
HKEY CRegistry::RootFromName(LPCTSTR name) {
    for (const RootEntry& e : kRoots)
        if (name && strcasecmp(name, e.name) == 0) return e.root;
    return nullptr;
}

// Any handle that is not one of the four predefined roots, such as a remote root, gives the fixed
// "Unknown HKEYRoot" text.
LPCTSTR CRegistry::RootName(HKEY root) {
    for (const RootEntry& e : kRoots)
        if (root == e.root) return e.name;
    return "Unknown HKEYRoot";
}

// ---- uninstall entries -----------------------------------------------------------------------

BOOL CRegistry::ReadUninstallEntry(BOOL machine, TUninstallEntry& entry, LPCTSTR entryName, LPCTSTR displayName) {
    // Opens the entry without creating it, so a missing entry returns FALSE.
    CRegistry reg(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, UninstallPath(entryName), nullptr, KEY_ALL_ACCESS);
    if (!reg.Open(FALSE)) return FALSE;
    // When a display name is given, the stored DisplayName must exist and equal it before anything
    // is read.
    if (displayName) {
        CString stored;
        if (!reg.QueryValue("DisplayName", stored) || stored != displayName) return FALSE;
    }
    // Each field is read on its own; a missing value leaves that member of `entry` as it was, and
    // the result stays TRUE.
    reg.QueryValue("DisplayName", entry.DisplayName);
    reg.QueryValue("UninstallString", entry.UninstallString);
    reg.QueryValue("DisplayIcon", entry.DisplayIcon);
    reg.QueryValue("DisplayVersion", entry.DisplayVersion);
    reg.QueryValue("InstallLocation", entry.InstallLocation);
    reg.QueryValue("QuietUninstallString", entry.QuietUninstallString);
    reg.QueryValue("Publisher", entry.Publisher);
    reg.QueryValue("URLInfoAbout", entry.URLInfoAbout);
    reg.QueryValue("URLUpdateInfo", entry.URLUpdateInfo);
    reg.QueryValue("EstimatedSize", entry.EstimatedSize);  // logs its own failure; not fatal
    return TRUE;
}

BOOL CRegistry::WriteUninstallEntry(BOOL machine, LPCTSTR entryName, LPCTSTR displayName, LPCTSTR uninstallString,
                                    const TUninstallEntry& entry) {
    // Creates the entry when it is missing.
    CRegistry reg(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, UninstallPath(entryName), nullptr, KEY_ALL_ACCESS);
    if (!reg.Open(TRUE)) return FALSE;
    // Only DisplayName and UninstallString decide the result.
    if (!reg.SetValue("DisplayName", displayName) || !reg.SetValue("UninstallString", uninstallString)) return FALSE;
    const std::pair<const char*, const CString*> optional[] = {
        {"DisplayIcon", &entry.DisplayIcon},     {"DisplayVersion", &entry.DisplayVersion},
        {"InstallLocation", &entry.InstallLocation}, {"QuietUninstallString", &entry.QuietUninstallString},
        {"Publisher", &entry.Publisher},         {"URLInfoAbout", &entry.URLInfoAbout},
        {"URLUpdateInfo", &entry.URLUpdateInfo}};
    // Empty optional fields are not written, so a value stored earlier under that name stays;
    // failures of these writes are ignored.
    for (const auto& [name, value] : optional)
        if (!value->IsEmpty()) reg.SetValue(name, *value);
    // A zero size is not written.
    if (entry.EstimatedSize != 0) reg.SetValue("EstimatedSize", entry.EstimatedSize);
    return TRUE;
}

// Nothing is created here: a missing entry is simply not there to delete.
BOOL CRegistry::DeleteUninstallEntry(BOOL machine, LPCTSTR entryName, LPCTSTR displayName) {
    HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    // An empty name would make the check below open the Uninstall key itself.
    if (IsEmptyPath(entryName)) return FALSE;
    {
        // This object closes at the end of the block, before the entry's key is deleted.
        CRegistry reg(root, UninstallPath(entryName), nullptr, KEY_ALL_ACCESS);
        if (!reg.Open(FALSE)) return FALSE;
        if (displayName) {
            CString stored;
            if (!reg.QueryValue("DisplayName", stored) || stored != displayName) return FALSE;
        }
    }
    // The entry is deleted from its parent key, because DeleteKeyAndSubKeys refuses to delete the
    // key it is called on.
    CRegistry uninstall(root, kUninstallKey, nullptr, KEY_ALL_ACCESS);
    if (!uninstall.Open(FALSE)) return FALSE;
    return uninstall.DeleteKeyAndSubKeys(entryName);
}

// ---- logging ---------------------------------------------------------------------------------

void CRegistry::ResetLogger() {
    // The logger is removed from the factory and fetched again. Every log call reads s_pLogger, so
    // existing objects use the new logger at once.
    CLogFactory::Instance().RemoveLogger(kLoggerName);
    s_pLogger.store(CLogFactory::GetLogger(kLoggerName), std::memory_order_release);
}
