// What a walk to a folder is for and how it takes what it meets: the terms shared by the folder
// walk, the held folder (platform/opened_folder.h) and the readers of files that steer the program.
#pragma once

// What a folder reached by COpenedFolder::Walk is for, and so how each level on its way is held.
// Whatever the use, the walk goes one level at a time from `/` without the kernel following any
// link, and follows a link itself only when the link belongs to the running user or root and lies
// in a folder no other user can change (a sticky folder such as /tmp counts as one, unless another
// user owns it): another user could otherwise point it anywhere.
enum class FolderUse {
    // The folder of the program's own files (work, logs, settings): every level is a folder no
    // other user can change (FolderOthersCouldChange), and the folder itself is writable by no one
    // but its owner, a sticky shared folder included: above it such a folder is fine, as it never is.
    Own,
    // The folder of a file the program reads settings or instructions from: every level, the
    // folder itself included, is a folder no other user can change.
    Read,
    // A folder the user chose to share with others (Save in): its levels may be anyone's and
    // shared; only links are held to the rule above.
    Shared,
};
// What the walk does with a level that is not there.
enum class MissingLevels {
    Fail,  // ERROR_PATH_NOT_FOUND
    Make,  // made 0700 through the folder above it, then checked as any other level
    // made 0755 the same way: every user may read and pass through it, no one else write (the
    // folder of the machine's settings, which every user's program reads)
    MakeReadable,
};
// Whose a file that steers the program may be.
enum class SteeringOwner {
    User,        // the running (effective) user's alone
    UserOrRoot,  // or root's: what an administrator installs (the machine hive, files beside the program)
};

// A file of the program's own: how OpenOwnFile (platform/files.h) and COpenedFolder::OpenOwnFile
// take it.
enum class OwnFile {
    Keep,   // made when missing, kept as it is when there
    Empty,  // made when missing, emptied when there
    New,    // made; anything of that name there already fails the call (ERROR_FILE_EXISTS)
};

// For tests: called by the walk between its look at a level and its open of it (a level it has just
// made included), so that a test can swap something else in where the look saw a folder. nullptr
// takes it away.
using WalkOpenHook = void (*)(int folder, const char* name);
void SetWalkOpenHook(WalkOpenHook hook);
// For tests: called between the look at an entry and its open when a file of the program's own is
// opened, so that a test can swap a link in where the look saw none. nullptr takes it away.
using OwnFileOpenHook = void (*)(int folder, const char* name);
void SetOwnFileOpenHook(OwnFileOpenHook hook);
