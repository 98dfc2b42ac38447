// The channel library's own small logger: one static record per component, printf-style lines,
// hex dumps of channel traffic with their MD5, and Windows error texts.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/wintypes.h"

enum vclogger_level_t : int {
    VCLOG_NOTSET = 0,
    VCLOG_CRITIC = 10,
    VCLOG_ERROR = 20,
    VCLOG_WARN = 30,
    VCLOG_NOTICE = 40,
    VCLOG_INFO = 50,
    VCLOG_DEBUG = 60,
    VCLOG_TRACE = 70,
};

struct vclogger_t;
using vclogger_callback_t = void (*)(vclogger_t* record, int level, const char* text, void* context);

struct vclogger_t {
    const char* name;
    uint64_t level;  // lines with a greater level number are dropped
    FILE* file;
    unsigned char syslog;
    unsigned char stdlog;
    uint64_t bytes_written;
    uint64_t lines_logged;
    vclogger_callback_t callback;
    void* callback_context;
};

extern vclogger_t vclogger_korvchan;
extern vclogger_t vclogger_ctxapi;
extern vclogger_t vclogger_genvchan;
extern vclogger_t vclogger_vdapi;
extern vclogger_t vclogger_wtsapi;

// The records each component writes to.
extern vclogger_t* const KORVCHAN;
extern vclogger_t* const CTXAPI;
extern vclogger_t* const GENVCHAN;
extern vclogger_t* const VDAPI;
extern vclogger_t* const WTSAPI;

// True when a line of `level` passes the record's threshold.
bool vclogger_enabled(const vclogger_t* record, int level);

void vclogger_log(vclogger_t* record, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vclogger_logv(vclogger_t* record, int level, const char* format, va_list args);
// Opens (or adds to) the record's file, a file of the program's own, in its folder reached and
// held as every log's is (HoldLogFolder: the user's alone, missing levels made 0700); false, with a
// line on standard error that says why, when either is refused.
bool vclogger_open(vclogger_t* record, const char* path);
void vclogger_close(vclogger_t* record);
// Holds the record's file to a size, as the program's own log is held: once a line takes it to
// `maxBytes` or more, it becomes its first backup (RollOverBackups, the file name followed by
// ".1" and so on up to `maxBackupIndex`) and a new, empty file goes on, all within the folder the
// file was opened in. 0 bytes: no limit.
void vclogger_set_rollover(vclogger_t* record, uint64_t maxBytes, int maxBackupIndex);
void vclogger_enable_stderr(vclogger_t* record);
void vclogger_disable_stderr(vclogger_t* record);
void vclogger_enable_syslog(vclogger_t* record);
void vclogger_disable_syslog(vclogger_t* record);
void vclogger_copy_level(vclogger_t* record, const vclogger_t* other);
void vclogger_copy_outputs(vclogger_t* record, const vclogger_t* other);
void vclogger_print(const vclogger_t* record);

int vclogger_level_from_name(const char* name);
const char* vclogger_level_name(int level);
const char* vclogger_level_name_ex(int level, bool upper);

const char* vclogger_error_text(DWORD code);
const char* vclogger_last_error_text();
const char* vclogger_error_text_of(DWORD code);
std::string vclogger_env_text(const char* name);

void vclogger_dump(vclogger_t* record, int level, const char* name, const void* data, size_t size);

// One-shot MD5 of a buffer, laid out as the logging library's MD5 context.
class md5digest_t {
public:
    md5digest_t();
    virtual ~md5digest_t() = default;
    static void Digest(const void* data, UINT length, BYTE out[16]);

    UINT state[4];
    UINT count[2];
    BYTE block[64];
};
