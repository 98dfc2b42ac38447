/*
 * Holds a named logger's threshold, additivity flag and list of appender pointers, and turns each
 * log call into events for those appenders. A call is checked against the logger's threshold
 * first, then one CLoggingEvent is built and handed to each active appender whose own threshold
 * also lets it pass. The printf-style variants format into a stack buffer or a sized heap block,
 * and a macro generates the level-named ones. The dump helpers describe each appender, and
 * LogBuffer and LogBufferAsCArray log a block of bytes as lines of hex. Event times count ticks
 * from when the logger was built or last modified.
 */
#include "logging/logger.h"

#include <cstdio>
#include <vector>

#include "logging/logger_utility.h"
#include "logging/md5.h"
#include "platform/clock.h"

CLogger::CLogger() : m_dwCreationTick(GetTickCount()) {}

// parent must not be null; the child takes its threshold, additivity and a copy of its pointer
// list, so both loggers feed the same appender objects.
CLogger::CLogger(const char* name, const CLogger* parent)
    : m_dwCreationTick(GetTickCount()),
      m_nThreshold(parent->m_nThreshold),
      m_bAdditivity(parent->m_bAdditivity),
      m_strName(name) {
    m_appenders.Copy(parent->m_appenders);
}

CLogger::CLogger(const char* name, int threshold, int additivity)
    : m_dwCreationTick(GetTickCount()), m_nThreshold(threshold), m_bAdditivity(additivity), m_strName(name) {}

BOOL CLogger::Log(int level, const char* text) {
    // A line above the logger's threshold reaches no appender: it costs one comparison, not an
    // event.
    if (!PassesThreshold(level) || m_appenders.GetSize() == 0) return TRUE;
    // Built once and reused for every appender; only the two appender fields are rewritten in each
    // pass.
    CLoggingEvent event(text, m_strName, GetCurrentThreadName(), level, GetTickCount() - m_dwCreationTick);
    for (CAppenderSkeleton* appender : m_appenders) {
        if (!appender || !appender->m_bActive) continue;
        // Levels at or above LOGLEVEL_FORCE pass regardless; any other line is skipped for this
        // appender when its level number exceeds either the logger's threshold or the appender's.
        if (level < LOGLEVEL_FORCE && (level > m_nThreshold || level > appender->m_nThreshold)) continue;
        event.m_strAppenderClassName = appender->GetAppenderClassName();
        event.m_strAppenderName = appender->m_strName;
        appender->Append(event);
    }
    return TRUE;
}

BOOL CLogger::LogV(int level, const char* format, va_list args) {
    // Tested before formatting, so a dropped debug line formats nothing.
    if (!PassesThreshold(level) || m_appenders.GetSize() == 0) return TRUE;
    // Keeps a null format away from vsnprintf.
    if (!format) return Log(level, nullptr);
    // Most lines fit a buffer on the stack and are formatted once; a longer one is formatted
    // again into a block of its measured size. The text is never cut.
    char line[512];
    // A va_list may be walked only once, and args may be needed a second time below, so each pass
    // works on its own copy.
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(line, sizeof line, format, measure);
    va_end(measure);
    // A format the C library refuses is logged as it stands rather than lost.
    if (length < 0) return Log(level, format);
    // The length excludes the NUL: a 600-character result gives 600, which is not below 512, so a
    // 601-byte block is allocated and the text is formatted again.
    if (static_cast<size_t>(length) < sizeof line) return Log(level, line);
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    va_list write;
    va_copy(write, args);
    std::vsnprintf(buffer.data(), buffer.size(), format, write);
    va_end(write);
    return Log(level, buffer.data());
}

// Always returns TRUE, whatever LogV returns.
BOOL CLogger::LogF(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(level, format, args);
    va_end(args);
    return TRUE;
}

// Expands to one variadic method per level, each with the body of LogF and a fixed level.
#define LOGGER_LEVEL_F(method, level)              \
    BOOL CLogger::method(const char* format, ...) { \
        va_list args;                               \
        va_start(args, format);                     \
        LogV(level, format, args);                  \
        va_end(args);                               \
        return TRUE;                                \
    }

LOGGER_LEVEL_F(FatalF, LOGLEVEL_FATAL)
LOGGER_LEVEL_F(ErrorF, LOGLEVEL_ERROR)
LOGGER_LEVEL_F(WarnF, LOGLEVEL_WARN)
LOGGER_LEVEL_F(NoticeF, LOGLEVEL_NOTICE)
LOGGER_LEVEL_F(InfoF, LOGLEVEL_INFO)
LOGGER_LEVEL_F(DebugF, LOGLEVEL_DEBUG)
LOGGER_LEVEL_F(TraceF, LOGLEVEL_TRACE)
LOGGER_LEVEL_F(ForceF, LOGLEVEL_FORCE)

#undef LOGGER_LEVEL_F

