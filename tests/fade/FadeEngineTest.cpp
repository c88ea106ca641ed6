/*
 * Runs fades against a target that records each write and, in most tests, a clock moved by hand. A
 * test configures a fade, starts it, advances the clock and then reads the last level, the frame
 * counts and the number of clock threads. Writes can come from a clock thread as well as from the
 * test's own, so the target guards its records with a mutex and atomics. A fade that completes on
 * the clock thread stops its target through the main event loop, so tests drain that loop before
 * they count stops. The later tests cover timing rules, gangs, the cell table, equality and
 * ownership.
 */
#include "fade/Fade.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include "FadeLevelUtilitiesDouble.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <QDir>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

// A copy of what one setLevelEntry call carried, with a missing owner turned into a null string.
struct Write {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    float level = 0.0F;
    QString key;
    QString owner;
    QString userID;
};

// A target that records what fades write and can refuse cells.
class RecordingTarget : public FadeTarget {
public:
    bool canDoAbsoluteFade() const override { return absolute; }
    void stop() override { ++stops; }
    // A cell without a known level leaves the entry as the caller prepared it.
    void getLevelEntry(FadeLevelEntry& entry) override
    {
        std::lock_guard guard(lock);
        const auto found = current.find({entry.row(), entry.column()});
        if (found != current.end()) {
            entry.setLevel(found->second);
        }
    }
    // Records the write first and judges it afterwards, so refused writes are in the list as well.
    // A claim of ownership is accepted but carries no level worth storing, so it leaves the
    // current levels alone.
    bool setLevelEntry(const FadeLevelEntry& entry) override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard guard(lock);
        // The first step of a fade is written on the thread that calls start. Leaving that thread
        // out keeps the name of the clock thread from being overwritten by the name of the test's
        // own.
        if (std::this_thread::get_id() != mainThread) {
            threadName = QString::fromUtf8(name);
        }
        writes.push_back({entry.row(), entry.column(), entry.level(), entry.key(), entry.owner().value_or(QString()),
                          entry.userID()});
        if (refused.contains({entry.row(), entry.column()})) {
            return false;
        }
        if (entry.key() != AudioLevelEntry::absoluteLevelOwnerKey()) {
            current[{entry.row(), entry.column()}] = entry.level();
        }
        return true;
    }
    void startFadeFrame() override { ++frames; }
    void endFadeFrame() override { ++endedFrames; }

    // Hands out a copy made under the lock, because a running fade may append while the test
    // reads.
    std::vector<Write> copyWrites()
    {
        std::lock_guard guard(lock);
        return writes;
    }
    std::size_t writeCount()
    {
        std::lock_guard guard(lock);
        return writes.size();
    }
    float levelAt(std::uint64_t row, std::uint64_t column)
    {
        std::lock_guard guard(lock);
        // The subscript adds a missing cell with level 0, so a cell without an accepted write
        // reads as silent.
        return current[{row, column}];
    }
    float lastLevel()
    {
        std::lock_guard guard(lock);
        // Minus one lies outside the levels used here, which run from 0 to 1, and so marks that
        // nothing was written.
        return writes.empty() ? -1.0F : writes.back().level;
    }

    std::mutex lock;
    // Taken when the target is built, which the fixture does on the thread that runs the test.
    std::thread::id mainThread = std::this_thread::get_id();
    bool absolute = true;
    std::vector<Write> writes;
    std::map<std::pair<std::uint64_t, std::uint64_t>, float> current;
    std::set<std::pair<std::uint64_t, std::uint64_t>> refused;
    QString threadName;
    std::atomic<int> stops{0};
    std::atomic<int> frames{0};
    std::atomic<int> endedFrames{0};
};

// A position the test sets directly. It is atomic because the clock thread may read it while the
// test changes it.
class OutsideClock : public FadeClockProtocol {
public:
    double elapsedTime() const override { return seconds.load(); }
    std::atomic<double> seconds{0.0};
};

FadeValueEntry liveCell(std::uint64_t row, std::uint64_t column, double start, double end)
{
    FadeValueEntry cell(row, column);
    cell.setLive(true);
    cell.setStartValue(start);
    cell.setEndValue(end);
    return cell;
}

