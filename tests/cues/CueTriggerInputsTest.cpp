/*
 * Drives cues through their three outside triggers, wall clock, MIDI and hot key, and checks what
 * reaches the workspace. The fixtures put a Berlin calendar on top of the manual timeline, so a
 * test sets a date, arms a cue, advances the clock and then reads the pending callback, the
 * recorded triggers or the cue's starts. MIDI tests push messages through a workspace's fan-out,
 * and hot key tests post a notification and read back a marker from the shared environment. The
 * wall clock source and that marker are global state, so teardown resets both after detaching the
 * cues from their workspaces.
 */
#include "cues/CueLifeCycleSupport.h"
#include "cues/CueMidiInput.h"
#include "cues/CueTriggerInputs.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>

using namespace cuetest;
using tovratest::LogCapture;

namespace {

// A workspace with a MIDI fan-out, a MIDI control channel and a cue list view.
class TriggerWorkspace : public TestWorkspace {
public:
    CueMidiDistribution* midiDistributionCenter() override { return &midi; }
    // A controlChannel of -1 permits every channel; another value permits that channel alone,
    // counted from 1, so 3 stands for the status byte 0x92.
    bool permitChannel(int channel) const override { return controlChannel == -1 || controlChannel == channel; }
    void scrollCueToMiddle(Cue& cue) override { scrolled.push_back(cue.uniqueID()); }

    CueMidiFanOut midi;
    int controlChannel = -1;
    std::vector<QString> scrolled;
};

// A calendar that runs with the manual clock: the date at the clock time it was made
// at is the origin, and every clock second later is a second later on the calendar.
class ManualWallClock : public CueWallClockSource {
public:
    // The origin in seconds is read through m_timeline, because the parameter has already been
    // moved from. This relies on m_timeline being declared before m_originSeconds, since members
    // are initialised in declaration order.
    ManualWallClock(std::shared_ptr<Timeline> timeline, QDateTime origin)
        : m_timeline(std::move(timeline)), m_origin(std::move(origin)), m_originSeconds(m_timeline->currentTimeInSeconds())
    {
    }
    QDateTime currentDateTime() const override
    {
        // Rounding rather than truncating keeps a clock difference that lands a hair below a whole
        // millisecond, such as 9.8999999 s, at 9900 ms instead of 9899.
        return m_origin.addMSecs(std::llround((m_timeline->currentTimeInSeconds() - m_originSeconds) * 1000.0));
    }
    double clockTimeForDate(const Timeline&, const QDateTime& date) const override
    {
        // This is the inverse of currentDateTime. msecsTo counts real elapsed time between two
        // instants, so a day that loses an hour to summer time comes out as 82800 s, not 86400 s.
        return m_originSeconds + static_cast<double>(m_origin.msecsTo(date)) / 1000.0;
    }
    double originSeconds() const { return m_originSeconds; }

private:
    std::shared_ptr<Timeline> m_timeline;
    QDateTime m_origin;
    double m_originSeconds;
};

class CueTriggerInputs : public LifeCycleFixture {
protected:
    // midiWorkspace belongs to this class and is destroyed before the inherited list of cues. Cues
    // still attached to it at that point would be left with a pointer to a dead workspace, so they
    // are detached first.
    void TearDown() override
    {
        // The workspace and its MIDI distribution outlive their cues.
        for (const CuePtr& cue : made) {
            cue->setWorkspace(nullptr);
        }
        // The source is static and would otherwise carry this test's calendar, and the timeline it
        // holds, into the next test.
        Cue::setWallClockSource(nullptr);
        OrvEnvironment::setObject({}, QStringLiteral("hot_key_event_caught"));
        LifeCycleFixture::TearDown();
    }

