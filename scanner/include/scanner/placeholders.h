// The application's folder placeholders. One placeholder at the very start of a text is replaced,
// compared with its case:
//   "%TEMP%..."    the TEMP variable, then the rest of the text
//   "%PICTURES%"   (the whole text only) the user's pictures folder
//   "%APPDATA%..." the user's application-data folder, then the rest of the text
// Anything else, "%PICTURES%\Scans" and "%temp%\x" included, is returned as it is; so is a text
// whose folder cannot be found (IsFullFolder then refuses it).
#pragma once

#include "platform/cstring.h"

CString ExpandPathPlaceholders(const char* text);
// ExpandPathPlaceholders, then a '\' after a result that is not empty and does not end with a
// separator already.
CString ExpandDirPlaceholders(const char* text);
// The one expansion of a folder the user types (Save in, the log folder), for every use of it:
// ExpandPathPlaceholders, then a leading "~" alone or followed by a separator is the user's home
// folder (USERPROFILE). Any other "~" is left as it is; the result may still be relative, which
// IsFullFolder tells.
CString ExpandUserFolder(const char* text);
// The log folder as both logs take it: ExpandUserFolder, then the logging framework's variable
// references (%NAME%, $NAME, ${NAME}; an unknown one vanishes) in the rest of the text. What a
// placeholder or "~" gave is not expanded a second time.
CString ExpandLogFolder(const char* text);

// Whether an expanded folder is a full one, starting at the root of the file system. An empty
// folder is not, nor a relative one, nor "\x" or "C:\x" (a Windows form, or what a vanished
// variable leaves): used as they stand they would land in the working folder or at the root.
bool IsFullFolder(const char* folder);

// A folder setting as the program uses it: never empty or relative, never one that another user
// could change (IsFolderSafeFromOthers), and never one below a level that is no folder: such a
// stored folder gives way to the default.
struct FolderSetting {
    CString folder;   // the full folder; empty when neither the setting nor its default gives one
    CString warning;  // why the stored text is not used and the default is, for a WARN line
    CString error;    // why there is no folder at all
    // Log folders only: a text that the logging framework's expansion turns into `folder`, for
    // the log file names (LogFileNameIn).
    CString expandable;
};
// The log folder of the program's log and of the channel log: the LogDir text through
// ExpandLogFolder, else the default log folder. A folder is only taken when some text expands to
// it exactly in a log file name: the stored text itself, or the folder with its '%' doubled (a '$'
// that a placeholder or "~" brought in has no such form).
FolderSetting ResolveLogFolder(const char* logDir);
// ResolveLogFolder of the LogDir setting.
FolderSetting GetLogFolder();
// The work folder, with its final '\': the WorkDir text through ExpandUserFolder, else the
// default work folder.
FolderSetting ResolveWorkFolder(const char* workDir);
// ResolveWorkFolder of the WorkDir setting.
FolderSetting GetWorkFolder();
// Whether a folder setting's warning is said for the first time in the process: a setting that
// is not used is said once, not at every page.
bool FolderWarningIsNew(const CString& warning);

// The computer's name as a part of a log file name, in the form the logging framework expands file
// names from: "%COMPUTERNAME%" when its value is one plain file name (or empty). A value that
// holds a separator, or is "." or "..", would move the log out of its folder, and the appender
// would make folders on the way: it is written out instead, each '\', '/' and '$' as '_' and
// each '%' doubled, so that nothing of it is expanded.
CString ComputerNamePart();
// The name "<folder>\<base>-<ComputerNamePart>-<session>.log" of a log file in a resolved log
// folder, in the form the logging framework expands file names from; empty when there is no
// folder.
CString LogFileNameIn(const FolderSetting& logFolder, const char* base, unsigned session);
