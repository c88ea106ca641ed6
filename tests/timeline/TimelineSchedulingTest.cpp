/*
 * Exercises Timeline's scheduling against a hand-driven clock, so due times never depend on real
 * time passing. The first group of tests calls processScheduledEvents with a chosen time and reads
 * the result from recording targets and a recording delegate straight afterwards. The worker group
 * instead starts the timeline and its thread, advances the clock and runs the event loop until the
 * handed-over callbacks have arrived. Both groups share one fixture, whose teardown needs a live
 * timeline, so a test that releases it has to create another.
 */
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "timeline/TimelineTestSupport.h"

#include <gtest/gtest.h>

#include <QVariantMap>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using timelinetest::RecordingDelegate;
using timelinetest::RecordingTarget;
using tovratest::runEventLoopUntil;

namespace {

// Gives each test a fresh timeline with its own clock and delegate. There are two targets so that
// a test can show that an operation on one leaves the other's events alone.
class TimelineScheduling : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<OrvManualClock>();
        timeline = Timeline::create(clock);
        ASSERT_NE(timeline, nullptr);
        delegate = std::make_shared<RecordingDelegate>();
        timeline->setDelegate(delegate);
        target = std::make_shared<RecordingTarget>();
        other = std::make_shared<RecordingTarget>();
    }

    void TearDown() override
    {
        // The worker is stopped while the clock, delegate and targets still exist. This
        // dereferences the timeline, so a test must not leave the pointer empty.
        timeline->stopWorker();
        timeline.reset();
    }

    // Reduces a target's records to their action numbers in firing order, so that a whole batch
    // can be compared with one list.
    std::vector<TimelineAction> firedActions(const RecordingTarget& t) const
    {
        std::vector<TimelineAction> actions;
        for (const auto& fired : t.fired) {
            actions.push_back(fired.action);
        }
        return actions;
    }

    std::shared_ptr<OrvManualClock> clock;
    std::shared_ptr<Timeline> timeline;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<RecordingTarget> target;
    std::shared_ptr<RecordingTarget> other;
};

TEST(TimelineValues, TimesAndEventsDescribeThemselves)
{
    const TimelineTime time = TimelineTime::timeWithSeconds({}, 12.5, 123456789, {});
    EXPECT_EQ(time.description(), QStringLiteral("<TimelineTime 12.500000 / 123456789>"));
    EXPECT_TRUE(time.userData().isEmpty());
    EXPECT_EQ(time.timeline(), nullptr);

    const QVariantMap data{{QStringLiteral("runningToken"), QStringLiteral("abc")}};
    // The duplicate keeps seconds and host time and takes the new user data in place of the old,
    // which was empty here.
    const TimelineTime copy = TimelineTime::duplicateTimelineTime(time, data);
    EXPECT_EQ(copy.seconds(), 12.5);
    EXPECT_EQ(copy.hostTime(), 123456789u);
    EXPECT_EQ(copy.userData(), data);
    // mutableUserData hands out a separate map: inserting a key into it must not show up in the
    // time it came from.
    QVariantMap changed = copy.mutableUserData();
    changed.insert(QStringLiteral("auditioning"), true);
    EXPECT_EQ(copy.userData(), data);

    // The event is given no host time of its own and describes it as 0. The target's part of the
    // text comes from its timelineTargetDescription.
    const TimelineEvent event({}, 1.5, std::make_shared<RecordingTarget>(), 3, {}, 1);
    EXPECT_EQ(event.description(), QStringLiteral("<TimelineEvent seconds=1.500000, hostTime=0, target=<RecordingTarget>>"));
}

