/*
 * Drives a devamp cue against a target whose slice end the test sets by hand, on a timeline that
 * moves only when the test advances it. The fixture puts the devamp cue before a second cue in a
 * list and aims it at the target, so a test can see three things: what the target was told, when
 * it was asked for its slice end, and when the next cue started. Slice ends are absolute times on
 * the application timeline, so tests note an origin first and compare differences.
 */
#include "core/OrvNotificationCenter.h"
#include "cues/DevampCue.h"
#include "cues/GroupCue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "CueLifeCycleSupport.h"
#include "GroupCueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cuetest;

namespace {

// A cue that loops a slice: it reports when the current slice ends (on the application
// timeline) and records every devamp and stop it is given, and when it was asked.
class SliceTestCue : public ActionTestCue {
public:
    static QString archiveClassName() { return QStringLiteral("SliceTestCue"); }
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("SliceTestCue"), QStringLiteral("ActionTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<SliceTestCue>(); }
    static std::shared_ptr<SliceTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<SliceTestCue>(coder); }

    // This makes the cue acceptable as a devamp target; cues without slices, such as a memo, are
    // refused.
    bool hasSlices() const override { return true; }
    // So that a devamp cue and this one can aim at each other.
    bool hasCueTargets() const override { return true; }
    bool canHandleCue(const Cue&) const override { return true; }

    void devamp() override { events.append(QStringLiteral("devamp")); }
    void devampCue() override { events.append(QStringLiteral("devampCue")); }
    void stopAction() override
    {
        events.append(QStringLiteral("stop"));
        // The time is noted before the base class acts. The base call must stay, because tests
        // check that the target is no longer running afterwards.
        stopTimes.push_back(Cue::applicationTimeline()->currentTimeInSeconds());
        ActionTestCue::stopAction();
    }
    std::optional<double> timeAtNextSlice() const override
    {
        // The list is mutable because asking is const, yet each question has to be recorded.
        askedAt.push_back(Cue::applicationTimeline()->currentTimeInSeconds());
        return sliceEnd;
    }

    // An absolute time; empty means that the target has no slice end to report.
    std::optional<double> sliceEnd;
    QStringList events;
    std::vector<double> stopTimes;
    mutable std::vector<double> askedAt;
};

class DevampCues : public LifeCycleFixture {
protected:
    void SetUp() override
    {
        // The base fixture must come first, as the lines below use its workspace and its cue
        // helpers.
        LifeCycleFixture::SetUp();
        // The two observers write brackets into the target's event list when synced actions start
        // and stop. A devamp recorded between "[" and "]" was therefore sent inside such a block.
        observer = OrvNotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TovraStartSyncedActions"), workspace.notificationObject(), [this](const OrvNotification&) {
                // The observers are registered before the target is made, so it may still be null
                // here.
                if (song) {
                    song->events.append(QStringLiteral("["));
                }
            });
        closing = OrvNotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TovraStopSyncedActions"), workspace.notificationObject(), [this](const OrvNotification&) {
                if (song) {
                    song->events.append(QStringLiteral("]"));
                }
            });
        song = make<SliceTestCue>(QStringLiteral("Song"));
        devamp = make<DevampCue>(QStringLiteral("D"));
        next = make<ActionTestCue>(QStringLiteral("N"));
        // The target stays out of the list: the next cue follows the devamp cue and not the song.
        list({devamp, next});
        devamp->setCueTarget(song);
    }

    void go(const CuePtr& cue) { cue->start(timeline->currentTimelineTime()); }
    // Runs the clock on in small steps, so that every look the cue schedules is taken
    // on time.
    void run(double seconds)
    {
        // Rounded and not cut off, since dividing by 0.01 can land just below a whole number and
        // would lose a step.
        const int steps = static_cast<int>(std::lround(seconds / 0.01));
        for (int i = 0; i < steps; ++i) {
            advance(0.01);
        }
    }
    // Rounds to milliseconds, so that times summed from many small steps can be compared exactly.
    static double ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }
    std::vector<double> relative(const std::vector<double>& times, double origin) const
    {
        std::vector<double> result;
        for (double t : times) {
            result.push_back(ms(t - origin));
        }
        return result;
    }

    OrvNotificationObserver observer;
    OrvNotificationObserver closing;
    std::shared_ptr<SliceTestCue> song;
    std::shared_ptr<DevampCue> devamp;
    std::shared_ptr<ActionTestCue> next;
};

