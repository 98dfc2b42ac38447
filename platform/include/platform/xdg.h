// The user's folders as the XDG rules give them. A relative path in one of the XDG variables is
// invalid and is ignored, as if the variable were not set: every folder the program takes from
// them (configuration, runtime, pictures) goes through these calls, so none of them ever lands
// in the working folder. HOME is taken the same way: a relative HOME is not a home folder.
#pragma once

#include <string>

// The value of the variable `name` when it is an absolute path; the empty text when the variable
// is not set, empty or relative.
std::string AbsolutePathVariable(const char* name);
// The same for the XDG variables.
std::string XdgFolderVariable(const char* name);
// The home folder: $HOME when it is an absolute path, else the account's in the password
// database when that is one; "" when neither is known. Every reader of the home folder (special
// folders, USERPROFILE, the registry's folder, "~") takes it from here.
std::string UserHomeFolder();
// $XDG_CONFIG_HOME when absolute, else ~/.config; without a trailing separator. "" when there is
// no home folder either.
std::string XdgConfigHome();

// For tests: the account's home folder as the password database would give it ("" for an account
// without an entry); nullptr puts the password database back.
using AccountHomeLookup = std::string (*)();
void XdgSetAccountHomeLookup(AccountHomeLookup lookup);