    std::shared_ptr<ActionTestCue> makeInTriggerWorkspace(const QString& name)
    {
        auto cue = make<ActionTestCue>(name);
        cue->setWorkspace(&midiWorkspace);
        return cue;
    }
    // Starts the calendar at the Berlin date and time.
    std::shared_ptr<ManualWallClock> startCalendarAt(QDate date, QTime time)
    {
        // The zone is named explicitly so that the summer time tests give the same result whatever
        // zone the machine is set to.
        auto calendar = std::make_shared<ManualWallClock>(timeline, QDateTime(date, time, QTimeZone("Europe/Berlin")));
        Cue::setWallClockSource(calendar);
        return calendar;
    }
    // The time is set before the switch is turned on, so the cue is armed once with its final
    // time. Its workspace is the fixture's default one, not midiWorkspace.
    std::shared_ptr<ActionTestCue> wallClockCue(int hours, int minutes, int seconds)
    {
        auto cue = make<ActionTestCue>(QStringLiteral("W"));
        cue->setWallHours(hours);
        cue->setWallMinutes(minutes);
        cue->setWallSeconds(seconds);
        cue->setUseWallClock(true);
        return cue;
    }
    // Keeps the order in which the triggers arrived and drops those of other cues. The tests
    // expect source 9 from a hot key, 10 from the wall clock and 11 from MIDI.
    std::vector<unsigned> sourcesOf(const TestWorkspace& from, const Cue& cue) const
    {
        std::vector<unsigned> sources;
        for (const auto& [uniqueID, source] : from.triggers) {
            if (uniqueID == cue.uniqueID()) {
                sources.push_back(source);
            }
        }
        return sources;
    }
    // What the one pending wall-clock callback is: seconds away.
    double pendingIn() const
    {
        // Rounding to a tenth lets the tests compare doubles with EXPECT_EQ: 29.98 reads as 30.0.
        // The count is checked first because the time until the next callback says nothing about
        // extra ones queued behind it.
        EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 1);
        return std::round(timeline->timeUntilNextScheduledCallback() * 10.0) / 10.0;
    }

    TriggerWorkspace midiWorkspace;
};

// --- Wall clock ------------------------------------------------------------------------------

TEST_F(CueTriggerInputs, AWallClockTenSecondsAheadFiresDirectlyAndReArms)
{
    startCalendarAt(QDate(2026, 3, 2), QTime(12, 0, 0));
    auto cue = wallClockCue(12, 0, 10);
    EXPECT_EQ(pendingIn(), 10.0) << "close enough to schedule the firing itself";

    // The two steps straddle the due time: 9.9 s is just short of it and 10.1 s just past it, so
    // firing early and firing late would both show.
    advance(9.9);
    EXPECT_TRUE(workspace.triggers.empty());
    advance(0.2);
    EXPECT_EQ(sourcesOf(workspace, *cue), std::vector<unsigned>{10u});
    EXPECT_EQ(pendingIn(), 30.0) << "tomorrow's time is far off: a re-anchoring follows";
}

// The waits follow from the distance left: 120 s and 90 s are both over a minute, so each gets a
// 30 s step, while 60 s is near enough to wait for in one go. Re-reading the calendar on the way
// is what lets a long wait follow changes in the date.
TEST_F(CueTriggerInputs, AWallClockTwoMinutesAheadReAnchorsEveryThirtySecondsThenFiresOnTime)
{
    auto calendar = startCalendarAt(QDate(2026, 3, 2), QTime(12, 0, 0));
    auto cue = wallClockCue(12, 2, 0);
    EXPECT_EQ(pendingIn(), 30.0);
    advance(30.0);
    EXPECT_EQ(pendingIn(), 30.0) << "still 90 s away";
    advance(30.0);
    EXPECT_EQ(pendingIn(), 60.0) << "a minute away: the firing is scheduled";
    advance(59.9);
    EXPECT_TRUE(cue->starts.empty());
    advance(0.2);
    ASSERT_EQ(cue->starts.size(), 1u);
    EXPECT_NEAR(cue->starts.front() - calendar->originSeconds(), 120.0, 0.25);
    EXPECT_EQ(sourcesOf(workspace, *cue), std::vector<unsigned>{10u});
}

TEST_F(CueTriggerInputs, ASkippedWeekdayLogsAndFiresTheNextChosenDay)
{
    startCalendarAt(QDate(2026, 3, 1), QTime(12, 0, 0));  // a Sunday
    auto cue = wallClockCue(12, 0, 5);
    // Days count from Monday as 0, so 6 is the Sunday on which the calendar starts.
    cue->setWallDay(6, false);

    LogCapture log;
    advance(6.0);
    EXPECT_TRUE(workspace.triggers.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("wall clock trigger skipped today: %1").arg(cue->description())));
    EXPECT_EQ(pendingIn(), 30.0) << "re-armed for Monday";

    // The clock now stands at 6 + 86360 = 86366 s after the origin. Monday's 12:00:05 is at 86405
    // s, which leaves 39 s. The overdue re-anchoring runs at the new time, finds less than a
    // minute left and schedules the firing itself.
    advance(86400.0 - 40.0);
    EXPECT_EQ(pendingIn(), 39.0);
    advance(39.5);
    EXPECT_EQ(sourcesOf(workspace, *cue), std::vector<unsigned>{10u}) << "Monday is chosen";
}

