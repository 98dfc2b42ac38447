/*
 * A process-wide registry of loggers, appenders and layouts behind one lock m_lock, reached
 * through Instance. Loggers are created on demand under their nearest listed dotted ancestor or
 * the fixed root logger. Appenders and layouts are made by class name or handed in. Removing an
 * object never frees it: loggers, layouts and owned appenders move to retired lists and are
 * deleted only by the destructor, and the object Instance returns is never deleted. The factory
 * also keeps the last error text, set by failed lookups, and the configuration path and dump.
 */
#include "logging/log_factory.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "logging/factory_classes.h"
#include "logging/logger_utility.h"

// Prefix for event sources in ReportToEventLog, set by SetApplicationName.
CString g_strLogAppName;

// The root logger is not in m_loggers, so lookups, counts, SetLoggersThreshold and DumpFactory
// leave it out.
CLogFactory::CLogFactory() : m_root("Root", LOGLEVEL_INFO, 1) {}

// StopAppenders stops the listed appenders, and the loop below calls Stop on each again before
// deleting the owned ones; retired appenders are deleted without a Stop here.
CLogFactory::~CLogFactory() {
    CString errors;
    StopAppenders(errors);
    for (CLogger* logger : m_loggers) delete logger;
    for (CLogger* logger : m_retiredLoggers) delete logger;
    for (CAppenderSkeleton* appender : m_appenders) {
        CString error;
        appender->Stop(error);
        if (appender->m_bOwned) delete appender;
    }
    for (CAppenderSkeleton* appender : m_retiredAppenders) {
        if (appender->m_bOwned) delete appender;
    }
    for (CLayoutSkeleton* layout : m_layouts) delete layout;
    for (CLayoutSkeleton* layout : m_retiredLayouts) delete layout;
}

CLogFactory& CLogFactory::Instance() {
    // Deliberately never deleted: the pipe-server thread may log while static destructors run.
    static CLogFactory* factory = new CLogFactory;
    return *factory;
}

// The same text serves as the new logger's name and as the start of the ancestor walk.
CLogger* CLogFactory::GetLogger(const char* name) { return Instance().GetLoggerFromAncestor(name, name); }

CLogger* CLogFactory::FindLoggerLocked(const char* name) {
    for (CLogger* logger : m_loggers) {
        if (logger->IsNamed(name ? name : "")) return logger;
    }
    return nullptr;
}

// For "a.b.c" with only "a" listed, the walk tries "a.b.c", then "a.b", then "a", and creates
// "a.b.c" with "a" as parent. The new logger is listed, so the next call finds it directly.
CLogger* CLogFactory::GetLoggerFromAncestor(const char* name, const char* lookupName) {
    if (!name) name = "";
    if (!lookupName) lookupName = "";
    CSingleLock lock(&m_lock);
    // Walk up the dotted name to the nearest listed ancestor, or the root.
    CString lookup = lookupName;
    for (;;) {
        CLogger* found = FindLoggerLocked(lookup);
        if (found) {
            // The lookup hit the wanted name itself, so that logger is returned and nothing is
            // created.
            if (lookup.CompareNoCase(name) == 0) return found;
            CLogger* logger = new CLogger(name, found);
            m_loggers.Add(logger);
            return logger;
        }
        CString parent = GetParentLoggerName(lookup);
        // No dot is left, so the root becomes the parent.
        if (parent.IsEmpty()) {
            CLogger* logger = new CLogger(name, &m_root);
            m_loggers.Add(logger);
            return logger;
        }
        lookup = parent;
    }
}

// "a.b.c" gives "a.b", and "a" gives an empty name, which ends the ancestor walk.
CString CLogFactory::GetParentLoggerName(const char* name) {
    CStringArray items;
    SplitString(items, name, ".");
    if (items.GetSize() <= 1) return CString();
    CString parent = items[0];
    for (int i = 1; i < items.GetSize() - 1; ++i) parent += "." + items[i];
    return parent;
}

