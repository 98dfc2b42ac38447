/*
 * Five named loggers start at the ERROR threshold. vclogger_logv prefixes each admitted line with
 * local time, logger name, thread id and level, writes it to the file and stderr as enabled, hands
 * the bare message to the callback, flushes, and may then roll the file over. Roll-over settings
 * live in a never-destroyed map keyed by record, filled by vclogger_open and vclogger_set_rollover
 * in either order under g_rollOverMutex. When the file reaches its limit, backups are rotated
 * inside the held folder and the new file's descriptor replaces the old one. Level names, error
 * text, an environment reader and a hex dump complete it.
 */
#include "vchannel/vclogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "backend_util.h"
#include "logging/file_appender.h"
#include "logging/md5.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/winerror.h"

// Each logger starts with threshold VCLOG_ERROR and every other field zero or null.
vclogger_t vclogger_korvchan = {"KORVCHAN", VCLOG_ERROR, nullptr, 0, 0, 0, 0, nullptr, nullptr};
vclogger_t vclogger_ctxapi = {"CTXAPI", VCLOG_ERROR, nullptr, 0, 0, 0, 0, nullptr, nullptr};
vclogger_t vclogger_genvchan = {"GENVCHAN", VCLOG_ERROR, nullptr, 0, 0, 0, 0, nullptr, nullptr};
vclogger_t vclogger_vdapi = {"VDAPI", VCLOG_ERROR, nullptr, 0, 0, 0, 0, nullptr, nullptr};
vclogger_t vclogger_wtsapi = {"WTSAPI", VCLOG_ERROR, nullptr, 0, 0, 0, 0, nullptr, nullptr};

vclogger_t* const KORVCHAN = &vclogger_korvchan;
vclogger_t* const CTXAPI = &vclogger_ctxapi;
vclogger_t* const GENVCHAN = &vclogger_genvchan;
vclogger_t* const VDAPI = &vclogger_vdapi;
vclogger_t* const WTSAPI = &vclogger_wtsapi;

namespace {

// Messages that format to fewer than this many bytes stay on the stack; longer ones get a heap
// buffer of exact size.
constexpr size_t kStackLine = 8192;

struct LevelName {
    int level;
    const char* line;
    const char* mixed;
};

// line is the upper-case form put in log lines; mixed is what vclogger_level_name returns.
const LevelName kLevels[] = {
    {VCLOG_NOTSET, "NOTSET", "NotSet"}, {VCLOG_CRITIC, "CRITIC", "Critic"},
    {VCLOG_ERROR, "ERROR", "Error"},    {VCLOG_WARN, "WARN", "Warning"},
    {VCLOG_NOTICE, "NOTICE", "Notice"}, {VCLOG_INFO, "INFO", "Info"},
    {VCLOG_DEBUG, "DEBUG", "Debug"},    {VCLOG_TRACE, "TRACE", "Trace"},
};

const char kNotDefined[] = "**LevelNotDefined**";

unsigned ThreadId() { return static_cast<unsigned>(::gettid()); }

// What a record's file needs to be rolled over; kept beside the records, whose layout is fixed.
// The folder is the one the file was opened in, held: the roll-over renames, removes and makes
// the files through it, whatever its path has become since.
struct RollOver {
    COpenedFolder folder;
    std::string name;
    uint64_t maxBytes = 0;
    int maxBackupIndex = 0;
};

// Two threads that both see the file full must not both roll it.
std::mutex g_rollOverMutex;
// Never destroyed: a line may still be logged while the program's statics go.
std::map<const vclogger_t*, RollOver>& RollOvers() {
    static auto* rollOvers = new std::map<const vclogger_t*, RollOver>;
    return *rollOvers;
}

int OpenOwnerOnly(const COpenedFolder& folder, const std::string& name, bool empty) {
    // The channel log holds the session's traffic: only its owner may read it, and it is a file of
    // the program's own (no link followed, no other user's file written).
    return folder.OpenOwnFile(name.c_str(), O_WRONLY | O_APPEND, empty ? OwnFile::Empty : OwnFile::Keep,
                              S_IRUSR | S_IWUSR);
}

// The new file takes the place of the old one under the same stream, so that a record that shares
// the stream (vclogger_copy_outputs) goes on writing into the new file too.
void RollOverIfFull(vclogger_t* record) {
    std::lock_guard<std::mutex> lock(g_rollOverMutex);
    auto found = RollOvers().find(record);
    // No roll-over happens for a record never opened, for a limit of 0, or once vclogger_close has
    // released the folder.
    if (found == RollOvers().end() || found->second.maxBytes == 0 || !found->second.folder.IsOpen()) return;
    RollOver& roll = found->second;
    struct stat st;
    // The size comes from the descriptor after the caller's fflush, so the line just written
    // counts. With maxBytes 1000, a file at 1003 or 1000 bytes rolls and one at 999 does not.
    if (::fstat(::fileno(record->file), &st) != 0 || static_cast<uint64_t>(st.st_size) < roll.maxBytes) return;
    // The result of RollOverBackups decides whether the reopened file is truncated or appended to.
    const bool empty = RollOverBackups(roll.folder, roll.name.c_str(), roll.maxBackupIndex);
    int fd = OpenOwnerOnly(roll.folder, roll.name, empty);
    if (fd < 0) {
        std::fprintf(stderr, "Unable to create/append log file '%s'\n", roll.folder.PathOf(roll.name.c_str()).c_str());
        return;
    }
    ::dup3(fd, ::fileno(record->file), O_CLOEXEC);
    ::close(fd);
}

}  // namespace