TEST_F(CueTriggerInputs, OnTheDayTheClocksGoForwardTheTriggerKeepsItsWallTime)
{
    // Berlin moves from 02:00 CET to 03:00 CEST on 2026-03-29: that day is 23 hours long.
    auto calendar = startCalendarAt(QDate(2026, 3, 28), QTime(19, 29, 50));
    auto cue = wallClockCue(19, 30, 0);
    advance(10.1);
    ASSERT_EQ(cue->starts.size(), 1u);
    // The cue is stopped so that the next day's trigger finds it idle and gives a second start to
    // count.
    cue->stop();

    // The second firing is due at 82810 s. The steps take the clock to 82710.1, 82740.1 and
    // 82770.1 s, leaving about 99.9, 69.9 and 39.9 s. Just the last is under a minute, so by then
    // the callback is the firing and its distance can be compared exactly.
    advance(82800.0 - 100.0);
    advance(30.0);
    advance(30.0);
    const double firing = calendar->originSeconds() + 10.0 + 82800.0;
    EXPECT_NEAR(timeline->timeUntilNextScheduledCallback(), firing - now(), 0.05) << "19:30 CEST, not 20:30";
    advance(firing - now() - 0.1);
    EXPECT_EQ(cue->starts.size(), 1u);
    advance(0.2);
    ASSERT_EQ(cue->starts.size(), 2u);
    EXPECT_NEAR(cue->starts.back() - calendar->originSeconds(), 10.0 + 82800.0, 0.25);
}

// Midnight plus 2.5 hours is 9000 s into the day, and 01:59 is 7140 s into it, so the firing is
// 1860 s away, or 31 minutes. On the clock face that moment reads 03:30, because the hour from
// 02:00 is skipped.
TEST_F(CueTriggerInputs, AWallTimeTheClocksSkipFiresJustAfterTheChange)
{
    // 02:30 does not exist in Berlin on 2026-03-29; it counts as 2.5 hours into the day.
    auto calendar = startCalendarAt(QDate(2026, 3, 29), QTime(1, 59, 0));
    auto cue = wallClockCue(2, 30, 0);
    EXPECT_EQ(pendingIn(), 30.0) << "a time of the day, not the anchor's moment";
    advance(1800.0);
    EXPECT_EQ(pendingIn(), 60.0);
    advance(60.1);
    ASSERT_EQ(cue->starts.size(), 1u);
    EXPECT_NEAR(cue->starts.front() - calendar->originSeconds(), 31.0 * 60.0, 0.25) << "03:30 CEST";
}

// Each edit while armed has to replace the pending callback instead of adding one; a leftover from
// 12:00:20 would raise the count to 2. Setting the minutes to the value they already have must
// leave one as well.
TEST_F(CueTriggerInputs, TurningTheWallClockOffOrChangingTheTimeKeepsOnePendingCallback)
{
    startCalendarAt(QDate(2026, 3, 2), QTime(12, 0, 0));
    auto cue = wallClockCue(12, 0, 20);
    cue->setWallSeconds(30);
    EXPECT_EQ(pendingIn(), 30.0);
    cue->setWallMinutes(0);
    EXPECT_EQ(pendingIn(), 30.0);
    cue->setUseWallClock(false);
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
    advance(40.0);
    EXPECT_TRUE(cue->starts.empty());
}

TEST_F(CueTriggerInputs, ARemoteCopyDoesNotFireItsWallClock)
{
    startCalendarAt(QDate(2026, 3, 2), QTime(12, 0, 0));
    auto cue = wallClockCue(12, 0, 5);
    cue->setRemoteControlMode(true);
    advance(6.0);
    EXPECT_TRUE(workspace.forwarded.empty());
    EXPECT_TRUE(cue->starts.empty());
}

// --- MIDI ------------------------------------------------------------------------------------

