#include "scanner/placeholders.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "foundation/errortext.h"
#include "foundation/sysutil.h"
#include "logging/logger_utility.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/specialfolders.h"
#include "platform/winerror.h"
#include "scanner/pagepattern.h"
#include "scanner/settings.h"

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A special folder whole, however long the system lets it be; the system's code when it has none.
bool Folder(int csidl, CString& folder, DWORD* failure) {
    std::string path;
    const HRESULT result = GetSpecialFolder(csidl, path);
    if (result != S_OK) {
        if (failure) *failure = static_cast<DWORD>(result) & 0xFFFFu;
        return false;
    }
    folder = path.c_str();
    return true;
}

// The text's leading placeholder, or with `home` its leading "~", replaced; `rest` points at what
// follows it in `text` (all of `text` when nothing was replaced). A placeholder whose folder
// cannot be found stays as it is, with the system's code in `failure`.
CString ExpandHead(const char* text, bool home, const char** rest, DWORD* failure) {
    *rest = text;
    CString head;
    // The variable is taken whole, however long: a cut folder would be another folder.
    if (StartsWith(text, "%TEMP%")) {
        *rest = text + 6;
        return GetEnvVarCString("TEMP");
    }
    if (std::strcmp(text, "%PICTURES%") == 0) {
        if (!Folder(CSIDL_MYPICTURES, head, failure)) return CString();
        *rest = text + std::strlen(text);
        return head;
    }
    if (StartsWith(text, "%APPDATA%")) {
        if (!Folder(CSIDL_APPDATA, head, failure)) return CString();
        *rest = text + 9;
        return head;
    }
    if (!home || text[0] != '~' || (text[1] && !IsPathSeparator(text[1]))) return CString();
    const CString profile = GetEnvVarCString("USERPROFILE");
    // Without a home folder the text stays relative, and is refused as such.
    if (profile.IsEmpty()) return CString();
    *rest = text + 1;
    return profile;
}

CString WithFinalSeparator(CString path) {
    if (!path.IsEmpty() && !IsPathSeparator(path[path.GetLength() - 1])) path += '\\';
    return path;
}

