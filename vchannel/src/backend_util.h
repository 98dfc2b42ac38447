// Helpers the three channel back ends share: reading the answers of session queries with their
// byte counts checked, and the error text format of the back ends.
#pragma once

#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/winerror.h"
#include "platform/byte_records.h"
#include "platform/wintypes.h"
#include "vchannel/vcentrypoints.h"
#include "vchannel/vclogger.h"

namespace vcbackend {

// Fields of an answer whose size the caller has checked (TakeAnswer's minimum).
inline DWORD ReadU32(const char* p) {
    return static_cast<DWORD>(byte_records::LoadLE(reinterpret_cast<const unsigned char*>(p), 4));
}

inline WORD ReadU16(const char* p) {
    return static_cast<WORD>(byte_records::LoadLE(reinterpret_cast<const unsigned char*>(p), 2));
}

// A text answer: at most `bytes` bytes, up to the first NUL.
inline std::string TakeText(const char* buffer, DWORD bytes) { return std::string(buffer, ::strnlen(buffer, bytes)); }

// The IPv4 address of a class-14 record, only when the record is long enough and says IPv4.
bool TakeIPv4(const char* buffer, DWORD bytes, unsigned char out[4]);
std::string IPv4Text(const unsigned char a[4]);

// "%s (%d/%08lXh)" of the system text of `code`, or "Error %d/%08lXh", into `text`.
const char* ErrorText(DWORD code, char* text, size_t size);

const char* ConnectStateName(int state);

// The local computer's name, as the terminal-services server name of this machine.
std::string LocalComputerName();

// The bookkeeping of the interface library a back end loaded, shared by all objects of that back
// end: `className` names the back end in the log lines, `record` is its log record.
// Drops one reference; the last one unloads the library.
void ReleaseLibrary(HMODULE& module, int& counter, vclogger_t* record, const char* className);
// 1 while the library is loaded and referenced; otherwise logs why not and gives 0.
int LibraryLoaded(HMODULE module, int counter, vclogger_t* record, const char* className);
// An entry point of the library, by name; a missing one is logged.
FARPROC LookUpEntryPoint(HMODULE module, vclogger_t* record, const char* name);

// The log record of a back end; each back end defines its own before it instantiates its
// CSessionQueries.
template <typename Api>
vclogger_t* LogRecord();

// Hands a query's answer to `take` when it holds at least `minBytes`; a shorter answer is logged
// on `record` and fails with ERROR_INVALID_DATA. Freeing the answer stays with the caller.
template <typename Take>
int TakeAnswer(vclogger_t* record, int infoClass, const char* buffer, DWORD bytes, DWORD minBytes, Take take) {
    if (!buffer || bytes < minBytes) {
        vclogger_log(record, VCLOG_ERROR, "QuerySessionInformation(%d) returned %u bytes, %u expected", infoClass,
                     buffer ? bytes : 0, minBytes);
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    return take(buffer, bytes);
}

// Hands the IPv4 address of a client-address answer to `use`; any other family fails with
// ERROR_NOT_SUPPORTED.
template <typename Use>
int TakeAddress(vclogger_t* record, const char* b, DWORD n, Use use) {
    unsigned char ip[4];
    if (!TakeIPv4(b, n, ip)) {
        vclogger_log(record, VCLOG_INFO, "Client address is not an IPv4 address (family %u, %u bytes)",
                     n >= 4 ? ReadU32(b) : 0u, n);
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    use(ip);
    return 1;
}

}  // namespace vcbackend
