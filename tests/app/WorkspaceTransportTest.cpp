/*
 * Checks the workspace's transport: GO and its double-GO window, the show-wide actions, the list
 * of running cues and the start/stop notifications that bracket grouped actions. The fixture puts
 * three wait cues on a timeline moved by hand and records playback events, posted notifications
 * and window controller calls, which the tests then compare. Two clocks run independently:
 * advance() moves the cue timeline, while the member now feeds the double-GO measurement. Tests
 * that need a running or paused cue first clear the recordings where the setup itself would add to
 * them.
 */
#include "WorkspaceTestSupport.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "app/WorkspacePlaybackEvent.h"
#include "audio/engine/OrvAudioSource.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CueTriggerSource.h"
#include "cues/WaitCue.h"
#include "support/ManualApplicationTimeline.h"
#include "timeline/Timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using worktest::Fixture;

// Counts the calls the workspace makes to its window controller, so a test can tell an accepted GO
// from a refused or empty one by the change in goes.
class RecordingController : public WorkspaceController {
public:
    void workspaceDidGo() override { ++goes; }
    void pollRunningCues() override { ++polls; }
    int goes = 0;
    int polls = 0;
};

struct Event {
    int code;
    CuePtr cue;
    // Needed by the vector comparisons, which check code, cue and order together.
    bool operator==(const Event& other) const { return code == other.code && cue == other.cue; }
};

// A workspace with three wait cues in its main list on the application timeline of a
// manual clock; the transport's monotonic clock is a number the test sets.
class WorkspaceTransport : public ::testing::Test {
protected:
    // The timeline is started before the workspace and its cues exist. The notification observer
    // is added last, so whatever building the show posts does not end up in posted.
    void SetUp() override
    {
        application.startApplicationTimeline();

        workspace = std::make_unique<Workspace>(&fixture.host);
        workspace->setController(&controller);
        workspace->controllerIsAwakeFromNib();
        // The lambda reads the member at each call, so a test moves this clock just by changing
        // now.
        workspace->setTransportClock([this] { return now; });
        // Autosave is not under test; its timer would write files while the clock runs.
        workspace->settings().setGeneralValue(QStringLiteral("doAutosave"), false);
        workspace->setPlaybackEventHandler([this](int code, const CuePtr& cue) { events.push_back({code, cue}); });
        list = workspace->cueLists().first();
        for (const char* name : {"A", "B", "C"}) {
            auto cue = Cue::create<WaitCue>();
            cue->setName(QString::fromLatin1(name));
            cue->setNumber(QString::fromLatin1(name));
            // Ten seconds is longer than the time any test lets a cue run, so no cue ends by
            // itself in the middle of a check.
            cue->setDuration(10.0);
            list->addCue(cue);
            workspace->claimCue(cue);
            cues.push_back(cue);
        }
        // A GO needs a cue on deck; with A there, successive GOs take A, B and C.
        list->setPlaybackPosition(cues.front());
        // The empty name matches every notification, limited to those posted for this workspace.
        observer = OrvNotificationCenter::defaultCenter().addObserver(
            QString(), workspace.get(), [this](const OrvNotification& notification) { posted.push_back(notification.name); });
    }
    // The observer goes first so that nothing is recorded while the workspace is torn down. The
    // workspace goes before the timeline is stopped, and before the controller and host it points
    // to, which are members declared earlier.
    void TearDown() override
    {
        observer.reset();
        workspace.reset();
        application.stopApplicationTimeline();
    }

    void setMinTimeBetweenGOs(double seconds) { workspace->settings().setGeneralValue(QStringLiteral("minTimeBetweenGOs"), seconds); }
    void advance(double seconds) { application.advance(seconds); }
    // Drops the cue from each event, for checks where only the kind and number of events matter.
    std::vector<int> codes() const
    {
        std::vector<int> result;
        for (const Event& event : events) {
            result.push_back(event.code);
        }
        return result;
    }

    Fixture fixture;
    RecordingController controller;
    tovratest::ManualApplicationTimeline application;
    std::unique_ptr<Workspace> workspace;
    std::shared_ptr<GroupCue> list;
    std::vector<CuePtr> cues;
    std::vector<Event> events;
    std::vector<QString> posted;
    OrvNotificationObserver observer;
    double now = 1000.0;
};

