/*
 * Checks how a cue answers questions about its status, its position and its redraw pacing, and how
 * its status changes reach the workspace. A local cue answers from its own state and a remote copy
 * from values mirrored from the primary, so the tests set up both. Notifications are watched in
 * two places: a workspace that records what it is handed, and the notification center. Fixture
 * tests move the timeline with advance(), while pacing also reads an injected wall clock. That
 * clock is static state of Cue, so whoever sets it must reset it before the captured variables go
 * away.
 */
#include "cues/CueStatusTestSupport.h"

#include "support/EventLoop.h"

#include <gtest/gtest.h>

using namespace cuetest;

namespace {

// The cue that stands in its notifications for another (as audio cues do for the cue
// that owns their audio objects).
class StandInCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("StandInCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("StandInCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<StandInCue>(); }
    static std::shared_ptr<StandInCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<StandInCue>(coder); }
    QString type() const override { return QStringLiteral("Stand-in"); }
    // Returns whatever owner holds, so owner has to be set before the cue sends a notification.
    CuePtr cueForNotifications() override { return owner; }
    CuePtr owner;
};

// The status and position queries on the application timeline's manual clock.
class CueStatus : public LifeCycleFixture {
protected:
    void SetUp() override
    {
        LifeCycleFixture::SetUp();
        // The lambda captures this, and the clock outlives the fixture unless TearDown clears it.
        Cue::setWallClock([this] { return wallNow; });
    }
    void TearDown() override
    {
        Cue::setWallClock(nullptr);
        LifeCycleFixture::TearDown();
    }
    // The tests here leave this at 500, so wall time stands still while advance() moves the
    // timeline. Elapsed times that change in these tests therefore come from the timeline.
    double wallNow = 500.0;
};

TEST(CueStatusRemote, ARemoteCopyAnswersFromThePrimarysMirror)
{
    StatusWorkspace workspace;
    workspace.remote = true;
    const auto copy = Cue::create<ProgressTestCue>();
    copy->setWorkspace(&workspace);
    // These three setters give the copy local state that would make isLoaded, isPaused and
    // isAuditioning true on a local cue. The loop then shows that a remote copy ignores it.
    copy->setLoadToken(QStringLiteral("local"));
    copy->setWasPaused(true);
    copy->setIsAuditioning(true);

    using Query = bool (Cue::*)() const;
    // Pairs the key looked up in the mirrored status map with the member function that reads it. A
    // new mirrored query needs just a row here, as long as it takes no argument and returns bool.
    const std::pair<const char*, Query> queries[] = {
        {"isLoaded", &Cue::isLoaded},
        {"isPreviewingLoad", &Cue::isPreviewingLoad},
        {"isPaused", &Cue::isPaused},
        {"isPanicking", &Cue::isPanicking},
        {"isTailingOut", &Cue::isTailingOut},
        {"isCrossfadingOut", &Cue::isCrossfadingOut},
        {"isAuditioning", &Cue::isAuditioning},
        {"isChildAuditioning", &Cue::isChildAuditioning},
    };
    for (const auto& [key, query] : queries) {
        SCOPED_TRACE(key);
        // Clears the mirror, so the value left by the previous row cannot affect this one.
        copy->setStatusOnPrimary(std::nullopt);
        EXPECT_FALSE(((*copy).*query)()) << "its own state does not count";
        copy->setStatusOnPrimary(QVariantMap{{QString::fromLatin1(key), true}});
        EXPECT_TRUE(((*copy).*query)());
        // QVariant would convert the string "yes" to true, so a false answer shows that the type
        // is checked before the value is used.
        copy->setStatusOnPrimary(QVariantMap{{QString::fromLatin1(key), QStringLiteral("yes")}});
        EXPECT_FALSE(((*copy).*query)()) << "a value of the wrong type reads as no";
    }

    // Uses a bare Cue because the test cue types have a running flag of their own that tests set.
    const auto plain = Cue::create<Cue>();
    plain->setWorkspace(&workspace);
    plain->setStatusOnPrimary(QVariantMap{{QStringLiteral("isActionRunning"), true}});
    EXPECT_TRUE(plain->isActionRunning());

    // Running state and redraw interval have their own mirror setters and do not come from the
    // status map.
    EXPECT_FALSE(copy->isRunning());
    copy->setIsRunningOnPrimary(true);
    EXPECT_TRUE(copy->isRunning());
    EXPECT_EQ(copy->currentRedrawInterval(), 0.0);
    copy->setCurrentRedrawIntervalOnPrimary(0.5);
    EXPECT_EQ(copy->currentRedrawInterval(), 0.5);
    // The mirrored interval of 0.5 s is slow enough that tenths would not be drawn in time, so the
    // time is rounded.
    EXPECT_TRUE(copy->roundDrawnTimeToNearestSecond());

    // The elapsed-time tests run on the mirrored times.
    copy->setPreWaitElapsedOnPrimary(1.0);
    // With 1.0 of 2.0 s elapsed and no action time, the copy is in its pre-wait. Action time of
    // 0.5 s ends that phase below, although the pre-wait figures have not changed.
    copy->setPreWait(2.0);
    copy->setActionElapsedOnPrimary(0.0);
    EXPECT_TRUE(copy->isInPreWait());
    copy->setActionElapsedOnPrimary(0.5);
    EXPECT_FALSE(copy->isInPreWait());
}