CLogger* CLogFactory::GetLoggerAt(int index) {
    CSingleLock lock(&m_lock);
    CLogger* logger = m_loggers.GetAt(index);
    // A null from GetAt is replaced by the root logger.
    return logger ? logger : &m_root;
}

int CLogFactory::GetLoggerCount() {
    CSingleLock lock(&m_lock);
    return m_loggers.GetSize();
}

CLogger* CLogFactory::FindLogger(const char* name) {
    CSingleLock lock(&m_lock);
    CLogger* logger = FindLoggerLocked(name);
    // A miss records an error text and returns null.
    if (!logger) SetLastError("Logger '%s' not found in factory", name ? name : "");
    return logger;
}

CLogger* CLogFactory::CreateLogger(const char* name, int threshold, int additivity) {
    CSingleLock lock(&m_lock);
    CLogger* logger = FindLoggerLocked(name);
    // An existing logger is returned as it is; threshold and additivity are not applied to it.
    if (logger) return logger;
    logger = new CLogger(name, threshold, additivity);
    m_loggers.Add(logger);
    return logger;
}

CLogger* CLogFactory::AddLogger(CLogger* logger) {
    CSingleLock lock(&m_lock);
    // Unlike CreateLogger, no name check is made.
    m_loggers.Add(logger);
    return logger;
}

BOOL CLogFactory::RemoveLogger(const char* name) {
    CSingleLock lock(&m_lock);
    for (int i = 0; i < m_loggers.GetSize(); ++i) {
        if (m_loggers[i]->IsNamed(name ? name : "")) {
            // Components keep their logger pointers, so a removed logger stays valid.
            m_retiredLoggers.Add(m_loggers[i]);
            m_loggers.RemoveAt(i);
            return TRUE;
        }
    }
    SetLastError("Logger '%s' not found in factory", name ? name : "");
    return FALSE;
}

BOOL CLogFactory::IsRoot(const CLogger* logger) const {
    // Compared by name, so a listed logger named like the root, in any case, also counts as root.
    return logger && logger->m_strName.CompareNoCase(m_root.m_strName) == 0;
}

void CLogFactory::SetLoggersThreshold(const char* prefix, int threshold) {
    if (!prefix) prefix = "";
    size_t length = strlen(prefix);
    CSingleLock lock(&m_lock);
    for (CLogger* logger : m_loggers) {
        // The first strlen(prefix) characters are compared without case: "app" matches "app",
        // "app.db" and "apple", and an empty prefix matches every listed logger.
        if (strncasecmp(logger->GetName(), prefix, length) == 0) logger->m_nThreshold = threshold;
    }
}

CString CLogFactory::DumpLoggers() {
    CSingleLock lock(&m_lock);
    // The root comes first, then the listed loggers.
    CString out = m_root.Dump();
    for (CLogger* logger : m_loggers) out += logger->Dump();
    return out;
}

CAppenderSkeleton* CLogFactory::FindAppenderLocked(const char* name) {
    for (CAppenderSkeleton* appender : m_appenders) {
        if (appender->IsNamed(name ? name : "")) return appender;
    }
    return nullptr;
}

CAppenderSkeleton* CLogFactory::FindAppender(const char* name) {
    CSingleLock lock(&m_lock);
    return FindAppenderLocked(name);
}

CAppenderSkeleton* CLogFactory::FindAppenderOrDefault(const char* name) {
    CAppenderSkeleton* appender = FindAppender(name);
    // Never null: an unknown name gets m_fallbackAppender.
    return appender ? appender : &m_fallbackAppender;
}

CAppenderSkeleton* CLogFactory::GetAppenderAt(int index) {
    CSingleLock lock(&m_lock);
    CAppenderSkeleton* appender = m_appenders.GetAt(index);
    return appender ? appender : &m_fallbackAppender;
}

