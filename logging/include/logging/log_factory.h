// The registry of the logging framework: it owns the loggers, the appenders it created and every
// layout, and hands each component its logger by dotted name.
#pragma once

#include <cstdarg>
#include <string>

#include "logging/appender_skeleton.h"
#include "logging/layout_skeleton.h"
#include "logging/logger.h"
#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/sync.h"

class CLogConfigurator;

class CLogFactory {
public:
    CLogFactory();
    virtual ~CLogFactory();
    CLogFactory(const CLogFactory&) = delete;
    CLogFactory& operator=(const CLogFactory&) = delete;

    // The process's one factory, built on first use and never destroyed, so that a thread still
    // logging while the process ends never meets a dead factory.
    static CLogFactory& Instance();

    // The logger of that name from the process's factory; never NULL.
    static CLogger* GetLogger(const char* name);
    CLogger* GetLoggerFromAncestor(const char* name, const char* lookupName);
    static CString GetParentLoggerName(const char* name);
    CLogger* GetLoggerAt(int index);
    int GetLoggerCount();
    CLogger* FindLogger(const char* name);
    CLogger* CreateLogger(const char* name, int threshold, int additivity);
    CLogger* AddLogger(CLogger* logger);
    BOOL RemoveLogger(const char* name);
    BOOL IsRoot(const CLogger* logger) const;
    CLogger* GetRootLogger() { return &m_root; }
    void SetLoggersThreshold(const char* prefix, int threshold);
    CString DumpLoggers();

    CAppenderSkeleton* FindAppender(const char* name);
    CAppenderSkeleton* FindAppenderOrDefault(const char* name);
    CAppenderSkeleton* GetAppenderAt(int index);
    int GetAppenderCount();
    // The appender stays the caller's and must outlive the factory. When one of the same name is
    // listed, that one is returned and the argument, which must then come from new, is kept by the
    // factory and freed with it.
    CAppenderSkeleton* AddAppender(CAppenderSkeleton* appender, BOOL open);
    CAppenderSkeleton* CreateAppender(const char* className, const char* appenderName, int threshold);
    CLayoutSkeleton* CreateLayout(const CString& className);
    BOOL RemoveAppender(CAppenderSkeleton* appender);
    BOOL StartAppenders(CString& errors);
    BOOL StopAppenders(CString& errors);
    void RemoveAllAppenders();
    void RemoveAllLayouts();
    void RemoveAllLoggers();

    void SetLastError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    CString GetLastError();
    CString GetConfigFilePath();
    void SetConfigFilePath(const char* path);
    CString GetConfigurationDump();
    CString DumpFactory();

    static const char* GetDefaultConfiguration();
    static CString GetDefaultUDPConfiguration(int rootLevel, const char* categories, int categoryLevel,
                                              BOOL withConsole);
    static const char* GetVersion();
    static void SetApplicationName(const char* name);

    // Configuration from XML texts. With `search`, the file is looked for (QUENTRA_CONFIG_PATH's
    // folder, beside the program, the home folder, the folder of the machine's LogConfigPath); a
    // file that is there but may not steer the program (LoadTextFile) is passed over for the
    // next, with a line on standard error that GetPassedOverConfigurations keeps for the log.
    BOOL LoadConfiguration(const char* applicationName, const char* defaultText, CString& errors, BOOL search,
                           const char* configurationFile);
    BOOL Configure(const char* applicationName, const char* defaultText, CString& errors, const char* secondText);
    BOOL AttachAppenders(CLogConfigurator& configurator, CLogger* logger, const char* configurationName,
                         CString& errors);
    static CString GetRegistryConfigPath();
    // The lines of the files the last LoadConfiguration passed over, for the program's log: the
    // configuration is read before any log is up.
    void GetPassedOverConfigurations(CStringArray& lines);

protected:
    // One candidate's text; false when it is not there or is passed over (and so said).
    bool ReadConfigurationFile(const std::string& native, CString& text);
    void SetLastErrorV(const char* format, va_list args);
    CAppenderSkeleton* FindAppenderLocked(const char* name);
    CLogger* FindLoggerLocked(const char* name);

    // Guards the lists and texts below: the user-interface thread and the pipe-server thread both
    // ask for loggers.
    CCriticalSection m_lock;
    CString m_strLastError;
    CString m_strConfigFilePath;
    CString m_strConfigurationDump;
    CStringArray m_passedOver;
    CLogger m_root;
    CAppenderSkeleton m_fallbackAppender;
    CArray<CLogger*> m_loggers;
    CArray<CAppenderSkeleton*> m_appenders;
    CArray<CLayoutSkeleton*> m_layouts;
    // What was removed while others may still point to it; freed only with the factory.
    CArray<CLogger*> m_retiredLoggers;
    CArray<CAppenderSkeleton*> m_retiredAppenders;
    CArray<CLayoutSkeleton*> m_retiredLayouts;
};

#define g_LogFactory (::CLogFactory::Instance())

extern CString g_strLogAppName;