// Each case schedules events with actions 0, 1, 2, ... at the given times, in that
// order, and expects them to fire in the given order of actions.
TEST_F(TimelineScheduling, EventsFireByTimeThenBySchedulingOrder)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> times;
        std::vector<TimelineAction> expected;
    };
    // An action number is the index of its time in the list. In the ties case {2, 1, 2, 1},
    // actions 1 and 3 share time 1.0 and come first in scheduling order, then 0 and 2 at time 2.0,
    // which gives {1, 3, 0, 2}.
    const Case cases[] = {
        {"equal times keep the order of scheduling", {2.0, 2.0, 2.0}, {0, 1, 2}},
        {"earlier time scheduled later fires first", {3.0, 1.0, 2.0}, {1, 2, 0}},
        {"ties among mixed times", {2.0, 1.0, 2.0, 1.0}, {1, 3, 0, 2}},
        {"negative times, and -1 is a time like any other", {0.5, -1.0, -2.0}, {2, 1, 0}},
        {"not yet due stays out of the batch", {1.0, 100.0, -inf}, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One target serves all cases, so the records of the previous case have to go first.
        target->fired.clear();
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            timeline->scheduleCallbackForTarget(target, static_cast<TimelineAction>(i), {}, c.times[i]);
        }
        // At 10.0 everything is due except the event at 100.0; negative infinity counts as long
        // past and fires.
        timeline->processScheduledEvents(10.0);
        EXPECT_EQ(firedActions(*target), c.expected);
        // Clears what a pass left behind, such as the event at 100.0, so that no case can leak
        // events into another.
        timeline->removeAllScheduledCallbacks();
    }
}

TEST_F(TimelineScheduling, OneBatchFiresBetweenWillAndDidWithItsTimes)
{
    const QVariantMap data{{QStringLiteral("runningToken"), QStringLiteral("r1")}};
    // The target writes into the delegate's own list, which puts callbacks and delegate calls into
    // one sequence that can be compared as a whole.
    target->onFire = [this](TimelineAction, const TimelineTime&) { delegate->calls.append(QStringLiteral("fire")); };
    timeline->scheduleCallbackForTarget(target, 1, data, 2.0);
    timeline->scheduleCallbackForTarget(target, 2, {}, 4.0);
    timeline->scheduleCallbackForTarget(target, 3, {}, 9.0);

    // At 5.0 the events at 2.0 and 4.0 are due and the one at 9.0 stays, so the count ends at 1.
    timeline->processScheduledEvents(5.0);

    EXPECT_EQ(delegate->calls, (QStringList{QStringLiteral("will"), QStringLiteral("fire"), QStringLiteral("fire"),
                                           QStringLiteral("did")}));
    ASSERT_EQ(target->fired.size(), 2u);
    EXPECT_EQ(target->fired[0].seconds, 2.0);
    EXPECT_EQ(target->fired[0].userData, data);
    // The host time belongs to the event's own time, 2.0, and not to the time of the pass, 5.0.
    EXPECT_EQ(target->fired[0].hostTime, timeline->hostTimeAtClockTime(2.0));
    EXPECT_TRUE(target->fired[1].userData.isEmpty());
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 1);
}

TEST_F(TimelineScheduling, TheBatchIsFixedBeforeItsCallbacksRun)
{
    // The first callback removes the second (same batch) and schedules a past-due one.
    target->onFire = [this](TimelineAction action, const TimelineTime&) {
        // The guard matters in the second pass: action 5 runs this same callback and would
        // otherwise schedule yet another event, so the count would not drop to 0.
        if (action == 1) {
            timeline->removeAllScheduledCallbacksForTarget(other.get());
            timeline->scheduleCallbackForTarget(target, 5, {}, 0.0);
        }
    };
    timeline->scheduleCallbackForTarget(target, 1, {}, 1.0);
    timeline->scheduleCallbackForTarget(other, 2, {}, 2.0);

    timeline->processScheduledEvents(3.0);
    EXPECT_EQ(firedActions(*target), std::vector<TimelineAction>{1});
    // The removal came too late: the event was already part of the running batch, so it fires
    // although its target's events were removed before its turn.
    EXPECT_EQ(firedActions(*other), std::vector<TimelineAction>{2});
    // The one scheduled during the batch waits for the next pass.
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 1);
    timeline->processScheduledEvents(3.0);
    EXPECT_EQ(firedActions(*target), (std::vector<TimelineAction>{1, 5}));
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
}

TEST_F(TimelineScheduling, AnEventKeepsItsTargetAliveUntilItFired)
{
    auto temporary = std::make_shared<RecordingTarget>();
    const std::weak_ptr<RecordingTarget> watch = temporary;
    timeline->scheduleCallbackForTarget(temporary, 1, {}, 1.0);
    // From here on the scheduled event holds the only owning reference, and the weak pointer shows
    // when it lets go.
    temporary.reset();
    EXPECT_FALSE(watch.expired());
    timeline->processScheduledEvents(1.0);
    EXPECT_TRUE(watch.expired());
}

