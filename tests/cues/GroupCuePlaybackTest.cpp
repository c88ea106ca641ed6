/*
 * Drives groups directly through their actions and checks which life cycle calls reach which cues,
 * in what order and with what time. A recorder is installed for the length of each test and notes
 * the calls, while a manual clock stands in for real time. Work that a group puts off needs both
 * steps to show up: the clock has to be advanced and the event loop has to run. Where a test
 * expects nothing to happen later, it does both before looking, so that a late call would be
 * caught.
 */
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "timeline/Timeline.h"
#include "GroupCueTestSupport.h"

#include <gtest/gtest.h>

using namespace grouptest;
using tovratest::runEventLoopUntil;

namespace {

// Holds one clock that the timeline and the recorder share, so the times passed to a group and the
// times recorded can be compared.
class GroupCuePlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock comes first because the timeline and the recorder are both built on it.
        clock = std::make_shared<OrvManualClock>();
        timeline = Timeline::create(clock);
        ASSERT_NE(timeline, nullptr);
        calls = std::make_shared<RecordingLifeCycle>(clock);
        // From here until the scope is destroyed, life cycle calls go to the recorder.
        scope = std::make_unique<LifeCycleScope>(calls);
    }

    // Pairs a time on the timeline with the clock's present host time; the user data goes along so
    // tests can see whether it is passed on.
    TimelineTime at(double seconds, QVariantMap userData = {}) const
    {
        return TimelineTime::timeWithSeconds(timeline, seconds, clock->hostTimeNow(), std::move(userData));
    }

    // A cue list of cues named by the letters, with the given continue modes.
    std::shared_ptr<GroupCue> cueList(const QString& letters, const std::vector<int>& continueModes = {})
    {
        auto list = group(0, QStringLiteral("List"));
        for (qsizetype i = 0; i < letters.size(); ++i) {
            // Cues beyond the end of the mode list get 0, so {1, 0} for ABCD leaves C and D at 0.
            const int mode = static_cast<std::size_t>(i) < continueModes.size() ? continueModes[static_cast<std::size_t>(i)] : 0;
            list->addCue(testCue(letters.mid(i, 1), mode));
        }
        // Set after the cues are added, since the position has to be one of them.
        list->setPlaybackPosition(list->objectInCuesAtIndex(0));
        return list;
    }

    std::shared_ptr<OrvManualClock> clock;
    std::shared_ptr<Timeline> timeline;
    std::shared_ptr<RecordingLifeCycle> calls;
    // Declared last and therefore destroyed first, while the recorder it was given is still held
    // above.
    std::unique_ptr<LifeCycleScope> scope;
};

// Follows GO through a whole list of three: trigger the cue at the position, move on, and load the
// new position after a delay.
TEST_F(GroupCuePlayback, GoTriggersThePositionMovesOnAndLoadsTheNextCueLater)
{
    auto list = cueList(QStringLiteral("ABC"));
    const CuePtr a = list->objectInCuesAtIndex(0);
    list->startAction(at(12.5, {{QStringLiteral("auditioning"), true}}));

    ASSERT_EQ(calls->calls.size(), 1U);
    EXPECT_EQ(calls->calls[0].what, QStringLiteral("trigger"));
    EXPECT_EQ(calls->calls[0].cue, a.get());
    // A trigger from the position of a list is marked with source 6; children started by the other
    // group modes carry 5.
    EXPECT_EQ(calls->calls[0].source, 6);
    EXPECT_DOUBLE_EQ(calls->calls[0].seconds, 12.5);
    EXPECT_TRUE(a->recordWhenTriggered());
    EXPECT_EQ(list->playbackPosition()->name(), QStringLiteral("B"));

    // The load of the new position waits 0.15 s on the clock.
    clock->advance(0.149);
    // Draining the loop gives a load that came too early the chance to show itself before the
    // check.
    tovratest::drainEventLoop();
    EXPECT_TRUE(calls->named(QStringLiteral("load")).isEmpty());
    // Brings the total to 0.149 + 0.001 = 0.15 s, exactly the delay.
    clock->advance(0.001);
    ASSERT_TRUE(runEventLoopUntil([&] { return !calls->named(QStringLiteral("load")).isEmpty(); }));
    EXPECT_EQ(calls->named(QStringLiteral("load")), texts({"B"}));
    // The user data given to GO is still there on the delayed load.
    EXPECT_EQ(calls->calls.back().userData.value(QStringLiteral("auditioning")), QVariant(true));

    // Two more GOs run off the end: the last one leaves no position and loads nothing.
    list->startAction(at(13.0));
    list->startAction(at(14.0));
    EXPECT_EQ(calls->named(QStringLiteral("trigger")), texts({"A", "B", "C"}));
    EXPECT_EQ(list->playbackPosition(), nullptr);
    list->startAction(at(15.0));
    // The fourth GO finds no position, so the count stays at three.
    EXPECT_EQ(calls->named(QStringLiteral("trigger")).size(), 3);
    clock->advance(1.0);
    ASSERT_TRUE(runEventLoopUntil([&] { return calls->named(QStringLiteral("load")).size() == 2; }));
    // Waiting stops as soon as two loads are there; this drain would bring out a third.
    tovratest::drainEventLoop();
    EXPECT_EQ(calls->named(QStringLiteral("load")), texts({"B", "C"}));
}