class FadeEngine : public ::testing::Test {
protected:
    // A fade 0 -> 1 over the duration on one cell, in relative mode so no reset key
    // shows up unless a test asks for it; live preview off so set-up writes nothing.
    std::unique_ptr<Fade> makeFade(double duration, std::int32_t mode = Fade::Relative)
    {
        auto fade = std::make_unique<Fade>(1, 1);
        fade->setTimeSource(clock);
        // Must come before the cell is set. With gangs honoured and no utilities,
        // setFadeValueEntry logs an error and drops the cell, as CellTableRules shows.
        fade->setUtilities(utilities);
        fade->setLivePreview(false);
        fade->setTarget(target);
        fade->setOwnerID(QStringLiteral("owner"));
        fade->setFadeID(QStringLiteral("object"));
        fade->setFadeMode(mode);
        fade->setDuration(duration);
        fade->setFadeValueEntry(liveCell(0, 0, 0.0, 1.0));
        return fade;
    }

    // Linux lists one directory per thread under /proc/self/task, so the number of directories is
    // the number of threads.
    static int threadsOfProcess() { return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

    // Tests move this time themselves through advance, so levels can be checked at exact moments
    // without waiting.
    std::shared_ptr<FadeManualTimeSource> clock = std::make_shared<FadeManualTimeSource>();
    std::shared_ptr<FadeLevelUtilitiesDouble> utilities = std::make_shared<FadeLevelUtilitiesDouble>();
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
};

}  // namespace

TEST_F(FadeEngine, HalfwayThroughATwoSecondFadeForEveryCurve)
{
    struct Curve {
        FadeShape::Type type;
        float parameter;
        double halfway;
    };
    // The levels expected after 1 s of 2 s. The S curve gives 0.5 + 0.5 * cos(1.5 pi) = 0.5. The
    // parametric curve raises the remaining half to the parameter: with 1 it is cos(pi / 4), about
    // 0.707, with 2 it is cos(0.25 * pi / 2), about 0.924.
    const Curve curves[] = {
        {FadeShape::Custom, 1.0F, 0.5},
        {FadeShape::Linear, 1.0F, 0.5},
        {FadeShape::SCurve, 1.0F, 0.5 + 0.5 * std::cos(1.5 * std::numbers::pi)},
        {FadeShape::Parametric, 1.0F, std::cos(0.5 * std::numbers::pi / 2.0)},
        {FadeShape::Parametric, 2.0F, std::cos(0.25 * std::numbers::pi / 2.0)},
    };
    for (const Curve& curve : curves) {
        SCOPED_TRACE(static_cast<int>(curve.type));
        SCOPED_TRACE(curve.parameter);
        std::unique_ptr<Fade> fade = makeFade(2.0);
        FadeShape shape;
        shape.setType(curve.type);
        shape.setCurveParameter(curve.parameter);
        fade->shapes()->setUpShape(shape);
        fade->setStopTargetWhenDone(true);
        // The target is shared by all curves, so the count starts again for each.
        target->stops = 0;
        fade->start();
        // start writes the first values itself, before any time has passed.
        EXPECT_NEAR(target->lastLevel(), 0.0F, 1e-6);
        ASSERT_TRUE(clock->advance(1.0));
        EXPECT_NEAR(fade->elapsedTime(), 1.0, 1e-12);
        EXPECT_NEAR(target->lastLevel(), curve.halfway, 1e-6);
        ASSERT_TRUE(clock->advance(1.0));
        EXPECT_FLOAT_EQ(target->lastLevel(), 1.0F);
        EXPECT_FALSE(fade->isRunning());
        EXPECT_EQ(clock->clockThreadCount(), 0);
        // The stop of the target is queued for the main thread and has not arrived until the loop
        // has run.
        tovratest::drainEventLoop();
        EXPECT_EQ(target->stops.load(), 1) << "completion stops the target once";
        // A finished fade is rewound, so the next start plays it from the beginning.
        EXPECT_DOUBLE_EQ(fade->loadTime(), 0.0);
    }
}