TEST_F(TimelineScheduling, AdjustingMovesEveryMatchingEventAndKeepsOrderNumbers)
{
    // Actions 1 to 3 in scheduling order would be orders 1 to 3 here, but two events share action
    // 2 on purpose: both must move, while other's event with the same action belongs to a
    // different target.
    timeline->scheduleCallbackForTarget(target, 1, {}, 10.0);
    timeline->scheduleCallbackForTarget(target, 2, {}, 20.0);
    timeline->scheduleCallbackForTarget(target, 2, {}, 30.0);
    timeline->scheduleCallbackForTarget(other, 2, {}, 5.0);

    QStringList order;
    target->onFire = [&order](TimelineAction, const TimelineTime& time) {
        // arg() prints a double in its shortest general form, so 5.0 appears as "5".
        order.append(QStringLiteral("target@%1").arg(time.seconds()));
    };
    other->onFire = [&order](TimelineAction, const TimelineTime& time) {
        order.append(QStringLiteral("other@%1").arg(time.seconds()));
    };
    // Moves the events at 20.0 and 30.0 to 5.0. The event with action 1 does not match and stays
    // at 10.0, which is the one still scheduled at the end.
    timeline->adjustScheduledCallbackForTarget(target.get(), 2, 5.0);
    timeline->processScheduledEvents(5.0);
    EXPECT_EQ(order, (QStringList{QStringLiteral("target@5"), QStringLiteral("target@5"), QStringLiteral("other@5")}));
    // Order numbers stay: target's moved events (orders 2 and 3) rank before other's
    // event at the same time (order 4), and other's fires last.
    EXPECT_EQ(firedActions(*target), (std::vector<TimelineAction>{2, 2}));
    EXPECT_EQ(firedActions(*other), std::vector<TimelineAction>{2});
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 1);
}

TEST_F(TimelineScheduling, RemovingLeavesOtherEventsAndResetsTheNextTime)
{
    timeline->start();
    // The clock is not advanced in this test, so "now" stays valid for every case and the waiting
    // times can be compared directly.
    const double now = timeline->currentTimeInSeconds();
    const QVariantMap tokenA{{QStringLiteral("token"), 1}};
    const QVariantMap tokenB{{QStringLiteral("token"), 2}};
    // Rebuilds the same three events before each case: target at +1 (token A) and +2 (token B),
    // other at +3 (token A).
    auto fill = [&] {
        timeline->removeAllScheduledCallbacks();
        timeline->scheduleCallbackForTarget(target, 1, tokenA, now + 1.0);
        timeline->scheduleCallbackForTarget(target, 2, tokenB, now + 2.0);
        timeline->scheduleCallbackForTarget(other, 3, tokenA, now + 3.0);
    };
    struct Case {
        const char* name;
        std::function<void()> remove;
        int remaining;
        // Seconds from now to the earliest event left, or -1.0 when nothing is scheduled.
        double untilNext;
    };
    // Removing target's events with token A takes only the one at +1, so two remain and the next
    // is 2.0 away. The "prior to" case uses +2 as its limit, and the event exactly at +2 stays. A
    // limit that is not a number compares as earlier or later than nothing, so all three stay.
    const Case cases[] = {
        {"every event of a target", [&] { timeline->removeAllScheduledCallbacksForTarget(target.get()); }, 1, 3.0},
        {"a target's events with equal user data",
         [&] { timeline->removeAllScheduledCallbacksForTarget(target.get(), tokenA); }, 2, 2.0},
        {"user data of another target untouched",
         [&] { timeline->removeAllScheduledCallbacksForTarget(other.get(), tokenB); }, 3, 1.0},
        {"strictly earlier only", [&] { timeline->removeScheduledCallbacksPriorTo(now + 2.0); }, 2, 2.0},
        {"not a number removes nothing",
         [&] { timeline->removeScheduledCallbacksPriorTo(std::numeric_limits<double>::quiet_NaN()); }, 3, 1.0},
        {"everything", [&] { timeline->removeAllScheduledCallbacks(); }, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill();
        c.remove();
        EXPECT_EQ(timeline->numberOfScheduledCallbacks(), c.remaining);
        EXPECT_DOUBLE_EQ(timeline->timeUntilNextScheduledCallback(), c.untilNext);
    }
}

TEST_F(TimelineScheduling, BadCallbacksAreRefusedWithAnError)
{
    tovratest::LogCapture log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Neither a time that is not a number nor a null target gets into the schedule, and each logs
    // one error.
    timeline->scheduleCallbackForTarget(target, 1, {}, nan);
    timeline->scheduleCallbackForTarget(nullptr, 1, {}, 1.0);
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 2);

    timeline->scheduleCallbackForTarget(target, 1, {}, 1.0);
    // A refused adjustment leaves the event at its old time: it still fires at 1.0, and the error
    // count rises from 2 to 3.
    timeline->adjustScheduledCallbackForTarget(target.get(), 1, nan);
    timeline->processScheduledEvents(1.0);
    EXPECT_EQ(firedActions(*target), std::vector<TimelineAction>{1});
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 3);
}

