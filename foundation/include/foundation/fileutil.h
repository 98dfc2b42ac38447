// Path, file and directory helpers. Path texts may use '\' or '/' as separators; both are
// accepted everywhere. Failures are reported by the result and, where an error text is asked
// for, by a text ending with the Win32 error text of the failure. Nothing here logs or throws.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

BOOL IsFileExisting(const char* path);
BOOL IsDirectoryExisting(const char* path);

// Part 0 directory (a root keeps its separator), 1 file name, 2 extension without the dot,
// 3 file name without its extension; any other part is empty.
CString SplitPath(const char* path, int part);
CString GetModuleDirectory(HMODULE module);
// The executable's file name without directory and last extension (a buffer of its own).
const char* GetModuleBaseName();

CString MakePath(const char* directory, const char* name, const char* extension);
CString MakeFileNameVariant(const char* path, const char* tag);

BOOL CopyFileContents(const char* destination, const char* source);
BOOL CreateDirectoryTree(const char* path, CString* error = nullptr);
BOOL DeleteDirectoryFiles(const char* directory, CString* error = nullptr);
// Removes the directory and everything below it; links inside it are removed themselves,
// never followed.
BOOL RemoveDirectoryTree(const char* directory, CString* error = nullptr);

// The name of a new, empty file in the temporary folder, created by this call so that no other
// user or process can take the name.
CString MakeTempFileName(const char* prefix);
CString GetTempPathString();
CString GetCurrentDirectoryString();
CString GetModuleFilePath(HMODULE module);
CString GetModuleFileDate(HMODULE module, BOOL withTime);

BOOL GetFileSizeByPath(const char* path, LONGLONG& size);
BOOL GetFileDateByPath(const char* path, SYSTEMTIME& time);
// With `time`, sets the last-write time to it (UTC); without, all three times to now.
BOOL SetFileTimes(const char* path, CString* error, const SYSTEMTIME* time);