TEST_F(FadeEngine, StopRestartAndCompletionEachHappenOnce)
{
    std::unique_ptr<Fade> fade = makeFade(10.0);
    fade->setStopTargetWhenDone(true);
    fade->start();
    ASSERT_TRUE(clock->advance(3.0));
    EXPECT_NEAR(target->lastLevel(), 0.3, 1e-6);

    const int framesBeforeStop = target->frames.load();
    fade->stop();
    EXPECT_FALSE(fade->isRunning());
    EXPECT_EQ(target->frames.load(), framesBeforeStop + 1) << "a stop writes the values at the stop point once";
    EXPECT_NEAR(fade->loadTime(), 3.0, 1e-9);
    EXPECT_EQ(clock->clockThreadCount(), 0);
    const std::size_t writesAfterStop = target->writeCount();
    // Time that passes while the fade is stopped must not count: after these 5 s it still resumes
    // at 0.3.
    ASSERT_TRUE(clock->advance(5.0));
    EXPECT_EQ(target->writeCount(), writesAfterStop) << "nothing drives a stopped fade";
    fade->stop();
    EXPECT_EQ(target->writeCount(), writesAfterStop) << "a second stop writes nothing";

    // Resume: continues from 3 s with one clock thread.
    fade->start();
    EXPECT_EQ(clock->clockThreadCount(), 1);
    fade->start();
    EXPECT_EQ(clock->clockThreadCount(), 1) << "a start while running is ignored";
    EXPECT_NEAR(target->lastLevel(), 0.3, 1e-6);
    ASSERT_TRUE(clock->advance(2.0));
    // 3 s before the stop and 2 s after it make 5 of 10 s.
    EXPECT_NEAR(target->lastLevel(), 0.5, 1e-6);
    ASSERT_TRUE(clock->advance(5.0));
    EXPECT_FLOAT_EQ(target->lastLevel(), 1.0F);
    // Each started frame must have been ended, also around the stop and the restart.
    EXPECT_EQ(target->frames.load(), target->endedFrames.load());
    tovratest::drainEventLoop();
    EXPECT_EQ(target->stops.load(), 1);
    // Linux keeps at most 15 characters of a thread name. The check therefore accepts a name that
    // ends with ".Fade.run" or one of which just a tail of that text is left.
    EXPECT_EQ(target->threadName.size() <= 15, true);
    EXPECT_TRUE(target->threadName.endsWith(QStringLiteral(".Fade.run")) || QStringLiteral(".Fade.run").endsWith(target->threadName))
        << target->threadName.toStdString();

    // After the end a new start runs from the beginning.
    fade->start();
    EXPECT_FLOAT_EQ(target->lastLevel(), 0.0F);
    fade->stop();
    tovratest::drainEventLoop();
    EXPECT_EQ(target->stops.load(), 1) << "a stop before the end does not stop the target";
}

TEST_F(FadeEngine, AbsoluteFadeResetsOnItsFirstStep)
{
    std::unique_ptr<Fade> fade = makeFade(1.0, Fade::Absolute);
    fade->start();
    ASSERT_TRUE(clock->advance(0.5));
    const std::vector<Write> writes = target->copyWrites();
    ASSERT_GE(writes.size(), 2u);
    // The reset belongs to the first step alone; the steps that follow use the plain absolute key.
    // The owner and the fade's identifier travel with each of them.
    EXPECT_EQ(writes.front().key, QStringLiteral("absoluteLevelWithReset"));
    EXPECT_EQ(writes.back().key, QStringLiteral("absoluteLevel"));
    EXPECT_EQ(writes.back().owner, QStringLiteral("owner"));
    EXPECT_EQ(writes.back().userID, QStringLiteral("object"));
    fade->stop();
}

TEST_F(FadeEngine, KeysByFadeMode)
{
    EXPECT_EQ(Fade::keyForFadeMode(0), QStringLiteral("relativeLevel"));
    EXPECT_EQ(Fade::keyForFadeMode(1), QStringLiteral("absoluteLevel"));
    EXPECT_EQ(Fade::keyForFadeMode(2), QStringLiteral("absoluteLevelWithReset"));
    EXPECT_EQ(Fade::keyForFadeMode(3), QStringLiteral("stickyRelativeLevel"));
    // A mode outside 0 to 3 has no key and gives a null string.
    EXPECT_TRUE(Fade::keyForFadeMode(4).isNull());
}

