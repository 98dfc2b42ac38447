// The page fetch: one page file from the device into the session.
#include <random>
#include <string>
#include <vector>

#include "foundation/errortext.h"
#include "logging/log_level.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/opened_folder.h"
#include "platform/security_descriptor.h"
#include "platform/winerror.h"
#include "scanner/pagepattern.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"
#include "scanner/virtualchannel.h"

namespace {

// Every path of a page (remote file, local folder, local file) fits Windows' MAX_PATH.
constexpr size_t kMaxPath = 259;
// Pages in the work folder belong to the owner (and the system's own accounts). Interactive
// users are not granted anything: on a session host that would be every other user of the
// server, and the pages are the user's documents.
const char kWorkFolderSddl[] = "D:(A;;GA;;;LS)(A;;GA;;;BA)(A;;GA;;;OW)";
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

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates each missing level of `folder` (native, ending with '/') with the given attributes.
// An existing folder is no error. A folder of the program's own (`security` given) has been found
// safe from other users (PageFolder), and the levels made here are the owner's alone; one that
// someone else made in between is not taken.
bool CreateFolderTree(const std::string& folder, SECURITY_ATTRIBUTES* security) {
    for (size_t pos = 1; pos < folder.size(); ++pos) {
        if (folder[pos] != '/' || folder[pos - 1] == '/') continue;
        std::string level = folder.substr(0, pos);
        if (IsDirectory(level)) continue;
        if (CreateDirectoryA(level.c_str(), security)) continue;
        // Made by someone else in between.
        if (GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(level)) continue;
        return false;
    }
    if (security && !IsFolderSafeFromOthers(folder.c_str(), nullptr)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// "img_1 (2).jpg" for n = 2; the name itself for n = 1.
std::string NameVariant(const std::string& name, int n) {
    if (n == 1) return name;
    size_t dot = name.find_last_of('.');
    if (dot == 0 || dot == std::string::npos) return name + " (" + std::to_string(n) + ")";
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

// Whether `path` leads to a folder of the running user's that holds nothing, as a folder just made
// does; its identity goes to `identity`. Another user who can write the work folder may have put a
// folder of theirs in its place between the making and this look.
bool IsNewEmptyFolder(const std::string& path, COpenedFolder::Identity& identity) {
    COpenedFolder opened;
    COpenedFolder::Entry entry;
    std::vector<std::string> names;
    if (!opened.Open(path.c_str()) || !opened.Status(entry) || !opened.Names(names)) return false;
    if (entry.kind != COpenedFolder::Kind::Folder || !entry.ownedByUser || !names.empty()) return false;
    identity = entry.identity;
    return true;
}

// Whether `path` still leads to the folder of identity `made`, and not through a link.
bool LeadsTo(const std::string& path, const COpenedFolder::Identity& made) {
    COpenedFolder opened;
    COpenedFolder::Entry entry;
    return opened.Open(path.c_str()) && opened.Status(entry) && entry.identity == made;
}

// Releases the work folder's descriptor when the fetch ends.
class DescriptorGuard {
public:
    explicit DescriptorGuard(SECURITY_ATTRIBUTES& security) : m_security(security) {}
    ~DescriptorGuard() { LocalFree(m_security.lpSecurityDescriptor); }
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;

private:
    SECURITY_ATTRIBUTES& m_security;
};

}  // namespace

bool CVirtualChannel::PageFolder(const char* destinationFolder, bool ownFolder, std::string& folder,
                                 SECURITY_ATTRIBUTES* security) {
    CString base;
    if (destinationFolder) {
        // An empty folder would put the page at the root of the file system.
        if (!*destinationFolder) {
            Log(LOGLEVEL_ERROR, "Error at create_directory : %s", "no destination folder");
            return false;
        }
        base = destinationFolder;
    } else {
        // A WorkDir that is empty or relative once expanded would put the pages in the working
        // folder or at the root: the default work folder takes them, and without one no page is
        // fetched.
        const FolderSetting work = GetWorkFolder();
        if (!work.warning.IsEmpty() && FolderWarningIsNew(work.warning))
            Log(LOGLEVEL_WARN, "%s", work.warning.GetString());
        if (work.folder.IsEmpty()) {
            Log(LOGLEVEL_ERROR, "Error at create_directory : %s", work.error.GetString());
            return false;
        }
        base = work.folder;
    }
    // The work folder and the folders of its own below it hold pages for the owner only.
    if (!destinationFolder || ownFolder) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kWorkFolderSddl, SDDL_REVISION_1,
                                                                  &security->lpSecurityDescriptor, nullptr)) {
            Log(LOGLEVEL_ERROR, "Create ACL failed with %d.", static_cast<int>(GetLastError()));
            return false;
        }
        if (!IsValidSecurityDescriptor(security->lpSecurityDescriptor)) {
            Log(LOGLEVEL_ERROR, "Error SecurityDescriptor not valid %d", static_cast<int>(GetLastError()));
            return false;
        }
    }
    folder = NativePath(base);
    // An empty work folder setting would likewise put the page at the root of the file system.
    if (folder.empty()) {
        Log(LOGLEVEL_ERROR, "Error at create_directory : %s", "no work folder");
        return false;
    }
    if (folder.back() != '/') folder += '/';
    // Pages of the program's own are only put where no other user can plant links or files of
    // theirs, nor take them away; the user's save folder is the user's choice.
    std::string unsafe;
    if ((!destinationFolder || ownFolder) && !IsFolderSafeFromOthers(folder.c_str(), &unsafe)) {
        Log(LOGLEVEL_ERROR, "Error at create_directory : another user could change it: %s", LogText(unsafe).c_str());
        return false;
    }
    return true;
}