// The default of one of this program's text settings, from the settings' own table.
const char* DefaultText(const char* name) {
#define LUMIDEX_TEXT_DEFAULT(Name, Default) \
    if (std::strcmp(#Name, name) == 0) return Default;
#define LUMIDEX_NO_DEFAULT(Name, Default)
    LUMIDEX_USR_SETTINGS(LUMIDEX_TEXT_DEFAULT, LUMIDEX_NO_DEFAULT)
#undef LUMIDEX_TEXT_DEFAULT
#undef LUMIDEX_NO_DEFAULT
    return "";
}

CString DoublePercent(const CString& text) {
    CString out;
    for (const char* p = text.GetString(); *p; ++p) {
        out += *p;
        if (*p == '%') out += '%';
    }
    return out;
}

// A text whose expansion in a log file name is `folder`: the stored text, else the folder with
// its '%' doubled. The separator after it is part of the test, so that a reference the text
// leaves open cannot run on into the file's own name.
CString ExpandableTo(const char* stored, const CString& folder) {
    const CString wanted = folder + "\\";
    if (ExpandPathVariables(CString(stored) + "\\") == wanted) return CString(stored);
    const CString escaped = DoublePercent(folder);
    if (ExpandPathVariables(escaped + "\\") == wanted) return escaped;
    return CString();
}

// Why an expansion gave no full folder: the missing special folder, else the text it gave.
CString NotFullReason(const CString& expanded, DWORD failure) {
    CString reason;
    if (failure)
        reason.Format("its special folder cannot be found: %s", Win32ErrorText(failure));
    else
        reason.Format("'%s' is not a full folder", LogText(expanded.GetString()).c_str());
    return reason;
}

// Whether the full folder `expanded` may hold the program's own files, by the one walk that reaches
// them: every level there is a folder no other user can change. Levels not there yet are made
// later by that walk. A level that is no folder (another user's file, say) can never become one,
// and the folder is no more usable than one another user could change: FALSE with the reason.
bool MayHoldOwnFiles(const CString& expanded, CString& reason) {
    COpenedFolder folder;
    std::string why;
    if (folder.Walk(expanded, FolderUse::Own, MissingLevels::Fail, &why)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) return true;
    // Another user could put links or files of theirs where the program writes; or a level on the
    // way is no folder, or cannot be reached.
    if (error == ERROR_ACCESS_DENIED)
        reason.Format("another user could change it: %s", LogText(why).c_str());
    else
        reason = LogText(why).c_str();
    return false;
}

// One folder setting: its stored text when that gives a full folder, else its default's.
FolderSetting Resolve(const char* name, const char* stored, CString (*expand)(const char*, DWORD*),
                      bool forLogs) {
    FolderSetting setting;
    const char* const fallback = DefaultText(name);
    if (!stored) stored = "";
    // A stored default is the default: its failure is said once.
    if (std::strcmp(stored, fallback) == 0) stored = fallback;
    for (const char* text : {stored, fallback}) {
        DWORD failure = 0;
        const CString expanded = expand(text, &failure);
        CString reason;
        if (!IsFullFolder(expanded)) {
            reason = NotFullReason(expanded, failure);
        } else if (!MayHoldOwnFiles(expanded, reason)) {
        } else {
            const CString expandable = forLogs ? ExpandableTo(text, expanded) : expanded;
            if (!expandable.IsEmpty()) {
                setting.folder = expanded;
                if (forLogs) setting.expandable = expandable;
                return setting;
            }
            reason.Format("'%s' cannot be named in a log file name", LogText(expanded.GetString()).c_str());
        }
        if (text == fallback) {
            setting.error.Format("No %s folder: its default '%s' gives none (%s)", name, fallback, reason.GetString());
            return setting;
        }
        setting.warning.Format("%s '%s' not used (%s): the default folder '%s' is used instead", name,
                               LogText(text).c_str(), reason.GetString(), fallback);
    }
    return setting;
}

CString ExpandLogFolderFailing(const char* text, DWORD* failure) {
    const char* rest = text;
    const CString head = ExpandHead(text ? text : "", true, &rest, failure);
    return head + ExpandPathVariables(rest);
}

// The work folder takes "~" as every other folder the user types does.
CString ExpandWorkFolderFailing(const char* text, DWORD* failure) {
    if (!text) text = "";
    const char* rest = text;
    const CString head = ExpandHead(text, true, &rest, failure);
    return WithFinalSeparator(rest == text ? CString(text) : head + rest);
}

}  // namespace

CString ExpandPathPlaceholders(const char* text) {
    if (!text) return CString();
    const char* rest = text;
    const CString head = ExpandHead(text, false, &rest, nullptr);
    return rest == text ? CString(text) : head + rest;
}

CString ExpandDirPlaceholders(const char* text) { return WithFinalSeparator(ExpandPathPlaceholders(text)); }

CString ExpandUserFolder(const char* text) {
    if (!text) return CString();
    const char* rest = text;
    const CString head = ExpandHead(text, true, &rest, nullptr);
    return rest == text ? CString(text) : head + rest;
}

CString ExpandLogFolder(const char* text) { return ExpandLogFolderFailing(text, nullptr); }

bool IsFullFolder(const char* folder) { return folder && folder[0] == '/'; }

FolderSetting ResolveLogFolder(const char* logDir) { return Resolve("LogDir", logDir, ExpandLogFolderFailing, true); }

FolderSetting GetLogFolder() { return ResolveLogFolder(CUSRSettings::GetLogDir()); }

FolderSetting ResolveWorkFolder(const char* workDir) {
    return Resolve("WorkDir", workDir, ExpandWorkFolderFailing, false);
}

FolderSetting GetWorkFolder() { return ResolveWorkFolder(CUSRSettings::GetWorkDir()); }

bool FolderWarningIsNew(const CString& warning) {
    static std::mutex lock;
    static auto* said = new std::set<std::string>;  // outlives every static destructor
    std::lock_guard<std::mutex> guard(lock);
    return said->insert(warning.GetString()).second;
}

CString ComputerNamePart() {
    static const char kReference[] = "%COMPUTERNAME%";
    const std::string value = ExpandPathVariables(kReference).GetString();
    if (value.empty() || IsPlainFileName(value)) return kReference;
    CString part;
    for (char ch : value) {
        if (ch == '\\' || ch == '/' || ch == '$')
            part += '_';
        else if (ch == '%')
            part += "%%";
        else
            part += ch;
    }
    return part;
}

CString LogFileNameIn(const FolderSetting& logFolder, const char* base, unsigned session) {
    if (logFolder.expandable.IsEmpty()) return CString();
    CString name;
    name.Format("%s\\%s-%s-%u.log", logFolder.expandable.GetString(), base, ComputerNamePart().GetString(), session);
    return name;
}
