#include "app/mail_pages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/program_log.h"
#include "foundation/errortext.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/paths.h"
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

std::string EntryPath(const std::string& folder, const std::string& name) {
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

enum class Outcome { Removed, Gone, Young, Kept, Failed };

// What was decided about one folder: when it is kept, why (a fixed text) and what in it (a file's
// name, an error text) made it so.
struct Verdict {
    Outcome outcome = Outcome::Kept;
    const char* why = "";
    std::string what;
};

Verdict Decided(Outcome outcome) {
    Verdict verdict;
    verdict.outcome = outcome;
    return verdict;
}

Verdict Keep(const char* why, std::string what = std::string()) {
    Verdict verdict;
    verdict.why = why;
    verdict.what = std::move(what);
    return verdict;
}

std::string Reason(const Verdict& verdict) {
    return verdict.what.empty() ? verdict.why : std::string(verdict.why) + ": " + verdict.what;
}

void LogKept(const std::string& path, const Verdict& verdict) {
    ProgramLogger()->WarnF("Mail page folder %s kept: %s", LogText(path).c_str(), LogText(Reason(verdict)).c_str());
}

// Whether `file` of the opened folder `folder` is a page of the program's own: a file of the
// running user's, of a name the page fetch gives a mail's pages.
bool IsOwnPage(const COpenedFolder& folder, const std::string& file) {
    COpenedFolder::Entry page;
    return IsOwnPageName(file) && folder.Status(file.c_str(), page) && page.kind == COpenedFolder::Kind::File &&
           page.ownedByUser;
}

// Decides on the entry `name` of the opened work folder `work` (whose path is `workPath`) and
// removes it when it is a mail's page folder of the program's own that holds nothing but its
// pages. `now`, when given, keeps a folder younger than kMailPagesKeptFor; `made`, when given, keeps
// any folder but the one of that identity.
Verdict RemoveMarkedFolder(COpenedFolder& work, const std::string& workPath, const std::string& name,
                           const ULONGLONG* now, const COpenedFolder::Identity* made) {
    const std::string path = EntryPath(workPath, name);
    COpenedFolder::Entry entry;
    if (!work.Status(name.c_str(), entry)) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return Decided(Outcome::Gone);
        return Keep("it cannot be read", LastErrorText());
    }
    if (entry.kind == COpenedFolder::Kind::Link) return Keep("it is a link");
    if (entry.kind != COpenedFolder::Kind::Folder) return Keep("it is not a folder");
    COpenedFolder folder;
    if (!folder.Open(work, name.c_str())) return Keep("it cannot be opened", LastErrorText());
    // What was opened is what counts: the name may have been given to another folder since.
    if (!folder.Status(entry) || !entry.ownedByUser) return Keep("it belongs to another user");
    if (made && !(entry.identity == *made)) return Keep("it is no longer the folder made for the mail");

    COpenedFolder::Entry markEntry;
    std::string mark;
    ULONGLONG madeAt = 0;
    if (!folder.Status(kMailPageMarkName, markEntry) || markEntry.kind != COpenedFolder::Kind::File ||
        !markEntry.ownedByUser || !folder.ReadFile(kMailPageMarkName, kMarkLimit, mark) ||
        !ReadMailPageMark(mark, madeAt))
        return Keep("it has no mark of this program's");
    // A clock set back, or a mark not of this program's making: either way not a day old for sure.
    if (now && *now < madeAt) return Keep("its mark is dated in the future");
    if (now && *now - madeAt < kMailPagesKeptFor) {
        ProgramLogger()->DebugF("Mail page folder %s kept: made less than a day ago, its composer may still read it",
                                LogText(path).c_str());
        return Decided(Outcome::Young);
    }

    std::vector<std::string> names;
    if (!folder.Names(names)) return Keep("it cannot be listed", LastErrorText());
    // In name order: where a removal stops short, the same files are left at every start.
    std::sort(names.begin(), names.end());
    // Only files of the names the page fetch gives, all of them this user's: anything else was put
    // there by someone else, and the folder stays whole.
    std::vector<std::string> pages;
    for (const std::string& file : names) {
        if (file == kMailPageMarkName) continue;
        if (!IsOwnPage(folder, file)) return Keep("it holds something that is no page of its mail", file);
        pages.push_back(file);
    }
    // The mark goes last: a removal cut short leaves a folder the next start knows.
    pages.push_back(kMailPageMarkName);
    for (const std::string& file : pages) {
        if (folder.RemoveFile(file.c_str())) continue;
        ProgramLogger()->ErrorF("Mail page %s/%s not removed: %s", LogText(path).c_str(), LogText(file).c_str(),
                                LastErrorText());
        return Decided(Outcome::Failed);
    }
    if (work.RemoveFolder(name.c_str(), folder)) return Decided(Outcome::Removed);
    ProgramLogger()->ErrorF("Mail page folder %s not removed: %s", LogText(path).c_str(), LastErrorText());
    return Decided(Outcome::Failed);
}

