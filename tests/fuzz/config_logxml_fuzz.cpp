// A logging configuration file as a user or an installer may have edited it: the bytes are the
// XML text a factory of its own is configured from (up to a NUL byte; what follows it is a second
// text merged over the first, as a user's file is over the built-in one), and one record then goes
// through every logger and appender it made. Log files land in a private folder: a file name that would lead elsewhere
// is replaced by one inside it. The process runs in a network namespace of its own, so the UDP
// appenders reach no host; where that cannot be had, configurations with them are left out.
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_dir.h"
#include "logging/appender_skeleton.h"
#include "logging/log_configurator.h"
#include "logging/log_factory.h"
#include "logging/pattern_layout.h"
#include "platform/clock.h"

namespace {

std::string g_dir;
bool g_isolated = false;

// A relative name made of plain parts, without "." or "..": it stays inside the folder.
bool StaysInside(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        char c = i < name.size() ? name[i] : '/';
        if (c == '/' || c == '\\') {
            if (part.empty() || part == "." || part == "..") return false;
            part.clear();
            continue;
        }
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.' || c == ' ';
        if (!plain) return false;
        part += c;
    }
    return true;
}

bool UsesUdp(const std::string& text) {
    CLogConfigurator configurator;
    configurator.Load(text.c_str());
    CString dump;
    configurator.Dump(dump);
    return strcasestr(dump.GetString(), "udp") != nullptr;
}

// Every file appender writes inside the folder, under names its date pattern cannot lead out of.
void KeepFilesInside(CLogFactory& factory) {
    for (int i = 0; i < factory.GetAppenderCount(); ++i) {
        CAppenderSkeleton* appender = factory.GetAppenderAt(i);
        if (appender->m_nKind != APPENDER_KIND_FILE) continue;
        std::string file = appender->GetParam("File").GetString();
        if (!file.empty())
            appender->SetParam("File", (g_dir + "/" + (StaysInside(file) ? file : std::string("fuzz.log"))).c_str());
        CString pattern = appender->GetParam("DatePattern");
        if (!pattern.IsEmpty() && !StaysInside("x" + std::string(FormatDateTime(pattern).GetString())))
            appender->SetParam("DatePattern", "yyyy-MM-dd");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = MakeFuzzDir("logxml");
    g_isolated = unshare(CLONE_NEWNET) == 0;
    // Nothing listens there: event log records go nowhere.
    setenv("LUMIDEX_SYSLOG_SOCKET", (g_dir + "/no-syslog").c_str(), 1);
    unsetenv("QUENTRA_DUMP_CONFIG");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t nul = bytes.find('\0');
    const std::string text = bytes.substr(0, nul);
    const std::string second = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);
    if (!g_isolated && (UsesUdp(text) || UsesUdp(second))) return 0;

    ManualClock clock;
    SYSTEMTIME now{2026, 3, 0, 14, 9, 26, 53, 589};
    clock.SetLocal(now);
    ScopedClock scoped(&clock);
    {
        CLogFactory factory;
        CString errors;
        factory.Configure("fuzz", text.c_str(), errors, second.c_str());
        KeepFilesInside(factory);
        factory.StartAppenders(errors);
        const int levels[] = {LOGLEVEL_FATAL, LOGLEVEL_ERROR, LOGLEVEL_INFO, LOGLEVEL_TRACE, LOGLEVEL_FORCE};
        CLogger* root = factory.GetRootLogger();
        for (int level : levels) root->Log(level, "one record\nwith a second line");
        for (int i = 0; i < factory.GetLoggerCount(); ++i)
            for (int level : levels) factory.GetLoggerAt(i)->Log(level, "one record");
        clock.Advance(26ULL * 3600 * 1000);  // the next day: daily files roll over
        root->Info("the next day");
        for (int i = 0; i < factory.GetLoggerCount(); ++i) factory.GetLoggerAt(i)->Info("the next day");
        factory.DumpFactory();
        factory.DumpLoggers();
        factory.StopAppenders(errors);
    }
    EmptyFuzzDir();
    return 0;
}