TEST_F(GroupCuePlayback, GoPassesOverTheContinuingChain)
{
    // A auto-continues into B, which does not continue: GO on A moves on to C.
    auto list = cueList(QStringLiteral("ABCD"), {1, 0});
    list->startAction(at(1.0));
    // GO itself triggers only A. Starting B is left to A's own continue, which is why the position
    // must skip it.
    EXPECT_EQ(calls->named(QStringLiteral("trigger")), texts({"A"}));
    EXPECT_EQ(list->playbackPosition()->name(), QStringLiteral("C"));
}

TEST_F(GroupCuePlayback, ACueThatMovesThePositionItselfKeepsItsChoice)
{
    auto list = cueList(QStringLiteral("ABCD"));
    const CuePtr d = list->objectInCuesAtIndex(3);
    // The hook runs in the middle of the trigger. GO would normally move on to B afterwards, but
    // must notice that the position has changed and leave it on D.
    calls->onTrigger = [&](Cue&) { list->setPlaybackPosition(d); };
    list->startAction(at(1.0));
    EXPECT_EQ(list->playbackPosition(), d);
}

TEST_F(GroupCuePlayback, GoWithoutAPositionTriggersNothing)
{
    auto list = cueList(QStringLiteral("AB"));
    list->setPlaybackPosition(nullptr);
    list->startAction(at(1.0));
    EXPECT_TRUE(calls->calls.empty());
    EXPECT_EQ(list->playbackPosition(), nullptr);
    // Well past the 0.15 s load delay, so a load that had been scheduled would have been recorded
    // by now.
    clock->advance(1.0);
    tovratest::drainEventLoop();
    EXPECT_TRUE(calls->calls.empty());
}

// Starts the same three children under each mode and compares the triggered names as one string,
// which checks order and number together.
TEST_F(GroupCuePlayback, GroupModesStartTheirChildren)
{
    struct Case {
        int mode;
        const char* triggered;
    };
    // In mode 3 A is triggered although it is disarmed and set to be skipped; only mode 2 passes
    // over it in search of the first cue.
    const Case cases[] = {
        {1, ""},
        {2, "B"},  // A is disarmed and skipped
        {3, "A B C"},
        {4, ""},  // no random choice made
        {5, ""},
        {6, "C"},  // the playlist position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        calls->calls.clear();
        auto g = group(c.mode);
        for (const char* name : {"A", "B", "C"}) {
            g->addCue(testCue(QString::fromLatin1(name)));
        }
        g->objectInCuesAtIndex(0)->setArmed(false);
        g->objectInCuesAtIndex(0)->setSkipIfDisarmed(true);
        // Set for every mode, but only mode 6 goes by it.
        g->setPlaylistPosition(g->objectInCuesAtIndex(2));
        // In mode 4 the index 7 lies beyond the three children, so nothing is triggered. The start
        // still puts it back to -1.
        g->setRandomIndex(c.mode == 4 ? 7 : -1);
        g->startAction(at(3.0));
        EXPECT_EQ(calls->named(QStringLiteral("trigger")).join(QLatin1Char(' ')), QString::fromLatin1(c.triggered));
        for (const Call& call : calls->calls) {
            EXPECT_EQ(call.source, 5);
            EXPECT_DOUBLE_EQ(call.seconds, 3.0);
        }
        EXPECT_EQ(g->randomIndex(), -1);
    }

    auto random = group(4);
    random->addCue(testCue(QStringLiteral("A")));
    random->addCue(testCue(QStringLiteral("B")));
    // A valid index this time: 1 picks the second child, B, and is remembered as the last choice.
    random->setRandomIndex(1);
    calls->calls.clear();
    random->startAction(at(1.0));
    EXPECT_EQ(calls->named(QStringLiteral("trigger")), texts({"B"}));
    EXPECT_EQ(random->lastRandomIndex(), 1);
}