TEST_F(FadeEngine, ZeroDurationAndPositionsBeyondTheEnd)
{
    // Without a duration, start writes the end value and completes before it returns. No clock
    // thread is created, and the stop is there without draining the event loop.
    std::unique_ptr<Fade> fade = makeFade(0.0);
    fade->setStopTargetWhenDone(true);
    fade->start();
    EXPECT_FLOAT_EQ(target->lastLevel(), 1.0F);
    EXPECT_FALSE(fade->isRunning());
    EXPECT_EQ(clock->clockThreadCount(), 0);
    EXPECT_EQ(target->stops.load(), 1) << "the end runs at once on the main thread";

    std::unique_ptr<Fade> later = makeFade(4.0);
    later->goToTime(9.0);
    // The requested 9 s are cut to the duration of 4 s, so the start that follows is already at
    // the end and completes at once.
    EXPECT_DOUBLE_EQ(later->loadTime(), 4.0);
    later->start();
    EXPECT_FLOAT_EQ(target->lastLevel(), 1.0F);
    EXPECT_FALSE(later->isRunning());
    EXPECT_EQ(clock->clockThreadCount(), 0);
}

TEST_F(FadeEngine, NoLiveCellEndsTheRunWithoutAnEnd)
{
    std::unique_ptr<Fade> fade = makeFade(5.0);
    // Replaces the live cell at the same place. It has an end value but is not live, so the fade
    // owns a cell and still has nothing to move.
    FadeValueEntry idle(0, 0);
    idle.setEndValue(0.5);
    fade->setFadeValueEntry(idle);
    fade->setStopTargetWhenDone(true);
    fade->start();
    // No time is advanced: the run has to end by itself, and without completing, which is why the
    // target is not stopped.
    ASSERT_TRUE(clock->settle());
    EXPECT_FALSE(fade->isRunning());
    EXPECT_EQ(target->writeCount(), 0u);
    tovratest::drainEventLoop();
    EXPECT_EQ(target->stops.load(), 0);
}

TEST_F(FadeEngine, RefusedCellsAreSkippedForTheRestOfTheRun)
{
    std::unique_ptr<Fade> fade = makeFade(2.0);
    fade->setFadeValueEntry(liveCell(0, 1, 0.0, 1.0));
    target->refused.insert({0, 1});
    fade->start();
    ASSERT_TRUE(clock->advance(0.5));
    ASSERT_TRUE(clock->advance(0.5));
    int refusedWrites = 0;
    for (const Write& write : target->copyWrites()) {
        refusedWrites += write.column == 1 ? 1 : 0;
    }
    // The target logs a write before refusing it, so the one entry is the refused attempt. A fade
    // that kept trying would add one for each step.
    EXPECT_EQ(refusedWrites, 1);
    EXPECT_TRUE(fade->isRunning());
    // Every cell refused: the run ends without an end.
    target->refused.insert({0, 0});
    fade->setStopTargetWhenDone(true);
    ASSERT_TRUE(clock->advance(0.5));
    EXPECT_FALSE(fade->isRunning());
    tovratest::drainEventLoop();
    EXPECT_EQ(target->stops.load(), 0);
}

TEST_F(FadeEngine, OutsideClockRunsUntilStopped)
{
    std::unique_ptr<Fade> fade = makeFade(2.0);
    const auto outside = std::make_shared<OutsideClock>();
    fade->setClock(outside);
    fade->start();
    outside->seconds = 1.0;
    // The 0.01 s of host time merely give the clock thread a step. The position comes from the
    // outside clock: 1.0 of 2 s is 0.5, and 0.5 of 2 s is 0.25.
    ASSERT_TRUE(clock->advance(0.01));
    EXPECT_NEAR(target->lastLevel(), 0.5, 1e-6);
    outside->seconds = 3.0;
    ASSERT_TRUE(clock->advance(0.01));
    // Past the duration the level holds at the end value, but the fade keeps running, since a
    // position set back later must still be followed.
    EXPECT_FLOAT_EQ(target->lastLevel(), 1.0F);
    EXPECT_TRUE(fade->isRunning()) << "the clock may move back";
    outside->seconds = 0.5;
    ASSERT_TRUE(clock->advance(0.01));
    EXPECT_NEAR(target->lastLevel(), 0.25, 1e-6);
    // Stopped, it stays where the clock said, whatever host time has passed.
    ASSERT_TRUE(clock->advance(0.7));
    fade->stop();
    EXPECT_EQ(clock->clockThreadCount(), 0);
    EXPECT_DOUBLE_EQ(fade->elapsedTime(), 0.5);
    EXPECT_NEAR(target->lastLevel(), 0.25, 1e-6);
}

