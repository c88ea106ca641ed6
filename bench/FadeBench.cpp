// How many fade cells a core updates per second (each tick of every running fade passes
// over its cells), and how evenly a fade's clock thread ticks on the host clock.
#include "core/OrvHostClock.h"
#include "fade/Fade.h"

#include "BenchStatistics.h"

#include <benchmark/benchmark.h>

#include <QThread>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

class CountingTarget : public FadeTarget {
public:
    bool canDoAbsoluteFade() const override { return true; }
    void stop() override {}
    void getLevelEntry(FadeLevelEntry&) override {}
    bool setLevelEntry(const FadeLevelEntry& entry) override
    {
        sum += entry.level();
        return true;
    }
    double sum = 0.0;
};

std::vector<FadeValueEntry> cells(int count)
{
    std::vector<FadeValueEntry> result;
    for (int i = 0; i < count; ++i) {
        FadeValueEntry cell(static_cast<std::uint64_t>(i / 64), static_cast<std::uint64_t>(i % 64));
        cell.setLive(true);
        cell.setActive(true);
        cell.setStartValue(i % 2 == 0 ? 0.0 : 1.0);
        cell.setEndValue(i % 2 == 0 ? 1.0 : 0.25);
        result.push_back(cell);
    }
    return result;
}

std::shared_ptr<FadeFunction> functionForKind(int kind)
{
    if (kind == 3) {
        auto path = std::make_shared<FadePath>();
        path->setSmoothPath(true);
        path->setPoints({{0, 0}, {1, 2}, {3, 1}, {4, 4}, {6, 2}});
        return path;
    }
    auto shapes = std::make_shared<FadeShapesFunction>();
    FadeShape up;
    if (kind == 0) {
        // A custom curve with inner control points: the Bezier search.
        up.insertShapeEntry(std::make_shared<FadeShapeEntry>(0.3F, 0.6F));
        up.insertShapeEntry(std::make_shared<FadeShapeEntry>(0.7F, 0.8F));
    } else {
        up.setType(kind == 1 ? FadeShape::SCurve : FadeShape::Parametric);
        up.setCurveParameter(2.0F);
    }
    shapes->setUpShape(up);
    shapes->setMirrorShape(true);
    shapes->setResolution(Fade::resolutionForDuration(5.0));
    return shapes->copyFunction();
}

// One clock-thread pass over `cells` cells of a 5 s fade, at moving times; per cell.
void BM_FadeCellsUpdated(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    std::vector<FadeValueEntry> table = cells(count);
    const std::shared_ptr<FadeFunction> function = functionForKind(kind);
    CountingTarget target;
    const QString owner = QStringLiteral("owner");
    double elapsed = 0.0;
    for (auto _ : state) {
        Fade::updateTarget(&target, owner, QString(), table, Fade::Absolute, *function, 5.0, elapsed, QVariant());
        elapsed = std::fmod(elapsed + 0.01, 5.0);
    }
    benchmark::DoNotOptimize(target.sum);
    state.SetItemsProcessed(state.iterations() * count);
}
// kind: 0 custom curve, 1 S-curve, 2 parametric curve, 3 smooth path.
BENCHMARK(BM_FadeCellsUpdated)->ArgNames({"cells", "kind"})->ArgsProduct({{64, 1024}, {0, 1, 2, 3}});

// The same through a fade's own update (locks, the cell table's copy): what a renderer's
// pull costs.
void BM_FadePulledUpdate(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto target = std::make_shared<CountingTarget>();
    Fade fade(64, 64);
    fade.setHonorGangs(false);
    fade.setLivePreview(false);
    fade.setDuration(5.0);
    fade.setTarget(target);
    fade.setOwnerID(QStringLiteral("owner"));
    for (const FadeValueEntry& cell : cells(count)) {
        fade.setFadeValueEntry(cell);
    }
    fade.forceUpdateValues();
    double elapsed = 0.001;
    for (auto _ : state) {
        fade.updateValuesForElapsedTime(elapsed);
        elapsed = std::fmod(elapsed + 0.01, 4.9) + 0.001;
    }
    benchmark::DoNotOptimize(target->sum);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FadePulledUpdate)->ArgName("cells")->Arg(64)->Arg(1024);

// Records the host time of every tick of a fade's clock thread.
class TickTarget : public FadeTarget {
public:
    bool canDoAbsoluteFade() const override { return true; }
    void stop() override {}
    void getLevelEntry(FadeLevelEntry&) override {}
    bool setLevelEntry(const FadeLevelEntry&) override { return true; }
    void startFadeFrame() override
    {
        std::lock_guard guard(lock);
        ticks.push_back(OrvHostClock::now());
    }
    std::mutex lock;
    std::vector<std::uint64_t> ticks;
};

// A running fade on the host clock for `seconds`: how far each tick lands from the
// wait time after the one before (microseconds).
void BM_FadeClockTickJitter(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0));
    auto target = std::make_shared<TickTarget>();
    std::vector<double> jitter;
    for (auto _ : state) {
        Fade fade(1, 1);
        fade.setHonorGangs(false);
        fade.setLivePreview(false);
        fade.setFadeMode(Fade::Relative);
        fade.setDuration(seconds + 10.0);
        fade.setTarget(target);
        fade.setOwnerID(QStringLiteral("owner"));
        FadeValueEntry cell(0, 0);
        cell.setLive(true);
        cell.setEndValue(1.0);
        fade.setFadeValueEntry(cell);
        {
            std::lock_guard guard(target->lock);
            target->ticks.clear();
        }
        fade.start();
        QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
        fade.stop();
    }
    std::vector<std::uint64_t> ticks;
    {
        std::lock_guard guard(target->lock);
        ticks = target->ticks;
    }
    // The first two frames are the start's own write and the thread's first pass; the
    // last is the stop's.
    const double waitMicros = static_cast<double>(Fade::defaultWaitTimeInNanos) / 1000.0;
    for (std::size_t i = 3; i + 1 < ticks.size(); ++i) {
        const double interval = static_cast<double>(ticks[i] - ticks[i - 1]) / 1000.0;
        jitter.push_back(std::abs(interval - waitMicros));
    }
    state.counters["median_us"] = benchPercentile(jitter, 0.5);
    state.counters["p99_us"] = benchPercentile(jitter, 0.99);
    state.counters["max_us"] = benchPercentile(jitter, 1.0);
    state.counters["ticks"] = static_cast<double>(jitter.size());
}
BENCHMARK(BM_FadeClockTickJitter)->ArgName("seconds")->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
