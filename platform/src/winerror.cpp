/*
 * Keeps the Win32 last-error code per thread and translates errno values into it, so code written
 * against the Windows error model runs unchanged. Win32SystemMessage finds a code's English text
 * in kMessages. FormatMessageA copies that text into the caller's buffer, or into a block it
 * allocates with LocalAlloc. LocalAlloc, LocalFree and LocalHandle are thin wrappers over malloc,
 * calloc and free, so the block from FormatMessageA's allocating form is released with LocalFree.
 */
#include "platform/winerror.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Each thread keeps its own last error, starting at ERROR_SUCCESS, so a code set on one thread is
// never seen by another.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// Holds one system text per Win32 or Winsock code. Win32SystemMessage scans kMessages from the
// start and returns the first entry with that code.
struct MessageEntry {
    DWORD code;
    const char* text;
};

// English system texts, each ending in CR LF as the system's own do.
const MessageEntry kMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {12, "The access code is invalid.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {16, "The directory cannot be removed.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {18, "There are no more files.\r\n"},
    {19, "The media is write protected.\r\n"},
    {21, "The device is not ready.\r\n"},
    {25, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {53, "The network path was not found.\r\n"},
    {64, "The specified network name is no longer available.\r\n"},
    {67, "The network name cannot be found.\r\n"},
    {80, "The file exists.\r\n"},
    {82, "The directory or file cannot be created.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {110, "The system cannot open the device or file specified.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {131, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {203, "The system could not find the environment option that was entered.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {223, "The file size exceeds the limit allowed and cannot be saved.\r\n"},
    {230, "The pipe state is invalid.\r\n"},
    {231, "All pipe instances are busy.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {233, "No process is on the other end of the pipe.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {487, "Attempt to access invalid address.\r\n"},
    {534, "Arithmetic result exceeded 32 bits.\r\n"},
    {535, "There is a process on other end of the pipe.\r\n"},
    {536, "Waiting for a process to open the other end of the pipe.\r\n"},
    {681, "The create operation stopped after reaching a symbolic link.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1015, "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy or log was absent or corrupted.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1021, "Cannot create a stable subkey under a volatile parent key.\r\n"},
    {1060, "The specified service does not exist as an installed service.\r\n"},
    {1168, "Element not found.\r\n"},
    {1150, "The specified program requires a newer version of Windows.\r\n"},
    {1200, "The specified device name is invalid.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1305, "The revision level is unknown.\r\n"},
    {1314, "A required privilege is not held by the client.\r\n"},
    {1332, "No mapping between account names and security IDs was done.\r\n"},
    {1336, "The access control list (ACL) structure is invalid.\r\n"},
    {1337, "The security ID structure is invalid.\r\n"},
    {1921, "The name of the file cannot be resolved by the system.\r\n"},
    {1338, "The security descriptor structure is invalid.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1418, "Thread does not have a clipboard open.\r\n"},
    {1459, "This operation requires an interactive window station.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1722, "The RPC server is unavailable.\r\n"},
    {1804, "The specified datatype is invalid.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    {1815, "The specified resource language ID cannot be found in the image file.\r\n"},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall.\r\n"},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions.\r\n"},
    {10014, "The system detected an invalid pointer address in attempting to use a pointer argument in a call.\r\n"},
    {10022, "An invalid argument was supplied.\r\n"},
    {10024, "Too many open sockets.\r\n"},
    {10035, "A non-blocking socket operation could not be completed immediately.\r\n"},
    {10038, "An operation was attempted on something that is not a socket.\r\n"},
    {10040, "A message sent on a datagram socket was larger than the internal message buffer or some other network limit, or the buffer used to receive a datagram into was smaller than the datagram itself.\r\n"},
    {10047, "An address incompatible with the requested protocol was used.\r\n"},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted.\r\n"},
    {10049, "The requested address is not valid in its context.\r\n"},
    {10050, "A socket operation encountered a dead network.\r\n"},
    {10051, "A socket operation was attempted to an unreachable network.\r\n"},
    {10053, "An established connection was aborted by the software in your host machine.\r\n"},
    {10054, "An existing connection was forcibly closed by the remote host.\r\n"},
    {10055, "An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full.\r\n"},
    {10057, "A request to send or receive data was disallowed because the socket is not connected and (when sending on a datagram socket using a sendto call) no address was supplied.\r\n"},
    {10060, "A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond.\r\n"},
    {10061, "No connection could be made because the target machine actively refused it.\r\n"},
    {10065, "A socket operation was attempted to an unreachable host.\r\n"},
    {11001, "No such host is known.\r\n"},
    {11002, "This is usually a temporary error during hostname resolution and means that the local server did not receive a response from an authoritative server.\r\n"},
    {11003, "A non-recoverable error occurred during a database lookup.\r\n"},
    {11004, "The requested name is valid, but no data of the requested type was found.\r\n"},
};

}  // namespace

DWORD GetLastError() { return t_lastError; }

// Nothing is checked: any value is stored, including codes that have no text in kMessages.
void SetLastError(DWORD code) { t_lastError = code; }

// Several errno values share one code: EACCES, EPERM and EISDIR all give ERROR_ACCESS_DENIED, and
// ENOSPC, EDQUOT and EFBIG all give ERROR_DISK_FULL. Any errno not listed gives ERROR_GEN_FAILURE,
// so the errno cannot be recovered from the result. Zero maps to ERROR_SUCCESS.
DWORD Win32FromErrno(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    // A closed peer, whether reported as EPIPE or ECONNRESET, reads as a broken pipe.
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EAGAIN: return ERROR_NO_DATA;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EINTR: return ERROR_OPERATION_ABORTED;
    case EIO: return ERROR_GEN_FAILURE;
    case EFBIG: return ERROR_DISK_FULL;
    case ESPIPE: return ERROR_SEEK;
    case ENOTCONN: return ERROR_PIPE_NOT_CONNECTED;
    // A refused connection is reported as ERROR_FILE_NOT_FOUND, not as a Winsock code.
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case EMSGSIZE: return ERROR_MORE_DATA;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
    }
}

// Sets the thread's last error and also returns it, so a caller can do both in one statement.
DWORD SetLastErrorFromErrno(int err) {
    DWORD code = Win32FromErrno(err);
    SetLastError(code);
    return code;
}

// Reads errno at the moment of the call, so it must run before any other call that may change
// errno.
DWORD SetLastErrorFromErrno() { return SetLastErrorFromErrno(errno); }

// The returned text is a static string ending in CR LF and must not be freed. An unknown code
// gives nullptr.
const char* Win32SystemMessage(DWORD code) {
    for (const auto& e : kMessages) {
        if (e.code == code) return e.text;
    }
    return nullptr;
}

// Only FORMAT_MESSAGE_FROM_SYSTEM looks up text, and only in kMessages. The source, language and
// arguments are ignored, so an insert such as "%1" is returned as written. The returned length
// counts the characters without the terminating zero.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments) {
    (void)source;
    (void)languageId;
    (void)arguments;
    const char* text = nullptr;
    if (flags & FORMAT_MESSAGE_FROM_SYSTEM) text = Win32SystemMessage(messageId);
    if (!text) {
        // With no text, the error shows which lookup failed: ERROR_RESOURCE_TYPE_NOT_FOUND when
        // only a module was asked for, otherwise the message-not-found code, including when
        // neither source flag is set.
        SetLastError((flags & FORMAT_MESSAGE_FROM_HMODULE) && !(flags & FORMAT_MESSAGE_FROM_SYSTEM)
                         ? ERROR_RESOURCE_TYPE_NOT_FOUND
                         : 317 /* ERROR_MR_MID_NOT_FOUND */);
        return 0;
    }
    // This check comes after the lookup, so an unknown id with a null buffer still reports the
    // lookup's error.
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t len = std::strlen(text);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a char** that receives a block from
    // LocalAlloc, for the caller to free with LocalFree. Here `size` is a minimum: the block is
    // the larger of size and the text plus its zero. For "Access is denied.\r\n" (19 characters)
    // and size 0, the block is 20 bytes and 19 is returned.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        size_t alloc = len + 1 > size ? len + 1 : size;
        char* mem = static_cast<char*>(LocalAlloc(LPTR, alloc));
        if (!mem) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(mem, text, len + 1);
        *reinterpret_cast<char**>(buffer) = mem;
        return static_cast<DWORD>(len);
    }
    // Here `size` counts bytes including the terminating zero. The same 19-character text needs a
    // size of at least 20; a size of 19 fails with ERROR_INSUFFICIENT_BUFFER and leaves the buffer
    // untouched.
    if (len + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, len + 1);
    return static_cast<DWORD>(len);
}

// Zero bytes are raised to one, so a successful call never returns null. LMEM_ZEROINIT picks
// calloc, and every other flag is ignored, so the returned value is the memory's address.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    void* p = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    // Only failure sets the last error; success leaves it unchanged.
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Pairs with LocalAlloc's malloc or calloc. A null argument is allowed, and null is always
// returned as the success value.
HLOCAL LocalFree(HLOCAL mem) {
    std::free(mem);
    return nullptr;
}

// Handle and address are the same value here, so the pointer is returned as it is.
HLOCAL LocalHandle(LPCVOID mem) { return const_cast<void*>(mem); }
