// The logging framework's own small helpers: path splitting and joining, environment references
// in paths, environment variables, whole text files, separator splitting and the executable's
// folder and name. Outside the framework only ExpandPathVariables is used (log and page paths);
// the rest of the program has its own file utilities in foundation/. The texts of numbers,
// booleans and error codes are in logging/value_texts.h, the MD5 digest in logging/md5.h.
#pragma once

#include <cstddef>
#include <string>

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

// A path cut into its parts; every part is cut to 255 characters and its NUL.
struct CPathParts {
    char fullPath[260];
    char drive[256];
    char dir[256];
    char fname[256];
    char ext[256];
};

class CLoggerUtility {
public:
    static BOOL SplitPath(const char* path, char* drive, char* dir, char* fname, char* ext);
    static CString MakePath(const CPathParts& parts);
    static void SetFileNameParts(CPathParts& parts, const char* name);
    // The empty text when the variable is not set or its value does not fit 2000 characters.
    static CString GetEnvVar(const char* name);
};

// %NAME%, $NAME and ${NAME} references replaced by their environment values; $EXEPATH and
// ${EXEPATH} by the executable's directory.
CString ExpandPathVariables(const char* path);
// The text of a file that steers the logging (a configuration), each 64 KiB block up to its first
// NUL. The file is read as ReadSteeringFile (platform/opened_folder.h) reads one: the user's or
// root's, in a folder no other user can change, with one name, at most kLoadTextLimit bytes,
// opened without blocking. FALSE with the last error and, in `why`, the file and the reason
// (ERROR_FILE_NOT_FOUND when there is none).
constexpr size_t kLoadTextLimit = 1024 * 1024;
BOOL LoadTextFile(const char* path, CString& text, std::string* why = nullptr);
// Appends the items of text cut at any of the separator characters; returns how many.
int SplitString(CStringArray& array, const CString& text, const CString& separators);
CString GetExeDirectory();
CString GetExeFileName();
const char* GetCRLF();
void PrintNotLogDebugAppender();
