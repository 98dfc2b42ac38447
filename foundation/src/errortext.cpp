/*
 * Turns numeric failure codes from Win32 calls, the common dialog library, the service control
 * functions and ShellExecute into readable text. Each public function writes into its own
 * thread-local buffer and returns a pointer to it, so the text stays valid only until that buffer
 * is written again on the same thread. Common dialog, service and ShellExecute codes are first
 * looked up in fixed tables of code/text pairs. Win32 codes go to the system message tables
 * through SystemText. Service codes missing from their table fall back to the Win32 text, and the
 * Last* variants pass the thread's current error value to the matching function.
 */
#include "foundation/errortext.h"

#include <cstdio>
#include <cstring>

#include "platform/commdlg.h"
#include "platform/files.h"
#include "platform/winerror.h"

namespace {

// One table row. The code is held as long so that Win32, common dialog and ShellExecute values can
// share one Lookup.
struct CodeText {
    long code;
    const char* text;
};

// Buffers are per thread: threads that report failures at the same time never see each other's
// text.
thread_local char t_win32Text[2048];
// Holds CommDlgErrorText's result. The longest table text fits in 512 bytes, and CopyInto cuts
// anything longer.
thread_local char t_commDlgText[512];
// Holds ServiceErrorText's result, including a Win32 fallback copied from t_win32Text. A text
// longer than 199 characters is cut by CopyInto.
thread_local char t_serviceText[200];
// Holds ShellExecuteErrorText's result. It is sized like the service buffer, and CopyInto cuts a
// longer text.
thread_local char t_shellText[200];

// Texts for the values CommDlgExtendedError returns. Rows ending in 000 describe a whole range, so
// a code with no row of its own, such as 0x1010, is not matched by them and takes the
// "CommDlgError %d" form.
const CodeText kCommDlgTexts[] = {
    {0x0000, "General error codes for common dialog boxes. These errors are in the range 0x0000 through 0x0FFF."},
    {0x0001, "The lStructSize member of a structure for the corresponding common dialog box is invalid."},
    {0x0002, "The common dialog box procedure failed during initialization. This error often occurs when insufficient memory is available."},
    {0x0003, "The ENABLETEMPLATE flag was specified in the Flags member of a structure for the corresponding common dialog box, but the application failed to provide a corresponding template."},
    {0x0004, "The ENABLETEMPLATE flag was specified in the Flags member of a structure for the corresponding common dialog box, but the application failed to provide a corresponding instance handle."},
    {0x0005, "The common dialog box procedure failed to load a specified string."},
    {0x0006, "The common dialog box procedure failed to find a specified resource."},
    {0x0007, "The common dialog box procedure failed to load a specified resource."},
    {0x0008, "The common dialog box procedure failed to lock a specified resource."},
    {0x0009, "The common dialog box procedure was unable to allocate memory for internal structures."},
    {0x000A, "The common dialog box procedure was unable to lock the memory associated with a handle."},
    {0x000B, "The ENABLEHOOK flag was specified in the Flags member of a structure for the corresponding common dialog box, but the application failed to provide a pointer to a corresponding hook function."},
    {0x000C, "The RegisterWindowMessage function returned an error code when it was called by the common dialog box procedure."},
    {0x1000, "Error codes for the Print common dialog box. These errors are in the range 0x1000 through 0x1FFF."},
    {0x1001, "The PrintDlg function failed to load the required resources."},
    {0x1002, "The PrintDlg function failed to parse the strings in the [devices] section of the WIN.INI file."},
    {0x1003, "The PD_RETURNDEFAULT flag was specified in the Flags member of the PRINTDLG structure, but the hDevMode or hDevNames member was nonzero."},
    {0x1004, "The PrintDlg function failed to load the device driver for the specified printer."},
    {0x1005, "The printer driver failed to initialize a DEVMODE structure. (This error code applies only to printer drivers written for Windows versions 3.0 and later.)"},
    {0x1006, "The PrintDlg function failed during initialization, and there is no more specific extended error code to describe the failure. This is the generic default error code for the function."},
    {0x1007, "No printer drivers were found."},
    {0x1008, "A default printer does not exist."},
    {0x1009, "The data in the DEVMODE and DEVNAMES structures describes two different printers."},
    {0x100A, "The PrintDlg function failed when it attempted to create an information context."},
    {0x100B, "The [devices] section of the WIN.INI file did not contain an entry for the requested printer."},
    {0x100C, "An application called the PrintDlg function with the DN_DEFAULTPRN flag specified in the wDefault member of the DEVNAMES structure, but the printer described by the other structure members did not match the current default printer."},
    {0x2000, "Error codes for the Font common dialog box. These errors are in the range 0x2000 through 0x2FFF."},
    {0x2001, "No fonts exist."},
    {0x2002, "The size specified in the nSizeMax member of the CHOOSEFONT structure is less than the size specified in the nSizeMin member."},
    {0x3000, "Error codes for the Open and Save As common dialog boxes. these errors are in the range 0x3000 through 0x3FFF."},
    {0x3001, "An attempt to subclass a list box failed because insufficient memory was available."},
    {0x3002, "A filename is invalid."},
    {0x3003, "The buffer for a filename is too small. (This buffer is pointed to by the lpstrFile member of the structure for a common dialog box.)"},
    {0x4000, "Error codes for the Find and Replace common dialog boxes. these errors are in the range 0x4000 through 0x4FFF."},
    {0x4001, "A member in a structure for the corresponding common dialog box points to an invalid buffer."},
    {0xFFFF, "The common dialog box procedure's call to the DialogBox function failed. For example, this error occurs if the common dialog box call specifies an invalid window handle."},
};

// Service-specific wording for codes a service control call can leave as the last error. Codes not
// listed here get the system text through Win32ErrorText.
const CodeText kServiceTexts[] = {
    {3, "The service binary file could not be found."},
    {5, "The specified service control manager database handle does not have access to the service."},
    {6, "The specified handle is invalid."},
    {87, "A parameter that was specified is invalid."},
    {123, "The specified service name is invalid."},
    {234, "The buffer pointed to by lpServices is not large enough."},
    {1051, "The service cannot be stopped because other running services are dependent on it."},
    {1052, "The requested control code is not valid, or it is unacceptable to the service."},
    {1053, "The service did not respond to the start request in a timely fashion."},
    {1054, "A thread could not be created for the Win32 service."},
    {1055, "The database is locked."},
    {1056, "An instance of the service is already running."},
    {1058, "The service has been disabled."},
    {1060, "The specified service does not exist."},
    {1061, "The requested control code cannot be sent to the service because the state of the service is SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING."},
    {1062, "The service has not been started."},
    {1065, "The specified database does not exist."},
    {1068, "The service depends on another service that has failed to start."},
    {1069, "The service could not be logged on."},
    {1072, "The service has been marked for deletion."},
    {1075, "The service depends on a service that does not exist or has been marked for deletion."},
};

// Texts for the values ShellExecute returns on failure, which are 32 or less. The search is only
// made for such values.
const CodeText kShellExecuteTexts[] = {
    {0, "The operating system is out of memory or resources."},
    {2, "The specified file was not found."},
    {3, "The specified path was not found."},
    {5, "Windows 95 only: The operating system denied access to the specified file."},
    {8, "Windows 95 only: There was not enough memory to complete the operation."},
    {11, "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."},
    {26, "A sharing violation occurred."},
    {27, "The filename association is incomplete or invalid."},
    {28, "The DDE transaction could not be completed because the request timed out."},
    {29, "The DDE transaction failed."},
    {30, "The DDE transaction could not be completed because other DDE transactions were being processed."},
    {31, "There is no application associated with the given filename extension."},
    {32, "Windows 95 only: The specified dynamic-link library was not found."},
};

// Linear search over the fixed table. It returns the first row with an equal code, or nullptr so
// the caller can pick its own fallback text.
template <size_t N>
const char* Lookup(const CodeText (&table)[N], long code) {
    for (const CodeText& entry : table)
        if (entry.code == code) return entry.text;
    return nullptr;
}

// Copies with truncation, always ending the text.
template <size_t N>
const char* CopyInto(char (&buffer)[N], const char* text) {
    // The text goes through "%s", so a '%' inside a table text is copied as-is rather than read as
    // a conversion.
    snprintf(buffer, N, "%s", text);
    return buffer;
}

// The message text of a code from the system table, or from the WinINet table when that library
// is loaded in the process; LocalFree releases it.
char* SystemText(DWORD code) {
    // The neutral language with the default sublanguage lets FormatMessage choose the user's
    // default language instead of one fixed language.
    const DWORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, code, language, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the function allocates the text and stores its address
    // in `text`. A zero count means no system message exists for the code.
    if (n != 0 && text) return text;
    // GetModuleHandleA only finds a library that is already loaded and does not load one. Without
    // WinINet in the process, the result is nullptr.
    HMODULE wininet = GetModuleHandleA("wininet.dll");
    if (!wininet) return nullptr;
    // The failed first call may have left `text` untouched or changed. Resetting it means a second
    // failure cannot return a stale pointer.
    text = nullptr;
    n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_HMODULE,
                       wininet, code, language, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    return n != 0 ? text : nullptr;
}

}  // namespace

