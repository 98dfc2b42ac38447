// Who besides the running user could change a folder or a file: the one rule every walk, folder
// maker and reader of a file that steers the program holds entries to. It needs nothing of the
// rest of this layer, so that a library that does not link it can compile it in.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform_files {

// The running user or root: the owners a level, a link or a file that steers may have.
bool SafeOwner(uid_t uid);
// Whether the group `gid` is the running user's private group: its one member is the user, counted
// as a login checks the folder of a user's keys: no other account has it as its primary group and
// no other name is among its members (and the user is in it, one way or the other).
bool GroupIsTheUsersAlone(gid_t gid);
// The write bits of `st` that let someone other than the running user change it: S_IWOTH, and
// S_IWGRP unless the group is the user's private group. 0 when there are none.
mode_t WriteBitsOfOthers(const struct stat& st);
// Why another user could change the folder `st` (nullptr when no one could): not the user's nor
// root's, or writable by a group not the user's alone or by others, without the sticky bit.
const char* FolderChangeableByOthers(const struct stat& st);
// How the user mends `bits` (from WriteBitsOfOthers) on `path`: "chmod g-w '<path>'".
std::string ChmodMend(mode_t bits, const std::string& path);

}  // namespace platform_files
