// The configuration side of the logger factory: the search for the configuration file, the merge
// of the texts and the application of the records to loggers, appenders and layouts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "logging/log_configurator.h"
#include "logging/log_factory.h"
#include "logging/logger_utility.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/winerror.h"

namespace {

constexpr const char* kConfigKey = "Software\\com\\Quentra";
constexpr const char* kConfigValue = "LogConfigPath";
constexpr DWORD kConfigPathBytes = 260;

void AddLine(CString& errors, const CString& line) {
    if (!errors.IsEmpty()) errors += "\n";
    errors += line;
}

// The value of a variable read into a buffer of `size` bytes; a value that does not fit counts as
// not set.
CString EnvValue(const char* name, DWORD size) {
    std::string buf(size, '\0');
    DWORD n = GetEnvironmentVariableA(name, buf.data(), size);
    if (n == 0 || n >= size) return CString();
    return CString(buf.c_str());
}

// The dump may hold file paths and host names, and TEMP may be a folder other users share: the
// file is the user's own, readable by nobody else, and a link planted under its name is refused.
void WriteDumpFile(const CString& path, const CString& text) {
    int fd = OpenOwnFile(path, O_WRONLY, OwnFile::Empty, 0600);
    if (fd < 0) return;
    if (fchmod(fd, 0600) == 0) {
        const char* p = text.GetString();
        size_t left = static_cast<size_t>(text.GetLength());
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    close(fd);
}

// The executable's drive and directory joined with `fileName`; empty when the executable's path
// has no directory.
CString ExeDirectoryFile(const char* fileName) {
    char module[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
    if (n == 0 || n >= sizeof module) return CString();
    CPathParts parts{};
    std::memcpy(parts.fullPath, module, std::min<size_t>(n, sizeof parts.fullPath - 1));
    CLoggerUtility::SplitPath(module, parts.drive, parts.dir, parts.fname, parts.ext);
    if (parts.drive[0] == '\0' && parts.dir[0] == '\0') return CString();
    CLoggerUtility::SetFileNameParts(parts, fileName);
    return CLoggerUtility::MakePath(parts);
}

CString JoinFolder(const CString& folder, const CString& fileName) { return folder + "\\" + fileName; }

}  // namespace

CString CLogFactory::GetRegistryConfigPath() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConfigKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return CString();
    BYTE data[kConfigPathBytes] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    LONG rc = RegQueryValueExA(key, kConfigValue, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return CString();
    // A number or binary value is no folder; a string may come without its NUL.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return CString();
    if (size > sizeof data) size = sizeof data;
    const void* nul = std::memchr(data, '\0', size);
    size_t length = nul ? static_cast<size_t>(static_cast<const BYTE*>(nul) - data) : size;
    return CString(reinterpret_cast<const char*>(data), static_cast<int>(length));
}

bool CLogFactory::ReadConfigurationFile(const std::string& native, CString& text) {
    std::string why;
    if (LoadTextFile(native.c_str(), text, &why)) return true;
    // A candidate that is not there is passed over without a word, as ever.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    CString line;
    line.Format("logging configuration '%s' passed over: %s", native.c_str(), why.c_str());
    // Said at once, as the log is not up yet; the program writes the kept lines into its log.
    std::fprintf(stderr, "%s\n", line.GetString());
    CSingleLock lock(&m_lock);
    m_passedOver.Add(line);
    return false;
}

void CLogFactory::GetPassedOverConfigurations(CStringArray& lines) {
    CSingleLock lock(&m_lock);
    lines.Copy(m_passedOver);
}

BOOL CLogFactory::LoadConfiguration(const char* applicationName, const char* defaultText, CString& errors,
                                    BOOL search, const char* configurationFile) {
    {
        CSingleLock lock(&m_lock);
        m_passedOver.RemoveAll();
    }
    CString second;
    CString sourcePath;
    bool found = false;
    if (configurationFile && ReadConfigurationFile(NativePath(configurationFile), second)) {
        found = true;
        sourcePath = NativePath(configurationFile).c_str();
    }
    if (!found && search) {
        CString fileName;
        CPathParts parts{};
        if (configurationFile) {
            CLoggerUtility::SplitPath(configurationFile, parts.drive, parts.dir, parts.fname, parts.ext);
            fileName = parts.ext[0] ? CString(parts.fname) + "." + parts.ext : CString(parts.fname);
        } else {
            CString exe = GetExeFileName();
            CLoggerUtility::SplitPath(exe, parts.drive, parts.dir, parts.fname, parts.ext);
            fileName = CString(parts.fname) + ".quentra.xml";
        }

        // An unset folder variable skips its step: an empty folder would mean the root folder.
        CStringArray candidates;
        CString exeCandidate = ExeDirectoryFile(fileName);
        CString configured = CLoggerUtility::GetEnvVar("QUENTRA_CONFIG_PATH");
        if (!configured.IsEmpty()) {
            candidates.Add(JoinFolder(configured, fileName));
            if (!exeCandidate.IsEmpty()) candidates.Add(exeCandidate);
        }
        CString profile = CLoggerUtility::GetEnvVar("USERPROFILE");
        if (!profile.IsEmpty()) candidates.Add(JoinFolder(profile, fileName));
        if (!exeCandidate.IsEmpty()) candidates.Add(exeCandidate);
        CString registryFolder = GetRegistryConfigPath();
        if (!registryFolder.IsEmpty()) candidates.Add(JoinFolder(registryFolder, fileName));

        // A candidate that is there but may not steer the program is passed over for the next.
        for (const CString& candidate : candidates) {
            std::string native = NativePath(candidate);
            if (ReadConfigurationFile(native, second)) {
                sourcePath = native.c_str();
                break;
            }
        }
    }
    if (!second.IsEmpty()) SetConfigFilePath(sourcePath);
    return Configure(applicationName, defaultText, errors, second);
}

BOOL CLogFactory::Configure(const char* applicationName, const char* defaultText, CString& errors,
                            const char* secondText) {
    errors.Empty();
    CLogConfigurator configurator;
    if (!configurator.Load(defaultText ? defaultText : GetDefaultConfiguration())) {
        errors.Format("unable to load configuration [XMLStream1] (%s)", configurator.GetError().GetString());
        return FALSE;
    }
    if (secondText && *secondText && !configurator.Load(secondText)) {
        CString line;
        line.Format("unable to load configuration [XMLStream2] (%s)", configurator.GetError().GetString());
        AddLine(errors, line);
    }

    CString dump;
    configurator.Dump(dump);
    {
        CSingleLock lock(&m_lock);
        m_strConfigurationDump = dump;
    }

    CString temp = EnvValue("TEMP", 256);
    CString dumpFlag = EnvValue("QUENTRA_DUMP_CONFIG", 20);
    if (!temp.IsEmpty() && dumpFlag == "1") {
        const char* app = applicationName ? applicationName : "";
        CString path;
        path.Format("%s\\QuentraConfigDump_%s.log", temp.GetString(), app);
        CString text;
        text.Format("Quentra configuration for '%s'\r\n\r\n", app);
        WriteDumpFile(path, text + dump);
    }

    SetLastError("%s", "");

    for (int i = 0; i < configurator.GetLoggerConfigurationCount(); ++i) {
        const CLoggerConfiguration* record = configurator.GetLoggerConfigurationAt(i);
        CLogger* logger;
        if (record->name.CompareNoCase("Root") == 0) {
            logger = GetRootLogger();
        } else {
            // A component may have fetched its logger before the configuration ran: the record
            // still decides its threshold and additivity.
            logger = CreateLogger(record->name, record->threshold, record->additivity);
        }
        logger->m_nThreshold = record->threshold;
        logger->m_bAdditivity = record->additivity;
        CString attachErrors;
        if (!AttachAppenders(configurator, logger, record->name, attachErrors)) AddLine(errors, attachErrors);
    }
    return errors.IsEmpty();
}

BOOL CLogFactory::AttachAppenders(CLogConfigurator& configurator, CLogger* logger, const char* configurationName,
                                  CString& errors) {
    errors.Empty();
    CString name = configurationName ? configurationName : "";
    // Walks up the configured ancestors until the root or a logger that keeps to itself; ancestors
    // without a record are passed over.
    for (;;) {
        const CLoggerConfiguration* record = configurator.GetLoggerConfiguration(name);
        if (record) {
            for (const CString& ref : record->appenderRefs) {
                CString line;
                CAppenderSkeleton* appender = FindAppender(ref);
                if (appender) {
                    logger->AddAppender(appender);
                    continue;
                }
                const CAppenderConfiguration* config = configurator.GetAppenderConfiguration(ref);
                if (!config) {
                    line.Format("Unable to find '%s' appender configuration", ref.GetString());
                    AddLine(errors, line);
                    continue;
                }
                appender = CreateAppender(config->className, config->name, config->threshold);
                if (!appender) {
                    line.Format("Unable to add appender '%s' in factory (%s).", config->name.GetString(),
                                GetLastError().GetString());
                    AddLine(errors, line);
                    continue;
                }
                for (const CNodeParam& p : config->params) {
                    if (!appender->SetParam(p.name, p.value)) {
                        line.Format("Unrecognized param '%s' for appender [class:%s]:%s.", p.name.GetString(),
                                    appender->GetAppenderClassName(), appender->m_strName.GetString());
                        AddLine(errors, line);
                    }
                }
                if (config->layout.className.IsEmpty()) {
                    if (appender->RequiresLayout()) {
                        line.Format("Unable to find a layout for appender '%s'", appender->m_strName.GetString());
                        AddLine(errors, line);
                        continue;
                    }
                    logger->AddAppender(appender);
                    continue;
                }
                CLayoutSkeleton* layout = CreateLayout(config->layout.className);
                if (!layout) {
                    line.Format("Unable to add layout '%s' for appender '%s' in factory (%s).",
                                config->layout.className.GetString(), appender->m_strName.GetString(),
                                GetLastError().GetString());
                    AddLine(errors, line);
                    continue;
                }
                for (const CNodeParam& p : config->layout.params) {
                    if (!layout->SetParam(p.name, p.value)) {
                        line.Format("Unrecognized param '%s' for layout '%s'.", p.name.GetString(),
                                    layout->GetLayoutClassName());
                        AddLine(errors, line);
                    }
                }
                appender->m_pLayout = layout;
                logger->AddAppender(appender);
            }
        }
        int additivity = record ? record->additivity : 1;
        if (name.CompareNoCase("Root") == 0 || additivity == 0) break;
        CString parent = GetParentLoggerName(name);
        name = parent.IsEmpty() ? CString("Root") : parent;
    }
    return errors.IsEmpty();
}
