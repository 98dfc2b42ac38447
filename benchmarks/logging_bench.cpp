// Lines per second through the application's pattern layout into an appender that keeps only a
// count, and the cost of a line the logger drops.
#include <benchmark/benchmark.h>

#include "logging/logger.h"
#include "logging/pattern_layout.h"

namespace {

class CountingAppender : public CAppenderSkeleton {
public:
    CountingAppender() : CAppenderSkeleton("count", LOGLEVEL_ALL, 0) { m_bOpened = 1; }
    BOOL Append(const CLoggingEvent& event) override { return GenericAppend(event); }
    void Write(const CString& text, const CLoggingEvent*) override { bytes += static_cast<size_t>(text.GetLength()); }
    size_t bytes = 0;
};

void BM_PatternLayoutLine(benchmark::State& state) {
    CountingAppender appender;
    CPatternLayout layout("%d [%-5p][%8t] %m %n");
    appender.m_pLayout = &layout;
    CLogger logger("net.havrel.Lumidex", LOGLEVEL_DEBUG, 1);
    logger.AddAppender(&appender);
    int i = 0;
    for (auto _ : state) logger.InfoF("Scanner found: %d pages", ++i);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(appender.bytes));
}
BENCHMARK(BM_PatternLayoutLine);

void BM_DroppedDebugLine(benchmark::State& state) {
    CountingAppender appender;
    CLogger logger("net.havrel.Lumidex", LOGLEVEL_INFO, 1);
    logger.AddAppender(&appender);
    for (auto _ : state) {
        if (logger.IsDebugEnabled()) logger.DebugF("never %d", 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DroppedDebugLine);

}  // namespace

BENCHMARK_MAIN();