TEST(CueStatusLocal, LoadTokensTellLoadedFromPreviewing)
{
    const auto cue = Cue::create<ProgressTestCue>();
    EXPECT_FALSE(cue->isLoaded());
    // The two tokens in this test differ in the "preview-" prefix, and that alone decides which of
    // the two queries says yes.
    cue->setLoadToken(QStringLiteral("preview-1234"));
    EXPECT_TRUE(cue->isPreviewingLoad());
    EXPECT_FALSE(cue->isLoaded()) << "a preview is not a load";
    cue->actionLoaded = true;
    EXPECT_TRUE(cue->isLoaded()) << "unless the type says its action is loaded";
    cue->actionLoaded = false;
    cue->setLoadToken(QStringLiteral("1234"));
    EXPECT_TRUE(cue->isLoaded());
    EXPECT_FALSE(cue->isPreviewingLoad());

    EXPECT_FALSE(cue->isPaused());
    // The flag is enough for a local cue to count as paused, even one that was never started.
    cue->setWasPaused(true);
    EXPECT_TRUE(cue->isPaused());
    EXPECT_EQ(cue->timeSinceStart(), 0.0) << "never started";
}

TEST(CueStatusNotifications, NamesGoToTheWorkspaceOnceItsWindowIsSetUp)
{
    StatusWorkspace workspace;
    workspace.windowFinishedLoading = false;
    const auto cue = Cue::create<ActionTestCue>();
    cue->setUniqueID(QStringLiteral("A"));
    cue->setWorkspace(&workspace);
    cue->enqueueCueNotification(QStringLiteral("TovraCueStatusIsRunningDidChange"));
    cue->sendImmediateCueNotification(QStringLiteral("TovraCueStatusIsLoadedDidChange"));
    EXPECT_TRUE(workspace.changes.empty());

    workspace.windowFinishedLoading = true;
    cue->enqueueCueNotification(QStringLiteral("TovraCueStatusIsRunningDidChange"));
    cue->sendImmediateCueNotification(QStringLiteral("TovraCueStatusIsLoadedDidChange"));
    // Exactly two entries: the names sent before the window finished loading were dropped, not
    // held back for later.
    ASSERT_EQ(workspace.changes.size(), 2u);
    EXPECT_EQ(workspace.changes[0].name, QStringLiteral("TovraCueStatusIsRunningDidChange"));
    EXPECT_FALSE(workspace.changes[0].immediate);
    EXPECT_TRUE(workspace.changes[1].immediate);

    const auto standIn = Cue::create<StandInCue>();
    standIn->owner = cue;
    standIn->setWorkspace(&workspace);
    standIn->enqueueCueNotification(QStringLiteral("CueDidUpdateAudioObjects"));
    EXPECT_EQ(workspace.changes.back().cueID, QStringLiteral("A"));

    // Loading tells the controller at once.
    workspace.changes.clear();
    cue->load();
    // One load gives one change, so the name is not also queued a second time.
    EXPECT_EQ(workspace.namesFor(QStringLiteral("A"), QStringLiteral("TovraCueStatusIsLoadedDidChange")).size(), 1);
    EXPECT_TRUE(workspace.changes.back().immediate);
}

TEST(CueStatusNotifications, TheDefaultControllerSendsEachNameOnceAndImmediateOnesAtOnce)
{
    TestWorkspace workspace;
    const auto cue = Cue::create<ActionTestCue>();
    cue->setWorkspace(&workspace);
    // Declared before the observers, whose callbacks refer to it, so it is destroyed after them.
    QStringList heard;
    std::vector<OrvNotificationObserver> observers;
    for (const char* name : {"running", "paused", "loaded"}) {
        observers.push_back(OrvNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), cue.get(), [&heard, name](const OrvNotification&) { heard.append(QString::fromLatin1(name)); }));
    }
    cue->enqueueCueNotification(QStringLiteral("running"));
    // The same name queued twice before delivery is heard once, as the check after the immediate
    // send shows.
    cue->enqueueCueNotification(QStringLiteral("running"));
    EXPECT_TRUE(heard.isEmpty());
    // An immediate send first flushes the queue, which keeps the order: "running" was queued
    // earlier and is heard before "loaded".
    cue->sendImmediateCueNotification(QStringLiteral("loaded"));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("running"), QStringLiteral("loaded")})) << "what was collected goes along";
    cue->enqueueCueNotification(QStringLiteral("paused"));
    // Queued names with no immediate send behind them wait for the event loop.
    tovratest::drainEventLoop();
    EXPECT_EQ(heard.size(), 3);
    EXPECT_EQ(heard.back(), QStringLiteral("paused"));
}

