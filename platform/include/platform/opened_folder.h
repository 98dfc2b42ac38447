// A folder held open, and the entries in it reached through the open folder alone. A name given
// here is one entry of the folder, never a path: a name holding '/' or '\' (a separator to every
// other file call of this layer), "." or ".." is refused. No link is followed, neither to open a
// folder nor to read or remove an entry, and once a folder is open, swapping its path for a link
// or another folder changes nothing: the calls still act in the folder that was opened. Failures
// leave a Win32 code in the last error.
#pragma once

#include <string>
#include <vector>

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

    // The folder at `path`, whose last component must be a folder itself, not a link to one (the
    // components before it are followed as any path's are).
    BOOL Open(const char* path);
    // The folder `path` leads to, a link in its last component followed as in any other file call
    // given that path: the folder such a call would make or find entries in.
    BOOL OpenResolved(const char* path);
    // The folder `name` of `parent`, not a link to one.
    BOOL Open(const COpenedFolder& parent, const char* name);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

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
    // Removes the entry `name` when it is a file or a link (the link itself); a folder is refused
    // (ERROR_ACCESS_DENIED), and so is a file the process holds open without delete sharing.
    BOOL RemoveFile(const char* name);
    // Removes the empty folder `name` when it is still the folder `opened` holds open; when
    // another entry has taken the name meanwhile, that one stays (ERROR_FILE_NOT_FOUND).
    BOOL RemoveFolder(const char* name, const COpenedFolder& opened);

private:
    int m_fd = -1;
};
