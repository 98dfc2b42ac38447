// The user's folders as the XDG rules give them. A relative path in one of the XDG variables is
// invalid and is ignored, as if the variable were not set: every folder the program takes from
// them (configuration, runtime, pictures) goes through these calls, so none of them ever lands
// in the working folder.
#pragma once

#include <string>

// The value of the XDG variable `name` when it is an absolute path; the empty text when the
// variable is not set, empty or relative.
std::string XdgFolderVariable(const char* name);
// The home folder: $HOME when set and not empty, else the account's; "/" when neither is known.
std::string UserHomeFolder();
// $XDG_CONFIG_HOME when absolute, else ~/.config; without a trailing separator.
std::string XdgConfigHome();