class CueMidiTriggers : public CueTriggerInputs {
protected:
    // A and B share one list, which makes B the next playback position once A fires. A accepts
    // note 60 on any channel, and its second byte is left unset so that any velocity matches.
    void SetUp() override
    {
        CueTriggerInputs::SetUp();
        first = makeInTriggerWorkspace(QStringLiteral("A"));
        second = makeInTriggerWorkspace(QStringLiteral("B"));
        list({first, second});
        first->setMidiTriggerChannel(-1);
        first->setMidiTriggerByte1String(QStringLiteral("60"));
        first->setUseMIDITrigger(true);
    }
    void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        midiWorkspace.midi.distribute({MidiMessage{status, data1, data2}});
        // Draining the event loop lets work posted during delivery finish before the test looks at
        // the result.
        tovratest::drainEventLoop();
    }

    std::shared_ptr<ActionTestCue> first;
    std::shared_ptr<ActionTestCue> second;
};

TEST_F(CueMidiTriggers, AMatchingNoteOnFiresTheCueAndLoadsTheNextPositionLater)
{
    second->setAutoLoad(true);
    EXPECT_TRUE(first->isMidiTriggerArmed());
    send(0x90, 61, 100);
    EXPECT_TRUE(midiWorkspace.triggers.empty()) << "another note";

    // 0x93 is a note on for channel 4; it matches because the trigger's channel is -1.
    send(0x93, 60, 100);
    EXPECT_EQ(sourcesOf(midiWorkspace, *first), std::vector<unsigned>{11u});
    EXPECT_EQ(midiWorkspace.recorded, std::vector<QString>{first->uniqueID()});
    EXPECT_EQ(midiWorkspace.scrolled, std::vector<QString>{first->uniqueID()});
    EXPECT_TRUE(second->loads.empty());
    advance(0.1);
    EXPECT_TRUE(second->loads.empty());
    // The two steps add up to 0.16 s, just past the 0.15 s delay, while the check after 0.1 s
    // shows that the load does not come early.
    clock->advance(0.06);
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return !second->loads.empty(); }))
        << "the next playback position loads 0.15 s after";
}

TEST_F(CueMidiTriggers, TheReleaseFiresASecondTriggerOnlyWhenAskedAndWhileRunning)
{
    first->setSecondTriggerAction(2);
    send(0x90, 60, 100);
    // A zero advance runs what is already due, so the start takes effect and isRunning can be
    // relied on below.
    advance(0.0);
    ASSERT_TRUE(first->isRunning());

    send(0x80, 60, 0);
    EXPECT_FALSE(first->calls.contains(QStringLiteral("stop"))) << "release second trigger is off";
    EXPECT_EQ(sourcesOf(midiWorkspace, *first).size(), 1u);

    first->setSecondTriggerOnRelease(true);
    send(0x80, 61, 0);
    EXPECT_FALSE(first->calls.contains(QStringLiteral("stop"))) << "another note's release";
    // Second trigger action 2 shows up here as a stop. The release counts as a trigger of its own,
    // which is why the list then holds 11 twice.
    send(0x90, 60, 0);
    EXPECT_TRUE(first->calls.contains(QStringLiteral("stop"))) << "a note on with velocity 0 is a release";
    EXPECT_EQ(sourcesOf(midiWorkspace, *first), (std::vector<unsigned>{11u, 11u}));

    ASSERT_FALSE(first->isRunning());
    send(0x80, 60, 0);
    EXPECT_EQ(sourcesOf(midiWorkspace, *first).size(), 2u) << "a release after the cue ended does nothing";
}

TEST_F(CueMidiTriggers, TheReleaseNeverFiresTheCueAgain)
{
    send(0x90, 60, 100);
    advance(0.0);
    first->stop();
    send(0x90, 60, 0);
    EXPECT_EQ(sourcesOf(midiWorkspace, *first).size(), 1u);
}

