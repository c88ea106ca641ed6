/*
 * Drives cues from trigger to act to continue, and out again by pause, stop, reset or panic, on a
 * clock that moves only when a test advances it. A test builds its cues, links them in a list,
 * opens a log capture and then alternates requests with steps of the clock. Waits of zero length
 * finish inside the triggering call, while longer ones come due during an advance, so the size and
 * order of the steps are part of each test. Results are read from the logged phases, the hooks an
 * ActionTestCue recorded and the triggers the workspace noted.
 */
#include "cues/ControlCues.h"
#include "cues/CueLifeCycleSupport.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace cuetest;
using tovratest::LogCapture;

namespace {

class CueLifeCycle : public LifeCycleFixture {};

// W1 (pre-wait 1, wait 2, auto-continue) → M memo (pre-wait 0.5, auto-follow) →
// W2 (wait 3, no continue) → W3: each phase starts and ends at its set time.
TEST_F(CueLifeCycle, ASequenceOfWaitAndMemoCuesRunsOnTheClock)
{
    auto w1 = make<WaitCue>(QStringLiteral("W1"));
    w1->setPreWait(1.0);
    w1->setDuration(2.0);
    w1->setContinueMode(1);
    auto memo = make<MemoCue>(QStringLiteral("M"));
    memo->setPreWait(0.5);
    memo->setContinueMode(2);
    auto w2 = make<WaitCue>(QStringLiteral("W2"));
    w2->setDuration(3.0);
    auto w3 = make<WaitCue>(QStringLiteral("W3"));
    list({w1, memo, w2, w3});

    LogCapture log;
    // Taken right before the trigger, so that the phases below count from it.
    const double t0 = now();
    w1->trigger(1);
    EXPECT_TRUE(w1->isRunning());
    EXPECT_FALSE(memo->isRunning());
    advance(1.0);
    EXPECT_TRUE(w1->isRunning()) << "the wait runs for its whole post-wait";
    // The clock is now at 2.5 s. W1 acted at 1 s and waits for 2 s, so half a second is left.
    advance(1.5);
    EXPECT_FALSE(memo->isRunning()) << "W1 continues only after its wait";
    // At 3 s W1's wait is over, and its continue triggers M in the same step.
    advance(0.5);
    EXPECT_FALSE(w1->isRunning());
    EXPECT_TRUE(memo->isRunning()) << "M is in its pre-wait";
    // At 3.5 s M acts. It has no length, so its auto-follow starts W2 at that same time, which is
    // why M's act and continue share a time below.
    advance(0.5);
    EXPECT_FALSE(memo->isRunning());
    EXPECT_TRUE(w2->isRunning());
    advance(3.0);
    EXPECT_FALSE(w2->isRunning());
    EXPECT_FALSE(w3->isRunning()) << "W2 does not continue";

    EXPECT_EQ(phases(log, *w1, t0), (Phases{{"start", 0.0}, {"act", 1.0}, {"continue", 3.0}}));
    EXPECT_EQ(phases(log, *memo, t0), (Phases{{"start", 3.0}, {"act", 3.5}, {"continue", 3.5}}));
    EXPECT_EQ(phases(log, *w2, t0), (Phases{{"start", 3.5}, {"act", 3.5}, {"continue", 6.5}}));
    EXPECT_TRUE(phases(log, *w3, t0).empty());

    // The second number is the trigger source: 1 is what the test passed in, 2 marks a cue started
    // by the continue of the one before. W3 is missing because W2 does not continue.
    const std::vector<std::pair<QString, unsigned>> triggers{
        {w1->uniqueID(), 1u}, {memo->uniqueID(), 2u}, {w2->uniqueID(), 2u}};
    EXPECT_EQ(workspace.triggers, triggers);
    EXPECT_TRUE(log.contains(QStringLiteral("   completed %1").arg(w2->description())));
}

TEST_F(CueLifeCycle, ZeroWaitCuesContinueWithinOneTurn)
{
    auto a = make<MemoCue>(QStringLiteral("A"));
    a->setContinueMode(1);
    auto b = make<WaitCue>(QStringLiteral("B"));
    b->setDuration(0.0);
    b->setContinueMode(1);
    auto c = make<ActionTestCue>(QStringLiteral("C"));
    list({a, b, c});

    // A and B both continue with nothing to wait for, so C's action has started by the time this
    // call returns.
    a->start();
    // No clock time passes: everything happened inside start.
    ASSERT_EQ(c->starts.size(), 1u);
    // A zero wait must not be put on the timeline, not even as a callback due at once.
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
    EXPECT_FALSE(a->isRunning());
    EXPECT_FALSE(b->isRunning());
}

// Loaded positions shift the act and the continue: the post-wait counts from the act.
TEST_F(CueLifeCycle, LoadedPositionsShiftTheActAndTheContinue)
{
    struct Case {
        double loadedTo;
        Phases expected;
    };
    // The act is due at 5 s and the continue 4 s later. Loaded to 2, the act comes after 5 - 2 = 3
    // s and the continue at 3 + 4 = 7 s. Loaded to 7, the position is 2 s past the act, so it
    // happens at once and only 4 - 2 = 2 s of the post-wait remain.
    const Case cases[] = {
        {2.0, {{"start", 0.0}, {"act", 3.0}, {"continue", 7.0}}},
        {7.0, {{"start", 0.0}, {"act", 0.0}, {"continue", 2.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loadedTo);
        auto cue = make<ActionTestCue>(QStringLiteral("loaded"));
        cue->setPreWait(5.0);
        cue->setPostWait(4.0);
        cue->setDuration(20.0);
        cue->loadAt(c.loadedTo);
        ASSERT_EQ(cue->loadTime(), c.loadedTo);

        LogCapture log;
        const double t0 = now();
        cue->start();
        // The two steps land on the act and the continue of the first case; together they also
        // cover the second.
        advance(3.0);
        advance(4.0);
        EXPECT_EQ(phases(log, *cue, t0), c.expected);
        // The 20 s action is still playing, so it is ended before the next case uses the same
        // timeline.
        cue->stop();
    }
}

TEST_F(CueLifeCycle, PauseAndResumeKeepTheRemainingWaitsAndNeverContinueTwice)
{
    auto cue = make<ActionTestCue>(QStringLiteral("A"));
    cue->setPreWait(5.0);
    cue->setPostWait(1.0);
    cue->setDuration(10.0);
    cue->setContinueMode(1);
    auto next = make<MemoCue>(QStringLiteral("N"));
    list({cue, next});
    // Counts afresh on each call how often the next cue was triggered, so the same check can be
    // repeated as the clock moves.
    auto continues = [&] {
        return std::count_if(workspace.triggers.begin(), workspace.triggers.end(),
                             [&](const auto& t) { return t.first == next->uniqueID(); });
    };

    // Paused in the pre-wait at 2 s: the act comes 3 s after the resume.
    LogCapture log;
    const double t0 = now();
    cue->start();
    advance(2.0);
    cue->pause();
    EXPECT_TRUE(cue->isPaused());
    // A pause keeps the position as a load time, so the resume works like a start from a loaded
    // cue.
    EXPECT_NEAR(cue->loadTime().value_or(-1), 2.0, 1e-6);
    EXPECT_FALSE(cue->isRunning());
    advance(10.0);
    EXPECT_TRUE(cue->starts.empty()) << "the pending act is cancelled";
    cue->resume();
    advance(3.0);
    ASSERT_EQ(cue->starts.size(), 1u);
    // 2 s before the pause, 10 s paused and 3 s after the resume make 15 s on the clock, though
    // the cue itself has counted only 5.
    EXPECT_DOUBLE_EQ(cue->starts[0] - t0, 15.0);
    EXPECT_FALSE(cue->isPaused());

    // Paused in the post-wait at 0.5 s of 1 s: the continue comes 0.5 s after the resume.
    advance(0.5);
    cue->pause();
    // The first pause counts too: the action hook is called even when the pause falls in the
    // pre-wait and no action has started.
    EXPECT_EQ(cue->calls.count(QStringLiteral("pause")), 2);
    // The position counts from the start of the pre-wait: 5 s up to the act and 0.5 s after it.
    EXPECT_NEAR(cue->loadTime().value_or(-1), 5.5, 1e-6);
    // The continue is still owed, and this flag carries that over the pause.
    EXPECT_TRUE(cue->shouldContinue());
    // Far longer than the 0.5 s left of the post-wait, so a continue that had survived the pause
    // would show up here.
    advance(4.0);
    EXPECT_EQ(continues(), 0);
    cue->resume();
    EXPECT_EQ(cue->startedPaused.back(), true) << "the action restarts while the cue still reports paused";
    advance(0.25);
    EXPECT_EQ(continues(), 0);
    advance(0.25);
    EXPECT_EQ(continues(), 1);

    // Paused after the continue point (6.5 s > 5 + 1 − 0.005): resuming does not continue again.
    advance(0.5);
    cue->pause();
    // The flag is now off, and that is what keeps the resume from triggering the next cue a second
    // time.
    EXPECT_FALSE(cue->shouldContinue());
    cue->resume();
    advance(2.0);
    EXPECT_EQ(continues(), 1);
    EXPECT_TRUE(cue->isRunning()) << "the action plays on after its continue";
}

TEST_F(CueLifeCycle, StopHardStopResetAndPanic)
{
    auto cue = make<ActionTestCue>(QStringLiteral("A"));
    cue->setPreWait(1.0);
    cue->setPostWait(5.0);
    cue->setDuration(10.0);
    cue->setContinueMode(1);
    auto next = make<MemoCue>(QStringLiteral("N"));
    list({cue, next});

    // A stale act after a stop changes nothing.
    cue->start();
    cue->stop();
    EXPECT_FALSE(cue->isRunning());
    // The act scheduled by start is still on the timeline. It has to recognise for itself, when it
    // comes due, that its run is over.
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 1) << "callbacks are not removed, only made stale";
    advance(2.0);
    EXPECT_TRUE(cue->starts.empty());
    EXPECT_FALSE(cue->isRunning());
    // A stop puts the flag back, so the next run may continue even if this one was told not to.
    EXPECT_TRUE(cue->shouldContinue());

    // Hard stop: stop, then the type's hard stop.
    cue->calls.clear();
    cue->start();
    // Brings the cue past its pre-wait, so that the hard stop meets an action that is playing.
    advance(1.0);
    ASSERT_TRUE(cue->isRunning());
    cue->hardStop();
    EXPECT_EQ(cue->calls, (QStringList{QStringLiteral("stop"), QStringLiteral("hardStop")}));
    EXPECT_FALSE(cue->isRunning());
    EXPECT_FALSE(cue->loadTime());
    EXPECT_TRUE(cue->loadToken().isEmpty());

    // Reset: stop, then temporary values and the live colour go back.
    cue->calls.clear();
    cue->setColorName(QStringLiteral("red"));
    cue->setUseSecondColor(true);
    cue->setSecondColorName(QStringLiteral("green"));
    cue->setTempDuration(3.0);
    cue->start();
    advance(1.0);
    EXPECT_EQ(cue->liveColorName(), QStringLiteral("green")) << "the act switches to the second colour";
    cue->reset();
    // A reset uses the ordinary stop, so "hardStop" must not appear in the list.
    EXPECT_EQ(cue->calls, (QStringList{QStringLiteral("stop"), QStringLiteral("reset")}));
    EXPECT_EQ(cue->liveColorName(), QStringLiteral("red"));
    // The temporary duration lasts until the reset and does not reach the next run.
    EXPECT_FALSE(cue->tempDuration());

    // Panic: the workspace's panic duration when none is given; the base stops at once.
    cue->calls.clear();
    LogCapture log;
    cue->start();
    advance(1.0);
    cue->panic();
    // The 2 comes from the workspace, since panic() was called without a duration.
    EXPECT_EQ(cue->calls, (QStringList{QStringLiteral("panic 2"), QStringLiteral("stop")}));
    EXPECT_TRUE(log.contains(QStringLiteral("   panic over 2 seconds - %1").arg(cue->description())));
    cue->calls.clear();
    cue->start();
    // The clock has not moved since the start, so this panic falls in the pre-wait. It must reach
    // the type's hook all the same.
    cue->panicInTime(0.5);
    EXPECT_EQ(cue->calls.first(), QStringLiteral("panic 0.5"));
    // Reaches the end of the 5 s post-wait that the first panicked run had begun, so a continue
    // that was left alive would have fired by now.
    advance(5.0);
    EXPECT_TRUE(std::none_of(workspace.triggers.begin(), workspace.triggers.end(),
                             [&](const auto& t) { return t.first == next->uniqueID(); }))
        << "no stopped or panicked cue continued";
}

// A list's stop and hard stop pass over children that have nothing to stop, so whatever
// a cue may be left holding while it does not run must still make it a cue to stop: after
// the stop it holds none of it. A type with stop actions of its own always gets them, and
// with detailed logging every stopped child is still logged.
TEST_F(CueLifeCycle, AStopOfAnIdleCueStillClearsWhatItHolds)
{
    // At the fixture's level 3 a stop logs the cue, as the end of this test checks. Level 0 leaves
    // only the held state to decide whether a stop changes anything.
    OrvEnvironment::setLogLevel(0);
    // Each entry leaves one kind of state behind, so a field that stopChangesNothing overlooks
    // fails under its own label. State added to Cue that a stop has to clear needs an entry here.
    const struct {
        const char* what;
        std::function<void(Cue&)> leave;
    } states[] = {
        {"loaded", [](Cue& c) { c.load(); }},
        {"loaded to a time", [](Cue& c) { c.loadAt(1.5); }},
        {"loaded for a preview", [](Cue& c) { c.setLoadToken(QStringLiteral("preview-1")); }},
        {"auditioning", [](Cue& c) { c.setIsAuditioning(true); }},
        {"paused", [](Cue& c) { c.setWasPaused(true); }},
        {"told not to continue", [](Cue& c) { c.setShouldContinue(false); }},
        {"with the time of its last load", [](Cue& c) { c.setLastLoadTime(2.0); }},
        {"with a file load time", [](Cue& c) { c.setFileLoadTime(0.5); }},
        {"with the host time of an act", [](Cue& c) { c.setHostTimeWhenActionStarted(42); }},
    };
    const std::vector<std::function<CuePtr()>> types{
        [this] { return make<MemoCue>(QStringLiteral("M")); },
        [this] { return make<WaitCue>(QStringLiteral("W")); },
        [this] { return make<StartCue>(QStringLiteral("S")); },
    };
    // Each combination gets a cue of its own, so nothing left by one state can hide that another
    // was missed.
    for (const bool hard : {false, true}) {
        for (const auto& state : states) {
            for (const auto& type : types) {
                const CuePtr cue = type();
                SCOPED_TRACE(std::string(hard ? "hard stop of a " : "stop of a ") + cue->type().toStdString() + " cue " + state.what);
                // A plain list on purpose: in a playlist the cue would report something to stop
                // even at rest.
                list({cue});
                // Without this check the false expected after leave() would not prove that the
                // state itself caused it.
                EXPECT_TRUE(cue->stopChangesNothing()) << "at rest as made";
                state.leave(*cue);
                EXPECT_FALSE(cue->stopChangesNothing());
                hard ? cue->hardStop() : cue->stop();
                EXPECT_TRUE(cue->stopChangesNothing());
                EXPECT_FALSE(cue->isLoaded());
                EXPECT_FALSE(cue->isPaused());
                EXPECT_FALSE(cue->isAuditioning());
                EXPECT_TRUE(cue->shouldContinue());
                EXPECT_TRUE(cue->loadToken().isEmpty());
                // -1 stands for no load yet, so it is the value a stop has to restore.
                EXPECT_EQ(cue->lastLoadTime(), -1.0);
            }
        }
    }

    auto own = make<ActionTestCue>(QStringLiteral("A"));
    auto memo = make<MemoCue>(QStringLiteral("M"));
    list({own, memo});
    // This cue was never started, yet both hooks must run, since the base can't know what a type
    // does in them.
    own->hardStop();
    EXPECT_EQ(own->calls, (QStringList{QStringLiteral("stop"), QStringLiteral("hardStop")})) << "an idle cue's own stop actions";
    auto inPlaylist = make<MemoCue>(QStringLiteral("P"));
    list({inPlaylist}, 6);
    EXPECT_FALSE(inPlaylist->stopChangesNothing()) << "a playlist's child has the timeline's callbacks to lose";
    OrvEnvironment::setLogLevel(3);
    LogCapture log;
    // The memo is idle and holds nothing, so the log line is all that this stop has to show.
    memo->hardStop();
    EXPECT_TRUE(log.contains(QStringLiteral("   stop %1").arg(memo->description()))) << "detailed logging names every stopped cue";
}

// The second trigger of a running cue, and a trigger of a stopped one.
TEST_F(CueLifeCycle, SecondTriggerActions)
{
    struct Case {
        int action;
        QStringList calls;
        std::size_t starts;
    };
    // The hooks show what each action does to a running cue: 0 nothing, 1 panic, 2 stop, 3 hard
    // stop, 4 hard stop and restart, 5 devamp. Only the restart leads to a second start.
    const Case cases[] = {
        {0, {}, 1},
        {1, {QStringLiteral("panic 2"), QStringLiteral("stop")}, 1},
        {2, {QStringLiteral("stop")}, 1},
        {3, {QStringLiteral("stop"), QStringLiteral("hardStop")}, 1},
        {4, {QStringLiteral("stop"), QStringLiteral("hardStop")}, 2},
        {5, {QStringLiteral("devamp")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        auto cue = make<ActionTestCue>(QStringLiteral("A"));
        cue->setSecondTriggerAction(c.action);
        cue->trigger(1);
        ASSERT_TRUE(cue->isRunning());
        // The cue is running, so this trigger carries out the second-trigger action instead of
        // starting it.
        cue->trigger(1);
        EXPECT_EQ(cue->starts.size(), 1u) << "the restart waits a millisecond";
        advance(0.001);
        EXPECT_EQ(cue->calls, c.calls);
        EXPECT_EQ(cue->starts.size(), c.starts);
        cue->stop();
    }

    // A stopped cue with restart as its second trigger simply starts.
    auto stopped = make<ActionTestCue>(QStringLiteral("B"));
    stopped->setSecondTriggerAction(4);
    stopped->trigger(1);
    EXPECT_EQ(stopped->starts.size(), 1u);

    // A panicking cue that is not a group is hard-stopped and restarted after 1 ms.
    auto panicking = make<ActionTestCue>(QStringLiteral("C"));
    panicking->trigger(1);
    // No second-trigger action is set on this cue, so the panicking state alone has to bring about
    // the restart.
    panicking->panicking = true;
    panicking->trigger(1);
    EXPECT_EQ(panicking->starts.size(), 1u);
    // Cleared before the millisecond is over, because the stop hooks leave the flag alone and the
    // restart should meet a cue that is no longer panicking.
    panicking->panicking = false;
    advance(0.001);
    EXPECT_EQ(panicking->starts.size(), 2u);
    EXPECT_TRUE(panicking->calls.contains(QStringLiteral("hardStop")));
}

TEST_F(CueLifeCycle, PlaylistGroupsAdvanceOnTheirSecondTrigger)
{
    auto playlist = TestGroupCue::make(6);
    playlist->setSecondTriggerAction(6);
    // The stored value is what was set. secondTriggerAction gives the value in force, which
    // depends on the kind of cue and its parent, as the end of this test shows.
    EXPECT_EQ(playlist->storedSecondTriggerAction(), 6);
    auto child = make<ActionTestCue>(QStringLiteral("child"));
    playlist->add(child);
    // The playlist runs because its child does, so the triggers below count as second triggers
    // without the playlist having been started.
    child->start();
    ASSERT_TRUE(playlist->isRunning());
    playlist->trigger(1);
    playlist->setSecondTriggerAction(7);
    playlist->trigger(1);
    // Filtered because the group also records requests such as "warnings", which say nothing about
    // advancing.
    EXPECT_EQ(playlist->asked.filter(QRegularExpression(QStringLiteral("next|previous"))),
              (QStringList{QStringLiteral("next"), QStringLiteral("previous")}));

    auto plain = make<ActionTestCue>(QStringLiteral("plain"));
    plain->setSecondTriggerAction(6);
    EXPECT_EQ(plain->secondTriggerAction(), 0) << "6 and 7 are for playlist groups";
    child->setSecondTriggerAction(2);
    EXPECT_EQ(child->secondTriggerAction(), 0) << "a cue inside a playlist has none";
}

// Cues that continue into each other with no time passing: the loop is broken at the cue
// that closes it, and nothing keeps running on the main thread.
TEST_F(CueLifeCycle, ZeroWaitLoopsAreBroken)
{
    {
        SCOPED_TRACE("a start cue that starts the cue that continued into it");
        auto a = make<MemoCue>(QStringLiteral("A"));
        a->setContinueMode(1);
        auto s = make<StartTestCue>(QStringLiteral("S"));
        list({a, s});
        // Closes the circle: A continues into S, and S triggers A again inside the same call.
        s->setCueTarget(a);
        LogCapture log;
        a->trigger(1);
        // Comparing the whole list also proves that the loop is reported once and under A, the cue
        // that closes it.
        EXPECT_EQ(log.messages(TLogLevel::Error),
                  QStringList{QStringLiteral("Error: %1 was triggered by a chain of cues that it started itself, with no "
                                             "waits in between. Breaking the loop.")
                                  .arg(a->description())});
        EXPECT_FALSE(a->isRunning());
    }
    {
        SCOPED_TRACE("a looping playlist of zero-length waits");
        // Its warnings would mark the children broken (a looping playlist of no length);
        // the loop guard has to hold while no warnings are collected yet too.
        workspace.finishedLoading = false;
        auto playlist = TestGroupCue::make(6);
        playlist->loop = true;
        auto w1 = make<WaitCue>(QStringLiteral("W1"));
        auto w2 = make<WaitCue>(QStringLiteral("W2"));
        w1->setDuration(0.0);
        w2->setDuration(0.0);
        playlist->add(w1);
        playlist->add(w2);
        // Neither cue was given a continue mode; the mode comes from the playlist they are in.
        EXPECT_EQ(w2->continueMode(), 1) << "the playlist continues its children";
        LogCapture log;
        // W1 continues into W2, and the playlist leads back to W1 with no time passed. Without the
        // guard this call would not return.
        w1->trigger(1);
        EXPECT_EQ(log.messages(TLogLevel::Error).size(), 1);
        EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
        // The playlist goes out of scope with this block while the fixture still holds both waits,
        // so they let go of it first.
        w1->setParent({});
        w2->setParent({});
    }
    {
        SCOPED_TRACE("a chain that restarts a running cue every millisecond");
        auto a = make<ActionTestCue>(QStringLiteral("A"));
        a->setContinueMode(1);
        a->setSecondTriggerAction(4);
        auto s = make<StartTestCue>(QStringLiteral("S"));
        list({a, s});
        s->setCueTarget(a);
        LogCapture log;
        // A acts and continues into S, which triggers A while it runs. That asks for a restart in
        // 1 ms, which is no error yet.
        a->trigger(1);
        EXPECT_TRUE(log.messages(TLogLevel::Error).isEmpty());
        // The restarted A continues into S once more and asks for another restart. Only this
        // second request counts as a loop.
        advance(0.001);
        EXPECT_EQ(a->starts.size(), 2u) << "one restart is a restart";
        EXPECT_EQ(log.messages(TLogLevel::Error).size(), 1) << "the restart asking for itself again is the loop";
        // Long enough for ten more restarts at one a millisecond, had the chain not been broken.
        advance(0.01);
        EXPECT_EQ(clock->pendingDelayedWorkCount(), 0);
        EXPECT_EQ(a->starts.size(), 2u);
        EXPECT_TRUE(a->isRunning()) << "a running cue that closes the loop keeps running";
    }
}

// Two start cues in one zero-wait chain that each restart the same running cue: two
// restarts, no loop.
TEST_F(CueLifeCycle, SeparateRestartsInOneChainAreNoLoop)
{
    auto a = make<ActionTestCue>(QStringLiteral("A"));
    a->setSecondTriggerAction(4);
    auto s1 = make<StartTestCue>(QStringLiteral("S1"));
    auto s2 = make<StartTestCue>(QStringLiteral("S2"));
    s1->setContinueMode(1);
    // S1 continues into S2, but S2 does not continue into A, so A is reached only as the target of
    // the two start cues.
    list({s1, s2, a});
    s1->setCueTarget(a);
    s2->setCueTarget(a);
    a->trigger(1);
    ASSERT_TRUE(a->isRunning());
    LogCapture log;
    s1->trigger(1);
    // Leaves room for both restarts, each of which waits a millisecond.
    advance(0.01);
    EXPECT_TRUE(log.messages(TLogLevel::Error).isEmpty());
    EXPECT_EQ(a->starts.size(), 3u) << "started once, then restarted by each start cue";
    EXPECT_TRUE(a->isRunning());
    EXPECT_EQ(clock->pendingDelayedWorkCount(), 0);
}

TEST_F(CueLifeCycle, AWaitBreaksTheChainSoARepeatedStartIsLegitimate)
{
    auto a = make<WaitCue>(QStringLiteral("A"));
    // The second of waiting is the only real difference from the loops above: each round takes
    // time, so the guard has to let it pass.
    a->setDuration(1.0);
    a->setContinueMode(1);
    auto s = make<StartTestCue>(QStringLiteral("S"));
    list({a, s});
    s->setCueTarget(a);
    LogCapture log;
    a->trigger(1);
    advance(1.0);
    advance(1.0);
    EXPECT_TRUE(log.messages(TLogLevel::Error).isEmpty());
    // S triggers A at 1 s and again at 2 s. Source 4 tells these apart from the test's own
    // trigger, which has source 1.
    EXPECT_EQ(std::count_if(workspace.triggers.begin(), workspace.triggers.end(),
                            [&](const auto& t) { return t.first == a->uniqueID() && t.second == 4; }),
              2);
    // A is in its third wait by now and would go round again for as long as the clock moved.
    a->stop();
}

TEST_F(CueLifeCycle, FadeAndStopOthersDuckAndRegistration)
{
    auto lead = make<ActionTestCue>(QStringLiteral("lead"));
    auto other = make<ActionTestCue>(QStringLiteral("other"));
    auto group = list({lead, other});
    auto root = TestGroupCue::make(0);
    root->root = true;
    root->setName(QStringLiteral("root"));
    // Puts a root above the list, so that the test can see which of the two containers a solo
    // request goes to.
    root->add(group);

    struct Case {
        int scope;
        bool soloedInList;
        bool soloedInRoot;
    };
    // Scope 0 asks nobody, 1 and 2 ask the cue's own list, and 3 asks the root.
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        group->asked.clear();
        root->asked.clear();
        lead->setFadeAndStopOthers(c.scope);
        lead->setFadeAndStopOthersTime(1.5);
        // Has to run before the lead starts, or the solo would find nothing to stop.
        other->start();
        lead->start();
        EXPECT_EQ(group->asked.contains(QStringLiteral("solo lead 1.5")), c.soloedInList);
        EXPECT_EQ(root->asked.contains(QStringLiteral("solo lead 1.5")), c.soloedInRoot);
        // With scope 3 the root hands the solo to its direct child, the list, and not to the cues
        // inside it, so the other cue plays on.
        EXPECT_EQ(other->isRunning(), c.scope == 0 || c.scope == 3) << "the solo of the list stops the other cue";
        lead->stop();
        other->stop();
    }
    lead->setFadeAndStopOthers(0);
    lead->setDuckOthers(true);
    lead->setDuckLevel(-12.0);
    lead->setDuckTime(0.5);
    // The starts in the loop above registered cues too, and only the next one is to be compared.
    workspace.runningCues.clear();
    lead->start();
    EXPECT_TRUE(group->asked.contains(QStringLiteral("duck lead -12 0.5")));
    // The list is registered along with the cue it contains, and before it.
    EXPECT_EQ(workspace.runningCues, (std::vector<QString>{group->uniqueID(), lead->uniqueID()}));
    // The root is not among the fixture's cues, so its links with the list are undone here in both
    // directions.
    root->children.clear();
    group->setParent({});
}

TEST_F(CueLifeCycle, BadTimesAndDeadOrRemoteCues)
{
    auto cue = make<ActionTestCue>(QStringLiteral("A"));
    {
        LogCapture log;
        // A default-made time has no nominal time in it, so the request is refused with an error
        // instead of being taken as now.
        cue->start(TimelineTime());
        cue->pause(TimelineTime());
        cue->start();
        // Only two errors are expected below, so this call must not log one even though its time
        // is empty as well.
        cue->doPauseOfType(1, TimelineTime());
        EXPECT_EQ(log.messages(TLogLevel::Error),
                  (QStringList{QStringLiteral("Error: start wasn't provided a nominal time: %1").arg(cue->description()),
                               QStringLiteral("Error: pause wasn't provided a nominal time: %1").arg(cue->description())}));
        cue->stop();
    }
    // A dead cue ignores a trigger and a direct start alike.
    cue->setDead(true);
    cue->trigger(1);
    cue->start();
    EXPECT_FALSE(cue->isRunning());
    cue->setDead(false);

    // A client's copy forwards the requests.
    const std::size_t starts = cue->starts.size();
    cue->setRemoteControlMode(true);
    cue->trigger(1);
    cue->stop();
    cue->panicInTime(3.0);
    // All three requests went to the workspace, in the order they were made, with the source or
    // the duration each was given.
    ASSERT_EQ(workspace.forwarded.size(), 3u);
    EXPECT_EQ(workspace.forwarded[0].second.request, CueRemoteRequest::Trigger);
    EXPECT_EQ(workspace.forwarded[0].second.source, 1u);
    EXPECT_EQ(workspace.forwarded[2].second.seconds, 3.0);
    EXPECT_FALSE(cue->isRunning());
    // Forwarding replaces the local work, so this copy must not play anything itself.
    EXPECT_EQ(cue->starts.size(), starts);
}

TEST_F(CueLifeCycle, NotificationsAreEnqueuedOncePerTurn)
{
    auto cue = make<ActionTestCue>(QStringLiteral("A"));
    int running = 0;
    OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TovraCueStatusIsRunningDidChange"), cue.get(), [&](const OrvNotification&) { ++running; });
    cue->start();
    cue->stop();
    // Both changes have happened, but the observer is told only when the event loop turns.
    EXPECT_EQ(running, 0);
    tovratest::drainEventLoop();
    // The start and the stop are merged into one notification, so an observer has to read the
    // cue's current state and can't count on seeing each change.
    EXPECT_EQ(running, 1);
}

TEST(CueRedraw, IntervalsFollowTheTimeRemaining)
{
    const auto cue = Cue::create<ActionTestCue>();
    // The limits belong to the slower side: 2.99 s still gives 0.03, while exactly 3 s gives 0.05.
    // A remaining time that is not a number gets the slowest interval, the same as a minute or
    // more.
    const std::pair<double, double> cases[] = {{0.0, 0.03}, {2.99, 0.03}, {3.0, 0.05}, {10.0, 0.1},
                                               {30.0, 0.5}, {59.9, 0.5},  {60.0, 1.0}, {std::nan(""), 1.0}};
    for (const auto& [remaining, interval] : cases) {
        SCOPED_TRACE(remaining);
        EXPECT_EQ(cue->updateIntervalForDuration(remaining), interval);
    }
}

}  // namespace