// Builds "<text> (<signed>/<hex>h)" or, with no message, "Error <signed>/<hex>h". For example,
// 0x80070005 with no message gives "Error -2147024891/80070005h". Both forms show the code as a
// signed int and as 8 hex digits, because HRESULT-style codes read naturally negative.
const char* Win32ErrorText(DWORD code) {
    const int signedCode = static_cast<int>(code);
    char* text = SystemText(code);
    if (!text) {
        snprintf(t_win32Text, sizeof t_win32Text, "Error %d/%08Xh", signedCode, code);
        return t_win32Text;
    }
    size_t len = strlen(text);
    // System messages end with CR LF. Cutting it keeps the code in parentheses on the same line. A
    // text shorter than two characters is left as it is.
    if (len >= 2 && text[len - 2] == '\r' && text[len - 1] == '\n') text[len - 2] = 0;
    snprintf(t_win32Text, sizeof t_win32Text, "%s (%d/%08Xh)", text, signedCode, code);
    // The message was allocated with LocalAlloc by FormatMessage. LocalHandle maps the pointer
    // back to the handle that LocalFree expects. It is freed only after being copied into the
    // thread buffer.
    LocalFree(LocalHandle(text));
    return t_win32Text;
}

// Reads GetLastError first, so nothing may run between the failing call and this one that could
// change the thread's error value.
const char* LastErrorText() {
    return Win32ErrorText(GetLastError());
}