TEST_F(TimelineScheduling, SMPTETimesScheduleAtTheirSecondsFromZero)
{
    OrvSMPTETime smpte;
    smpte.type = 1;  // 25 fps
    smpte.flags = OrvSMPTETimeValid;
    // Five frames at 25 per second are 5 / 25 = 0.2 s, so the event is due at 2 + 0.2 = 2.2 s. The
    // passes at 2.19 and 2.2 close in on that from both sides.
    smpte.seconds = 2;
    smpte.frames = 5;
    timeline->scheduleCallbackForTarget(target, 1, {}, smpte);
    timeline->processScheduledEvents(2.19);
    EXPECT_TRUE(target->fired.empty());
    timeline->processScheduledEvents(2.2);
    ASSERT_EQ(target->fired.size(), 1u);
    EXPECT_DOUBLE_EQ(target->fired[0].seconds, 2.2);
}

// ---------------------------------------------------------------------------------
// The worker

TEST_F(TimelineScheduling, TheWorkerHandsDueEventsToTheMainThreadOncePerDueTime)
{
    timeline->start();
    const double now = timeline->currentTimeInSeconds();
    timeline->scheduleCallbackForTarget(target, 1, {}, now + 1.0);
    timeline->scheduleCallbackForTarget(target, 2, {}, now + 1.0);
    timeline->scheduleCallbackForTarget(other, 3, {}, now + 1.0);
    timeline->scheduleCallbackForTarget(target, 4, {}, now + 2.0);
    timeline->startWorker();

    // Moves past the three events at +1 but not the one at +2.
    clock->advance(1.5);
    // other's event was scheduled last of the three with equal times, so once it has fired
    // target's two must have fired already. One "will" and one "did" then show that the three came
    // as a single batch.
    ASSERT_TRUE(runEventLoopUntil([&] { return other->fired.size() == 1; }));
    EXPECT_EQ(firedActions(*target), (std::vector<TimelineAction>{1, 2}));
    EXPECT_TRUE(target->fired[0].onMainThread);
    EXPECT_EQ(delegate->calls.count(QStringLiteral("will")), 1);
    EXPECT_EQ(delegate->calls.count(QStringLiteral("did")), 1);

    // The clock now stands 2.5 s after the start of the test, so the event at +2 is due and
    // arrives in a second batch.
    clock->advance(1.0);
    ASSERT_TRUE(runEventLoopUntil([&] { return target->fired.size() == 3; }));
    EXPECT_EQ(delegate->calls.count(QStringLiteral("will")), 2);
}

TEST_F(TimelineScheduling, APastDueEventFiresAtTheNextPass)
{
    timeline->start();
    clock->advance(5.0);
    timeline->startWorker();
    // The worker is already running with nothing to wait for, and the clock does not move again,
    // so scheduling alone has to bring about the pass.
    timeline->scheduleCallbackForTarget(target, 1, {}, 0.0);
    EXPECT_TRUE(runEventLoopUntil([&] { return target->fired.size() == 1; }));
    // -1 s is an ordinary time to the worker too, not "no event".
    timeline->scheduleCallbackForTarget(target, 2, {}, -1.0);
    EXPECT_TRUE(runEventLoopUntil([&] { return target->fired.size() == 2; }));
}