bool vclogger_enabled(const vclogger_t* record, int level) {
    if (!record) return false;
    // A threshold that came from a failed parse (-1) would otherwise admit every line as unsigned.
    if (static_cast<int64_t>(record->level) < 0) return false;
    // level goes through int64 to unsigned, so a negative level becomes huge and is refused. With
    // threshold 20, levels 10 and 20 pass and 30 does not.
    return static_cast<uint64_t>(static_cast<int64_t>(level)) <= record->level;
}

void vclogger_logv(vclogger_t* record, int level, const char* format, va_list args) {
    if (!vclogger_enabled(record, level)) return;

    SYSTEMTIME now;
    // Zero-padded local time as year/month/day-hour:minute:second.
    GetLocalTime(&now);
    char timeText[64];
    std::snprintf(timeText, sizeof(timeText), "%04u/%02u/%02u-%02u:%02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    const char* levelName = vclogger_level_name_ex(level, true);

    char stackText[kStackLine];
    std::unique_ptr<char[]> heapText;
    const char* message = stackText;
    va_list first;
    // vsnprintf consumes a va_list, so each pass uses its own copy and args stays usable for the
    // second pass.
    va_copy(first, args);
    int length = std::vsnprintf(stackText, sizeof(stackText), format, first);
    va_end(first);
    // A formatting failure logs an empty message; a 10000-byte result gets a 10001-byte heap
    // buffer and is formatted again.
    if (length < 0) {
        stackText[0] = '\0';
    } else if (static_cast<size_t>(length) >= sizeof(stackText)) {
        heapText.reset(new char[static_cast<size_t>(length) + 1]);
        va_list second;
        va_copy(second, args);
        std::vsnprintf(heapText.get(), static_cast<size_t>(length) + 1, format, second);
        va_end(second);
        message = heapText.get();
    }

    // Time, name padded to 8, thread id as 8 hex digits, level padded to 6, the message, then
    // CRLF.
    static const char kLine[] = "%s -- %-8s [%08x][%-6s] %s\r\n";
    if (record->file) {
        int n = std::fprintf(record->file, kLine, timeText, record->name, ThreadId(), levelName, message);
        // bytes_written adds fprintf's count for the file and for stderr alike.
        record->bytes_written += static_cast<uint64_t>(static_cast<int64_t>(n));
    }
    if (record->stdlog) {
        int n = std::fprintf(stderr, kLine, timeText, record->name, ThreadId(), levelName, message);
        record->bytes_written += static_cast<uint64_t>(static_cast<int64_t>(n));
    }
    // The callback receives the message without the time, name, thread and level prefix.
    if (record->callback) record->callback(record, level, message, record->callback_context);
    if (record->file) {
        std::fflush(record->file);
        // Flushing first lets the roll-over check see this line in the file size.
        RollOverIfFull(record);
    }
    ++record->lines_logged;
}

void vclogger_log(vclogger_t* record, int level, const char* format, ...) {
    if (!vclogger_enabled(record, level)) return;
    va_list args;
    va_start(args, format);
    vclogger_logv(record, level, format, args);
    va_end(args);
}

bool vclogger_open(vclogger_t* record, const char* path) {
    if (!record || !path) return false;
    // A record that already has a file is refused, not reopened.
    if (record->file) return false;
    // The folder is reached as every log's is (missing levels made 0700) and held for the roll-over.
    COpenedFolder folder;
    std::string name, why;
    // Failures are reported on stderr with the path and return false without touching the record.
    if (!HoldLogFolder(path, folder, name, &why)) {
        std::fprintf(stderr, "Unable to create/append log file '%s': %s\n", path, why.c_str());
        return false;
    }
    int fd = OpenOwnerOnly(folder, name, false);
    FILE* file = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (!file) {
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "Unable to create/append log file '%s'\n", path);
        return false;
    }
    record->file = file;
    std::lock_guard<std::mutex> lock(g_rollOverMutex);
    // Only the folder and name are set here; maxBytes and maxBackupIndex set earlier are kept.
    RollOver& roll = RollOvers()[record];
    roll.folder = std::move(folder);
    roll.name = name;
    return true;
}