// Without the follow option a devamp is a single command: the target is not asked for its slice
// end, and post-wait and continue mode stay as edited.
TEST_F(DevampCues, ByDefaultOnlyDevampsTheCurrentSliceAndKeepsTheEditedPostWait)
{
    devamp->setPostWait(0.5);
    song->sliceEnd = now() + 5.0;
    const double origin = now();
    go(devamp);
    EXPECT_EQ(song->events, (QStringList{QStringLiteral("["), QStringLiteral("devamp"), QStringLiteral("]")}));
    EXPECT_TRUE(song->askedAt.empty()) << "the slice end matters only when the next cue follows it";
    EXPECT_DOUBLE_EQ(devamp->postWait(), 0.5);
    run(1.0);
    EXPECT_TRUE(next->starts.empty()) << "continue mode 0";

    // With the base's continue the edited post-wait holds the next cue back.
    devamp->setContinueMode(1);
    const double second = now();
    go(devamp);
    run(1.0);
    ASSERT_EQ(next->starts.size(), 1U);
    EXPECT_NEAR(next->starts[0] - second, 0.5, 1e-9);
    (void)origin;

    // The whole-cue devamp.
    song->events.clear();
    devamp->setDevampType(DevampCue::devampTypeCue);
    go(devamp);
    EXPECT_EQ(song->events, (QStringList{QStringLiteral("["), QStringLiteral("devampCue"), QStringLiteral("]")}));
}

TEST_F(DevampCues, FollowingTheSliceEndThePostWaitEndsThereAndIsLookedAtAgainAsItNears)
{
    // With this option the post-wait is worked out at the start, as slice end minus current time,
    // and the cue reports continue mode 1 although the test never sets one.
    devamp->setStartNextCueWhenSliceEnds(true);
    const double origin = now();
    song->sliceEnd = origin + 5.05;
    go(devamp);
    EXPECT_NEAR(devamp->postWait(), 5.05, 1e-9);
    EXPECT_EQ(devamp->continueMode(), 1);
    EXPECT_TRUE(devamp->isRunning());

    // With the end at 5.05, 2.05 s are left at 3.0, so the next look is a full second later. At
    // 4.0 there are 1.05 s left, which gives 4.2, and from there the looks are 0.1 s apart. At 4.9
    // only 0.15 s are left and no further look is scheduled.
    run(6.0);
    ASSERT_EQ(next->starts.size(), 1U);
    EXPECT_NEAR(next->starts[0] - origin, 5.05, 1e-6);
    // Asked before the devamp and again at once; then every second while more than 2 s
    // are left, every 0.2 s while more than 1 s is, every 0.1 s after that, and not in
    // the last 0.2 s.
    EXPECT_EQ(relative(song->askedAt, origin),
              (std::vector<double>{0.0, 0.0, 1.0, 2.0, 3.0, 4.0, 4.2, 4.3, 4.4, 4.5, 4.6, 4.7, 4.8, 4.9}));
    EXPECT_TRUE(song->stopTimes.empty()) << "the target is not stopped unless asked";
    EXPECT_FALSE(devamp->isRunning());
}

TEST_F(DevampCues, ASliceEndThatMovesCarriesTheContinueWithIt)
{
    devamp->setStartNextCueWhenSliceEnds(true);
    devamp->setStopTargetWhenSliceEnds(true);
    const double origin = now();
    song->sliceEnd = origin + 3.0;
    go(devamp);
    run(1.0);
    // The target reports a later end (a rate change, say): the continue and the stop follow.
    song->sliceEnd = origin + 4.0;
    // Nothing tells the devamp cue of the change; its next scheduled look finds the new end and
    // moves both the start and the stop.
    run(4.0);
    ASSERT_EQ(next->starts.size(), 1U);
    EXPECT_NEAR(next->starts[0] - origin, 4.0, 1e-6);
    ASSERT_EQ(song->stopTimes.size(), 1U);
    // The clock moves in steps of 0.01, so the stop may be seen up to one step after the end.
    EXPECT_NEAR(song->stopTimes[0] - origin, 4.0, 0.011);
    // The post-wait is counted from the start of the run, not from the look that changed it.
    EXPECT_NEAR(devamp->postWait(), 4.0, 1e-6);
}