// A table hit is copied into the thread buffer rather than returned directly, so every path
// returns the same buffer. An unknown code gives "CommDlgError <n>".
const char* CommDlgErrorText(int code) {
    if (const char* text = Lookup(kCommDlgTexts, code)) return CopyInto(t_commDlgText, text);
    snprintf(t_commDlgText, sizeof t_commDlgText, "CommDlgError %d", code);
    return t_commDlgText;
}

// CommDlgExtendedError returns 0 when the last dialog call did not fail. That value matches the
// table's 0x0000 row, so the general-range text is returned in that case.
const char* LastCommDlgErrorText() {
    return CommDlgErrorText(static_cast<int>(CommDlgExtendedError()));
}

// The Win32 fallback text is built in t_win32Text and then copied, so both buffers hold it
// afterwards. This copy is cut at 199 characters.
const char* ServiceErrorText(DWORD code) {
    if (const char* text = Lookup(kServiceTexts, static_cast<long>(code))) return CopyInto(t_serviceText, text);
    return CopyInto(t_serviceText, Win32ErrorText(code));
}

const char* LastServiceErrorText() {
    return ServiceErrorText(GetLastError());
}

// Only values 0 through 32 are looked up. Casting to unsigned makes a negative code very large, so
// for example -1 skips the table and becomes "ShellExecute error -1", as do 1 and other unlisted
// small values.
const char* ShellExecuteErrorText(int code) {
    unsigned value = static_cast<unsigned>(code);
    const char* text = value <= 32 ? Lookup(kShellExecuteTexts, static_cast<long>(value)) : nullptr;
    if (text) return CopyInto(t_shellText, text);
    snprintf(t_shellText, sizeof t_shellText, "ShellExecute error %d", code);
    return t_shellText;
}