BOOL CLogger::IsNamed(const char* name) const { return m_strName.CompareNoCase(name) == 0; }

// Resets the creation tick, so event times restart from zero; the appender list is kept.
void CLogger::Modify(const char* name, int threshold, int additivity) {
    m_strName = name;
    m_nThreshold = threshold;
    m_bAdditivity = additivity;
    m_dwCreationTick = GetTickCount();
}

// Nothing checks for duplicates, so an appender added twice receives each event twice.
BOOL CLogger::AddAppender(CAppenderSkeleton* appender) {
    m_appenders.Add(appender);
    return TRUE;
}

// index must be below GetAppenderCount().
CAppenderSkeleton* CLogger::GetAppender(int index) const { return m_appenders.GetAt(index); }

const char* CLogger::GetAppenderName(int index) const {
    CAppenderSkeleton* appender = GetAppender(index);
    return appender ? appender->m_strName.GetString() : nullptr;
}

const char* CLogger::GetAppenderClassName(int index) const {
    CAppenderSkeleton* appender = GetAppender(index);
    return appender ? appender->GetAppenderClassName() : nullptr;
}

const char* CLogger::GetAppenderLayoutClassName(int index) const {
    CAppenderSkeleton* appender = GetAppender(index);
    if (!appender) return nullptr;
    // An appender without a layout is shown as "[NoLayout]" rather than as a null.
    return appender->m_pLayout ? appender->m_pLayout->GetLayoutClassName() : "[NoLayout]";
}

CString CLogger::GetAppenderParams(int index) const {
    CAppenderSkeleton* appender = GetAppender(index);
    return appender ? appender->GetAppenderParams() : CString();
}

CString CLogger::Dump() const {
    CString out;
    out.Format("Logger:%s, threshold:%s, additivity:%s\r\n", m_strName.GetString(), GetLevelName(m_nThreshold),
               m_bAdditivity ? "yes" : "no");
    // Appenders are numbered from 1 in the dump.
    for (int i = 0; i < GetAppenderCount(); ++i) {
        out.AppendFormat("   Appender(%u):%s, class:%s, layout:%s, params:%s\r\n", static_cast<UINT>(i + 1),
                         GetAppenderName(i), GetAppenderClassName(i), GetAppenderLayoutClassName(i),
                         GetAppenderParams(i).GetString());
    }
    return out;
}

namespace {

// The count is shown in decimal and as 8 hex digits, e.g. 300 gives "300/0000012Ch".
CString DumpHeader(const char* name, UINT count) {
    CString header;
    header.Format("---------  %s's dump (%u/%08lXh bytes) --------", name ? name : "", count,
                  static_cast<unsigned long>(count));
    return header;
}

}  // namespace

// Each line holds a 4-hex-digit offset, 16 hex bytes with an extra space after the eighth, then
// the same bytes between quotes with '.' for any non-printable one. For count 20 two lines follow
// the header: 0000 with 16 bytes and 0010 with 4 bytes plus padding that keeps the quoted column
// aligned.
BOOL CLogger::LogBuffer(int level, const char* name, const void* data, UINT count) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    Log(level, DumpHeader(name, count));
    if (g_bLogDumpMD5) {
        BYTE d[16];
        CMD5Hash::Digest(bytes, count, d);
        CString line;
        line.Format(" MD5 %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X  %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", d[0],
                    d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
        Log(level, line);
    }
    // A count of 0 logs only the header and, if enabled, the MD5 line.
    for (UINT offset = 0; offset < count; offset += 16) {
        CString line;
        // The offset is masked to 16 bits, so it wraps to 0000 after 64 KiB.
        line.Format("%04X ", offset & 0xFFFF);
        for (UINT i = 0; i < 16; ++i) {
            if (i == 8) line += ' ';
            if (offset + i < count) {
                line.AppendFormat("%02X ", bytes[offset + i]);
            } else {
                line += "   ";
            }
        }
        line += " '";
        for (UINT i = 0; i < 16; ++i) {
            if (i == 8) line += ' ';
            if (offset + i < count) {
                BYTE b = bytes[offset + i];
                line += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
            } else {
                line += ' ';
            }
        }
        line += '\'';
        Log(level, line);
    }
    return TRUE;
}

// Same header and 16 bytes per line, but each byte is written as "0x%02X, " with no offset or text
// column.
BOOL CLogger::LogBufferAsCArray(int level, const char* name, const void* data, UINT count) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    Log(level, DumpHeader(name, count));
    for (UINT offset = 0; offset < count; offset += 16) {
        CString line;
        for (UINT i = 0; i < 16; ++i) {
            if (i == 8) line += ' ';
            if (offset + i < count) {
                line.AppendFormat("0x%02X, ", bytes[offset + i]);
            } else {
                line += "   ";
            }
        }
        Log(level, line);
    }
    return TRUE;
}
