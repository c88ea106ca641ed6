// GO on a real cue list of wait and memo cues, through the cues' own life cycle on the
// application timeline and a manual clock.

#include "cues/CueLifeCycleSupport.h"
#include "cues/CueTriggerSource.h"
#include "cues/GroupCue.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <map>

using namespace cuetest;
using tovratest::LogCapture;

namespace {

class CueListGo : public LifeCycleFixture {
protected:
    void SetUp() override
    {
        LifeCycleFixture::SetUp();
        // Sequence 1: A (pre-wait 1, wait 2, auto-continue) → B memo (pre-wait 0.5,
        // auto-follow) → C (wait 1.5, no continue).
        a = wait(QStringLiteral("A"), 1.0, 2.0, 1);
        b = memo(QStringLiteral("B"), 0.5, 0.0, 2);
        c = wait(QStringLiteral("C"), 0.0, 1.5, 0);
        // Sequence 2, loaded on its own: D memo (pre-wait 0.25, post-wait 0.5,
        // auto-continue) → E (pre-wait 0.5, wait 1, no continue).
        d = memo(QStringLiteral("D"), 0.25, 0.5, 1);
        d->setAutoLoad(true);
        e = wait(QStringLiteral("E"), 0.5, 1.0, 0);
        // Sequence 3: F (wait 2), not set to auto-load.
        f = wait(QStringLiteral("F"), 0.0, 2.0, 0);

        cueList = make<GroupCue>(QStringLiteral("Main"));
        cueList->setGroupMode(GroupCue::ModeCueList);
        for (const CuePtr& cue : {CuePtr(a), CuePtr(b), CuePtr(c), CuePtr(d), CuePtr(e), CuePtr(f)}) {
            ASSERT_FALSE(cueList->addCue(cue).has_value());
            workspace.lists.insert(cue->uniqueID(), cueList);
        }
        cueList->setPlaybackPosition(a);
    }

    std::shared_ptr<WaitCue> wait(const QString& name, double preWait, double duration, int continueMode)
    {
        auto cue = make<WaitCue>(name);
        cue->setPreWait(preWait);
        cue->setDuration(duration);
        cue->setContinueMode(continueMode);
        return cue;
    }
    std::shared_ptr<MemoCue> memo(const QString& name, double preWait, double postWait, int continueMode)
    {
        auto cue = make<MemoCue>(name);
        cue->setPreWait(preWait);
        cue->setPostWait(postWait);
        cue->setContinueMode(continueMode);
        return cue;
    }

    // The workspace's GO: the cue list is triggered as a whole.
    void go() { cueList->trigger(CueTriggerSourceGo); }

    QString positionName() const
    {
        const CuePtr position = cueList->playbackPosition();
        return position ? position->name() : QStringLiteral("(none)");
    }
    // How often each cue was triggered, by name.
    std::map<QString, int> triggerCounts() const
    {
        std::map<QString, int> counts;
        for (const auto& [uniqueID, source] : workspace.triggers) {
            (void)source;
            for (const CuePtr& cue : made) {
                if (cue->uniqueID() == uniqueID) {
                    ++counts[cue->name()];
                }
            }
        }
        return counts;
    }
    std::vector<CuePtr> all() const { return {a, b, c, d, e, f}; }

