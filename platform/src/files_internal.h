// What the file calls share across their areas (open files, directories and attributes, find
// searches, system folders): Win32 errors from errno, path checks and entry status.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/wintypes.h"

namespace platform_files {

// Windows tells a missing file (2) from a missing folder on the way to it (3).
DWORD PathError(int err, const std::string& native);
void SetPathError(int err, const std::string& native);
// A Win32 call's failure: the error for GetLastError and FALSE to return.
BOOL Fail(DWORD code);
BOOL FailPath(int err, const std::string& native);
// A NULL or empty path fails the call with the error Windows gives for it.
bool ValidPath(LPCSTR path);

FILETIME ToFileTime(const struct timespec& ts);
struct timespec ToTimespec(const FILETIME* ft);
std::string LastComponent(const std::string& native);

struct EntryInfo {
    DWORD attributes;
    FILETIME creation, access, write;
    ULONGLONG size;
};

// Status of a path as the find and attribute calls report it: a link's target where there is
// one, flagged as a reparse point.
bool StatEntry(const std::string& native, const std::string& name, EntryInfo* info, int* err);

// Deleting or renaming a file needs every open of it to share deletion.
bool DeletionShared(const struct stat& st);

// The folder `native` reached as COpenedFolder::Walk reaches it: its descriptor, or -1 with the
// last error and `why` set. With `absent` given, a level that is not there (nor can be, below a
// file) stops the walk with -1 and `*absent` set, without an error.
int WalkFolder(const std::string& native, FolderUse use, MissingLevels missing, std::string* why, bool* absent);
// A level a walk holds, to go on from: its descriptor (the holder's) and the path it was reached by.
struct HeldStart {
    int fd;
    std::string path;
};
// The links one path may pass through, whatever number of walks and opens it takes: as many as the
// kernel follows for one path. `given` is the path as its caller gave it, for the refusal.
struct LinkBudget {
    int used = 0;
    std::string given;
};
// WalkFolder from the level `held` holds when `native` is relative and `held` is given (a link's
// target, resolved from the level the link lies in), counting links against `budget`.
int WalkFolderFrom(const HeldStart* held, const std::string& native, FolderUse use, MissingLevels missing,
                   std::string* why, bool* absent, LinkBudget& budget);
// A path as its folder and its last name; `slashEnded` when the path ended in a slash, which only
// a folder may. "/" has no name; a path without a slash lies in ".".
struct PathParts {
    std::string folder, name;
    bool slashEnded = false;
};
PathParts SplitPath(const std::string& path);
// The level at which this thread's last walk that failed stopped.
const std::string& LastRefusedLevel();

// A file of the program's own, `name` in the folder `dirFd` (`native` its path, for errors).
int OpenOwnAt(int dirFd, const char* name, const std::string& native, int accessFlags, bool create, bool exclusive,
              mode_t mode, bool* existed);
// OpenOwnFile's access flags, and its emptying of a file that was there.
int OwnAccessFlags(int access);
int EmptiedOwnFile(int fd, bool there, OwnFile how);
// Why an entry that is there may not be written as a file of the program's own; 0 when it may.
DWORD OwnFileRefusal(const struct stat& st);

// The file `native` opened for reading as a file that steers the program: its folder reached by
// the Read walk, a link in its place followed under the walk's link rule, the file kept only when
// it is a regular file of `owner` (with one name, when `oneName`). The descriptor and, in `opened`
// (when given), the file it is; or -1 with the last error (ERROR_FILE_NOT_FOUND when there is none)
// and `why` set.
int OpenSteeringFile(const std::string& native, SteeringOwner owner, bool oneName, std::string* why,
                     std::string* opened = nullptr);
// A file that steers the program, `name` in the folder `dirFd` reached by `folderPath`.
BOOL ReadSteeringIn(int dirFd, const std::string& folderPath, const char* name, size_t limit, SteeringOwner owner,
                    std::string& content, std::string* why);

}  // namespace platform_files