TEST_F(TimelineScheduling, AnEventMovedBeforeTheFirstFiresAtItsNewTime)
{
    timeline->start();
    const double now = timeline->currentTimeInSeconds();
    timeline->scheduleCallbackForTarget(target, 1, {}, now + 10.0);
    timeline->scheduleCallbackForTarget(other, 2, {}, now + 20.0);
    timeline->startWorker();
    // The worker was started when +10 was the earliest time. Moving other's event from +20 to +5
    // makes it the new first one, and the worker must not sleep on until +10.
    timeline->adjustScheduledCallbackForTarget(other.get(), 2, now + 5.0);

    clock->advance(6.0);
    ASSERT_TRUE(runEventLoopUntil([&] { return other->fired.size() == 1; }));
    EXPECT_TRUE(target->fired.empty());
    // Target's event is still at +10 and the clock has moved by 6, which leaves 4 s.
    EXPECT_DOUBLE_EQ(timeline->timeUntilNextScheduledCallback(), 4.0);
}

// Restarting the worker in any order, also from two threads at once, leaves exactly
// one worker that still hands events over.
TEST_F(TimelineScheduling, RestartingTheWorkerNeverLeavesNoneOrTwo)
{
    // Linux keeps at most 15 bytes of a thread's name, and the helper compares with that kernel
    // name, so only the last 15 characters are used.
    const QString workerName = Timeline::workerThreadName().right(15);
    timeline->start();
    // Later counts are taken relative to this one, so threads that already bear the name do not
    // disturb them.
    const int before = timelinetest::threadsNamed(workerName);

    timeline->startWorker();
    timeline->startWorker();
    EXPECT_EQ(timelinetest::threadsNamed(workerName), before + 1);

    timeline->stopWorker();
    EXPECT_FALSE(timeline->isWorkerRunning());
    // The count is read right after stopWorker, so the thread must have ended by the time that
    // call returns.
    EXPECT_EQ(timelinetest::threadsNamed(workerName), before);
    timeline->stopWorker();
    timeline->startWorker();
    EXPECT_EQ(timelinetest::threadsNamed(workerName), before + 1);

    // Holds the second thread back until this one is ready, so that the two loops overlap.
    std::atomic<bool> go{false};
    std::thread stopper([&] {
        while (!go) {
        }
        for (int i = 0; i < 50; ++i) {
            timeline->stopWorker();
            timeline->startWorker();
        }
    });
    go = true;
    // Both loops end each round with startWorker. Whatever the interleaving, the last stop of
    // either thread is followed by a start of the same thread, so a running worker is the only
    // right outcome.
    for (int i = 0; i < 50; ++i) {
        timeline->startWorker();
        timeline->stopWorker();
        timeline->startWorker();
    }
    stopper.join();
    EXPECT_TRUE(timeline->isWorkerRunning());
    EXPECT_EQ(timelinetest::threadsNamed(workerName), before + 1);

    // A thread with the right name could still be stuck, so a real event has to make it through as
    // well.
    timeline->scheduleCallbackForTarget(target, 1, {}, timeline->currentTimeInSeconds() + 1.0);
    clock->advance(1.0);
    EXPECT_TRUE(runEventLoopUntil([&] { return target->fired.size() == 1; }));
}

TEST_F(TimelineScheduling, ReleasingATimelineEndsItsWorkerAndDropsQueuedHandOvers)
{
    const QString workerName = Timeline::workerThreadName().right(15);
    const int before = timelinetest::threadsNamed(workerName);
    timeline->start();
    // Scheduled at the current time, so it is due as soon as the worker runs, without any clock
    // advance.
    timeline->scheduleCallbackForTarget(target, 1, {}, timeline->currentTimeInSeconds());
    timeline->startWorker();
    // A hand-over may be queued already; it must find the timeline gone.
    timeline.reset();
    EXPECT_EQ(timelinetest::threadsNamed(workerName), before);
    // Runs whatever the worker had queued for this thread. The target outlives the timeline, so a
    // late callback would be recorded and noticed.
    tovratest::drainEventLoop();
    EXPECT_TRUE(target->fired.empty());
    // The fixture still owns the clock, which lets the test see that releasing the timeline also
    // stopped it.
    EXPECT_FALSE(clock->isStarted());
    timeline = Timeline::create(clock);  // for TearDown
}

}  // namespace
