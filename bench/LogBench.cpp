// Every step of a GO logs: the cost of one record is what a show pays per line, and the
// local time stamp was most of it. The real-time push is what a render callback pays.
#include "log/TLog.h"
#include "log/TLogClock.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

namespace {

// The stamp Qt makes by looking the zone up on every call: the reference.
void BM_QtLocalTimeStamp(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(QDateTime::currentDateTime());
    }
}
BENCHMARK(BM_QtLocalTimeStamp);

void BM_LogClockStamp(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(TLogClock::now());
    }
}
BENCHMARK(BM_LogClockStamp);

// One record into the in-memory record, output muted.
void BM_LogRecord(benchmark::State& state)
{
    TLog::setStderrEnabled(false);
    const QString message = QStringLiteral("GO: cue 12 (Act 1 preshow) started from the main list");
    for (auto _ : state) {
        TLog::log(message);
    }
    TLog::setStderrEnabled(true);
}
BENCHMARK(BM_LogRecord);

// One message from a real-time thread into the queue; the logging thread empties it
// meanwhile, and the timed part is only the push.
void BM_RealtimePush(benchmark::State& state)
{
    TLog::setStderrEnabled(false);
    int i = 0;
    for (auto _ : state) {
        if (!TLog::realtime(TLogLevel::Debug, "render %d", ++i)) {
            state.PauseTiming();
            TLog::drainRealtime();
            state.ResumeTiming();
        }
    }
    TLog::drainRealtime();
    TLog::setStderrEnabled(true);
}
BENCHMARK(BM_RealtimePush);

}  // namespace