// Takes the first name of the save folder that no file has yet, by creating it: another
// program saving at the same moment cannot take the same name.
bool CVirtualChannel::FreePageName(const std::string& folder, const std::string& name, std::string& local) {
    for (int n = 1; n <= kMaxNameVariants; ++n) {
        std::string candidate = folder + NameVariant(name, n);
        if (candidate.size() > kMaxPath) {
            Log(LOGLEVEL_ERROR, "Path too long : %s", LogText(candidate).c_str());
            return false;
        }
        HANDLE file = ::CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
            if (n > 1)
                Log(LOGLEVEL_INFO, "File %s exists, page saved as %s", LogText(folder + name).c_str(),
                    LogText(candidate).c_str());
            local = candidate;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            Log(LOGLEVEL_ERROR, "Unable to create local file '%s' (%s)", LogText(candidate).c_str(), LastErrorText());
            return false;
        }
    }
    Log(LOGLEVEL_ERROR, "No free name for %s in %s", LogText(name).c_str(), LogText(folder).c_str());
    return false;
}

BOOL CVirtualChannel::MakePageFolder(const char* prefix, std::string& folder, COpenedFolder::Identity& made) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    DescriptorGuard guard(security);
    std::string work;
    if (!PageFolder(nullptr, false, work, &security)) return FALSE;
    if (!CreateFolderTree(work, &security)) {
        Log(LOGLEVEL_ERROR, "Error at create_directory : %s", LastErrorText());
        return FALSE;
    }
    // The name is taken by making the folder: a name some other folder has fails, and the next is
    // tried, so the folder is always a new one, empty and made here.
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < kMaxFolderAttempts; ++attempt) {
        std::string candidate = work + (prefix ? prefix : "");
        for (int i = 0; i < 6; ++i) candidate += kLetters[pick(random)];
        if (candidate.size() + 1 > kMaxPath) {
            Log(LOGLEVEL_ERROR, "Path too long : %s", LogText(candidate).c_str());
            return FALSE;
        }
        if (::CreateDirectoryA(candidate.c_str(), &security)) {
            if (!IsNewEmptyFolder(candidate, made)) {
                Log(LOGLEVEL_ERROR, "Page folder %s made, but its name no longer leads to it: nothing is written there",
                    LogText(candidate).c_str());
                return FALSE;
            }
            folder = candidate + "/";
            return TRUE;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            Log(LOGLEVEL_ERROR, "Error at create_directory : %s", LastErrorText());
            return FALSE;
        }
    }
    Log(LOGLEVEL_ERROR, "No free folder name in %s", LogText(work).c_str());
    return FALSE;
}