// The load time is compared with the pre-wait of 1.0. At 2.0 the children had already begun and
// are resumed; at 0.5 they had not and are triggered.
TEST_F(GroupCuePlayback, APausedGroupResumesItsChildren)
{
    auto g = group(3);
    g->setPreWait(1.0);
    g->addCue(testCue(QStringLiteral("A")));
    g->addCue(testCue(QStringLiteral("B")));
    g->setWasPaused(true);
    g->setLoadTime(2.0);
    g->startAction(at(5.0));
    EXPECT_EQ(calls->named(QStringLiteral("resume")), texts({"A", "B"}));
    EXPECT_TRUE(calls->named(QStringLiteral("trigger")).isEmpty());

    // Paused inside the pre-wait: started afresh.
    calls->calls.clear();
    g->setLoadTime(0.5);
    g->startAction(at(6.0));
    EXPECT_EQ(calls->named(QStringLiteral("trigger")), texts({"A", "B"}));
}

TEST_F(GroupCuePlayback, LoadingFollowsTheMode)
{
    auto list = cueList(QStringLiteral("AB"));
    // Moved off the first cue, so a load that simply took the first child would be noticed.
    list->setPlaybackPosition(list->objectInCuesAtIndex(1));
    list->actionLoadAt(2.0, {{QStringLiteral("token"), QStringLiteral("t")}});
    ASSERT_EQ(calls->named(QStringLiteral("load")), texts({"B"}));
    EXPECT_DOUBLE_EQ(calls->calls.back().seconds, 2.0);
    EXPECT_EQ(calls->calls.back().userData.value(QStringLiteral("token")), QVariant(QStringLiteral("t")));

    calls->calls.clear();
    auto timelineGroup = group(3);
    timelineGroup->addCue(testCue(QStringLiteral("X")));
    timelineGroup->addCue(testCue(QStringLiteral("Y")));
    timelineGroup->actionLoadAt(0.0, {});
    EXPECT_EQ(calls->named(QStringLiteral("load")), texts({"X", "Y"}));

    calls->calls.clear();
    // Mode 1 loads none of its children, and an empty group of mode 3 has none to load.
    auto enter = group(1);
    enter->addCue(testCue(QStringLiteral("Z")));
    enter->actionLoadAt(0.0, {});
    group(3)->actionLoadAt(0.0, {});
    EXPECT_TRUE(calls->calls.empty());
}

TEST_F(GroupCuePlayback, AnEmptyGroupIsLoadedOnlyWhilePaused)
{
    auto g = group(3);
    EXPECT_FALSE(g->isActionLoaded());
    // With no children to ask, the paused flag alone decides the answer.
    g->setWasPaused(true);
    EXPECT_TRUE(g->isActionLoaded());
    auto list = group(0);
    EXPECT_FALSE(list->isActionLoaded());
}

TEST_F(GroupCuePlayback, StopResetAndPauseReachEveryChild)
{
    auto list = cueList(QStringLiteral("AB"));
    // Placed on B so that the reset at the end has something to move back.
    list->setPlaybackPosition(list->objectInCuesAtIndex(1));
    list->pauseAction(at(1.0));
    list->hardPauseAction(at(1.0));
    list->stopAction();
    list->hardStopAction();
    list->resetAction();
    for (const char* what : {"pause", "hardPause", "stop", "hardStop", "reset"}) {
        SCOPED_TRACE(what);
        // Each action reaches both children once and in list order, although the list had been
        // stopped and paused before.
        EXPECT_EQ(calls->named(QString::fromLatin1(what)), texts({"A", "B"}));
    }
    // Reset puts the position back on the first cue.
    EXPECT_EQ(list->playbackPosition()->name(), QStringLiteral("A"));
}

TEST_F(GroupCuePlayback, APanicOfNoTimeHardStopsTheGroupOnTheMainThread)
{
    auto g = group(3);
    auto running = testCue(QStringLiteral("A"));
    // The child must count as running, otherwise the panic would turn into a plain stop.
    running->running = true;
    g->addCue(running);
    g->panicActionInTime(0.0);
    EXPECT_EQ(calls->named(QStringLiteral("panic")), texts({"A"}));
    // The child's panic is there at once, but the hard stop of the group arrives only when the
    // event loop runs.
    ASSERT_TRUE(runEventLoopUntil([&] { return calls->named(QStringLiteral("hardStop")).contains(QStringLiteral("G")); }));
}

