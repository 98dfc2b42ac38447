// A folder held open, and the entries in it reached through the open folder alone. A name given
// here is one entry of the folder, never a path: a name holding '/' or '\' (a separator to every
// other file call of this layer), "." or ".." is refused. No link is followed, neither to open a
// folder nor to read or remove an entry, and once a folder is open, swapping its path for a link
// or another folder changes nothing: the calls still act in the folder that was opened. Failures
// leave a Win32 code in the last error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/walk_rules.h"
#include "platform/wintypes.h"

class COpenedFolder {
public:
    enum class Kind { File, Folder, Link, Other };
    // What tells one entry from another that takes its name later: its device and inode.
    struct Identity {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Kind kind = Kind::Other;
        bool ownedByUser = false;  // owned by the running (effective) user
        Identity identity;
    };

    COpenedFolder() = default;
    ~COpenedFolder();
    COpenedFolder(const COpenedFolder&) = delete;
    COpenedFolder& operator=(const COpenedFolder&) = delete;
    COpenedFolder(COpenedFolder&& other) noexcept;
    COpenedFolder& operator=(COpenedFolder&& other) noexcept;

    // The folder `path`, reached one level at a time and held open (see FolderUse). A relative path
    // is taken from the working folder, and only for FolderUse::Shared. FALSE with the last error
    // (ERROR_ACCESS_DENIED for a level or link the use refuses, ERROR_PATH_NOT_FOUND for a level
    // not there, ERROR_DIRECTORY for one that is no folder) and, in `why`, the level and the reason.
    BOOL Walk(const char* path, FolderUse use, MissingLevels missing = MissingLevels::Fail, std::string* why = nullptr);
    // The same walk from the folder `from` holds, for a relative `path` (a link's target read in
    // `from`): never by walking `from`'s path again. `links` counts the links followed so far on
    // the way of one whole path, against the one limit for it; `given` names that path.
    BOOL Walk(const COpenedFolder& from, const char* path, FolderUse use, int& links, const std::string& given,
              std::string* why = nullptr);
    // The folder `name` of `parent`, not a link to one.
    BOOL Open(const COpenedFolder& parent, const char* name);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();
    // The path the folder was opened by (as given, separators native): for messages and for the
    // names handed to other programs, never to reach the folder again.
    const std::string& Path() const { return m_path; }
    // The path of the entry `name` of the folder, made from Path().
    std::string PathOf(const char* name) const;
    // The open descriptor, for the *at calls of a caller that needs one; the folder keeps it.
    int Descriptor() const { return m_fd; }

    // The open folder itself.
    BOOL Status(Entry& entry) const;
    // The entry `name` as it is: a link is reported as a link. ERROR_FILE_NOT_FOUND when none.
    BOOL Status(const char* name, Entry& entry) const;
    // The names of the folder's entries, "." and ".." left out, in no particular order.
    BOOL Names(std::vector<std::string>& names) const;
    // The whole content of the file `name` (a file, not a link), when it holds at most `limit`
    // bytes; a larger one fails with ERROR_MORE_DATA.
    BOOL ReadFile(const char* name, size_t limit, std::string& content) const;
    // Makes the new file `name`, readable and writable by its owner alone, holding `content`. An
    // entry of that name already there fails the call (ERROR_FILE_EXISTS) and stays as it was;
    // a file that could not be written whole is removed again.
    BOOL WriteNewFile(const char* name, const std::string& content);
    // A file of the program's own in this folder, as OpenOwnFile (platform/files.h) takes one: never
    // through a link, never another user's, a hard-linked or a special file. The descriptor, or -1
    // with the last error set.
    int OpenOwnFile(const char* name, int access, OwnFile how, mode_t mode, bool* existed = nullptr) const;
    // Whether the entry `name`, itself and not through a link, is a file OpenOwnFile would write.
    bool IsOwnFile(const char* name) const;
    // Renames the entry `from` to `to` within the folder. Without `replace`, an entry `to` already
    // there fails the call (ERROR_ALREADY_EXISTS) and stays; a folder is never replaced.
    BOOL Rename(const char* from, const char* to, bool replace);
    // Makes the folder `name` (0700, owner only) and opens it into `made`; an entry of that name
    // already there fails the call (ERROR_ALREADY_EXISTS).
    BOOL MakeFolder(const char* name, COpenedFolder& made);
    // The content of the file `name` when it may steer the program: a regular file of `owner`, with
    // no second name, of at most `limit` bytes, opened without blocking. A link in its place is
    // followed only as the walk follows one, to a file held to the same rule in a folder that
    // passes FolderUse::Read. FALSE with the last error and, in `why`, the file and the reason
    // (ERROR_FILE_NOT_FOUND when there is none).
    BOOL ReadSteeringFile(const char* name, size_t limit, SteeringOwner owner, std::string& content,
                          std::string* why = nullptr) const;
    // Removes the entry `name` when it is a file or a link (the link itself); a folder is refused
    // (ERROR_ACCESS_DENIED), and so is a file the process holds open without delete sharing.
    BOOL RemoveFile(const char* name);
    // Removes the empty folder `name` when it is still the folder `opened` holds open; when
    // another entry has taken the name meanwhile, that one stays (ERROR_FILE_NOT_FOUND).
    BOOL RemoveFolder(const char* name, const COpenedFolder& opened);

private:
    int m_fd = -1;
    std::string m_path;
};

// The content of the file `path` when it may steer the program: its folder must pass
// FolderUse::Read, and the file COpenedFolder::ReadSteeringFile's rule.
BOOL ReadSteeringFile(const char* path, size_t limit, SteeringOwner owner, std::string& content,
                      std::string* why = nullptr);
// The whole content of the regular file `path` when it holds at most `limit` bytes: anything else
// in its place (a folder, a pipe, a device) is refused by its look, before it is opened
// (ERROR_ACCESS_DENIED); a larger file, or one that grows past the bound while it is read, fails
// with ERROR_FILE_TOO_LARGE. FALSE with the last error and, in `why`, the file and the reason.
BOOL ReadBoundedFile(const char* path, size_t limit, std::string& content, std::string* why = nullptr);
