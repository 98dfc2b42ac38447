// What the file calls share across their areas (open files, directories and attributes, find
// searches, system folders): path checks and entry status, over the room below them (the walk,
// the own-file open, the share table).
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/wintypes.h"
#include "file_shares.h"
#include "folder_walk.h"
#include "own_file.h"

namespace platform_files {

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

}  // namespace platform_files
