// System and environment helpers: the environment, the computer and its accounts, the operating
// system and processor, processes, the clipboard and date stamps. Nothing here logs; failures are
// reported by the result (and the thread's last error where the platform sets one).
//
// Texts are read by their size: no value, name or result is cut at a fixed buffer length.
#pragma once

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/dynlib.h"
#include "platform/wintypes.h"

// ---- Environment -------------------------------------------------------------------------------

// The variable's value; empty when it is not set.
CString GetEnvVarCString(const char* name);
// Sets a variable of this process only.
BOOL SetEnvVar(const char* name, const char* value);
// Writes name = value (REG_SZ) under the current user's existing key "Environment". Running
// programs are not told.
BOOL SetUserEnvironmentValue(const char* name, const char* value);
// Finds the first %NAME% of `text`: `start` its offset, `length` its length with both '%'.
// FALSE without a pair of '%', or with `value` empty when the variable is not set; else `value`
// gets the variable's value.
BOOL ExtractEnvVarReference(const char* text, CString& value, int& start, int& length);
// Replaces %NAME% references by the values of the variables. An unset variable (or "%%", an
// empty name) ends the expansion: it and the rest of the text stay as written. With
// `followCase`, a value takes the case of its reference: a name without upper-case letters gives
// a lower-case value, one with upper-case letters and none in lower case an upper-case value.
CString ExpandEnvVars(const char* text, BOOL followCase);
// TRUE when "VisualStudioDir" is set and not empty.
BOOL IsVisualStudioDirSet();
// Under Visual Studio: prints "Hit any key to exit from this program" and waits for one key.
void PauseIfVisualStudio();

// ---- Computer and accounts ---------------------------------------------------------------------

CString GetComputerNameString();
// USERDOMAIN when set, else the machine's cached primary domain from the Winlogon key, else empty.
CString GetUserDomain();
// The SID of an account as text in the standard form, identifier authority included:
// "S-1-5-21-...".
BOOL GetAccountSidText(const char* account, CString& sidText);
// Name and domain of the account whose SID text is given ("S-1-<authority>-<sub>...", one to
// eight sub-authorities, decimal).
BOOL GetAccountNameFromSid(const char* sidText, CString& name, CString& domain);
// The computer's SID text, else that of the user's domain; progress lines go to `report`.
CString GetComputerSidAndDomain(CString* report = nullptr);
// The key GetUserDomain and GetComputerSidAndDomain read the cached domain from.
extern const char* const kWinlogonKey;

// ---- Operating system and processor ------------------------------------------------------------

BOOL IsWindowsNT4OrGreater();
BOOL IsNTPlatform();
BOOL IsPreNTPlatform();
// GetVersionExA on the caller's record; the caller sets its size (the basic 148 bytes or the
// whole 156).
BOOL GetOSVersionInfo(OSVERSIONINFOEXA* info);
DWORD GetOSMajorVersion();
DWORD GetOSMinorVersion();
BOOL IsWow64();
BOOL IsWow64(HANDLE process);
// "64Bits/MBCS" or "32Bits/MBCS", after the build's word size.
const char* GetCompilationMode();
CString GetSystemInfoReport();
const char* ProductTypeName(int productType);
const char* ProcessorArchitectureName(int architecture);
const char* ProcessorTypeName(DWORD processorType);

// ---- Processes, clipboard, stamps --------------------------------------------------------------

// Starts the program of a command line (Windows quoting: a program path with blanks is quoted,
// and is never split at a blank) in `currentDirectory` (NULL: this process's). With `wait`, waits
// for its end and stores -1, then its exit code, in `exitCode` when given. `showWindow` is the
// Windows show state the program is asked to start in. FALSE only when it cannot be started.
BOOL RunProcess(const char* commandLine, const char* currentDirectory, BOOL wait, int showWindow,
                DWORD* exitCode = nullptr);
// The same with the arguments as a vector (arguments[0] the program): nothing is parsed.
BOOL RunProcess(const CStringArray& arguments, const char* currentDirectory, BOOL wait, DWORD* exitCode = nullptr);
// TRUE when a process this user may look at runs the program at `modulePath` (compared without
// regard to case; '\' counts as '/').
BOOL IsProcessRunning(const char* modulePath);
// Puts the text on the clipboard as CF_TEXT. FALSE when the clipboard cannot be opened, emptied,
// given the text or closed.
BOOL CopyTextToClipboard(const char* text);

// Local date "2025-03-09" (dashed) or "20250309".
CString GetDateStamp(BOOL dashed);
// Local date and time "20250309134502", "2025-03-09_13-45-02", with milliseconds
// "20250309134502123" or "2025-03-09_13-45-02.123".
CString GetTimeStamp(BOOL dashed, BOOL milliseconds);
// "2025/03/09 13:45:02" (".123" with milliseconds) of `time`, or of the local time now for NULL.
CString FormatSystemTime(const SYSTEMTIME* time, BOOL milliseconds);