void vclogger_close(vclogger_t* record) {
    if (!record || !record->file) return;
    std::fclose(record->file);
    record->file = nullptr;
    std::lock_guard<std::mutex> lock(g_rollOverMutex);
    // The map entry stays with its limits; the closed folder turns roll-over off until the next
    // vclogger_open.
    RollOver& roll = RollOvers()[record];
    roll.folder.Close();
    roll.name.clear();
}

void vclogger_set_rollover(vclogger_t* record, uint64_t maxBytes, int maxBackupIndex) {
    if (!record) return;
    std::lock_guard<std::mutex> lock(g_rollOverMutex);
    // A maxBytes of 0 turns roll-over off.
    RollOver& roll = RollOvers()[record];
    roll.maxBytes = maxBytes;
    roll.maxBackupIndex = maxBackupIndex;
}

void vclogger_enable_stderr(vclogger_t* record) { if (record) record->stdlog = 1; }
void vclogger_disable_stderr(vclogger_t* record) { if (record) record->stdlog = 0; }
void vclogger_enable_syslog(vclogger_t* record) { if (record) record->syslog = 1; }
void vclogger_disable_syslog(vclogger_t* record) { if (record) record->syslog = 0; }

void vclogger_copy_level(vclogger_t* record, const vclogger_t* other) {
    if (record && other) record->level = other->level;
}

void vclogger_copy_outputs(vclogger_t* record, const vclogger_t* other) {
    if (!record || !other) return;
    // Only file, syslog and stdlog are copied; level, name, callback and roll-over settings stay
    // the record's own.
    record->file = other->file;
    record->syslog = other->syslog;
    record->stdlog = other->stdlog;
}

void vclogger_print(const vclogger_t* record) {
    if (!record) return;
    std::printf("Logger[%s]: level:%s fileptr:%llX, syslogen:%d, stdlogen:%d\n", record->name,
                vclogger_level_name(static_cast<int>(record->level)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record->file)), record->syslog,
                record->stdlog);
}

// Names are matched case-insensitively, with one-letter abbreviations such as 'o' for notset. A
// null or unknown name gives -1; stored as a threshold, that makes vclogger_enabled refuse every
// line.
int vclogger_level_from_name(const char* name) {
    struct Word {
        const char* word;
        int level;
    };
    static const Word kWords[] = {
        {"notset", 0},  {"o", 0},       {"critical", 10}, {"c", 10},    {"critic", 10},
        {"error", 20},  {"e", 20},      {"warn", 30},     {"w", 30},    {"notice", 40},
        {"n", 40},      {"info", 50},   {"i", 50},        {"debug", 60}, {"d", 60},
        {"trace", 70},  {"t", 70},
    };
    if (!name) return -1;
    for (const Word& w : kWords)
        if (::strcasecmp(name, w.word) == 0) return w.level;
    return -1;
}

