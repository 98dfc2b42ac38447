// What the file calls share across their areas (open files, directories and attributes, find
// searches, system folders): Win32 errors from errno, path checks and entry status.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/wintypes.h"
#include "folder_walk.h"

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

// A file of the program's own, `name` in the folder `dirFd` (`native` its path, for errors).
int OpenOwnAt(int dirFd, const char* name, const std::string& native, int accessFlags, bool create, bool exclusive,
              mode_t mode, bool* existed);
// OpenOwnFile's access flags, and its emptying of a file that was there.
int OwnAccessFlags(int access);
int EmptiedOwnFile(int fd, bool there, OwnFile how);
// Why an entry that is there may not be written as a file of the program's own; 0 when it may.
DWORD OwnFileRefusal(const struct stat& st);

}  // namespace platform_files
