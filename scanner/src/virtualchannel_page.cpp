// The page fetch: one page file from the device into the session.
#include <fcntl.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/errortext.h"
#include "logging/log_level.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "scanner/pagepattern.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"

namespace {

// Every path of a page (remote file, local folder, local file) fits Windows' MAX_PATH.
constexpr size_t kMaxPath = 259;
// Pages in the work folder and in the folders of the program's own are the owner's alone: the
// pages are the user's documents. A page in the user's save folder gets the user's own rights.
constexpr mode_t kOwnPageMode = 0600;
constexpr mode_t kSavedPageMode = 0666;
// How many "name (n).ext" variants a saving scan tries before it gives up.
constexpr int kMaxNameVariants = 9999;
// How many random names a folder of its own tries before it gives up.
constexpr int kMaxFolderAttempts = 100;

bool ClimbsUp(const std::string& path) {
    size_t start = 0;
    for (;;) {
        size_t end = path.find_first_of("\\/", start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// "img_1 (2).jpg" for n = 2; the name itself for n = 1.
std::string NameVariant(const std::string& name, int n) {
    if (n == 1) return name;
    size_t dot = name.find_last_of('.');
    if (dot == 0 || dot == std::string::npos) return name + " (" + std::to_string(n) + ")";
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

}  // namespace

BOOL CVirtualChannel::OpenSaveFolder(const char* folder, COpenedFolder& save, std::string* why) {
    return save.Walk(folder, FolderUse::Shared, MissingLevels::Make, why);
}

bool CVirtualChannel::WorkFolderPath(std::string& path) {
    // A WorkDir that is empty or relative once expanded, or that another user could change, would
    // put the pages where they do not belong: the default work folder takes them, and without one
    // no page is fetched.
    const FolderSetting work = GetWorkFolder();
    if (!work.warning.IsEmpty() && FolderWarningIsNew(work.warning)) Log(LOGLEVEL_WARN, "%s", work.warning.GetString());
    if (work.folder.IsEmpty()) {
        Log(LOGLEVEL_ERROR, "Error at create_directory : %s", work.error.GetString());
        return false;
    }
    path = NativePath(work.folder);
    if (path.back() != '/') path += '/';
    return true;
}

bool CVirtualChannel::FitsPath(const std::string& path) const {
    if (path.size() <= kMaxPath) return true;
    Log(LOGLEVEL_ERROR, "Path too long : %s", LogText(path).c_str());
    return false;
}

bool CVirtualChannel::WalkPageFolder(const std::string& path, bool saving, COpenedFolder& folder) {
    // Only the user's save folder may be shared with others; the work folder is the program's own,
    // every level of it the user's or root's and no one else's to change.
    std::string why;
    const BOOL held = saving ? OpenSaveFolder(path.c_str(), folder, &why)
                             : folder.Walk(path.c_str(), FolderUse::Own, MissingLevels::Make, &why);
    if (!held) Log(LOGLEVEL_ERROR, "Error at create_directory : %s", LogText(why).c_str());
    return held != FALSE;
}

BOOL CVirtualChannel::OpenWorkFolder(COpenedFolder& work) {
    std::string path;
    return WorkFolderPath(path) && FitsPath(path) && WalkPageFolder(path, false, work);
}

bool CVirtualChannel::PageNames(const char* pattern, DWORD pageIndex, bool ownName, std::string& remote,
                                std::string& name) {
    if (!FormatPageIndexPattern(pattern, pageIndex, remote) || ClimbsUp(remote)) {
        Log(LOGLEVEL_ERROR, "Invalid page pattern : %s", LogText(pattern).c_str());
        return false;
    }
    if (!FitsPath(remote)) return false;
    name = PageFileNamePart(remote);
    if (!IsPlainPagePattern(pattern)) {
        Log(LOGLEVEL_ERROR, "Invalid page file name : %s", LogText(name).c_str());
        return false;
    }
    // A page the program hands on (a mail's attachment) carries a name of the program's own.
    if (ownName) name = OwnPageName(name, pageIndex);
    return true;
}

// Takes the first name of the save folder that no entry has yet, by making the file: another
// program saving at the same moment cannot take the same name, and nothing there is replaced.
int CVirtualChannel::FreePageName(COpenedFolder& folder, const std::string& name, std::string& taken) {
    for (int n = 1; n <= kMaxNameVariants; ++n) {
        const std::string candidate = NameVariant(name, n);
        if (!FitsPath(folder.PathOf(candidate.c_str()))) return -1;
        const int fd = folder.OpenOwnFile(candidate.c_str(), O_WRONLY, OwnFile::New, kSavedPageMode);
        if (fd >= 0) {
            if (n > 1)
                Log(LOGLEVEL_INFO, "File %s exists, page saved as %s", LogText(folder.PathOf(name.c_str())).c_str(),
                    LogText(folder.PathOf(candidate.c_str())).c_str());
            taken = candidate;
            return fd;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            Log(LOGLEVEL_ERROR, "Unable to create local file '%s' (%s)", LogText(folder.PathOf(candidate.c_str())).c_str(),
                LastErrorText());
            return -1;
        }
    }
    Log(LOGLEVEL_ERROR, "No free name for %s in %s/", LogText(name).c_str(), LogText(folder.Path()).c_str());
    return -1;
}

BOOL CVirtualChannel::MakePageFolder(const char* prefix, COpenedFolder& work, COpenedFolder& made) {
    made.Close();
    if (!OpenWorkFolder(work)) return FALSE;
    // The name is taken by making the folder in the held work folder: a name some other entry has
    // fails, and the next is tried, so the folder is always a new one, empty and made here.
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < kMaxFolderAttempts; ++attempt) {
        std::string name = prefix ? prefix : "";
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        if (!FitsPath(work.PathOf(name.c_str()) + "/")) return FALSE;
        if (work.MakeFolder(name.c_str(), made)) return TRUE;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            Log(LOGLEVEL_ERROR, "Error at create_directory : %s", LastErrorText());
            return FALSE;
        }
    }
    Log(LOGLEVEL_ERROR, "No free folder name in %s", LogText(work.Path()).c_str());
    return FALSE;
}

BOOL CVirtualChannel::GetPage(const char* pattern, DWORD pageIndex, COpenedFolder& folder, PageFolderKind kind) {
    Log(LOGLEVEL_DEBUG, "GetPage %s %lu", LogText(pattern).c_str(), static_cast<unsigned long>(pageIndex));
    std::string remote, name;
    if (!PageNames(pattern, pageIndex, kind == PageFolderKind::Own, remote, name)) return FALSE;
    return FetchPage(remote, name, folder, kind);
}

BOOL CVirtualChannel::GetPage(const char* pattern, DWORD pageIndex, const char* saveFolder) {
    Log(LOGLEVEL_DEBUG, "GetPage %s %lu", LogText(pattern).c_str(), static_cast<unsigned long>(pageIndex));
    std::string remote, name;
    if (!PageNames(pattern, pageIndex, false, remote, name)) return FALSE;
    std::string path;
    if (saveFolder) {
        // An empty folder would put the page at the root of the file system.
        if (!*saveFolder) {
            Log(LOGLEVEL_ERROR, "Error at create_directory : %s", "no destination folder");
            return FALSE;
        }
        path = NativePath(saveFolder);
        if (path.back() != '/') path += '/';
    } else if (!WorkFolderPath(path)) {
        return FALSE;
    }
    // Looked at before any level is made: a path that cannot be written leaves nothing behind.
    if (!FitsPath(path) || !FitsPath(path + name)) return FALSE;
    COpenedFolder folder;
    if (!WalkPageFolder(path, saveFolder != nullptr, folder)) return FALSE;
    return FetchPage(remote, name, folder, saveFolder ? PageFolderKind::Save : PageFolderKind::Work);
}

BOOL CVirtualChannel::FetchPage(const std::string& remote, const std::string& name, COpenedFolder& folder,
                                PageFolderKind kind) {
    if (!FitsPath(folder.PathOf(name.c_str()))) return FALSE;
    if (!IsStarted(false) || !OpenChannel(false)) return FALSE;
    // The page is made in the folder held open, never by its path: a level swapped for a link
    // since the folder was reached changes nothing. A saving scan never replaces a file; the work
    // folder and a folder of the program's own hold working copies, a page of an earlier scan
    // replaced, but never through a link nor into another user's file.
    const bool saving = kind == PageFolderKind::Save;
    std::string taken = name;
    int fd = -1;
    if (saving) {
        fd = FreePageName(folder, name, taken);
    } else {
        fd = folder.OpenOwnFile(name.c_str(), O_WRONLY, OwnFile::Empty, kOwnPageMode);
        if (fd < 0)
            Log(LOGLEVEL_ERROR, "Unable to create local file '%s' (%s)", LogText(folder.PathOf(name.c_str())).c_str(),
                LastErrorText());
    }
    if (fd < 0) {
        ChannelClose();
        return FALSE;
    }
    const std::string local = folder.PathOf(taken.c_str());
    Log(LOGLEVEL_INFO, "Send command : %s %s (%s)", saving ? "GetFile" : "GetFileEx", LogText(remote).c_str(),
        LogText(local).c_str());
    std::string error;
    // A copy that fails takes its file away again, through the folder.
    const bool copied = GetFileInto(remote.c_str(), fd, folder, taken.c_str(), 0, 0, error) != 0;
    ChannelClose();
    if (!copied) {
        Log(LOGLEVEL_ERROR, "%s", LogText(error).c_str());
        return FALSE;
    }
    Log(LOGLEVEL_INFO, "File received");
    return TRUE;
}
