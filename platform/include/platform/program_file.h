// A program or library that the program runs or loads from a path it was given (the mail command,
// xrdp's channel library), opened under the rule for whatever steers the program: its folder and
// every level above it no other user can change, the file a regular file of the user's or root's
// with one name that no one else may write, a link in its place followed only under the walk's
// link rule. The caller runs or loads the descriptor, never the path again, so that what was
// checked is what runs.
//
// Kept free of the program's state: the bridges, which link nothing of the program, take it (and
// the file units under it) into themselves.
#pragma once

#include <string>

// The descriptor (read-only, close-on-exec) of the program file `path`, an absolute path; or -1,
// with `why` empty when there is no file there, else naming the file and why it may not be used.
// The look runs on a thread of its own, so that a library loaded for one call and unloaded after
// it leaves nothing of itself in the caller's thread.
int OpenProgramFile(const char* path, std::string& why);
