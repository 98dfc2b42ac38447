// Files and directories with Win32 semantics over POSIX: native paths, in which every call
// also accepts '\' as a separator; Win32 error codes in the last error; moves that never
// replace an existing target unless asked to; share modes honoured among the process's own
// opens.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/handles.h"
#include "platform/walk_rules.h"
#include "platform/wintypes.h"

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr DWORD DELETE = 0x00010000;

// Share modes.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes and flags.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

// Seeking.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Moves.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// Drive types.
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// The one way a file of the program's own is made, replaced or added to (pages, logs, dumps): no
// other user may have it read or changed under the program's hands. The last part of `path` is
// never followed as a link (ERROR_STOPPED_ON_SYMLINK), and what is there already is only written
// when it is a regular file of the running (effective) user with no second name; another user's
// file, a hard-linked one, a folder, a pipe or a device fails with ERROR_ACCESS_DENIED, and is
// neither opened for writing nor emptied. `access` is O_WRONLY or O_RDWR, with O_APPEND when
// wanted; a new file gets `mode` (less the umask). The descriptor (close-on-exec), or -1 with the
// last error set; `existed` tells whether the file was there before.
int OpenOwnFile(const char* path, int access, OwnFile how, mode_t mode, bool* existed = nullptr);
// Whether `path` names, itself and not through a link, a file OpenOwnFile would write: a regular
// file of the running user with no second name. What a roll-over may move or remove.
bool IsOwnFileEntry(const char* path);

// Every open that may write (write access, or CREATE_ALWAYS and TRUNCATE_EXISTING) takes the file
// as OpenOwnFile does: never through a link at its last part, never another user's, a hard-linked
// or a special file.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE file);
BOOL SetEndOfFile(HANDLE file);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
// NULL or all-zero times are left unchanged. The creation time cannot be set on Linux and is
// ignored.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
// SetFileTime for a file the caller holds by its descriptor (a file of a held folder): a time that
// is NULL or zero stays as it is; a creation time has no place to go here.
BOOL SetFileTimesOfDescriptor(int fd, const FILETIME* lastAccess, const FILETIME* lastWrite);

BOOL DeleteFileA(LPCSTR path);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
// Makes every missing folder of `path`, as COpenedFolder::Walk with FolderUse::Shared and
// MissingLevels::Make does: one level at a time, each one made 0700 through the folder above it,
// no link followed that another user controls. FALSE at the first level that cannot be made or
// reached, with the last error set and `failed` (when given) naming that level.
BOOL MakeDirectoryTree(const char* path, std::string* failed);
BOOL RemoveDirectoryA(LPCSTR path);
// Whether `path` may hold the program's own files (COpenedFolder::Walk with FolderUse::Own): every
// level of it that exists, reached one level at a time from the root, is a folder owned by the
// running user or root which others, and a group other than the user's private group, may not write
// unless it is sticky, the folder itself is writable by no one else, and every link on the way is
// the running user's or root's in a folder no other user can change. The levels that do not exist yet are the caller's to make (and
// the folder rule is then the walk's that makes them). FALSE with the reason, naming the level, in
// `why`; `path` must be a full one.
BOOL IsFolderSafeFromOthers(const char* path, std::string* why);
// The same rule for one folder whose owner, group and mode are known (from a descriptor the caller
// holds): why another user could change it, or nullptr. Group write is the user's own only when the
// group is the user's private group (the user its one member, no one else's primary group).
const char* FolderOthersCouldChange(uid_t owner, gid_t group, mode_t mode);
DWORD GetFileAttributesA(LPCSTR path);
BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);

// `*` and `?` match case-insensitively, "*.*" matches every name; "." and ".." are listed as
// on Windows. A path without wildcards finds that one entry.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// The Get*A path calls below return the length without the NUL on success, the size needed
// including the NUL when `size` is too small, and 0 on failure.
DWORD GetTempPathA(DWORD size, LPSTR buffer);  // always ends with a separator
// dir + up to 3 characters of prefix + 4 hex digits + ".TMP" into `buffer` (MAX_PATH bytes).
// Unique 0: picks a number whose file does not exist yet and creates the file; any other
// number only builds the name. Returns the number used, 0 on failure.
UINT GetTempFileNameA(LPCSTR dir, LPCSTR prefix, UINT unique, LPSTR buffer);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
// DRIVE_FIXED for the file-system root ("/" or "\", or NULL); there are no drive letters here, so
// anything else is DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeA(LPCSTR root);

// The executable for NULL or GetModuleHandleA(NULL). A short buffer gets the truncated,
// NUL-terminated name, the result `size` and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// NULL names the executable; other names are not known here (ERROR_MOD_NOT_FOUND).
HMODULE GetModuleHandleA(LPCSTR name);
