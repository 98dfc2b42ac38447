#include "app/mail_pages.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program_log.h"
#include "foundation/errortext.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/winerror.h"
#include "scanner/pagepattern.h"

namespace {

// The limit of a path in the program's buffers, terminator excluded.
constexpr size_t kMaxPath = 259;
// The letters or digits after the prefix of a mail's page folder (the page fetch makes six).
constexpr size_t kMailFolderSuffix = 6;
// The mark's first line; the second gives the time the folder was made.
constexpr const char kMarkTitle[] = "Lumidex mail pages\n";
// Far more than a mark ever holds: a larger file is no mark.
constexpr size_t kMarkLimit = 256;

bool ReadMailPageMark(const std::string& text, ULONGLONG& made) {
    const size_t title = std::strlen(kMarkTitle);
    if (text.compare(0, title, kMarkTitle) != 0 || text.compare(title, 5, "made ") != 0) return false;
    const size_t digits = title + 5;
    if (text.size() < digits + 2 || text.back() != '\n') return false;
    ULONGLONG value = 0;
    for (size_t i = digits; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9' || i - digits >= 20) return false;
        const ULONGLONG next = value * 10 + static_cast<ULONGLONG>(c - '0');
        if (next / 10 != value) return false;
        value = next;
    }
    made = value;
    return true;
}

// The native path of `folder` split into its parent folder and its own name.
bool SplitFolder(const std::string& folder, std::string& parent, std::string& name) {
    std::string path = NativePath(folder.c_str());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    parent = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

enum class Outcome { Removed, Gone, Young, Kept, Failed };

Outcome Keep(const std::string& path, const char* why, const char* what = nullptr) {
    ProgramLogger()->WarnF("Mail page folder %s kept: %s%s", LogText(path).c_str(), why,
                           what ? LogText(what).c_str() : "");
    return Outcome::Kept;
}

// Decides on the entry `name` of the opened work folder `work` (whose path is `workPath`) and
// removes it when it is a mail's page folder of the program's own that holds nothing but its
// pages. `now`, when given, keeps a folder younger than kMailPagesKeptFor.
Outcome RemoveMarkedFolder(COpenedFolder& work, const std::string& workPath, const std::string& name,
                           const ULONGLONG* now) {
    const std::string path = workPath + (workPath.back() == '/' ? "" : "/") + name;
    COpenedFolder::Entry entry;
    if (!work.Status(name.c_str(), entry))
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Outcome::Gone : Keep(path, "cannot be read: ", LastErrorText());
    if (entry.kind == COpenedFolder::Kind::Link) return Keep(path, "it is a link");
    if (entry.kind != COpenedFolder::Kind::Folder) return Keep(path, "it is not a folder");
    COpenedFolder folder;
    if (!folder.Open(work, name.c_str())) return Keep(path, "cannot be opened: ", LastErrorText());
    // What was opened is what counts: the name may have been given to another folder since.
    if (!folder.Status(entry) || !entry.ownedByUser) return Keep(path, "it belongs to another user");

    COpenedFolder::Entry markEntry;
    std::string mark;
    ULONGLONG made = 0;
    if (!folder.Status(kMailPageMarkName, markEntry) || markEntry.kind != COpenedFolder::Kind::File ||
        !markEntry.ownedByUser || !folder.ReadFile(kMailPageMarkName, kMarkLimit, mark) ||
        !ReadMailPageMark(mark, made))
        return Keep(path, "it has no mark of this program's");
    if (now && (*now < made || *now - made < kMailPagesKeptFor)) {
        ProgramLogger()->DebugF("Mail page folder %s kept: made less than a day ago, its composer may still read it",
                                LogText(path).c_str());
        return Outcome::Young;
    }

    std::vector<std::string> names;
    if (!folder.Names(names)) return Keep(path, "cannot be listed: ", LastErrorText());
    // Only files of the names the page fetch writes, all of them this user's: anything else was
    // put there by someone else, and the folder stays whole.
    std::vector<std::string> pages;
    for (const std::string& file : names) {
        if (file == kMailPageMarkName) continue;
        COpenedFolder::Entry page;
        if (!IsPlainFileName(file) || !folder.Status(file.c_str(), page) || page.kind != COpenedFolder::Kind::File ||
            !page.ownedByUser)
            return Keep(path, "it holds something that is no page of its mail: ", file.c_str());
        pages.push_back(file);
    }
    // The mark goes last: a removal cut short leaves a folder the next start knows.
    pages.push_back(kMailPageMarkName);
    for (const std::string& file : pages) {
        if (folder.RemoveFile(file.c_str())) continue;
        ProgramLogger()->ErrorF("Mail page %s/%s not removed: %s", LogText(path).c_str(), LogText(file).c_str(),
                                LastErrorText());
        return Outcome::Failed;
    }
    if (work.RemoveFolder(name.c_str(), folder)) return Outcome::Removed;
    ProgramLogger()->ErrorF("Mail page folder %s not removed: %s", LogText(path).c_str(), LastErrorText());
    return Outcome::Failed;
}

}  // namespace

BOOL BuildAttachmentPaths(const CString& workFolder, const char* pattern, unsigned pages, CStringArray& paths,
                          CString& problem) {
    paths.RemoveAll();
    if (pages == 0) {
        problem = "No page scanned";
        return FALSE;
    }
    // Only the name is formatted: a '%' in the work folder is part of the folder's name.
    const std::string name = PageFileNamePart(pattern ? pattern : "");
    if (!IsPlainPagePattern(name.c_str())) {
        problem.Format("Page pattern refused: %s", pattern ? pattern : "");
        return FALSE;
    }
    for (unsigned page = 0; page < pages; ++page) {
        std::string file;
        FormatPageIndexPattern(name.c_str(), page, file);
        const std::string path = workFolder.str() + file;
        if (path.size() > kMaxPath) {
            problem.Format("Page path too long: %s", path.c_str());
            paths.RemoveAll();
            return FALSE;
        }
        paths.Add(CString(NativePath(path.c_str())));
    }
    return TRUE;
}

bool IsMailPageFolderName(const char* name) {
    if (!name) return false;
    const size_t prefix = std::strlen(kMailPageFolderPrefix);
    if (std::strncmp(name, kMailPageFolderPrefix, prefix) != 0 || std::strlen(name) != prefix + kMailFolderSuffix)
        return false;
    for (const char* c = name + prefix; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

std::string MailPageMarkText(ULONGLONG made) {
    char text[64];
    std::snprintf(text, sizeof text, "%smade %llu\n", kMarkTitle, static_cast<unsigned long long>(made));
    return text;
}

bool MarkMailPageFolder(const std::string& folder) {
    // Opened by its path: a work folder the user chose as a link to another folder still takes
    // mails, only the mail's own folder must be no link.
    COpenedFolder own;
    if (own.Open(folder.c_str()) && own.WriteNewFile(kMailPageMarkName, MailPageMarkText(CurrentClock().NowFileTime())))
        return true;
    ProgramLogger()->ErrorF("Mail page folder %s not marked: %s", LogText(folder).c_str(), LastErrorText());
    // Still empty: nothing of anyone's goes with it.
    std::string parentPath, name;
    COpenedFolder parent;
    if (own.IsOpen() && SplitFolder(folder, parentPath, name) && parent.Open(parentPath.c_str()))
        parent.RemoveFolder(name.c_str(), own);
    else
        RemoveDirectoryA(folder.c_str());
    return false;
}

bool RemoveMailPageFolder(const std::string& folder) {
    std::string parentPath, name;
    COpenedFolder parent;
    if (!SplitFolder(folder, parentPath, name) || !parent.Open(parentPath.c_str())) {
        ProgramLogger()->ErrorF("Mail page folder %s not removed: %s", LogText(folder).c_str(), LastErrorText());
        return false;
    }
    return RemoveMarkedFolder(parent, parentPath, name, nullptr) == Outcome::Removed;
}

unsigned RemoveEarlierMailPages(const CString& workFolder) {
    std::string base = NativePath(workFolder.GetString());
    if (base.empty()) return 0;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    COpenedFolder work;
    std::vector<std::string> names;
    if (!work.Open(base.c_str()) || !work.Names(names)) {
        // No work folder yet: no mail has left anything.
        if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) return 0;
        ProgramLogger()->WarnF("Page folders of earlier mails not looked for in %s: %s", LogText(base).c_str(),
                               LastErrorText());
        return 0;
    }
    const ULONGLONG now = CurrentClock().NowFileTime();
    unsigned removed = 0;
    for (const std::string& name : names) {
        if (!IsMailPageFolderName(name.c_str())) continue;
        if (RemoveMarkedFolder(work, base, name, &now) == Outcome::Removed) ++removed;
    }
    if (removed)
        ProgramLogger()->InfoF("%u page folder(s) of earlier mails removed from %s", removed, LogText(base).c_str());
    return removed;
}
