/*
 * Reads, sets and expands environment variables, and waits for one key before exit when
 * VisualStudioDir is set. ReadVariable is the one reader behind GetEnvVarCString,
 * ExtractEnvVarReference and ExpandEnvVars, so for all three a variable that is unset and a read
 * that gives up both mean no value. SetUserEnvironmentValue does not touch the process block: it
 * writes the current user's Environment registry key through CRegistry.
 */
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/registry.h"
#include "foundation/sysutil.h"
#include "platform/environment.h"
#include "platform/winerror.h"

namespace {

// The value by its size: asked once for the size, then read whole. A value that changes in
// between is asked for again.
std::optional<std::string> ReadVariable(const std::string& name) {
    DWORD size = 1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string buffer(size, '\0');
        // Cleared first so that a 0 return can be told apart: only ERROR_ENVVAR_NOT_FOUND means
        // unset.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableA(name.c_str(), buffer.data(), size);
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            // An empty value fits any buffer and reads as 0 as well.
            return std::string();
        }
        // A return below the buffer size is the copied length without NUL, otherwise it is the
        // size needed with NUL. For "abc", size 1 returns 4, and size 4 then returns 3.
        if (n < size) return buffer.substr(0, n);
        size = n;
    }
    // After eight reads that each found the value larger, it is treated as unset.
    return std::nullopt;
}

// Recases the value after the name. An all-upper name such as PATH uppercases it, and a mixed-case
// name leaves it as it is. A name with only lowercase letters, or with no letters, lowercases it.
void FollowCase(const std::string& name, std::string& value) {
    bool upper = false, lower = false;
    for (unsigned char c : name) {
        upper = upper || std::isupper(c);
        lower = lower || std::islower(c);
    }
    if (upper && lower) return;
    for (char& c : value)
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

CString GetEnvVarCString(const char* name) {
    if (!name) return CString();
    auto value = ReadVariable(name);
    return value ? CString(*value) : CString();
}

BOOL SetEnvVar(const char* name, const char* value) { return SetEnvironmentVariableA(name, value); }

BOOL SetUserEnvironmentValue(const char* name, const char* value) {
    CRegistry key(HKEY_CURRENT_USER, "Environment", nullptr, KEY_ALL_ACCESS);
    if (!key.Open(FALSE)) return FALSE;
    return key.SetValue(name, value ? value : "");
}

BOOL ExtractEnvVarReference(const char* text, CString& value, int& start, int& length) {
    value.Empty();
    if (!text) return FALSE;
    const char* open = std::strchr(text, '%');
    const char* close = open ? std::strchr(open + 1, '%') : nullptr;
    if (!close) return FALSE;
    // start and length are set as soon as a closing % is found, even when the name is empty or
    // unset. For "a%HOME%b" they are 1 and 6.
    start = static_cast<int>(open - text);
    length = static_cast<int>(close - open + 1);
    std::string name(open + 1, close);
    auto found = name.empty() ? std::nullopt : ReadVariable(name);
    if (!found) return FALSE;
    value = CString(*found);
    return TRUE;
}

CString ExpandEnvVars(const char* text, BOOL followCase) {
    if (!text) return CString();
    std::string source = text, out;
    size_t pos = 0;
    for (;;) {
        size_t open = source.find('%', pos);
        size_t close = open == std::string::npos ? std::string::npos : source.find('%', open + 1);
        if (close == std::string::npos) break;
        std::string name = source.substr(open + 1, close - open - 1);
        auto value = name.empty() ? std::nullopt : ReadVariable(name);
        // Expansion stops at the first reference it cannot read and copies the rest unchanged:
        // "x%A%y%B%z" with A=1 and B unset gives "x1y%B%z".
        if (!value) break;
        if (followCase) FollowCase(name, *value);
        out += source.substr(pos, open - pos) + *value;
        pos = close + 1;
    }
    out += source.substr(pos);
    return CString(out);
}

BOOL IsVisualStudioDirSet() { return !GetEnvVarCString("VisualStudioDir").IsEmpty(); }

void PauseIfVisualStudio() {
    if (!IsVisualStudioDirSet()) return;
    std::fputs("Hit any key to exit from this program", stdout);
    std::fflush(stdout);
    // One key, not one line: the terminal is taken out of line mode for the read.
    struct termios saved;
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // VMIN 1 with VTIME 0 makes the read block until exactly one byte arrives.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key = 0;
    ssize_t ignored = read(STDIN_FILENO, &key, 1);
    (void)ignored;
    // Restored only when the settings were read, so input that is not a terminal is never
    // reconfigured.
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