int CLogFactory::GetAppenderCount() {
    CSingleLock lock(&m_lock);
    return m_appenders.GetSize();
}

CAppenderSkeleton* CLogFactory::AddAppender(CAppenderSkeleton* appender, BOOL open) {
    if (!appender) return nullptr;
    CSingleLock lock(&m_lock);
    CAppenderSkeleton* listed = FindAppenderLocked(appender->m_strName);
    if (listed) {
        // The caller handed the appender over and gets the listed one back: keep the refused one
        // so it is neither leaked nor freed under the caller's feet.
        if (listed != appender) {
            bool known = false;
            // The check keeps the same refused pointer from being retired twice, which would
            // delete it twice in the destructor.
            for (CAppenderSkeleton* retired : m_retiredAppenders) known = known || retired == appender;
            if (!known) {
                // A refused appender is marked owned so the destructor deletes it.
                appender->m_bOwned = 1;
                m_retiredAppenders.Add(appender);
            }
        }
        return listed;
    }
    m_appenders.Add(appender);
    if (open) {
        // The Start result and error are discarded; the appender stays listed either way.
        CString error;
        appender->Start(error);
    }
    return appender;
}

CAppenderSkeleton* CLogFactory::CreateAppender(const char* className, const char* appenderName, int threshold) {
    CSingleLock lock(&m_lock);
    CAppenderSkeleton* listed = FindAppenderLocked(appenderName);
    // A listed name returns that appender even when its class or threshold differ.
    if (listed) return listed;
    CAppenderSkeleton* appender = MakeAppenderOfClass(className, appenderName, threshold);
    if (!appender) {
        SetLastError("Appender class '%s' not supported", className ? className : "");
        return nullptr;
    }
    appender->m_bOwned = 1;
    m_appenders.Add(appender);
    return appender;
}

CLayoutSkeleton* CLogFactory::CreateLayout(const CString& className) {
    // The layout is made outside the lock and only listed under it; the destructor deletes every
    // listed or retired layout.
    CLayoutSkeleton* layout = MakeLayoutOfClass(className);
    CSingleLock lock(&m_lock);
    if (!layout) {
        SetLastError("Layout class '%s' not supported", className.GetString());
        return nullptr;
    }
    m_layouts.Add(layout);
    return layout;
}

BOOL CLogFactory::RemoveAppender(CAppenderSkeleton* appender) {
    CSingleLock lock(&m_lock);
    for (int i = 0; i < m_appenders.GetSize(); ++i) {
        if (m_appenders[i] == appender) {
            // Loggers may still point to it: an owned appender lives on until the factory ends.
            if (appender->m_bOwned) m_retiredAppenders.Add(appender);
            m_appenders.RemoveAt(i);
            return TRUE;
        }
    }
    SetLastError("Appender '%s' not found in factory", appender ? appender->m_strName.GetString() : "");
    return FALSE;
}

BOOL CLogFactory::StartAppenders(CString& errors) {
    errors.Empty();
    CSingleLock lock(&m_lock);
    for (CAppenderSkeleton* appender : m_appenders) {
        // Only auto-start appenders are started; failures are joined one per line, and TRUE means
        // none failed.
        if (!appender->m_bAutoStart) continue;
        CString error;
        if (!appender->Start(error)) {
            if (!errors.IsEmpty()) errors += "\n";
            errors.AppendFormat("Unable to start appender '%s' (%s)", appender->m_strName.GetString(),
                                error.GetString());
        }
    }
    return errors.IsEmpty();
}

BOOL CLogFactory::StopAppenders(CString& errors) {
    errors.Empty();
    CSingleLock lock(&m_lock);
    // Every listed appender is stopped, auto-start or not.
    for (CAppenderSkeleton* appender : m_appenders) {
        CString error;
        if (!appender->Stop(error)) {
            if (!errors.IsEmpty()) errors += "\n";
            errors.AppendFormat("Unable to stop appender '%s' (%s)", appender->m_strName.GetString(),
                                error.GetString());
        }
    }
    return errors.IsEmpty();
}