TEST_F(CueStatus, PreWaitAndPostWaitPhases)
{
    auto cue = make<ProgressTestCue>(QStringLiteral("A"));
    cue->setPreWait(2.0);
    cue->setDuration(3.0);
    cue->setPostWait(5.0);
    cue->start();
    advance(1.0);
    EXPECT_TRUE(cue->isInPreWait());
    EXPECT_FALSE(cue->isInPostWait());
    EXPECT_NEAR(cue->timeSinceStart(), 1.0, 1e-6);

    // Now 3 s after the start: the 2 s pre-wait is over, and both the 3 s action and the 5 s
    // post-wait are 1 s in, since they begin together.
    advance(2.0);
    EXPECT_FALSE(cue->isInPreWait());
    EXPECT_TRUE(cue->isInPostWait());
    cue->progress = 0.5F;
    EXPECT_FALSE(cue->isOnlyInPostWait()) << "the action still plays";
    cue->progress = 1.0F;
    EXPECT_TRUE(cue->isOnlyInPostWait());
    // Progress of 0 counts like 1: just a value in between means that the action is still playing.
    cue->progress = 0.0F;
    EXPECT_TRUE(cue->isOnlyInPostWait());
    cue->stop();
}

TEST_F(CueStatus, NextAndLastPositionsInAPlaylist)
{
    auto a = make<ProgressTestCue>(QStringLiteral("a"));
    auto b = make<ProgressTestCue>(QStringLiteral("b"));
    auto c = make<ProgressTestCue>(QStringLiteral("c"));
    auto group = list({a, b, c}, 6);
    c->setArmed(false);
    EXPECT_TRUE(a->isNextPlaylistPosition()) << "stopped, no position: the first child";
    EXPECT_FALSE(b->isNextPlaylistPosition());
    EXPECT_TRUE(b->isLastPlayableCueInPlaylist()) << "c is disarmed";
    EXPECT_FALSE(c->isLastPlayableCueInPlaylist());

    group->position = a;
    EXPECT_TRUE(a->isNextPlaylistPosition()) << "stopped: the position itself";
    // A running child makes the group count as running, which switches the rule from the position
    // itself to the cue after it.
    a->actionRunning = true;
    ASSERT_TRUE(group->isRunning());
    EXPECT_FALSE(a->isNextPlaylistPosition());
    EXPECT_TRUE(b->isNextPlaylistPosition()) << "running: the playable cue after the position";
    a->actionRunning = false;

    auto outside = make<ProgressTestCue>(QStringLiteral("outside"));
    EXPECT_FALSE(outside->isNextPlaylistPosition());
    EXPECT_FALSE(outside->isLastPlayableCueInPlaylist());
}

TEST_F(CueStatus, PlaybackPositionsOfTheCueListHereAndOnThePrimary)
{
    auto a = make<ProgressTestCue>(QStringLiteral("a"));
    auto b = make<ProgressTestCue>(QStringLiteral("b"));
    auto cueList = Cue::create<PlaylistTestCue>();
    made.push_back(cueList);
    for (const CuePtr& cue : {CuePtr(a), CuePtr(b)}) {
        cueList->add(cue);
        // A cue's list is looked up in the workspace by the cue's ID. The unlisted cue below has
        // no entry and so answers no to both queries.
        workspace.lists.insert(cue->uniqueID(), cueList);
    }
    // The local and primary positions are set to different cues, so a query that read the wrong
    // one would fail.
    cueList->setPlaybackPosition(a);
    cueList->primaryID = b->uniqueID();
    EXPECT_TRUE(a->isLocalCueListPlaybackPosition());
    EXPECT_FALSE(b->isLocalCueListPlaybackPosition());
    EXPECT_TRUE(b->isPrimaryCueListPlaybackPosition());
    EXPECT_FALSE(a->isPrimaryCueListPlaybackPosition());

    auto unlisted = make<ProgressTestCue>(QStringLiteral("unlisted"));
    EXPECT_FALSE(unlisted->isLocalCueListPlaybackPosition());
    EXPECT_FALSE(unlisted->isPrimaryCueListPlaybackPosition());
}