// The folders one start keeps, by reason: one WARN line for each reason, however many folders
// another user or program left there.
class KeptFolders {
public:
    void Add(const std::string& name, const Verdict& verdict) {
        for (Group& group : m_groups) {
            if (std::strcmp(group.why, verdict.why) != 0) continue;
            group.Add(name, verdict);
            return;
        }
        m_groups.emplace_back();
        m_groups.back().why = verdict.why;
        m_groups.back().Add(name, verdict);
    }
    void Log(const std::string& workPath) const {
        for (const Group& group : m_groups) {
            if (group.count == 1) {
                LogKept(EntryPath(workPath, group.named[0].first), group.named[0].second);
                continue;
            }
            std::string names;
            for (const auto& [name, verdict] : group.named) {
                if (!names.empty()) names += ", ";
                names += name;
                if (!verdict.what.empty()) names += " (" + verdict.what + ")";
            }
            if (group.count > group.named.size())
                names += " and " + std::to_string(group.count - group.named.size()) + " more";
            ProgramLogger()->WarnF("%zu mail page folders in %s kept: %s: %s", group.count, LogText(workPath).c_str(),
                                   group.why, LogText(names).c_str());
        }
    }

private:
    struct Group {
        const char* why = "";
        size_t count = 0;
        std::vector<std::pair<std::string, Verdict>> named;
        void Add(const std::string& name, const Verdict& verdict) {
            ++count;
            if (named.size() < kKeptFoldersNamed) named.emplace_back(name, verdict);
        }
    };
    std::vector<Group> m_groups;
};

}  // namespace

BOOL BuildAttachmentPaths(const CString& mailFolder, const char* pattern, unsigned pages, CStringArray& paths,
                          CString& problem) {
    paths.RemoveAll();
    if (pages == 0) {
        problem = "No page scanned";
        return FALSE;
    }
    // The page fetch refuses such a pattern: no page of it is in the folder.
    const std::string name = PageFileNamePart(pattern ? pattern : "");
    if (!IsPlainPagePattern(name.c_str())) {
        problem.Format("Page pattern refused: %s", pattern ? pattern : "");
        return FALSE;
    }
    for (unsigned page = 0; page < pages; ++page) {
        const std::string path = mailFolder.str() + OwnPageName(name, page);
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

bool MarkMailPageFolder(COpenedFolder& work, COpenedFolder& made) {
    // Through the folder held since it was made: whatever its name leads to by now, the mark goes
    // into the folder made, or nowhere.
    if (made.WriteNewFile(kMailPageMarkName, MailPageMarkText(CurrentClock().NowFileTime()))) return true;
    ProgramLogger()->ErrorF("Mail page folder %s not marked: %s", LogText(made.Path()).c_str(), LastErrorText());
    // Still empty: nothing of anyone's goes with it, and only the folder made, if its name still
    // leads to it.
    std::string parentPath, name;
    if (SplitFolder(made.Path(), parentPath, name)) work.RemoveFolder(name.c_str(), made);
    return false;
}

bool RemoveMailPageFolder(const MailPageFolder& made) {
    std::string parentPath, name, why;
    COpenedFolder parent;
    if (!SplitFolder(made.path, parentPath, name) ||
        !parent.Walk(parentPath.c_str(), FolderUse::Own, MissingLevels::Fail, &why)) {
        ProgramLogger()->ErrorF("Mail page folder %s not removed: %s", LogText(made.path).c_str(),
                                why.empty() ? LastErrorText() : LogText(why).c_str());
        return false;
    }
    const Verdict verdict = RemoveMarkedFolder(parent, parentPath, name, nullptr, &made.identity);
    if (verdict.outcome == Outcome::Kept) LogKept(EntryPath(parentPath, name), verdict);
    return verdict.outcome == Outcome::Removed;
}

unsigned RemoveEarlierMailPages(const CString& workFolder) {
    std::string base = NativePath(workFolder.GetString());
    if (base.empty()) return 0;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Reached as the page fetch reaches it, a folder of the program's own: a link on the way is
    // followed only when no other user controls it.
    COpenedFolder work;
    std::vector<std::string> names;
    std::string why;
    if (!work.Walk(base.c_str(), FolderUse::Own, MissingLevels::Fail, &why) || !work.Names(names)) {
        // No work folder yet: no mail has left anything.
        if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) return 0;
        ProgramLogger()->WarnF("Page folders of earlier mails not looked for in %s: %s", LogText(base).c_str(),
                               why.empty() ? LastErrorText() : LogText(why).c_str());
        return 0;
    }
    // In order, so that the folders a WARN line names are the same from one start to the next.
    std::sort(names.begin(), names.end());
    const ULONGLONG now = CurrentClock().NowFileTime();
    unsigned removed = 0;
    KeptFolders kept;
    for (const std::string& name : names) {
        if (!IsMailPageFolderName(name.c_str())) continue;
        const Verdict verdict = RemoveMarkedFolder(work, base, name, &now, nullptr);
        if (verdict.outcome == Outcome::Removed) ++removed;
        if (verdict.outcome == Outcome::Kept) kept.Add(name, verdict);
    }
    kept.Log(base);
    if (removed)
        ProgramLogger()->InfoF("%u page folder(s) of earlier mails removed from %s", removed, LogText(base).c_str());
    return removed;
}