BOOL CVirtualChannel::GetPage(const char* pattern, DWORD pageIndex, const char* destinationFolder,
                              const COpenedFolder::Identity* ownFolder) {
    Log(LOGLEVEL_DEBUG, "GetPage %s %lu", LogText(pattern).c_str(), static_cast<unsigned long>(pageIndex));
    std::string remote;
    if (!FormatPageIndexPattern(pattern, pageIndex, remote) || ClimbsUp(remote)) {
        Log(LOGLEVEL_ERROR, "Invalid page pattern : %s", LogText(pattern).c_str());
        return FALSE;
    }
    if (remote.size() > kMaxPath) {
        Log(LOGLEVEL_ERROR, "Path too long : %s", LogText(remote).c_str());
        return FALSE;
    }
    std::string name = PageFileNamePart(remote);
    if (!IsPlainPagePattern(pattern)) {
        Log(LOGLEVEL_ERROR, "Invalid page file name : %s", LogText(name).c_str());
        return FALSE;
    }
    // A page the program hands on (a mail's attachment) carries a name of the program's own.
    if (ownFolder) name = OwnPageName(name, pageIndex);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    DescriptorGuard guard(security);
    std::string folder;
    if (!PageFolder(destinationFolder, ownFolder != nullptr, folder, &security)) return FALSE;
    std::string local = folder + name;
    for (const std::string* path : {&folder, &local}) {
        if (path->size() > kMaxPath) {
            Log(LOGLEVEL_ERROR, "Path too long : %s", LogText(*path).c_str());
            return FALSE;
        }
    }
    // Only the user's save folder keeps the user's own files and rights; a folder of the program's
    // own is like the work folder.
    bool saving = destinationFolder != nullptr && !ownFolder;
    if (!CreateFolderTree(folder, saving ? nullptr : &security)) {
        Log(LOGLEVEL_ERROR, "Error at create_directory : %s", LastErrorText());
        return FALSE;
    }
    if (!IsStarted(false) || !OpenChannel(false)) return FALSE;
    if (saving && !FreePageName(folder, name, local)) {
        ChannelClose();
        return FALSE;
    }
    // Looked at right before the page is written: in a work folder another user can write, the
    // name may have been given to a folder of theirs since the folder was made.
    if (ownFolder && !LeadsTo(folder, *ownFolder)) {
        Log(LOGLEVEL_ERROR, "Page folder %s is no longer the one made for the scan: page %lu not written",
            LogText(folder).c_str(), static_cast<unsigned long>(pageIndex));
        ChannelClose();
        return FALSE;
    }
    std::string error;
    bool copied;
    if (saving) {
        Log(LOGLEVEL_INFO, "Send command : GetFile %s (%s)", LogText(remote).c_str(), LogText(local).c_str());
        copied = GetFile(remote.c_str(), local.c_str(), 0, 0, error) != 0;
    } else {
        Log(LOGLEVEL_INFO, "Send command : GetFileEx %s (%s)", LogText(remote).c_str(), LogText(local).c_str());
        copied = GetFileEx(remote.c_str(), local.c_str(), &security, 0, 0, error) != 0;
    }
    ChannelClose();
    if (!copied) {
        Log(LOGLEVEL_ERROR, "%s", LogText(error).c_str());
        // The name taken for the page is given back.
        if (saving && GetFileAttributesA(local.c_str()) != INVALID_FILE_ATTRIBUTES) ::DeleteFileA(local.c_str());
        return FALSE;
    }

    Log(LOGLEVEL_INFO, "File received");
    return TRUE;
}