TEST(CueRedrawPacing, IntervalsFollowWhatIsLeftToRun)
{
    double wall = 100.0;
    Cue::setWallClock([&wall] { return wall; });
    // The first five rows pick the interval from the time left. The last two have 90 s left, which
    // alone would give 1.0, and show that panicking and tailing out take precedence.
    const struct {
        const char* what;
        double duration;
        bool panicking;
        bool tailingOut;
        double interval;
    } cases[] = {
        {"2 s of action left", 2.0, false, false, 0.03},
        {"5 s left", 5.0, false, false, 0.05},
        {"20 s left", 20.0, false, false, 0.1},
        {"45 s left", 45.0, false, false, 0.5},
        {"90 s left", 90.0, false, false, 1.0},
        {"panicking", 90.0, true, false, 0.03},
        {"tailing out", 90.0, false, true, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh cue for each row starts without a recorded redraw, so its first request is
        // granted.
        const auto cue = Cue::create<ProgressTestCue>();
        cue->setDuration(c.duration);
        cue->actionRunning = true;
        cue->panicking = c.panicking;
        cue->tailingOut = c.tailingOut;
        EXPECT_TRUE(cue->allowRedrawOfRow());
        EXPECT_EQ(cue->currentRedrawInterval(), c.interval);
        EXPECT_EQ(cue->roundDrawnTimeToNearestSecond(), c.interval >= 0.25);
        EXPECT_FALSE(cue->allowRedrawOfRow()) << "not again within the interval";
        // The extra microsecond keeps rounding in the floating-point sum from leaving the clock
        // just short of the interval.
        wall += c.interval + 1e-6;
        EXPECT_TRUE(cue->allowRedrawOfRow());
        EXPECT_EQ(cue->lastTimeWeAllowedRedrawOfRow(), wall);
    }

    // An idle cue may always be redrawn and keeps its pacing state.
    const auto idle = Cue::create<ProgressTestCue>();
    // An arbitrary nonzero mark: finding it unchanged shows that a redraw granted to an idle cue
    // is not recorded.
    idle->setLastTimeWeAllowedRedrawOfRow(7.0);
    EXPECT_TRUE(idle->allowRedrawOfRow());
    EXPECT_EQ(idle->lastTimeWeAllowedRedrawOfRow(), 7.0);
    EXPECT_FALSE(idle->roundDrawnTimeToNearestSecond());

    // A group running through its children is redrawn once as it leaves pacing.
    const auto group = TestGroupCue::make(0);
    const auto child = Cue::create<ProgressTestCue>();
    child->actionRunning = true;
    group->add(child);
    // A nonzero time marks the group as still paced. The next request is granted and resets it to
    // 0, and with 0 recorded the one after is refused.
    group->setLastTimeWeAllowedRedrawOfRow(wall);
    EXPECT_TRUE(group->allowRedrawOfRow());
    EXPECT_EQ(group->lastTimeWeAllowedRedrawOfRow(), 0.0);
    EXPECT_FALSE(group->allowRedrawOfRow());
    child->setParent({});
    Cue::setWallClock(nullptr);
}

TEST_F(CueStatus, RedrawsWaitForADueTimelineCallbackAndCountDownThePreWait)
{
    auto cue = make<ProgressTestCue>(QStringLiteral("A"));
    // The odd 0.02 s leaves the action just about to start after advance(10.0), close enough for
    // the redraw to give way to it.
    cue->setPreWait(10.02);
    cue->setDuration(45.0);
    cue->start();
    advance(10.0);
    ASSERT_NEAR(timeline->timeUntilNextScheduledCallback(), 0.02, 1e-6);
    EXPECT_FALSE(cue->allowRedrawOfRow()) << "the act is due in 0.02 s";

    auto waiting = make<ProgressTestCue>(QStringLiteral("B"));
    waiting->setPreWait(12.0);
    waiting->setDuration(45.0);
    waiting->start();
    // Moves to 10.03 s, past the first cue's 10.02 s pre-wait. The second cue started at 10.0 s
    // and has 11.97 s of pre-wait left.
    advance(0.03);
    ASSERT_TRUE(cue->actionRunning) << "the act has come";
    EXPECT_TRUE(waiting->allowRedrawOfRow());
    // Had the 45 s duration been used, the interval would be 0.5, so 0.1 shows that the pre-wait
    // is what counts until the action begins.
    EXPECT_EQ(waiting->currentRedrawInterval(), 0.1) << "about 12 s of pre-wait left, the action not begun";
    EXPECT_TRUE(cue->allowRedrawOfRow());
    EXPECT_EQ(cue->currentRedrawInterval(), 0.5) << "45 s of action left";
    cue->stop();
    waiting->stop();
}

}  // namespace