// Trigger channel -1 means any channel and bypasses the workspace's filter, while 0 means the
// workspace's own channel and is subject to it. With the control channel at 3, status 0x90 is
// channel 1 and is refused, and 0x92 is channel 3 and passes.
TEST_F(CueMidiTriggers, TheWorkspaceChannelFiltersOnlyTriggersThatUseIt)
{
    midiWorkspace.controlChannel = 3;
    send(0x90, 60, 100);
    EXPECT_EQ(sourcesOf(midiWorkspace, *first).size(), 1u) << "the trigger listens on any channel";

    first->stop();
    first->setMidiTriggerChannel(0);
    send(0x90, 60, 100);
    EXPECT_EQ(sourcesOf(midiWorkspace, *first).size(), 1u) << "channel 1 is not the workspace's";
    send(0x92, 60, 100);
    EXPECT_EQ(sourcesOf(midiWorkspace, *first).size(), 2u) << "channel 3 is";
}

TEST_F(CueMidiTriggers, OnlyTheFirstMatchOfABatchActs)
{
    midiWorkspace.midi.distribute({MidiMessage{0x90, 60, 100}, MidiMessage{0x90, 60, 100}});
    EXPECT_EQ(sourcesOf(midiWorkspace, *first).size(), 1u);
}

TEST_F(CueMidiTriggers, TheTriggerFollowsItsSwitchItsWorkspaceAndItsLife)
{
    first->setUseMIDITrigger(false);
    EXPECT_EQ(midiWorkspace.midi.destinationCount(), 0);
    first->setUseMIDITrigger(true);
    EXPECT_EQ(midiWorkspace.midi.destinationCount(), 1);

    // This workspace is local to the test, so the cue has to be moved back to midiWorkspace before
    // the scope ends.
    TriggerWorkspace other;
    first->setWorkspace(&other);
    EXPECT_EQ(midiWorkspace.midi.destinationCount(), 0);
    EXPECT_EQ(other.midi.destinationCount(), 1);
    first->setWorkspace(&midiWorkspace);
    EXPECT_EQ(other.midi.destinationCount(), 0);

    first->setDead(true);
    EXPECT_EQ(midiWorkspace.midi.destinationCount(), 0);
    // The cue is called directly, past the fan-out it has already left, to show that it checks for
    // being dead itself and does not depend on being unregistered.
    first->receiveMidiMessages({MidiMessage{0x90, 60, 100}});
    EXPECT_TRUE(midiWorkspace.triggers.empty()) << "a deleted cue ignores MIDI";
    first->setDead(false);
    send(0x90, 60, 100);
    EXPECT_EQ(sourcesOf(midiWorkspace, *first), std::vector<unsigned>{11u}) << "undeleting listens again";
}

TEST_F(CueTriggerInputs, ReleasingACueDisarmsItsTriggers)
{
    startCalendarAt(QDate(2026, 3, 2), QTime(12, 0, 0));
    // Created directly and not through make, so that the fixture keeps no reference and reset()
    // drops the last one. The 13:00 trigger leaves a callback pending for the whole test.
    auto cue = Cue::create<ActionTestCue>();
    cue->setWorkspace(&midiWorkspace);
    cue->setUseMIDITrigger(true);
    cue->setWallHours(13);
    cue->setUseWallClock(true);
    ASSERT_EQ(midiWorkspace.midi.destinationCount(), 1);
    ASSERT_EQ(timeline->numberOfScheduledCallbacks(), 1);
    const std::weak_ptr<ActionTestCue> weak = cue;
    cue.reset();
    EXPECT_TRUE(weak.expired()) << "a pending wall-clock callback does not keep the cue alive";
    EXPECT_EQ(midiWorkspace.midi.destinationCount(), 0);
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
}

TEST_F(CueTriggerInputs, DeletingACueStopsItsWallClockAndUndeletingReArmsIt)
{
    startCalendarAt(QDate(2026, 3, 2), QTime(12, 0, 0));
    auto cue = wallClockCue(12, 0, 10);
    cue->setDead(true);
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
    cue->setDead(false);
    EXPECT_EQ(pendingIn(), 10.0);
}

// --- Hot key ---------------------------------------------------------------------------------

