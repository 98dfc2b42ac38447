// A named logger: a threshold and the appenders that receive its lines.
#pragma once

#include "logging/appender_skeleton.h"
#include "logging/log_level.h"
#include "platform/carray.h"
#include "platform/cstring.h"

class CLogger {
public:
    CLogger();
    CLogger(const char* name, const CLogger* parent);
    CLogger(const char* name, int threshold, int additivity);
    virtual ~CLogger() = default;

    BOOL Log(int level, const char* text);
    // The format attribute counts the implicit this as argument 1, so the format is argument 3 and
    // the checked arguments start at 4; the compiler then checks them against the format.
    BOOL LogF(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    BOOL LogV(int level, const char* format, va_list args);

    // Each wrapper only fixes the level. Force uses LOGLEVEL_FORCE (9998), which PassesThreshold
    // lets through whatever the threshold, even OFF (-2).
    BOOL Fatal(const char* text) { return Log(LOGLEVEL_FATAL, text); }
    BOOL Error(const char* text) { return Log(LOGLEVEL_ERROR, text); }
    BOOL Warn(const char* text) { return Log(LOGLEVEL_WARN, text); }
    BOOL Notice(const char* text) { return Log(LOGLEVEL_NOTICE, text); }
    BOOL Info(const char* text) { return Log(LOGLEVEL_INFO, text); }
    BOOL Debug(const char* text) { return Log(LOGLEVEL_DEBUG, text); }
    BOOL Trace(const char* text) { return Log(LOGLEVEL_TRACE, text); }
    BOOL Force(const char* text) { return Log(LOGLEVEL_FORCE, text); }
    // Here the format is argument 2 and the arguments start at 3, because the level is fixed by
    // the name.
    BOOL FatalF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    BOOL ErrorF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    BOOL WarnF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    BOOL NoticeF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    BOOL InfoF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    BOOL DebugF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    BOOL TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    BOOL ForceF(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The callers' guards: test before building a line the logger would drop.
    bool IsErrorEnabled() const { return m_nThreshold > 299; }
    // Each guard equals threshold >= the level's constant. With the default 600, IsInfoEnabled is
    // true (600 > 599) and IsDebugEnabled is false (600 > 699 fails).
    bool IsWarnEnabled() const { return m_nThreshold > 399; }
    bool IsNoticeEnabled() const { return m_nThreshold > 499; }
    bool IsInfoEnabled() const { return m_nThreshold > 599; }
    bool IsDebugEnabled() const { return m_nThreshold > 699; }
    bool IsTraceEnabled() const { return m_nThreshold > 799; }

    // Whether a line of `level` can pass this logger: the appenders' own thresholds come after.
    bool PassesThreshold(int level) const { return level >= LOGLEVEL_FORCE || level <= m_nThreshold; }

    int GetThreshold() const { return m_nThreshold; }
    // Returns a copy of GetLevelName's text, so callers may keep it.
    CString GetThresholdName() const { return GetLevelName(m_nThreshold); }
    // The pointer refers to m_strName's own text, so a later SetName can leave it dangling.
    const char* GetName() const { return m_strName; }
    BOOL IsNamed(const char* name) const;
    void SetName(const char* name) { m_strName = name; }
    void Modify(const char* name, int threshold, int additivity);

    // Only stores the pointer. The appender must outlive this logger, since the factory frees
    // appenders.
    BOOL AddAppender(CAppenderSkeleton* appender);
    int GetAppenderCount() const { return m_appenders.GetSize(); }
    CAppenderSkeleton* GetAppender(int index) const;
    const char* GetAppenderName(int index) const;
    const char* GetAppenderClassName(int index) const;
    const char* GetAppenderLayoutClassName(int index) const;
    CString GetAppenderParams(int index) const;
    CString Dump() const;

    BOOL LogBuffer(int level, const char* name, const void* data, UINT count);
    BOOL LogBufferAsCArray(int level, const char* name, const void* data, UINT count);

    DWORD m_dwCreationTick = 0;
    // With the default INFO (600), a DEBUG line (700) fails PassesThreshold because 700 > 600,
    // while an ERROR line (300) passes.
    int m_nThreshold = LOGLEVEL_INFO;
    int m_bAdditivity = 1;
    CString m_strName;
    CArray<CAppenderSkeleton*> m_appenders;  // not owned: the factory owns appenders
};
