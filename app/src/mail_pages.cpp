#include "app/mail_pages.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "app/program_log.h"
#include "foundation/errortext.h"
#include "logging/logger.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "scanner/pagepattern.h"

namespace {

// The limit of a path in the program's buffers, terminator excluded.
constexpr size_t kMaxPath = 259;
// The letters or digits after the prefix of a mail's page folder (the page fetch makes six).
constexpr size_t kMailFolderSuffix = 6;

// A folder itself, not a link to one.
bool IsPlainFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The names `pattern` finds, without "." and "..".
std::vector<std::string> EntryNames(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (std::strcmp(data.cFileName, ".") != 0 && std::strcmp(data.cFileName, "..") != 0)
            names.emplace_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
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

bool RemoveMailPageFolder(const std::string& folder) {
    std::string base = NativePath(folder.c_str());
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!IsPlainFolder(base)) return false;
    const std::vector<std::string> names = EntryNames(base + "/*");
    // The page fetch puts nothing but files there: a folder that holds anything else is not one
    // this program filled, and stays whole.
    for (const std::string& name : names) {
        const DWORD attributes = GetFileAttributesA((base + "/" + name).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            ProgramLogger()->ErrorF("Mail page folder %s kept: it holds %s, not a page", LogText(base).c_str(),
                                    LogText(name).c_str());
            return false;
        }
    }
    for (const std::string& name : names) {
        const std::string path = base + "/" + name;
        if (!DeleteFileA(path.c_str()))
            ProgramLogger()->ErrorF("Mail page %s not removed: %s", LogText(path).c_str(), LastErrorText());
    }
    if (RemoveDirectoryA(base.c_str())) return true;
    ProgramLogger()->ErrorF("Mail page folder %s not removed: %s", LogText(base).c_str(), LastErrorText());
    return false;
}

unsigned RemoveEarlierMailPages(const CString& workFolder) {
    std::string base = NativePath(workFolder.GetString());
    if (base.empty()) return 0;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    unsigned removed = 0;
    for (const std::string& name : EntryNames(base + "/*")) {
        if (!IsMailPageFolderName(name.c_str())) continue;
        if (RemoveMailPageFolder(base + "/" + name)) ++removed;
    }
    if (removed)
        ProgramLogger()->InfoF("%u page folder(s) of earlier mails removed from %s", removed, LogText(base).c_str());
    return removed;
}
