// The platform's one room for reaching files without another user's say: the walk one level at a
// time with its one link step, the open of a file that steers the program, the bounded read on a
// descriptor and the splitting of a path. It needs nothing of the rest of this layer but its plain
// headers (Win32 types, error codes and the last error), so that a library that does not link the
// layer can compile it in (with others_rule.cpp and winerror.cpp).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/walk_rules.h"
#include "platform/wintypes.h"

namespace platform_files {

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
// The folder `name` made in the folder `dirFd` (`level` its path, for the refusal) and opened for
// reading without following a link, kept only when it is the user's own. `exact`: made 0700 and
// then given `mode` exactly; else made with `mode` as the umask cuts it. A name already there
// fails with ERROR_ALREADY_EXISTS; a folder made and then changed for something else before its
// open sets `*again` (the name is to be looked at again). A folder of the user's made here that
// fails a later step is removed again; another user's is left alone.
int MakeFolderAt(int dirFd, const char* name, const std::string& level, mode_t mode, bool exact, std::string* why,
                 bool* again);
// A path as its folder and its last name; `slashEnded` when the path ended in a slash, which only
// a folder may. "/" has no name; a path without a slash lies in ".".
struct PathParts {
    std::string folder, name;
    bool slashEnded = false;
};
PathParts SplitPath(const std::string& path);
// The Win32 error of a failed call on `native`: Windows tells a missing file (2) from a missing
// folder on the way to it (3).
DWORD PathError(int err, const std::string& native);
void SetPathError(int err, const std::string& native);
// A Win32 call's failure: the error for GetLastError and FALSE to return.
BOOL Fail(DWORD code);
BOOL FailPath(int err, const std::string& native);
// The level at which this thread's last walk that failed stopped.
const std::string& LastRefusedLevel();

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

// Reads the whole file open at `fd` (the caller's no more: closed here) when it holds at most
// `limit` bytes, without waiting on a file that was opened without blocking: `file` names it in
// `why`. A larger one, or one that grows past the bound while it is read, fails with
// ERROR_FILE_TOO_LARGE.
BOOL ReadBoundedOpened(int fd, const std::string& file, size_t limit, std::string& content, std::string* why);

}  // namespace platform_files