TEST_F(FadeEngine, PulledFadeEndsOnce)
{
    std::unique_ptr<Fade> fade = makeFade(1.0);
    // The values are asked for by a caller through updateValuesForHostTime, and the clock thread
    // just watches for the end.
    fade->setPullOnly(true);
    fade->setStopTargetWhenDone(true);
    const std::uint64_t start = clock->now();
    fade->startAtHostTime(start);
    const std::size_t afterStart = target->writeCount();
    ASSERT_TRUE(clock->advance(0.25));
    EXPECT_EQ(target->writeCount(), afterStart) << "the clock thread writes only the final values";
    // Host time is in nanoseconds, so this is 0.5 s into a fade of 1 s. It is given explicitly and
    // lies ahead of the manual clock, which stands at 0.25 s.
    fade->updateValuesForHostTime(start + 500'000'000);
    EXPECT_NEAR(target->lastLevel(), 0.5, 1e-6);
    const std::size_t afterPull = target->writeCount();
    fade->updateValuesForHostTime(start + 500'000'000);
    EXPECT_EQ(target->writeCount(), afterPull) << "the same moment is written once";
    // Renderer and clock thread both reach the end.
    fade->updateValuesForHostTime(start + 1'000'000'000);
    ASSERT_TRUE(clock->advance(1.0));
    EXPECT_FALSE(fade->isRunning());
    tovratest::drainEventLoop();
    // The pull and the clock thread can each see the end, but the completion has to run once.
    EXPECT_EQ(target->stops.load(), 1);
}

TEST_F(FadeEngine, ManyFadesStartedAndStoppedLeaveNoThread)
{
    const int before = threadsOfProcess();
    for (int i = 0; i < 1000; ++i) {
        std::unique_ptr<Fade> fade = makeFade(10.0);
        // Takes the manual clock away, so that real threads of the process are what is counted.
        fade->setTimeSource(nullptr);
        fade->start();
        fade->stop();
    }
    std::unique_ptr<Fade> restarted = makeFade(10.0);
    restarted->setTimeSource(nullptr);
    for (int i = 0; i < 200; ++i) {
        // A stop keeps the position, so each round is rewound; without this the rounds would add
        // up instead of starting alike.
        restarted->goToTime(0.0);
        restarted->start();
        restarted->stop();
    }
    // Running fades that are destroyed end their threads too.
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<Fade> fade = makeFade(10.0);
        fade->setTimeSource(nullptr);
        fade->start();
    }
    // Counted with no waiting, so a fade's thread must be gone by the time stop or the destructor
    // returns.
    EXPECT_EQ(threadsOfProcess(), before);
}

TEST_F(FadeEngine, TimingRules)
{
    Fade fade(1, 1);
    fade.setDuration(10.0);
    // Without looping the time is held between 0 and the duration, and a value that is not a
    // number counts as 0.
    const std::pair<double, double> unlooped[] = {{-1.0, 0.0}, {3.0, 3.0}, {10.0, 10.0}, {25.0, 10.0}, {NAN, 0.0}};
    for (const auto& [in, out] : unlooped) {
        EXPECT_DOUBLE_EQ(fade.constrainElapsedTime(in), out) << in;
    }
    fade.setLoop(true);
    // With looping the remainder is used: 25 s in a 10 s fade is 5 s. The exact end, 10 s, is
    // already the start of the next pass and gives 0.
    const std::pair<double, double> looped[] = {{25.0, 5.0}, {10.0, 0.0}, {30.0, 0.0}, {9.5, 9.5}};
    for (const auto& [in, out] : looped) {
        EXPECT_DOUBLE_EQ(fade.constrainElapsedTime(in), out) << in;
    }
    fade.setDuration(0.0);
    // Looping is still on here, and a remainder by zero would not be a number, so a zero duration
    // has to be caught first.
    EXPECT_DOUBLE_EQ(fade.constrainElapsedTime(5.0), 0.0);

    // Rates are held between 1 and 120 per second: 500 gives the same pause as 120, which is
    // 1'000'000'000 / 120 cut to 8'333'333 ns, and 0.5 gives the pause of 1.
    const std::pair<double, std::uint64_t> rates[] = {
        {100.0, 10'000'000}, {120.0, 8'333'333}, {1.0, 1'000'000'000}, {500.0, 8'333'333}, {0.5, 1'000'000'000}};
    for (const auto& [fps, nanos] : rates) {
        fade.setFPS(fps);
        EXPECT_EQ(fade.waitTimeInNanos(), nanos) << fps;
    }
    // For 2 s the step is 0.001 / 2 = 0.0005. A zero duration cannot be divided by and gives
    // 0.001.
    EXPECT_DOUBLE_EQ(Fade::resolutionForDuration(2.0), 0.0005);
    EXPECT_DOUBLE_EQ(Fade::resolutionForDuration(0.0), 0.001);
}