    std::shared_ptr<WaitCue> a;
    std::shared_ptr<MemoCue> b;
    std::shared_ptr<WaitCue> c;
    std::shared_ptr<MemoCue> d;
    std::shared_ptr<WaitCue> e;
    std::shared_ptr<WaitCue> f;
    std::shared_ptr<GroupCue> cueList;
};

struct ExpectedPhases {
    const char* cue;
    Phases phases;
};

TEST_F(CueListGo, EachGoRunsOneSequenceOnTheClockAndMovesThePosition)
{
    LogCapture log;
    const double t0 = now();

    go();
    EXPECT_EQ(positionName(), QStringLiteral("D")) << "the position passes over the continuing chain";
    EXPECT_TRUE(a->isRunning());
    EXPECT_FALSE(d->isLoaded());
    advance(0.1);
    EXPECT_FALSE(d->isLoaded()) << "the next sequence loads only after the delay";
    advance(0.05);
    EXPECT_TRUE(d->isLoaded()) << "loaded " << GroupCue::autoLoadDelay << " s after the GO";
    EXPECT_FALSE(e->isLoaded()) << "a load at 0 without a pass of its own reaches only cues set to auto-load";

    advance(5.85);  // t = 6
    for (const CuePtr& cue : all()) {
        EXPECT_FALSE(cue->isRunning()) << cue->name().toStdString();
    }
    go();
    EXPECT_EQ(positionName(), QStringLiteral("F"));
    advance(0.15);
    EXPECT_FALSE(f->isLoaded()) << "F is not set to auto-load";
    advance(2.85);  // t = 9
    EXPECT_FALSE(e->isRunning());

    const ExpectedPhases expected[] = {
        {"A", {{"start", 0.0}, {"act", 1.0}, {"continue", 3.0}}},
        {"B", {{"start", 3.0}, {"act", 3.5}, {"continue", 3.5}}},
        {"C", {{"start", 3.5}, {"act", 3.5}, {"continue", 5.0}}},
        {"D", {{"start", 6.0}, {"act", 6.25}, {"continue", 6.75}}},
        {"E", {{"start", 6.75}, {"act", 7.25}, {"continue", 8.25}}},
        {"F", {}},
    };
    for (const ExpectedPhases& row : expected) {
        SCOPED_TRACE(row.cue);
        const CuePtr cue = *std::find_if(made.begin(), made.end(), [&](const CuePtr& m) { return m->name() == QLatin1String(row.cue); });
        EXPECT_EQ(phases(log, *cue, t0), row.phases);
    }

    // The list is fired by GO, its position by the list, the rest by their continues.
    const std::vector<std::pair<QString, unsigned>> triggers{
        {cueList->uniqueID(), CueTriggerSourceGo}, {a->uniqueID(), CueTriggerSourceCueList},
        {b->uniqueID(), CueTriggerSourceFollowContinue}, {c->uniqueID(), CueTriggerSourceFollowContinue},
        {cueList->uniqueID(), CueTriggerSourceGo}, {d->uniqueID(), CueTriggerSourceCueList},
        {e->uniqueID(), CueTriggerSourceFollowContinue}};
    EXPECT_EQ(workspace.triggers, triggers);
}

TEST_F(CueListGo, GoWhileASequenceRunsFiresTheNextOneAlongside)
{
    LogCapture log;
    const double t0 = now();
    go();
    advance(2.0);
    go();  // A is still in its wait
    EXPECT_EQ(positionName(), QStringLiteral("F"));
    advance(7.0);
    EXPECT_EQ(phases(log, *a, t0), (Phases{{"start", 0.0}, {"act", 1.0}, {"continue", 3.0}}));
    EXPECT_EQ(phases(log, *d, t0), (Phases{{"start", 2.0}, {"act", 2.25}, {"continue", 2.75}}));
    EXPECT_EQ(phases(log, *c, t0), (Phases{{"start", 3.5}, {"act", 3.5}, {"continue", 5.0}}));
}

// Pausing the list holds whatever of the sequence is running; resuming its cues carries on
// from there: every later phase moves by the time spent paused, nothing continues twice
// and the resume is no GO of the next position. The callback a pause left behind still
// comes due (and is logged) at its old time, where it changes nothing.
TEST_F(CueListGo, PauseAndResumeShiftTheRestOfTheSequence)
{
    struct Case {
        const char* moment;
        double pauseAt;
        Phases a;
        Phases b;
    };
    const double gap = 4.0;
    const Case cases[] = {
        {"in A's pre-wait", 0.5,
         {{"start", 0.0}, {"act", 1.0}, {"start", 4.5}, {"act", 5.0}, {"continue", 7.0}},
         {{"start", 7.0}, {"act", 7.5}, {"continue", 7.5}}},
        {"in A's wait", 2.0,
         {{"start", 0.0}, {"act", 1.0}, {"continue", 3.0}, {"start", 6.0}, {"act", 6.0}, {"continue", 7.0}},
         {{"start", 7.0}, {"act", 7.5}, {"continue", 7.5}}},
        {"in B's pre-wait", 3.25,
         {{"start", 0.0}, {"act", 1.0}, {"continue", 3.0}},
         {{"start", 3.0}, {"act", 3.5}, {"start", 7.25}, {"act", 7.5}, {"continue", 7.5}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.moment);
        timeline->removeAllScheduledCallbacks();
        cueList->reset();
        workspace.triggers.clear();
        tovratest::drainEventLoop();
        LogCapture log;
        const double t0 = now();

        go();
        advance(row.pauseAt);
        cueList->pause();
        EXPECT_TRUE(cueList->isPaused());
        advance(gap);
        for (const CuePtr& cue : all()) {
            EXPECT_FALSE(cue->isRunning()) << cue->name().toStdString() << " runs while the list is paused";
        }
        // As the workspace's resume: the paused cues one by one, then the list.
        for (const CuePtr& cue : all()) {
            if (cue->isPaused()) {
                cue->resume();
            }
        }
        cueList->forgetPause();
        EXPECT_FALSE(cueList->isPaused());
        advance(10.0);

        EXPECT_EQ(phases(log, *a, t0), row.a);
        EXPECT_EQ(phases(log, *b, t0), row.b);
        const double cStart = row.b.back().second;
        EXPECT_EQ(phases(log, *c, t0), (Phases{{"start", cStart}, {"act", cStart}, {"continue", cStart + 1.5}}));
        const std::map<QString, int> once{{QStringLiteral("A"), 1}, {QStringLiteral("B"), 1}, {QStringLiteral("C"), 1},
                                          {QStringLiteral("Main"), 1}};
        EXPECT_EQ(triggerCounts(), once) << "one trigger each: no second continue, no GO of D";
        EXPECT_EQ(positionName(), QStringLiteral("D"));
        EXPECT_TRUE(phases(log, *d, t0).empty());
    }
}

TEST_F(CueListGo, StopEndsTheSequenceAndKeepsThePosition)
{
    LogCapture log;
    const double t0 = now();
    go();
    advance(2.0);
    cueList->stop();
    EXPECT_FALSE(cueList->isRunning());
    advance(8.0);
    // A's continue still comes due at 3 and is logged, but it is stale: B never starts.
    EXPECT_EQ(phases(log, *a, t0), (Phases{{"start", 0.0}, {"act", 1.0}, {"continue", 3.0}}));
    EXPECT_TRUE(phases(log, *b, t0).empty());
    for (const CuePtr& cue : all()) {
        EXPECT_FALSE(cue->isRunning()) << cue->name().toStdString();
        EXPECT_FALSE(cue->isLoaded()) << cue->name().toStdString();
    }
    EXPECT_EQ(positionName(), QStringLiteral("D"));

    go();
    advance(3.0);
    EXPECT_EQ(phases(log, *d, t0), (Phases{{"start", 10.0}, {"act", 10.25}, {"continue", 10.75}}));
}

// A group's own rules on the inherited timing hold wherever the group is seen as a cue:
// a cue list neither waits before its GO nor after it, whatever a former mode stored.
TEST_F(CueListGo, AGroupsEffectiveTimingIsSeenThroughTheBase)
{
    struct Case {
        const char* what;
        int mode;
        int storedContinue;
        double preWait;
        double postWait;
        int continueMode;
    };
    const Case cases[] = {
        {"cue list", GroupCue::ModeCueList, 1, 0.0, 0.0, 0},
        {"start first and enter", GroupCue::ModeStartFirstAndEnter, 0, 2.0, 3.0, 1},
        {"timeline group", GroupCue::ModeTimeline, 2, 2.0, 3.0, 2},
        {"cart", GroupCue::ModeCart, 1, 2.0, 3.0, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        auto group = make<GroupCue>(QStringLiteral("Group"));
        group->setGroupMode(GroupCue::ModeStartFirstAndGo);
        group->setPreWait(2.0);
        group->setPostWait(3.0);
        group->setContinueMode(row.storedContinue);
        group->setGroupMode(row.mode);
        const Cue& asCue = *group;
        EXPECT_DOUBLE_EQ(asCue.preWait(), row.preWait);
        EXPECT_DOUBLE_EQ(asCue.postWait(), row.postWait);
        EXPECT_EQ(asCue.continueMode(), row.continueMode);
    }

    // End to end: a cue list that held a pre-wait from an earlier mode fires its
    // position at the GO itself.
    auto former = make<GroupCue>(QStringLiteral("Former"));
    former->setGroupMode(GroupCue::ModeTimeline);
    former->setPreWait(2.0);
    former->setGroupMode(GroupCue::ModeCueList);
    auto first = wait(QStringLiteral("First"), 0.0, 1.0, 0);
    ASSERT_FALSE(former->addCue(first).has_value());
    former->setPlaybackPosition(first);
    LogCapture log;
    const double t0 = now();
    former->trigger(CueTriggerSourceGo);
    EXPECT_TRUE(first->isRunning()) << "the list does not wait before firing its position";
    advance(3.0);
    EXPECT_EQ(phases(log, *first, t0), (Phases{{"start", 0.0}, {"act", 0.0}, {"continue", 1.0}}));
    EXPECT_DOUBLE_EQ(former->storedPreWait(), 2.0) << "the stored value stays for the archive";
}

// A GO asks only the cue it fires whether that cue is broken: collecting the list's own
// warnings would walk every child, and the first GO of a long show would wait for it.
// A broken child elsewhere does not hold the list back.
TEST_F(CueListGo, AGoCollectsTheWarningsOfTheFiredCueOnly)
{
    workspace.finishedLoading = true;
    auto fired = make<TestCue>(QStringLiteral("fired"));
    auto later = make<TestCue>(QStringLiteral("later"));
    auto broken = make<TestCue>(QStringLiteral("broken"));
    broken->broken = true;
    auto longList = make<GroupCue>(QStringLiteral("Long"));
    longList->setGroupMode(GroupCue::ModeCueList);
    for (const CuePtr& cue : {CuePtr(fired), CuePtr(later), CuePtr(broken)}) {
        ASSERT_FALSE(longList->addCue(cue).has_value());
        workspace.lists.insert(cue->uniqueID(), longList);
    }
    longList->setPlaybackPosition(fired);

    longList->trigger(CueTriggerSourceGo);
    EXPECT_EQ(triggerCounts()[QStringLiteral("fired")], 1);
    EXPECT_GE(fired->warningCollections, 1);
    EXPECT_EQ(later->warningCollections, 0);
    EXPECT_EQ(broken->warningCollections, 0);
    EXPECT_EQ(longList->playbackPosition(), later);

    // Asked for, the list still reports its broken child.
    EXPECT_TRUE(longList->isBroken());
    EXPECT_EQ(broken->warningCollections, 1);
}

}  // namespace
