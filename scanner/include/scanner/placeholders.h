// The application's folder placeholders. One placeholder at the very start of a text is replaced,
// compared with its case:
//   "%TEMP%..."    the TEMP variable, then the rest of the text
//   "%PICTURES%"   (the whole text only) the user's pictures folder
//   "%APPDATA%..." the user's application-data folder, then the rest of the text
// Anything else, "%PICTURES%\Scans" and "%temp%\x" included, is returned as it is; so is a text
// whose folder cannot be found.
#pragma once

#include "platform/cstring.h"

CString ExpandPathPlaceholders(const char* text);
// ExpandPathPlaceholders, then a '\' after a result that is not empty and does not end with a
// separator already.
CString ExpandDirPlaceholders(const char* text);
// The save folder a user typed, as a scan and the folder opener take it: ExpandPathPlaceholders,
// then a leading "~" alone or followed by a separator is the user's home folder (USERPROFILE).
// Any other "~" is left as it is; the result may still be relative, which is for the caller to
// refuse.
CString ExpandSaveFolder(const char* text);
