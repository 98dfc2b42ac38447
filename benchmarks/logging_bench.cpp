// Logging to a file through the application's pattern layout against log4cpp and spdlog (the
// latter flushed after every record, as the others write every record at once), on one thread
// and on four; and the cost of a debug line that the logger's threshold drops.
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "logging/file_appender.h"
#include "logging/logger.h"
#include "logging/pattern_layout.h"

namespace bench {

namespace {

// The application's log line and the closest each reference logger writes.
constexpr const char* kPattern = "%d [%-5p][%8t] %m %n";
constexpr const char* kLog4cppPattern = "%d{%Y-%m-%d %H:%M:%S,%l} [%-5p][%8t] %m \r\n";
constexpr const char* kSpdlogPattern = "%Y-%m-%d %H:%M:%S,%e [%-5l][%8t] %v ";

// Runs `perThread` on `threads` threads, each with its share of the records; the seconds taken.
template <typename Body>
double OnThreads(int threads, size_t records, Body perThread) {
    // The clock starts before the threads are created, so starting and joining them is part of the
    // measured seconds.
    double start = Now();
    std::vector<std::thread> workers;
    // Each thread gets records / threads by integer division, so 10 records on 4 threads gives
    // each thread 2. The lambda captures by reference, and the join below ends every worker before
    // those references go out of scope.
    for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { perThread(records / threads, t); });
    for (auto& w : workers) w.join();
    return Now() - start;
}

// Returns -1 when the appender cannot start. Medians treats any negative time as a failure and
// drops the whole comparison.
double Ours(const std::string& path, int threads, size_t records) {
    // Every round begins without the file the previous round left.
    std::filesystem::remove(path);
    CPatternLayout layout(kPattern);
    CFileAppender appender("DEFAULT_APPENDER", LOGLEVEL_NOTSET);
    // The file and the layout are set before Start. The layout lives on this stack frame, so Stop
    // is called before the function returns.
    appender.m_strFile = path.c_str();
    appender.m_pLayout = &layout;
    CString error;
    if (!appender.Start(error)) {
        std::fprintf(stderr, "logging: %s\n", error.GetString());
        return -1;
    }
    // The threshold is INFO, so every InfoF call below passes it.
    CLogger logger("net.havrel.Lumidex", LOGLEVEL_INFO, 1);
    logger.AddAppender(&appender);
    double seconds = OnThreads(threads, records, [&](size_t n, int) {
        for (size_t i = 0; i < n; ++i) logger.InfoF("Scanner found: %d pages", static_cast<int>(i));
    });
    // Stop comes after the timing, so whatever it does to finish the file is not counted.
    appender.Stop(error);
    return seconds;
}

double Log4cpp(const std::string& path, int threads, size_t records) {
    std::filesystem::remove(path);
    // getInstance returns the same named category on every call, so each round reuses it. Turning
    // additivity off keeps records away from the root category's appenders.
    log4cpp::Category& category = log4cpp::Category::getInstance("net.havrel.Lumidex");
    category.setAdditivity(false);
    category.setPriority(log4cpp::Priority::INFO);
    auto* appender = new log4cpp::FileAppender("DEFAULT_APPENDER", path);
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern(kLog4cppPattern);
    appender->setLayout(layout);
    category.setAppender(appender);
    double seconds = OnThreads(threads, records, [&](size_t n, int) {
        for (size_t i = 0; i < n; ++i) category.info("Scanner found: %d pages", static_cast<int>(i));
    });
    // Detaching the appenders here means the next round's category writes only to that round's new
    // file.
    category.removeAllAppenders();
    return seconds;
}

std::shared_ptr<spdlog::logger> SpdLogger(const std::string& path) {
    // Passing true truncates the file on open. The _mt sink locks per write, which the four-thread
    // run needs.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    auto logger = std::make_shared<spdlog::logger>("net.havrel.Lumidex", sink);
    // The line end "\r\n" is handed to the formatter rather than put in kSpdlogPattern. Local time
    // matches the other two layouts.
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        kSpdlogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
    // At level info, info() records are written and debug() ones are dropped, which
    // CompareDroppedLines measures.
    logger->set_level(spdlog::level::info);
    return logger;
}

double Spdlog(const std::string& path, int threads, size_t records) {
    std::filesystem::remove(path);
    auto logger = SpdLogger(path);
    // flush_on(trace) flushes after a record of any level, that is, after every record.
    logger->flush_on(spdlog::level::trace);
    return OnThreads(threads, records, [&](size_t n, int) {
        for (size_t i = 0; i < n; ++i) logger->info("Scanner found: {} pages", static_cast<int>(i));
    });
}

bool CompareRecords(const Settings& settings, int threads) {
    const std::string dir = settings.tempDir;
    // The order of the contenders fixes the indexes below: 0 is ours, 1 log4cpp, 2 spdlog.
    auto medians = Medians(settings, {{"ours", [&] { return Ours(dir + "/ours.log", threads, settings.records); }},
                                      {"log4cpp", [&] { return Log4cpp(dir + "/log4cpp.log", threads, settings.records); }},
                                      {"spdlog", [&] { return Spdlog(dir + "/spdlog.log", threads, settings.records); }}});
    if (medians.empty()) return false;
    std::string what = "Logging " + std::to_string(settings.records) + " records to a file, " +
                       std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    // The 1.2 goal applies only to the one-thread run, and 0 prints no goal. With log4cpp at 1.2 s
    // and ours at 1.0 s the ratio is 1.20x, which meets it.
    PrintRatio(what, "log4cpp", medians[0], medians[1], threads == 1 ? 1.2 : 0);
    PrintRatio(what, "spdlog, flush per record", medians[0], medians[2], 0);
    return true;
}

bool CompareDroppedLines(const Settings& settings) {
    // Ten times the record count: 100000 records means 1000000 debug calls per round.
    const size_t lines = settings.records * 10;
    CLogger logger("net.havrel.Lumidex", LOGLEVEL_INFO, 1);
    // No file is set and Start is never called for this appender. The loop only makes DebugF calls
    // under an INFO threshold.
    CFileAppender appender("DEFAULT_APPENDER", LOGLEVEL_NOTSET);
    logger.AddAppender(&appender);
    // This logger has no flush_on, and its info level drops debug().
    auto spd = SpdLogger(settings.tempDir + "/dropped.log");
    auto medians = Medians(settings, {{"ours", [&] {
                                           double t = Now();
                                           for (size_t i = 0; i < lines; ++i)
                                               logger.DebugF("never written %d", static_cast<int>(i));
                                           return Now() - t;
                                       }},
                                      {"spdlog", [&] {
                                           double t = Now();
                                           for (size_t i = 0; i < lines; ++i)
                                               spd->debug("never written {}", static_cast<int>(i));
                                           return Now() - t;
                                       }}});
    if (medians.empty()) return false;
    PrintRatio("Debug line dropped by the threshold", "spdlog, the same", medians[0], medians[1], 0);
    return true;
}

}  // namespace

bool RunLogging(const Settings& settings) {
    bool ok = CompareRecords(settings, 1);
    ok = CompareRecords(settings, 4) && ok;
    ok = CompareDroppedLines(settings) && ok;
    return ok;
}

}  // namespace bench