TEST_F(FadeEngine, GangedCellsKeepTheirFaderDistance)
{
    Fade fade(2, 2);
    fade.setUtilities(utilities);
    fade.setLivePreview(false);
    fade.setFadeMode(Fade::Absolute);
    FadeValueEntry a = liveCell(0, 0, 0.0, 0.5);
    a.setGang(QStringLiteral("G"));
    // Not live and not yet in the gang, so both its place in the gang and its live flag have to
    // come from what follows.
    FadeValueEntry b(1, 1);
    b.setEndValue(0.25);
    fade.setFadeValueEntry(a);
    fade.setFadeValueEntry(b);
    // Joining a gang without changing the level moves no one.
    b.setGang(QStringLiteral("G"));
    fade.setFadeValueEntry(b);
    EXPECT_NEAR(fade.fadeValueEntryAtRow(0, 0).endValue(), 0.5, 1e-7);

    a.setEndValue(1.0);
    fade.setFadeValueEntry(a);
    // The distance is kept in fader travel and not in level: moving the first cell from 0.5 to 1.0
    // gives a difference on the slider scale, which is added to the slider position of 0.25 and
    // converted back.
    const double delta = utilities->linearToSlider(1.0, true) - utilities->linearToSlider(0.5, true);
    const FadeValueEntry moved = fade.fadeValueEntryAtRow(1, 1);
    // The narrowing to float repeats the precision of the fade's own sum. Worked out in double
    // throughout, the result could miss the tolerance of 1e-12.
    const auto slider = static_cast<float>(utilities->linearToSlider(0.25, true) + static_cast<double>(static_cast<float>(delta)));
    EXPECT_NEAR(moved.endValue(), utilities->sliderToLinear(static_cast<double>(slider), true), 1e-12);
    EXPECT_GT(moved.endValue(), 0.25);
    // Being moved by its gang makes the cell live, although nobody set the flag on it.
    EXPECT_TRUE(moved.live());
    EXPECT_EQ(fade.gangNames(), QStringList{QStringLiteral("G")});
    EXPECT_EQ(fade.entriesForGang(QStringLiteral("G")).size(), 2u);
}

TEST_F(FadeEngine, CellTableRules)
{
    tovratest::LogCapture log;
    Fade fade(4, 4);
    fade.setLivePreview(false);
    fade.setFadeValueEntry(liveCell(1, 1, 0.0, 1.0));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Fade missing utilities, entry not set: ")
                             + liveCell(1, 1, 0.0, 1.0).description()));
    EXPECT_FALSE(fade.containsLiveEntry());
    // Without gangs the utilities are not needed, and the same cell that was just refused is
    // accepted.
    fade.setHonorGangs(false);
    fade.setFadeValueEntry(liveCell(1, 1, 0.0, 1.0));
    fade.setFadeValueEntry(liveCell(2, 3, 0.0, 1.0));
    EXPECT_EQ(fade.countOfLiveEntries(), 2);
    EXPECT_EQ(fade.entries().count(Fade::indexForRow(2, 3, 4)), 1u);
    // Back to the default: dropped.
    fade.setFadeValueEntry(FadeValueEntry(2, 3));
    EXPECT_EQ(fade.entries().size(), 1u);
    // A cell that is not stored is answered with a default one that carries the requested
    // position, so callers need no check for absence.
    const FadeValueEntry missing = fade.fadeValueEntryAtRow(3, 0);
    EXPECT_EQ(missing.row(), 3u);
    EXPECT_FALSE(missing.live());
    const Fade::Cells inverse = fade.inverseEntries();
    // The inverse swaps both ends: the stored cell from 0 to 1 comes back as 1 to 0.
    EXPECT_DOUBLE_EQ(inverse.begin()->second.startValue(), 1.0);
    EXPECT_DOUBLE_EQ(inverse.begin()->second.endValue(), 0.0);
    fade.setStartValuesTo(0.4F);
    EXPECT_NEAR(fade.fadeValueEntryAtRow(1, 1).startValue(), 0.4, 1e-7);
    // Raises the start value from 0.4 to the given 0.5.
    fade.setStartValuesToMinimum(0.5F);
    EXPECT_NEAR(fade.fadeValueEntryAtRow(1, 1).startValue(), 0.5, 1e-7);
    fade.resetEntries();
    EXPECT_TRUE(fade.entries().empty());
}