TEST_F(GroupCuePlayback, StoppingAWaitingPanicLeavesTheChildrenToTheirFades)
{
    auto g = group(3);
    auto running = testCue(QStringLiteral("A"));
    running->running = true;
    g->addCue(running);
    g->panicActionInTime(30.0);
    // The waiting state is set from the event loop, so stopping before this point would not test a
    // waiting panic.
    ASSERT_TRUE(runEventLoopUntil([&] { return g->doPanic(); }));
    g->stopAction();
    EXPECT_FALSE(g->doPanic());
    // The stop ends the group's wait but is not passed on to A, which would cut its fade short.
    EXPECT_TRUE(calls->named(QStringLiteral("stop")).isEmpty());
}

TEST_F(GroupCuePlayback, ASecondPanicWhileOneWaitsHardStopsAtOnce)
{
    auto g = group(3);
    auto running = testCue(QStringLiteral("A"));
    running->running = true;
    g->addCue(running);
    g->panicActionInTime(30.0);
    ASSERT_TRUE(runEventLoopUntil([&] { return g->doPanic(); }));
    // A second panic while the first waits hard-stops at once.
    g->panicActionInTime(30.0);
    ASSERT_TRUE(runEventLoopUntil([&] { return calls->named(QStringLiteral("hardStop")).contains(QStringLiteral("G")); }));
    // The hard stop also ends the waiting state left by the first panic.
    EXPECT_FALSE(g->doPanic());
}

TEST_F(GroupCuePlayback, APanicOfAnIdleGroupIsAPlainStop)
{
    auto g = group(3);
    g->addCue(testCue(QStringLiteral("A")));
    g->panicActionInTime(5.0);
    // Nothing is running, so there is nothing to fade: the group is stopped first and then its
    // child.
    EXPECT_EQ(calls->named(QStringLiteral("stop")), texts({"G", "A"}));
    EXPECT_TRUE(calls->named(QStringLiteral("panic")).isEmpty());
}

// The lead A is left alone, B and the nested C are panicked, and the two groups appear only among
// the stops, the inner one first.
TEST_F(GroupCuePlayback, SoloPanicsTheOthersAndStopsTheGroupWithoutTheLead)
{
    auto list = cueList(QStringLiteral("AB"));
    auto inner = group(3, QStringLiteral("I"));
    list->addCue(inner);
    inner->addCue(testCue(QStringLiteral("C")));
    const CuePtr lead = list->objectInCuesAtIndex(0);
    list->soloCue(lead, 2.0);
    EXPECT_EQ(calls->named(QStringLiteral("solo-panic")), texts({"B", "C"}));
    // The groups stop themselves, but do not stop their children again.
    EXPECT_EQ(calls->named(QStringLiteral("stop")), texts({"I", "List"}));
    // The list has been stopped rather than set to wait for a panic, and it will not continue to a
    // following cue.
    EXPECT_FALSE(list->doPanic());
    EXPECT_FALSE(list->shouldContinue());
}

// The lead goes to level 1 and every other cue below the list to 0.5, including the one nested in
// the inner group.
TEST_F(GroupCuePlayback, DuckingSetsEveryOtherCueToTheLevel)
{
    auto list = cueList(QStringLiteral("AB"));
    auto inner = group(3, QStringLiteral("I"));
    list->addCue(inner);
    inner->addCue(testCue(QStringLiteral("C")));
    const CuePtr lead = list->objectInCuesAtIndex(0);
    list->duckForLeadCue(lead, 0.5F, 2.0F);
    QStringList levels;
    for (const Call& call : calls->calls) {
        if (call.what == QStringLiteral("duckEnd")) {
            // For a duckEnd call the recorder's seconds field holds the level, so 1.0 is printed
            // as 1 and 0.5 as 0.5.
            levels.append(QStringLiteral("%1=%2").arg(call.cue->name()).arg(call.seconds));
        }
    }
    EXPECT_EQ(levels, texts({"A=1", "B=0.5", "I=0.5", "C=0.5"}));
    // The inner group is given a level above but gets no duck call of its own; only the plain cues
    // do.
    EXPECT_EQ(calls->named(QStringLiteral("duck")), texts({"A", "B", "C"}));
    EXPECT_EQ(list->leadDuckCue(), lead);
    EXPECT_FLOAT_EQ(list->lastDuckTime(), 2.0F);
}

}  // namespace