// The offline backend renders only when told to, which makes the held state visible: a source
// started inside the GO is pending until the next render.
TEST_F(WorkspaceTransport, AStartMadeDuringAGoWaitsForTheBracketOnEveryPatchDevice)
{
    auto backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
    const std::uint32_t id = backend->addDevice(QStringLiteral("Offline"), 2);
    OrvAudioDevice::setBackend(backend);
    {
        auto device = OrvAudioDevice::create(id);
        device->engage();
        device->setEffectBusses({});
        // The device must be among the workspace's output patch devices before the GO, since the
        // bracket is applied to those devices.
        workspace->audioCueSettings().setOutputPatchDevices({device});
        OrvAudioSource source;
        source.setDevice(device);
        source.setIsLoaded(true);
        bool collected = false;
        // The callback runs while go() is still executing, just as the bracket opens. Starting the
        // source there must leave it silent with exactly one pending action.
        const OrvNotificationObserver during = OrvNotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TovraStartSyncedActions"), workspace.get(), [&](const OrvNotification&) {
                source.play();
                collected = !source.isPlaying() && device->pendingActionCount() == 1;
            });
        workspace->go(CueTriggerSourceGo);
        EXPECT_TRUE(collected) << "the start inside the GO was held for the bracket";
        // One render after the GO carries out the held start and empties the pending count.
        backend->render();
        EXPECT_TRUE(source.isPlaying());
        EXPECT_EQ(device->pendingActionCount(), 0);
        // Source and patch list let go of the device before the block ends, and the backend is
        // then reset because it is shared by the whole process and would carry over into later
        // tests.
        source.setDevice(nullptr);
        workspace->audioCueSettings().setOutputPatchDevices({});
    }
    OrvAudioDevice::setBackend(nullptr);
}

TEST_F(WorkspaceTransport, GoTriggersTheCueOnDeckInsideTheBracketAndReportsIt)
{
    workspace->go(CueTriggerSourceGo);

    EXPECT_TRUE(cues[0]->isRunning());
    EXPECT_EQ(list->playbackPosition(), cues[1]);
    // The whole sequence is compared, so WillGo must come before the bracket opens and nothing
    // else may be posted.
    EXPECT_EQ(posted, (std::vector<QString>{QStringLiteral("TovraWorkspaceWillGo"), QStringLiteral("TovraStartSyncedActions"),
                                            QStringLiteral("TovraStopSyncedActions")}));
    EXPECT_EQ(controller.goes, 1);
    // The running cue registered itself (event 10) inside the GO; the GO event names the
    // cue that was on deck.
    EXPECT_EQ(events, (std::vector<Event>{{TovraPlaybackEventCueStarted, cues[0]}, {TovraPlaybackEventGo, cues[0]}}));
    EXPECT_EQ(workspace->runningCues(), QList<CuePtr>{cues[0]});

    events.clear();
    workspace->auditionGo(CueTriggerSourceGo);
    ASSERT_FALSE(events.empty());
    // The first GO moved the deck to B, so the audition names B. Only the last event is compared,
    // because starting the cue may send events before it.
    EXPECT_EQ(events.back(), (Event{TovraPlaybackEventAuditionGo, cues[1]}));
}

// With nothing on deck the GO stops before its first notification: not even TovraWorkspaceWillGo
// is posted.
TEST_F(WorkspaceTransport, GoWithoutAPlaybackPositionDoesNothing)
{
    list->setPlaybackPosition(nullptr);
    workspace->go(CueTriggerSourceGo);
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(controller.goes, 0);
}

// Each row: seconds since the previous GO request, and whether it passes, with the
// window at 0.5 s. A refused GO does not restart the window.
TEST_F(WorkspaceTransport, DoubleGoProtectionMeasuresFromTheLastAcceptedGo)
{
    setMinTimeBetweenGOs(0.5);
    struct Step {
        double after;
        bool accepted;
        double remainingAfter;
    };
    // Requests fall at 1000.0, 1000.2, 1000.4, 1000.5 and 1001.1. The fourth comes only 0.1 s
    // after a refused GO but 0.5 s after the accepted one, so it passes; had the refusals
    // restarted the window, it would be refused.
    const Step steps[] = {
        {0.0, true, 0.5},
        {0.2, false, 0.3},
        {0.2, false, 0.1},
        {0.1, true, 0.5},  // exactly 0.5 after the last accepted GO
        {0.6, true, 0.5},
    };
    tovratest::LogCapture log;
    int refusals = 0;
    auto refusedObserver = OrvNotificationCenter::defaultCenter().addObserver(QStringLiteral("TovraDoubleGoProtection"), workspace.get(),
                                                                             [&](const OrvNotification&) { ++refusals; });
    int expectedRefusals = 0;
    int row = 0;
    for (const Step& step : steps) {
        now += step.after;
        // An accepted GO moves the deck on, so the position is put back to B each time. Otherwise
        // a later row could run out of cues and fail for a reason unrelated to the window.
        list->setPlaybackPosition(cues[1]);
        const int goesBefore = controller.goes;
        workspace->go(CueTriggerSourceGo);
        EXPECT_EQ(controller.goes - goesBefore, step.accepted ? 1 : 0) << "row " << row;
        expectedRefusals += step.accepted ? 0 : 1;
        EXPECT_EQ(refusals, expectedRefusals) << "row " << row;
        // The tolerance absorbs rounding from adding steps such as 0.2 to the clock.
        EXPECT_NEAR(workspace->doubleGoWindowRemaining(), step.remainingAfter, 1e-9) << "row " << row;
        EXPECT_TRUE(workspace->isInDoubleGoWindow()) << "row " << row;
        ++row;
    }
    // Exactly one window length after the last accepted GO the window is closed, which agrees with
    // the fourth row being accepted at its edge.
    now += 0.5;
    EXPECT_EQ(workspace->doubleGoWindowRemaining(), 0.0);
    EXPECT_FALSE(workspace->isInDoubleGoWindow());
    // One log line for each refused GO, and the table holds two.
    EXPECT_EQ(log.messages().filter(QStringLiteral("Double GO protection. GO ignored for cue: ")).size(), 2);
}