class CueHotKeyTriggers : public CueTriggerInputs {
protected:
    // The base SetUp has to run first. The binding is in place before the switch is turned on, so
    // the cue starts listening with a usable key.
    void SetUp() override
    {
        CueTriggerInputs::SetUp();
        cue = make<ActionTestCue>(QStringLiteral("H"));
        OrvHotKey key;
        key.setKeyCode(0);
        key.setKeyCharacter(u'a');
        cue->setHotKey(key);
        cue->setUseHotKey(true);
    }
    // Posts the key as the views do; answers whether a cue took it.
    bool press(CueKeyEvent::Type type, std::uint16_t keyCode = 0, std::uint64_t modifiers = 0)
    {
        // The marker is cleared before each post; otherwise a key taken by an earlier press would
        // make this one look taken too.
        OrvEnvironment::setObject({}, QStringLiteral("hot_key_event_caught"));
        const CueKeyEvent event{type, OrvKeyEvent{keyCode, keyCode == 0 ? QStringLiteral("a") : QStringLiteral("s"), modifiers}};
        // The event is a local passed by address, so listeners must be done with it when post
        // returns. The marker is read straight afterwards for the same reason: delivery is
        // expected to be synchronous.
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraHotKeyEvent"), &event);
        return OrvEnvironment::objectForKey(QStringLiteral("hot_key_event_caught")).isValid();
    }

    std::shared_ptr<ActionTestCue> cue;
};

TEST_F(CueHotKeyTriggers, KeyDownFiresAndKeyUpWhileRunningFiresTheSecondTrigger)
{
    cue->setSecondTriggerAction(2);
    cue->setSecondTriggerOnRelease(true);
    // A different key and the right key with Shift held must both be left unclaimed, so both key
    // code and modifiers take part in the match.
    EXPECT_FALSE(press(CueKeyEvent::Type::KeyDown, 1));
    EXPECT_FALSE(press(CueKeyEvent::Type::KeyDown, 0, OrvKeyEvent::ShiftFlag));
    EXPECT_TRUE(workspace.triggers.empty());

    EXPECT_TRUE(press(CueKeyEvent::Type::KeyDown));
    EXPECT_EQ(sourcesOf(workspace, *cue), std::vector<unsigned>{9u});
    EXPECT_EQ(workspace.recorded, std::vector<QString>{cue->uniqueID()});
    advance(0.0);
    ASSERT_TRUE(cue->isRunning());
    EXPECT_FALSE(press(CueKeyEvent::Type::Other));

    EXPECT_TRUE(press(CueKeyEvent::Type::KeyUp));
    EXPECT_TRUE(cue->calls.contains(QStringLiteral("stop")));
    EXPECT_EQ(sourcesOf(workspace, *cue), (std::vector<unsigned>{9u, 9u}));
    ASSERT_FALSE(cue->isRunning());
    EXPECT_FALSE(press(CueKeyEvent::Type::KeyUp)) << "the cue has ended";
    EXPECT_EQ(sourcesOf(workspace, *cue).size(), 2u);
}

TEST_F(CueHotKeyTriggers, KeyUpDoesNothingWithoutTheReleaseSetting)
{
    cue->setSecondTriggerAction(2);
    press(CueKeyEvent::Type::KeyDown);
    advance(0.0);
    // The cue neither acts on the key up nor claims it, so the event stays free for other
    // listeners. Action 2 is set so that an unwanted second trigger would show as a stop.
    EXPECT_FALSE(press(CueKeyEvent::Type::KeyUp));
    EXPECT_TRUE(cue->isRunning());
}

TEST_F(CueHotKeyTriggers, ADeletedCueIgnoresKeysUntilUndeleted)
{
    cue->setDead(true);
    EXPECT_FALSE(press(CueKeyEvent::Type::KeyDown));
    cue->setDead(false);
    EXPECT_TRUE(press(CueKeyEvent::Type::KeyDown));
    // One entry in the list also proves that the press made while the cue was deleted recorded
    // nothing.
    EXPECT_EQ(sourcesOf(workspace, *cue), std::vector<unsigned>{9u});
}

TEST_F(CueHotKeyTriggers, TheCueListensOnlyWhileOnWithABinding)
{
    EXPECT_TRUE(cue->isListeningForHotKey());
    cue->setUseHotKey(false);
    EXPECT_FALSE(cue->isListeningForHotKey());
    EXPECT_FALSE(press(CueKeyEvent::Type::KeyDown));

    cue->setHotKey(OrvHotKey());
    cue->setUseHotKey(true);
    EXPECT_FALSE(cue->isListeningForHotKey()) << "an empty binding listens for nothing";
    EXPECT_FALSE(press(CueKeyEvent::Type::KeyDown));
    EXPECT_TRUE(workspace.triggers.empty());
}

}  // namespace