TEST_F(DevampCues, StopsTheTargetJustAfterTheSliceEndsAndAgainOnTheNextRun)
{
    devamp->setStartNextCueWhenSliceEnds(true);
    devamp->setStopTargetWhenSliceEnds(true);
    // The second pass shows that nothing left from the first run hinders the scheduling of a new
    // stop.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const double origin = now();
        song->sliceEnd = origin + 2.0;
        next->stop();
        // The target must be running, or the check at the end that it has stopped would prove
        // nothing.
        go(song);
        go(devamp);
        EXPECT_FALSE(devamp->autoStopToken().isEmpty());
        song->events.clear();
        next->starts.clear();
        run(2.5);
        ASSERT_EQ(next->starts.size(), 1U);
        EXPECT_NEAR(next->starts[0] - origin, 2.0, 1e-6);
        // The stop times are not cleared between passes, so each pass must add exactly one.
        ASSERT_EQ(song->stopTimes.size(), static_cast<std::size_t>(pass + 1));
        // The stop may not come before the slice ends, and must come within about one clock step
        // after it.
        EXPECT_GE(song->stopTimes.back() - origin, 2.0);
        EXPECT_LT(song->stopTimes.back() - origin, 2.011);
        EXPECT_FALSE(song->isRunning());
    }
}

// An end only 0.01 s away is too near to be met by an ordinary post-wait. The cue takes a
// provisional wait of one second, looks again at 0.011 s and then lets the next cue start at once.
TEST_F(DevampCues, ASliceEndTooCloseToMeetWaitsASecondAndLooksJustAfterIt)
{
    devamp->setStartNextCueWhenSliceEnds(true);
    const double origin = now();
    song->sliceEnd = origin + 0.01;
    go(devamp);
    EXPECT_DOUBLE_EQ(devamp->postWait(), 1.0);

    // Past the end the target tells no more; the end carried along is used.
    song->sliceEnd.reset();
    // One step of 0.011 puts the clock on the time of that look, which is compared exactly below.
    advance(0.011);
    run(0.1);
    ASSERT_EQ(relative(song->askedAt, origin).size(), 3U);
    EXPECT_EQ(relative(song->askedAt, origin)[2], 0.011);
    ASSERT_EQ(next->starts.size(), 1U);
    EXPECT_LT(next->starts[0] - origin, 0.02) << "not a second later";
}

TEST_F(DevampCues, WithoutASliceEndTheNextCueFollowsAtOnce)
{
    devamp->setStartNextCueWhenSliceEnds(true);
    const double origin = now();
    go(devamp);
    // A small positive wait and not zero: at zero a cue with stored mode 0 would report continue
    // mode 0, as the table further down shows.
    EXPECT_DOUBLE_EQ(devamp->postWait(), 0.001);
    run(0.01);
    ASSERT_EQ(next->starts.size(), 1U);
    EXPECT_NEAR(next->starts[0] - origin, 0.001, 1e-6);

    // Asked to follow with nothing to follow, the cue logs and takes no post-wait.
    tovratest::LogCapture log;
    // Called directly, without a start, to reach the case in which no slice end is known.
    devamp->dynamicallySetPostWait(timeline->currentTimelineTime());
    EXPECT_DOUBLE_EQ(devamp->postWait(), 0.0);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: No next slice time when trying to dynamically set the post-wait for ")
                             + devamp->description()));
}

// Each run has its own token, and a scheduled stop acts only if it carries the current one.
// Pausing empties the token and takes the callbacks off the timeline.
TEST_F(DevampCues, PausingDropsTheScheduledStopAndAStaleTokenStopsNothing)
{
    devamp->setStartNextCueWhenSliceEnds(true);
    devamp->setStopTargetWhenSliceEnds(true);
    const double origin = now();
    song->sliceEnd = origin + 3.0;
    go(devamp);
    const QString first = devamp->autoStopToken();
    ASSERT_FALSE(first.isEmpty());
    run(1.0);
    devamp->pause();
    EXPECT_TRUE(devamp->autoStopToken().isEmpty());
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
    // Goes well past the old slice end at 3.0, so a surviving stop or continue would have shown
    // up.
    run(3.0);
    EXPECT_TRUE(song->stopTimes.empty());
    EXPECT_TRUE(next->starts.empty());

    song->sliceEnd = now() + 1.0;
    go(devamp);
    EXPECT_FALSE(devamp->autoStopToken().isEmpty());
    // A repeated token would let a stop left from the first run act on the second.
    EXPECT_NE(devamp->autoStopToken(), first);
    // The stop of the first run, had it survived, does nothing now.
    devamp->performTimelineAction(DevampTimelineActionStopTarget,
                                  timeline->currentTimelineTimeWithUserData({{QStringLiteral("autoStopToken"), first}}));
    EXPECT_TRUE(song->stopTimes.empty());
    run(1.5);
    // Exactly one stop, the one scheduled by the second run.
    EXPECT_EQ(song->stopTimes.size(), 1U);
}

