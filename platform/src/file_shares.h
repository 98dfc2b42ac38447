// The share modes of the process's own opens of files: what CreateFileA's handles agree to share
// with each other, and whether a file may be deleted or renamed while they are open.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <utility>

#include "platform/wintypes.h"

namespace platform_files {

// What an open wants of its file, and what it lets other opens have: read, write, delete, the
// bits of FILE_SHARE_READ, FILE_SHARE_WRITE and FILE_SHARE_DELETE.
constexpr DWORD kWantRead = 1, kWantWrite = 2, kWantDelete = 4;

struct ShareEntry {
    DWORD want;
    DWORD share;
};
using FileKey = std::pair<dev_t, ino_t>;
using ShareSlot = std::multimap<FileKey, ShareEntry>::iterator;

// Adds an open when it agrees with every other open of the same file; false when it does not.
bool AddShare(const FileKey& key, const ShareEntry& entry, ShareSlot* out);
void RemoveShare(ShareSlot slot);
// Deleting or renaming a file needs every open of it to share deletion.
bool DeletionShared(const struct stat& st);

}  // namespace platform_files