const char* vclogger_level_name(int level) { return vclogger_level_name_ex(level, false); }

const char* vclogger_level_name_ex(int level, bool upper) {
    for (const LevelName& l : kLevels)
        if (l.level == level) return upper ? l.line : l.mixed;
    return kNotDefined;
}

const char* vclogger_error_text(DWORD code) {
    // One static buffer serves every call, so each call overwrites the text an earlier call
    // returned.
    static char text[2048];
    return vcbackend::ErrorText(code, text, sizeof(text));
}

const char* vclogger_last_error_text() { return vclogger_error_text(GetLastError()); }

const char* vclogger_error_text_of(DWORD code) { return vclogger_error_text(code); }

std::string vclogger_env_text(const char* name) {
    if (!name) return std::string();
    const char* value = std::getenv(name);
    // Values longer than MAX_PATH are treated as unset and give an empty string.
    if (!value || std::strlen(value) > MAX_PATH) return std::string();
    return value;
}

// Logs a header with the size in decimal and hex, the MD5 of the bytes, then one row per 16 bytes.
// Each row holds the offset, the hex bytes with a gap after the eighth, and the bytes between
// quotes, where 32 to 126 show as text and others as '.'. 20 bytes give two rows, the second
// padded after its 4 bytes.
void vclogger_dump(vclogger_t* record, int level, const char* name, const void* data, size_t size) {
    if (!vclogger_enabled(record, level)) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Null data with a nonzero size is dumped as zero bytes.
    if (!bytes) size = 0;
    vclogger_log(record, level, "---------  %s's dump (%zd/%08lXh bytes) --------", name ? name : "",
                 static_cast<ssize_t>(size), static_cast<unsigned long>(size));

    BYTE md5[16];
    md5digest_t::Digest(bytes, static_cast<UINT>(size), md5);
    vclogger_log(record, level,
                 " MD5 %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X  %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X",
                 md5[0], md5[1], md5[2], md5[3], md5[4], md5[5], md5[6], md5[7], md5[8], md5[9], md5[10],
                 md5[11], md5[12], md5[13], md5[14], md5[15]);

    for (size_t offset = 0; offset < size; offset += 16) {
        char line[128];
        size_t pos = 0;
        size_t count = size - offset < 16 ? size - offset : 16;
        // The offset is cut to 16 bits, so the row at offset 65536 prints as 0000.
        pos += std::snprintf(line + pos, sizeof(line) - pos, "%04hX ", static_cast<unsigned short>(offset));
        for (size_t i = 0; i < 16; ++i) {
            if (i == 8) line[pos++] = ' ';
            if (i < count) {
                pos += std::snprintf(line + pos, sizeof(line) - pos, "%02hhX ", bytes[offset + i]);
            } else {
                std::memcpy(line + pos, "   ", 3);
                pos += 3;
            }
        }
        line[pos++] = ' ';
        line[pos++] = '\'';
        for (size_t i = 0; i < 16; ++i) {
            if (i == 8) line[pos++] = ' ';
            if (i < count) {
                unsigned char c = bytes[offset + i];
                line[pos++] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
            } else {
                line[pos++] = ' ';
            }
        }
        line[pos++] = '\'';
        line[pos] = '\0';
        vclogger_log(record, level, "%s", line);
    }
}

// The four words are MD5's standard initial chaining values; count and block start at zero.
md5digest_t::md5digest_t()
    : state{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u}, count{0, 0}, block{} {}

void md5digest_t::Digest(const void* data, UINT length, BYTE out[16]) {
    // Null data is hashed as empty input, and the core still receives a valid pointer.
    static const BYTE kNothing = 0;
    CMD5Hash::Digest(data ? data : &kNothing, data ? length : 0, out);
}
