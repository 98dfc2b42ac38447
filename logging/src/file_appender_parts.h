// What the file appenders share: the failure reports, the file-name pieces, the size limit and
// the date periods. Each appender lives in a file of its own.
#pragma once

#include "logging/file_appender.h"
#include "logging/logger_utility.h"
#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/wintypes.h"

namespace file_appender_parts {

// Kinds of file failure; each reaches the event log once per process.
enum FailureKind { kFailOpen, kFailWrite, kFailFlush, kFailClose, kFailKinds };

// Longest path the appenders work with, as on the system the log paths are written for.
constexpr int kMaxPathChars = MAX_PATH - 1;

// Whether the folder holds an entry `name` of any kind.
bool HasEntry(const COpenedFolder& folder, const char* name);
// On the console every time; in the event log once per kind and process.
void ReportFileFailure(FailureKind kind, const CString& fileName, DWORD code);

// `path` with `suffix` after its file name; worked out on the whole path, as a part cut at the
// length of a fixed field would name another folder.
CString WithFileNameSuffix(const char* path, const char* suffix);

// 64-bit reading of a size: leading blanks, a sign, decimal digits, saturated at the 64-bit range.
// A negative size is no limit at all; 0 (also what a product that wrapped at 4 GiB gives) is no
// usable limit and leaves the current one.
bool ParseMaxFileSize(const char* text, ULONGLONG& size);

// DatePattern, the parameter both daily appenders add to the file appender's: its part of the
// parameter line, and its setting and reading (false for another name).
CString WithDatePattern(const CString& fileParams, const CString& pattern);
bool SetDatePattern(const char* name, const char* value, CString& pattern);
bool GetDatePattern(const char* name, const CString& pattern, CString& text);

// The fields of a time a date pattern can show, from the coarsest to the finest.
enum class DateUnit { None, Year, Month, Day, HalfDay, Hour, Minute, Second, Millisecond };
// The finest field the date pattern shows; None for a pattern that shows no field.
DateUnit FinestUnit(const char* pattern);
// Whether both times fall into one period of the unit: the same year, month, ... down to it.
bool SamePeriod(const SYSTEMTIME& a, const SYSTEMTIME& b, DateUnit unit);

}  // namespace file_appender_parts