void CLogFactory::RemoveAllAppenders() {
    CSingleLock lock(&m_lock);
    for (CAppenderSkeleton* appender : m_appenders) {
        CString error;
        appender->Stop(error);
        // Each appender is stopped before it leaves the list; Stop errors are ignored.
        if (appender->m_bOwned) m_retiredAppenders.Add(appender);
    }
    m_appenders.RemoveAll();
}

void CLogFactory::RemoveAllLayouts() {
    CSingleLock lock(&m_lock);
    for (CLayoutSkeleton* layout : m_layouts) m_retiredLayouts.Add(layout);
    m_layouts.RemoveAll();
}

void CLogFactory::RemoveAllLoggers() {
    CSingleLock lock(&m_lock);
    for (CLogger* logger : m_loggers) m_retiredLoggers.Add(logger);
    m_loggers.RemoveAll();
}

void CLogFactory::SetLastErrorV(const char* format, va_list args) {
    char buffer[5000];
    va_list copy;
    va_copy(copy, args);
    // Text longer than the 5000-byte buffer is cut to 4999 characters, and an encoding error
    // leaves it empty. Formatting a copy of args leaves the caller's list unread. Only the
    // assignment needs the lock.
    int n = std::vsnprintf(buffer, sizeof(buffer), format ? format : "", copy);
    va_end(copy);
    if (n < 0) buffer[0] = '\0';
    CSingleLock lock(&m_lock);
    m_strLastError = buffer;
}

void CLogFactory::SetLastError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SetLastErrorV(format, args);
    va_end(args);
}

CString CLogFactory::GetLastError() {
    CSingleLock lock(&m_lock);
    return m_strLastError;
}

CString CLogFactory::GetConfigFilePath() {
    CSingleLock lock(&m_lock);
    return m_strConfigFilePath;
}

void CLogFactory::SetConfigFilePath(const char* path) {
    CSingleLock lock(&m_lock);
    m_strConfigFilePath = path;
}

CString CLogFactory::GetConfigurationDump() {
    CSingleLock lock(&m_lock);
    return m_strConfigurationDump;
}

CString CLogFactory::DumpFactory() {
    CSingleLock lock(&m_lock);
    CString out;
    // Same shape as CLogConfigurator::Dump, but read from the live objects; the root logger is not
    // included.
    out.Format("Loggers(%u):\r\n-----------\r\n", static_cast<UINT>(m_loggers.GetSize()));
    for (CLogger* logger : m_loggers) {
        out.AppendFormat("Logger: %s, threshold:%s, additivity:%s\r\n", logger->GetName(),
                         GetLevelName(logger->m_nThreshold), logger->m_bAdditivity ? "yes" : "no");
        for (int i = 0; i < logger->GetAppenderCount(); ++i) {
            out.AppendFormat("      appender-ref: %s\r\n", logger->GetAppenderName(i));
        }
    }
    out.AppendFormat("Appenders(%u):\r\n-------------\r\n", static_cast<UINT>(m_appenders.GetSize()));
    for (CAppenderSkeleton* appender : m_appenders) {
        out.AppendFormat("Appender name: %s, class:%s, threshold:%s, layout:%s\r\n", appender->m_strName.GetString(),
                         appender->GetAppenderClassName(), GetLevelName(appender->m_nThreshold),
                         appender->m_pLayout ? appender->m_pLayout->GetLayoutClassName() : "[NoLayout]");
    }
    return out;
}

// "0.4 " followed by the compiler's build date and time macros, fixed at compile time.
const char* CLogFactory::GetVersion() { return "0.4 " __DATE__ "-" __TIME__; }

// Changes the source names that ReportToEventLog uses from then on.
void CLogFactory::SetApplicationName(const char* name) { g_strLogAppName = name; }