TEST_F(FadeEngine, EqualityAndCopies)
{
    std::unique_ptr<Fade> a = makeFade(3.0);
    std::unique_ptr<Fade> b = makeFade(3.0);
    FadeValueEntry other = liveCell(0, 0, 0.7, 1.0);
    b->setFadeValueEntry(other);
    EXPECT_TRUE(*a == *b) << "start values are not compared";
    b->setDuration(4.0);
    EXPECT_FALSE(*a == *b);
    std::unique_ptr<Fade> copied = a->copy();
    EXPECT_TRUE(*copied == *a);
    EXPECT_FALSE(copied->isRunning());
    Fade unowned(1, 1);
    Fade alsoUnowned(1, 1);
    // Both are built the same way, yet without an owner two fades do not count as equal.
    EXPECT_FALSE(unowned == alsoUnowned);
}

TEST_F(FadeEngine, OwnershipStartValuesAndReset)
{
    std::unique_ptr<Fade> fade = makeFade(2.0, Fade::Absolute);
    fade->setFadeValueEntry(liveCell(0, 1, 0.0, 1.0));
    // Levels are put straight into the target, as if they had been set before the fade came along.
    target->current[{0, 0}] = 0.8F;
    target->current[{0, 1}] = 0.6F;
    target->refused.insert({0, 1});
    // Claims the cells with the owner key before anything runs. The target refuses row 0, column
    // 1, and that cell then stays out of the run.
    fade->updateOwner();
    EXPECT_FALSE(fade->fadeValueEntryAtRow(0, 1).live()) << "a refused claim stops the cell being live";
    EXPECT_EQ(target->copyWrites().front().key, QStringLiteral("absoluteLevelOwner"));
    fade->setStartValuesFromTarget();
    EXPECT_NEAR(fade->fadeValueEntryAtRow(0, 0).startValue(), 0.8, 1e-7);

    fade->start();
    ASSERT_TRUE(clock->advance(1.0));
    // Halfway from the captured 0.8 to the end value of 1.0.
    EXPECT_NEAR(target->levelAt(0, 0), 0.9F, 1e-6);
    // Writes the captured start values back and ends the run, so no later step can move the level
    // again.
    fade->resetToStartValues();
    EXPECT_NEAR(target->levelAt(0, 0), 0.8F, 1e-6);
    EXPECT_FALSE(fade->isRunning());
}

TEST_F(FadeEngine, LivePreviewShowsEndValuesWithoutStopping)
{
    std::unique_ptr<Fade> fade = makeFade(2.0);
    fade->setStopTargetWhenDone(true);
    fade->setLivePreview(true);
    // With live preview on, setting a cell writes its end value at once, without a start. Such a
    // preview must not pass for a finished fade: the target is not stopped, the stop setting is
    // kept and the cell is not left active.
    fade->setFadeValueEntry(liveCell(0, 0, 0.0, 0.75));
    EXPECT_FLOAT_EQ(target->lastLevel(), 0.75F);
    tovratest::drainEventLoop();
    EXPECT_EQ(target->stops.load(), 0);
    EXPECT_TRUE(fade->stopTargetWhenDone());
    EXPECT_FALSE(fade->fadeValueEntryAtRow(0, 0).active());
}
