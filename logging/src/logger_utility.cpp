#include "logging/logger_utility.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/paths.h"

namespace {

// The value of an environment variable read into a buffer of bufferSize characters; false when it
// is not set or does not fit.
bool ReadEnvironment(const char* name, size_t bufferSize, CString& value) {
    if (!name || !*name) return false;
    std::string buffer(bufferSize, '\0');
    DWORD n = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(bufferSize));
    if (n == 0 || n >= bufferSize) return false;
    value = CString(buffer.data(), static_cast<int>(n));
    return true;
}

CString EnvironmentValue(const char* name, size_t bufferSize) {
    CString value;
    if (!ReadEnvironment(name, bufferSize, value)) value.Empty();
    return value;
}

// The position of the last separator of `path`, or -1.
int LastSeparator(const CString& path) {
    size_t last = LastPathSeparator(std::string_view(path.GetString(), static_cast<size_t>(path.GetLength())));
    return last == std::string_view::npos ? -1 : static_cast<int>(last);
}

void CopyPart(char* out, const std::string& part) {
    if (!out) return;
    size_t length = part.size() > 255 ? 255 : part.size();
    std::memcpy(out, part.data(), length);
    out[length] = '\0';
}

// The executable's path as the module-file-name call gives it, or false.
bool ModuleFileName(CString& path) {
    char buffer[261];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    // A cut path would name another file: treat it as no path at all.
    if (n == 0 || n >= sizeof(buffer)) return false;
    path = CString(buffer, static_cast<int>(n));
    return true;
}

// The value a dollar or end-of-path reference stands for.
CString ReferenceValue(CString name) {
    name.Remove('{');
    name.Remove('}');
    if (name == "EXEPATH") return GetExeDirectory();
    return EnvironmentValue(name, 260);
}

}  // namespace

BOOL CLoggerUtility::SplitPath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    PathParts parts = SplitPathParts(path ? path : "");
    CopyPart(drive, parts.drive);
    CopyPart(dir, parts.dir);
    CopyPart(fname, parts.name);
    CopyPart(ext, parts.ext);
    return TRUE;
}

CString CLoggerUtility::MakePath(const CPathParts& parts) {
    CString path = CString(parts.drive) + parts.dir + parts.fname;
    if (parts.ext[0]) path += CString(".") + parts.ext;
    return path;
}

void CLoggerUtility::SetFileNameParts(CPathParts& parts, const char* name) {
    if (!name) name = "";
    const char* dot = strchr(name, '.');
    CopyPart(parts.fname, dot ? std::string(name, dot) : std::string(name));
    CopyPart(parts.ext, dot ? std::string(dot + 1) : std::string());
}

CString CLoggerUtility::GetEnvVar(const char* name) { return EnvironmentValue(name, 2000); }

namespace {

// Reads a path character by character: plain text, a $NAME or ${NAME} reference, or a %NAME%
// one. A reference ends at the first character its form cannot hold, or with the path.
class PathExpander {
public:
    CString Expand(const char* path) {
        for (const char* p = path; *p; ++p) {
            switch (m_state) {
            case State::Text: p = OnText(p); break;
            case State::Dollar: OnDollar(*p); break;
            case State::Percent: OnPercent(*p); break;
            }
        }
        if (m_state != State::Text) m_result += ReferenceValue(m_name);
        return m_result;
    }

private:
    enum class State { Text, Dollar, Percent };

    void Begin(State state) {
        m_state = state;
        m_brace = false;
        m_name.Empty();
    }

    // Returns the last character taken ("%%" takes two).
    const char* OnText(const char* p) {
        if (*p == '$') {
            Begin(State::Dollar);
        } else if (*p == '%' && p[1] == '%') {
            m_result += '%';
            ++p;
        } else if (*p == '%') {
            Begin(State::Percent);
        } else {
            m_result += *p;
        }
        return p;
    }

    void OnDollar(char c) {
        if (c == '{' || c == '}') {
            m_brace = c == '{';
            m_name += c;
        } else if (m_brace || std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            m_name += c;
        } else {
            m_result += ReferenceValue(m_name);
            m_result += c;
            m_state = State::Text;
        }
    }

    void OnPercent(char c) {
        if (c == '%') {
            m_result += EnvironmentValue(m_name, 260);
            m_state = State::Text;
        } else if (c == '$') {
            Begin(State::Dollar);
        } else {
            m_name += c;
        }
    }

    CString m_result;
    CString m_name;
    State m_state = State::Text;
    bool m_brace = false;
};

}  // namespace

CString ExpandPathVariables(const char* path) { return PathExpander().Expand(path ? path : ""); }

BOOL LoadTextFile(const char* path, CString& text, std::string* why) {
    text.Empty();
    if (why) why->clear();
    if (!path) return FALSE;
    // Paths may carry Windows separators. The file steers the logging (a configuration names the
    // files the appenders write): read only when it is the user's or root's, in a folder no other
    // user can change, of one name, and small; a FIFO or a device is refused at once.
    std::string content;
    if (!ReadSteeringFile(NativePath(path).c_str(), kLoadTextLimit, SteeringOwner::UserOrRoot, content, why))
        return FALSE;
    // Each block of the file is taken up to its first NUL.
    static constexpr size_t kBlock = 65536;
    for (size_t at = 0; at < content.size(); at += kBlock) {
        const size_t n = std::min(kBlock, content.size() - at);
        const void* zero = std::memchr(content.data() + at, 0, n);
        const size_t keep = zero ? static_cast<size_t>(static_cast<const char*>(zero) - (content.data() + at)) : n;
        text.Append(content.data() + at, static_cast<int>(keep));
    }
    return TRUE;
}

int SplitString(CStringArray& array, const CString& text, const CString& separators) {
    int added = 0;
    int start = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (separators.Find(text[i]) >= 0) {
            array.Add(text.Mid(start, i - start));
            ++added;
            start = i + 1;
        }
    }
    array.Add(text.Mid(start));
    return added + 1;
}

CString GetExeDirectory() {
    CString path;
    if (!ModuleFileName(path)) return CString();
    int last = LastSeparator(path);
    return last >= 0 ? path.Left(last) : CString();
}

CString GetExeFileName() {
    CString path;
    if (!ModuleFileName(path)) return "[NoModuleName]";
    int last = LastSeparator(path);
    return last >= 0 ? path.Mid(last + 1) : CString("[NoModuleName]");
}

const char* GetCRLF() { return "\r\n"; }

void PrintNotLogDebugAppender() {
    std::fputs("+++++++++++++ NotLogDebugAppender +++++++++++++\n", stdout);
    std::fflush(stdout);
}
