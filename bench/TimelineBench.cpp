// How late the application timeline fires its callbacks on the real host clock, and what
// scheduling and cancelling cost. A cue's pre-wait, post-wait and auto-follow all come
// due through these callbacks, so their lateness is how late the stage is.
#include "core/OrvHostClock.h"
#include "timeline/Timeline.h"

#include "BenchStatistics.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

std::shared_ptr<Timeline> runningTimeline(bool withWorker)
{
    auto timeline = Timeline::create();
    if (!timeline) {
        return nullptr;
    }
    timeline->start();
    if (withWorker) {
        timeline->startWorker();
    }
    return timeline;
}

// Records, for each callback (its action is its index), how long after its due host time
// the main thread ran it.
class LatenessTarget : public TimelineTarget {
public:
    void performTimelineAction(TimelineAction action, const TimelineTime& time) override
    {
        (void)time;
        const std::uint64_t now = OrvHostClock::now();
        const std::uint64_t due = dueHostTimes.at(static_cast<std::size_t>(action));
        // A callback that ran before its time (it should not) counts as on time.
        lateness.push_back(now > due ? static_cast<double>(now - due) / 1000.0 : 0.0);
        if (++fired == expected && loop) {
            loop->quit();
        }
    }
    std::vector<std::uint64_t> dueHostTimes;
    std::vector<double> lateness;  // microseconds
    int fired = 0;
    int expected = 0;
    QEventLoop* loop = nullptr;
};

// Each round schedules all `events` callbacks first, spread evenly over the window
// (all at one time for a single one), then runs the event loop until every one fired.
void BM_TimelineCallbackLateness(benchmark::State& state)
{
    const int events = static_cast<int>(state.range(0));
    const double windowSeconds = state.range(1) / 1000.0;
    const int rounds = static_cast<int>(state.range(2));
    // Scheduling itself takes time, so the first callback lies far enough ahead for the
    // last one to be scheduled before it is due; leadMarginMs says by how much it was.
    const double leadSeconds = 0.02 + 50e-6 * events;
    const auto timeline = runningTimeline(true);
    if (!timeline) {
        state.SkipWithError("no timeline on the host clock");
        return;
    }
    auto target = std::make_shared<LatenessTarget>();
    bool allFired = true;
    double leadMarginSeconds = leadSeconds;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            target->dueHostTimes.assign(static_cast<std::size_t>(events), 0);
            target->fired = 0;
            target->expected = events;
            const double start = timeline->currentTimeInSeconds() + leadSeconds;
            for (int i = 0; i < events; ++i) {
                const double seconds = start + (events > 1 ? windowSeconds * i / (events - 1) : 0.0);
                target->dueHostTimes[static_cast<std::size_t>(i)] = timeline->hostTimeAtClockTime(seconds);
                timeline->scheduleCallbackForTarget(target, i, {}, seconds);
            }
            leadMarginSeconds = std::min(leadMarginSeconds, start - timeline->currentTimeInSeconds());
            QEventLoop loop;
            target->loop = &loop;
            // A safety net only: the loop ends when the last callback fired.
            QTimer::singleShot(static_cast<int>((leadSeconds + windowSeconds) * 1000.0) + 5000, &loop, &QEventLoop::quit);
            loop.exec();
            target->loop = nullptr;
            allFired = allFired && target->fired == events;
            timeline->removeAllScheduledCallbacks();
        }
    }
    timeline->stopWorker();
    if (!allFired) {
        state.SkipWithError("callbacks did not fire within five seconds of their time");
        return;
    }
    state.counters["median_us"] = benchPercentile(target->lateness, 0.5);
    state.counters["p99_us"] = benchPercentile(target->lateness, 0.99);
    state.counters["max_us"] = benchPercentile(target->lateness, 1.0);
    state.counters["leadMarginMs"] = leadMarginSeconds * 1000.0;
    state.counters["samples"] = static_cast<double>(target->lateness.size());
}
// {events, window in milliseconds, rounds}: about a second or two of stage time each.
BENCHMARK(BM_TimelineCallbackLateness)
    ->ArgNames({"events", "windowMs", "rounds"})
    ->Args({1, 0, 200})
    ->Args({100, 100, 10})
    ->Args({10000, 1000, 2})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

class IdleTarget : public TimelineTarget {
public:
    void performTimelineAction(TimelineAction, const TimelineTime&) override {}
};

// One callback scheduled among `range(0)` others an hour ahead, at a random place in
// their order, then cancelled: what a cue's start and stop do to the timeline.
void BM_TimelineScheduleAndCancel(benchmark::State& state)
{
    const auto timeline = runningTimeline(false);
    if (!timeline) {
        state.SkipWithError("no timeline on the host clock");
        return;
    }
    const int others = static_cast<int>(state.range(0));
    const double base = timeline->currentTimeInSeconds() + 3600.0;
    auto background = std::make_shared<IdleTarget>();
    for (int i = 0; i < others; ++i) {
        timeline->scheduleCallbackForTarget(background, 1, {}, base + i * 0.01);
    }
    auto probe = std::make_shared<IdleTarget>();
    std::mt19937 random(13);
    std::uniform_real_distribution<double> offset(0.0, std::max(0.01, others * 0.01));
    for (auto _ : state) {
        timeline->scheduleCallbackForTarget(probe, 2, {}, base + offset(random));
        timeline->removeAllScheduledCallbacksForTarget(probe.get());
    }
    timeline->removeAllScheduledCallbacks();
}
BENCHMARK(BM_TimelineScheduleAndCancel)->ArgName("others")->Arg(0)->Arg(100)->Arg(10000);

// Scheduling `range(0)` callbacks in random order and clearing them; per callback.
void BM_TimelineScheduleManyThenClear(benchmark::State& state)
{
    const auto timeline = runningTimeline(false);
    if (!timeline) {
        state.SkipWithError("no timeline on the host clock");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const double base = timeline->currentTimeInSeconds() + 3600.0;
    std::vector<double> times(static_cast<std::size_t>(count));
    std::mt19937 random(13);
    std::uniform_real_distribution<double> offset(0.0, 600.0);
    for (double& time : times) {
        time = base + offset(random);
    }
    auto target = std::make_shared<IdleTarget>();
    for (auto _ : state) {
        for (double time : times) {
            timeline->scheduleCallbackForTarget(target, 1, {}, time);
        }
        timeline->removeAllScheduledCallbacks();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TimelineScheduleManyThenClear)->ArgName("events")->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
