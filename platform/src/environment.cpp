/*
 * Emulates the Windows environment-variable, computer-name and user-name calls over the process
 * environment. A one-time initialisation runs before main and is re-checked at the start of each
 * variable call. It fills in COMPUTERNAME, USERNAME, USERPROFILE, APPDATA, TEMP and TMP wherever
 * no variable of that name exists in any letter case. Reads, writes and %NAME% expansion resolve a
 * name exactly first, then without regard to case, so PATH and path reach the same entry. Every
 * access by these calls holds one mutex, and results are copied out under the Windows buffer-size
 * protocol.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/winerror.h"
#include "platform/xdg.h"

extern char** environ;

namespace {

// setenv and getenv are not safe against each other; every access of this layer goes
// through this lock.
std::mutex& EnvLock() {
    // A function-local static is built on first use, so the lock works even when reached from the
    // static initialiser g_initialized, whatever order the translation units start in.
    static std::mutex lock;
    return lock;
}

// Name of the variable that matches `name`: the exact one first, else one that differs only
// in case. Caller holds the lock.
std::optional<std::string> FindNameLocked(const char* name) {
    // An exact match wins. With both Path and PATH set, asking for PATH gets PATH, while asking
    // for pAtH gets whichever of the two comes first in environ.
    if (getenv(name)) return std::string(name);
    size_t len = strlen(name);
    for (char** e = environ; e && *e; ++e) {
        const char* eq = strchr(*e, '=');
        // The '=' must sit exactly len characters in, so PATHEXT=... never matches PATH. The
        // stored spelling is returned so later getenv, setenv and unsetenv calls use it.
        if (eq && static_cast<size_t>(eq - *e) == len && WinStrnicmp(*e, name, len) == 0)
            return std::string(*e, len);
    }
    return std::nullopt;
}

// Resolves the spelling, then reads the value under that spelling; nullopt when no
// case-insensitive match exists.
std::optional<std::string> GetLocked(const char* name) {
    auto found = FindNameLocked(name);
    if (!found) return std::nullopt;
    const char* v = getenv(found->c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Rejects null, empty and any name holding '=', since an entry A=B=C is split at the first '='.
bool ValidName(const char* name) {
    return name && *name && !strchr(name, '=');
}

std::string HostName() {
    char host[256] = {};
    // One byte is held back so the string stays terminated even if gethostname truncates without a
    // terminator; failure or an empty name gives LOCALHOST.
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "LOCALHOST";
    std::string s(host);
    // Keeps the part before the first dot and upper-cases it, so "host.local" becomes "HOST".
    s = s.substr(0, s.find('.'));
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string UserName() {
    struct passwd pw;
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    // Looks up the effective user with the reentrant passwd call and a 16 KiB scratch buffer,
    // falling back to USER and then to an empty string.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
        return result->pw_name;
    const char* user = getenv("USER");
    return user ? user : "";
}

void SetIfMissingLocked(const char* name, const std::string& value) {
    // Empty values are skipped, so an unknown user or home leaves that variable unset rather than
    // set to nothing.
    if (!FindNameLocked(name) && !value.empty()) setenv(name, value.c_str(), 1);
}

void InitializeLocked() {
    SetIfMissingLocked("COMPUTERNAME", HostName());
    SetIfMissingLocked("USERNAME", UserName());
    SetIfMissingLocked("USERPROFILE", UserHomeFolder());
    // The application-data folder is the one the special folders give, a relative
    // XDG_CONFIG_HOME ignored alike.
    SetIfMissingLocked("APPDATA", XdgConfigHome());
    const char* tmpdir = getenv("TMPDIR");
    // TEMP and TMP both take a non-empty TMPDIR, else /tmp.
    std::string temp = tmpdir && *tmpdir ? tmpdir : "/tmp";
    SetIfMissingLocked("TEMP", temp);
    SetIfMissingLocked("TMP", temp);
}

std::once_flag g_initOnce;

void EnsureInitialized() {
    // call_once runs the body once even when several threads arrive first together; the lock is
    // taken because the *Locked helpers expect it held.
    std::call_once(g_initOnce, [] {
        std::lock_guard<std::mutex> guard(EnvLock());
        InitializeLocked();
    });
}

// Start-up of the library: the variables are in place before main runs, for code that reads
// them with getenv directly.
const bool g_initialized = (EnsureInitialized(), true);

// Copies `text` under the Windows size protocol shared by the Get* calls.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
    // A null or too-small buffer gets the needed size counting the terminator; success returns the
    // length without it. For "abc", size 3 returns 4 and writes nothing, and size 4 copies 4 bytes
    // and returns 3.
    if (text.size() + 1 > size || !buffer) return static_cast<DWORD>(text.size() + 1);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

void InitializeWindowsEnvironment() {
    EnsureInitialized();
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    EnsureInitialized();
    // A malformed name reports not found, not invalid parameter.
    if (!ValidName(name)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::optional<std::string> value;
    {
        std::lock_guard<std::mutex> guard(EnvLock());
        // The value is copied under the lock, so later changes by other threads cannot alter it.
        value = GetLocked(name);
    }
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return CopyOut(*value, buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    EnsureInitialized();
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(EnvLock());
    // Resolving first means setting "path" while PATH exists updates PATH instead of adding a
    // second entry.
    auto existing = FindNameLocked(name);
    // A null value removes the variable; removing one that is absent fails with not found.
    if (!value) {
        if (!existing) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return FALSE;
        }
        unsetenv(existing->c_str());
        return TRUE;
    }
    if (setenv(existing ? existing->c_str() : name, value, 1) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// The return counts the terminator whether or not the text fit, and the buffer is written only
// when the whole result fits.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR buffer, DWORD size) {
    EnsureInitialized();
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    {
        std::lock_guard<std::mutex> guard(EnvLock());
        const char* p = source;
        // Text up to each '%' is copied, the name up to the next '%' is looked up, and an
        // unmatched '%' is copied as it stands. "%HOME%/x" becomes the home value plus "/x", and
        // "100%" stays "100%".
        while (*p) {
            const char* open = strchr(p, '%');
            if (!open) {
                out += p;
                break;
            }
            out.append(p, open);
            const char* close = strchr(open + 1, '%');
            if (!close) {
                out += open;
                break;
            }
            std::string name(open + 1, close);
            std::optional<std::string> value;
            // "%%" and names holding '=' are not looked up, so they stay literal.
            if (!name.empty() && name.find('=') == std::string::npos) value = GetLocked(name.c_str());
            if (value) {
                out += *value;
                p = close + 1;
            } else {
                // The closing '%' may open the next reference, as on Windows.
                out.append(open, close);
                // For "%NOPE%HOME%", "%NOPE" is kept and the scan restarts at the second '%',
                // which then expands %HOME%.
                p = close;
            }
        }
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (buffer && size >= needed) memcpy(buffer, out.c_str(), needed);
    return needed;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reads the host name afresh each call, not the COMPUTERNAME variable. Too small a buffer gets
    // ERROR_BUFFER_OVERFLOW with the size counting the terminator; success leaves the length
    // without it.
    std::string name = HostName();
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Same protocol, but a short buffer gets ERROR_INSUFFICIENT_BUFFER, and on success the size
    // counts the terminator.
    std::string name = UserName();
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}