// A post-wait taken from a slice end means nothing after the run, so stop, reset and load set it
// to 0. One that was edited by hand survives all three.
TEST_F(DevampCues, StopResetAndLoadDropOnlyAPostWaitThatFollowedASlice)
{
    struct Case {
        const char* what;
        bool following;
        std::function<void(DevampCue&)> act;
        double postWait;
    };
    const Case cases[] = {
        {"stop, following", true, [](DevampCue& cue) { cue.stop(); }, 0.0},
        {"reset, following", true, [](DevampCue& cue) { cue.reset(); }, 0.0},
        {"load, following", true, [](DevampCue& cue) { cue.load(); }, 0.0},
        {"stop, edited", false, [](DevampCue& cue) { cue.stop(); }, 2.0},
        {"reset, edited", false, [](DevampCue& cue) { cue.reset(); }, 2.0},
        {"load, edited", false, [](DevampCue& cue) { cue.load(); }, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devamp->setStartNextCueWhenSliceEnds(c.following);
        // Set again in each row, because the rows share one cue and the row before may have
        // cleared it.
        devamp->setPostWait(2.0);
        c.act(*devamp);
        EXPECT_DOUBLE_EQ(devamp->postWait(), c.postWait);
    }
}

// When following, a positive post-wait gives mode 1 whatever is stored, even 2. With a zero
// post-wait and stored mode 0 the mode stays 0, yet the cue still continues to the next one. When
// not following, the stored mode decides both answers.
TEST_F(DevampCues, ContinueFollowsThePostWaitOnlyWhenFollowingTheSlice)
{
    struct Case {
        bool following;
        int baseMode;
        double postWait;
        int mode;
        bool continues;
    };
    const Case cases[] = {
        {false, 0, 1.0, 0, false}, {false, 1, 0.0, 1, true}, {false, 2, 1.0, 2, true},
        {true, 0, 1.0, 1, true},   {true, 0, 0.0, 0, true},  {true, 2, 3.0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.following << " " << c.baseMode << " " << c.postWait);
        devamp->setStartNextCueWhenSliceEnds(c.following);
        devamp->setContinueMode(c.baseMode);
        devamp->setPostWait(c.postWait);
        EXPECT_EQ(devamp->continueMode(), c.mode);
        EXPECT_EQ(devamp->continuesToNextCue(), c.continues);
    }
}

TEST_F(DevampCues, TakesOnlyTargetsThatCanDevampAndNamesThem)
{
    const auto group = grouptest::group(1);
    EXPECT_TRUE(devamp->canHandleCue(*song));
    // A group is accepted even while it has no children that could devamp.
    EXPECT_TRUE(devamp->canHandleCue(*group));
    EXPECT_FALSE(devamp->canHandleCue(*make<MemoCue>(QStringLiteral("M"))));
    EXPECT_FALSE(devamp->canHandleCue(*make<WaitCue>(QStringLiteral("W"))));
    EXPECT_FALSE(devamp->canHandleCue(*make<DevampCue>(QStringLiteral("D2"))));

    EXPECT_EQ(devamp->defaultName(), QStringLiteral("devamp Song"));
    // Now the two cues aim at each other, and the default name leaves the target's name out. With
    // no target at all it is empty.
    song->setCueTarget(devamp);
    EXPECT_EQ(devamp->defaultName(), QStringLiteral("devamp"));
    devamp->setCueTarget(nullptr);
    EXPECT_EQ(devamp->defaultName(), QString());

    devamp->setDevampType(2);
    // A refused value leaves the former type in place.
    for (int refused : {0, 3, -1}) {
        devamp->setDevampType(refused);
        EXPECT_EQ(devamp->devampType(), 2) << refused;
    }
}

TEST_F(DevampCues, AGroupTargetDevampsEveryChildThatCan)
{
    const auto group = grouptest::group(1, QStringLiteral("G"));
    const auto a = make<SliceTestCue>(QStringLiteral("A"));
    const auto b = make<SliceTestCue>(QStringLiteral("B"));
    // A false result from addCue() is taken as success here.
    ASSERT_FALSE(group->addCue(a));
    ASSERT_FALSE(group->addCue(b));
    // A child that cannot devamp is passed over and does not keep the others from being told.
    ASSERT_FALSE(group->addCue(make<MemoCue>(QStringLiteral("M"))));
    devamp->setCueTarget(group);
    ASSERT_EQ(devamp->cueTarget(), group);

    go(devamp);
    devamp->setDevampType(DevampCue::devampTypeCue);
    go(devamp);
    for (const auto& child : {a, b}) {
        // The observers write their brackets to the song, so the children's lists hold only the
        // two commands, one from each run.
        EXPECT_EQ(child->events, (QStringList{QStringLiteral("devamp"), QStringLiteral("devampCue")})) << child->name().toStdString();
    }
}

}  // namespace