// Both requests carry the same clock value, so a zero window must not treat zero elapsed time as
// too soon.
TEST_F(WorkspaceTransport, WithoutAWindowTwoGosAtTheSameInstantBothPass)
{
    setMinTimeBetweenGOs(0.0);
    workspace->go(CueTriggerSourceGo);
    workspace->go(CueTriggerSourceGo);
    EXPECT_EQ(controller.goes, 2);
    EXPECT_FALSE(workspace->isInDoubleGoWindow());
}

// Every show-wide action on A running, B paused and C loaded: the bracket is posted,
// the event sent, and the cues end as the row says.
TEST_F(WorkspaceTransport, ShowWideActions)
{
    struct Row {
        const char* name;
        std::function<void(Workspace&)> action;
        int event;
        bool aRunning;
        bool aPaused;
        bool bRunning;
        bool bPaused;
        bool cLoaded;
    };
    // Pause and resume leave the loaded cue C alone, while the four stopping actions also unload
    // it. Resume starts B as well, although B was paused on its own before the action. The panic
    // takes zero seconds, so its end state can be checked after the same short advance as the
    // others.
    const std::vector<Row> rows = {
        {"pause", [](Workspace& w) { w.pause(); }, TovraPlaybackEventPauseAll, false, true, false, true, true},
        {"resume", [](Workspace& w) { w.resume(); }, TovraPlaybackEventResumeAll, true, false, true, false, true},
        {"stop", [](Workspace& w) { w.stop(); }, TovraPlaybackEventStopAll, false, false, false, false, false},
        {"hardStop", [](Workspace& w) { w.hardStop(); }, TovraPlaybackEventHardStopAll, false, false, false, false, false},
        {"reset", [](Workspace& w) { w.reset(); }, TovraPlaybackEventResetAll, false, false, false, false, false},
        {"panic", [](Workspace& w) { w.panicInTime(0.0); }, TovraPlaybackEventPanicAll, false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from stopped cues, whatever the previous row left behind; the short
        // advance lets the stop take effect.
        workspace->hardStop();
        advance(0.01);
        cues[0]->trigger(CueTriggerSourceGo);
        cues[1]->trigger(CueTriggerSourceGo);
        cues[1]->pause();
        cues[2]->load();
        advance(0.01);
        ASSERT_TRUE(cues[0]->isRunning());
        ASSERT_TRUE(cues[1]->isPaused());
        ASSERT_TRUE(cues[2]->isLoaded());
        // Triggering, pausing and loading have been recorded too and must not count towards the
        // action.
        posted.clear();
        events.clear();

        row.action(*workspace);
        advance(0.1);

        // Guards the front() below. Other notifications may be posted as well, so only the opening
        // one has a fixed place.
        ASSERT_GE(posted.size(), 2U);
        EXPECT_EQ(posted.front(), QStringLiteral("TovraStartSyncedActions"));
        EXPECT_NE(std::find(posted.begin(), posted.end(), QStringLiteral("TovraStopSyncedActions")), posted.end());
        // An exact match: the action sends one event of its own, with no started or stopped events
        // for the single cues beside it.
        EXPECT_EQ(codes(), std::vector<int>{row.event});
        EXPECT_EQ(cues[0]->isRunning(), row.aRunning);
        EXPECT_EQ(cues[0]->isPaused(), row.aPaused);
        EXPECT_EQ(cues[1]->isRunning(), row.bRunning);
        EXPECT_EQ(cues[1]->isPaused(), row.bPaused);
        EXPECT_EQ(cues[2]->isLoaded(), row.cLoaded);
    }
}

// A list paused as a whole and brought back by the workspace's resume runs on as before:
// it no longer reads paused, and the next GO fires the cue on deck.
TEST_F(WorkspaceTransport, AListPausedAndResumedByTheWorkspaceTakesTheNextGo)
{
    // The double-GO clock does not follow advance(), so both GOs happen at the same instant for it
    // and the second would be refused if a window were set.
    setMinTimeBetweenGOs(0.0);
    workspace->go(CueTriggerSourceGo);
    advance(1.0);
    // Pausing the list also pauses the running cue inside it, so resume() has to bring back both.
    list->pause();
    ASSERT_TRUE(list->isPaused());
    ASSERT_TRUE(cues[0]->isPaused());
    workspace->resume();
    EXPECT_TRUE(cues[0]->isRunning());
    EXPECT_FALSE(list->isPaused());
    workspace->go(CueTriggerSourceGo);
    EXPECT_TRUE(cues[1]->isRunning());
    EXPECT_EQ(list->playbackPosition(), cues[2]);
    EXPECT_TRUE(cues[0]->isRunning()) << "the resumed cue plays on";
}

// The event reports that the action was requested, not that a cue was actually paused.
TEST_F(WorkspaceTransport, PauseWithNothingRunningStillBracketsAndReports)
{
    workspace->pause();
    EXPECT_EQ(posted, (std::vector<QString>{QStringLiteral("TovraStartSyncedActions"), QStringLiteral("TovraStopSyncedActions")}));
    EXPECT_EQ(codes(), std::vector<int>{TovraPlaybackEventPauseAll});
}

TEST_F(WorkspaceTransport, RunningCueRegistration)
{
    workspace->registerRunningCue(cues[0]);
    // The second registration changes nothing: one list entry, one started event and one poll.
    workspace->registerRunningCue(cues[0]);
    EXPECT_EQ(workspace->runningCues(), QList<CuePtr>{cues[0]});
    EXPECT_EQ(workspace->runningOrPausedCues(), QList<CuePtr>{cues[0]});
    EXPECT_EQ(codes(), std::vector<int>{TovraPlaybackEventCueStarted});
    EXPECT_EQ(controller.polls, 1);

    // Cue lists, the root and top-level carts never enter; a cart inside a group does.
    auto cart = workspace->createNewCueCartAfterCue(nullptr);
    auto group = Cue::create<GroupCue>();
    group->setGroupMode(GroupCue::ModeTimeline);
    auto nested = Cue::create<GroupCue>();
    nested->setGroupMode(GroupCue::ModeCart);
    group->addCue(nested);
    list->addCue(group);
    workspace->claimCue(group);
    // The null cue must be tolerated as well. After all four calls only A is in the list.
    for (const CuePtr& ignored : QList<CuePtr>{list, workspace->rootCueList(), cart, nullptr}) {
        workspace->registerRunningCue(ignored);
    }
    EXPECT_EQ(workspace->runningCues().size(), 1);
    workspace->registerRunningCue(nested);
    EXPECT_EQ(workspace->runningCues(), (QList<CuePtr>{cues[0], nested}));

    events.clear();
    // An empty list sends no events; otherwise there is one stopped event per cue, in the order
    // given.
    workspace->runningCuesDidStop({});
    EXPECT_TRUE(events.empty());
    workspace->runningCuesDidStop({cues[0], nested});
    EXPECT_EQ(events, (std::vector<Event>{{TovraPlaybackEventCueStopped, cues[0]}, {TovraPlaybackEventCueStopped, nested}}));
    EXPECT_TRUE(workspace->runningCues().isEmpty());
    // Left for the active cues view to trim.
    EXPECT_EQ(workspace->runningOrPausedCues().size(), 2);
    // Both cues were registered without ever being triggered, so the poll finds neither running
    // nor paused and drops them.
    workspace->pollRunningAndPausedCues();
    EXPECT_TRUE(workspace->runningOrPausedCues().isEmpty());
}

TEST_F(WorkspaceTransport, ActiveCueIDsFromThePrimaryReplaceTheList)
{
    workspace->registerRunningCue(cues[0]);
    // The result follows the order of the IDs, C before B. The unknown ID is skipped, and A
    // disappears because it is not named, although it was registered.
    workspace->setActiveCueIDs({cues[2]->uniqueID(), QStringLiteral("unknown"), cues[1]->uniqueID()});
    EXPECT_EQ(workspace->runningOrPausedCues(), (QList<CuePtr>{cues[2], cues[1]}));
}

TEST_F(WorkspaceTransport, TimelineBatchesAreBracketed)
{
    // The two hooks are called directly, without running the timeline: the first opens the bracket
    // and the second closes it.
    workspace->timelineWillTriggerEvents(*application.timeline);
    workspace->timelineDidTriggerEvents(*application.timeline);
    EXPECT_EQ(posted, (std::vector<QString>{QStringLiteral("TovraStartSyncedActions"), QStringLiteral("TovraStopSyncedActions")}));
}

}  // namespace
