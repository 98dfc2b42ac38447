// The one open of a file of the program's own (pages, logs, the mail mark, the pipe lock, every
// CreateFileA that may write): in a held folder, never through a link at its last part, never
// another user's, a hard-linked or a special file, looked at before it is opened and checked again
// on the descriptor.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/walk_rules.h"
#include "platform/wintypes.h"

namespace platform_files {

// Why an entry that is there may not be written as a file of the program's own; 0 when it may.
DWORD OwnFileRefusal(const struct stat& st);
// A file of the program's own, `name` in the folder `dirFd` (`native` its path, for errors): the
// descriptor, or -1 with the last error and errno set; `existed` tells whether it was there before.
int OpenOwnAt(int dirFd, const char* name, const std::string& native, int accessFlags, bool create, bool exclusive,
              mode_t mode, bool* existed);
// The same for the file `native`, its folder reached as a shared folder is.
int OpenOwnNative(const std::string& native, int accessFlags, bool create, bool exclusive, mode_t mode, bool* existed);
// OpenOwnFile's access flags, and its emptying of a file that was there.
int OwnAccessFlags(int access);
int EmptiedOwnFile(int fd, bool there, OwnFile how);

}  // namespace platform_files
