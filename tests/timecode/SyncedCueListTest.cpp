/*
 * Runs a cue list against LTC that a paced input generates in real time, and checks when its cues
 * trigger, load and pause. The fixture replaces the process-wide device lookup, LTC inputs and
 * reader factory, so the list finds the test's input through its ordinary settings. The input
 * writes on its own thread while the test turns the event loop until the recorded life cycle shows
 * the expected calls. Trigger host times are then compared with what the input was sending at that
 * moment. The last test needs no signal and checks the limits of the settings.
 */
#include "PacedLTCInput.h"

#include "GroupCueTestSupport.h"
#include "support/EventLoop.h"

#include "cues/GroupCueTimecodeSources.h"
#include "timecode/OrvAudioLTCReader.h"
#include "timecode/OrvLTCInputs.h"
#include "timeline/Timeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace std::chrono_literals;
using tovratest::PacedLTCInput;
using tovratest::runEventLoopUntil;

namespace {

// The list is given the UID, Sources turns it into this number, and Inputs turns the number into
// the input. Both lookups have to agree on it.
constexpr std::uint32_t deviceID = 7;
const QString deviceUID = QStringLiteral("offline:ltc");

class Sources : public GroupCueTimecodeSources {
public:
    std::optional<std::uint32_t> audioDeviceID(const QString& uniqueID) const override
    {
        return uniqueID == deviceUID ? std::optional<std::uint32_t>(deviceID) : std::nullopt;
    }
};

// Ids other than the test device's get no input.
class Inputs : public OrvLTCInputs {
public:
    std::shared_ptr<AudioInputSource> inputForDevice(std::uint32_t id) override { return id == deviceID ? input : nullptr; }
    std::shared_ptr<PacedLTCInput> input;
};

// The group's calls, with the host time each trigger was handed over at.
class TimedLifeCycle : public grouptest::RecordingLifeCycle {
public:
    using RecordingLifeCycle::RecordingLifeCycle;
    void trigger(Cue& cue, const TimelineTime& time, int source) override
    {
        // Stored before the base class records the call, while the size of calls is still the
        // index this call will get. Afterwards the key would be one too high.
        triggerHostTimes[calls.size()] = time.hostTime();
        RecordingLifeCycle::trigger(cue, time, source);
    }
    // By the index of the call.
    std::map<std::size_t, std::uint64_t> triggerHostTimes;
};

// At 25 fps labels and real seconds agree: 1:00:02:10 is 3602.4 s.
OrvTimecode at25(int hours, int minutes, int seconds, int frames)
{
    return OrvTimecode(OrvFramerate::framerateWith25fps(), false, hours, minutes, seconds, frames, 0);
}

// A cue list at 25 fps chasing LTC on the second channel of an offline input, with three
// timecode cues, pausing them when the timecode stops.
class SyncedCueListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GroupCueTimecodeSources::setCurrent(std::make_shared<Sources>());
        // Two channels with the LTC on index 1. The list counts channels from one, so its setting
        // below is 2 for the same channel.
        inputs->input = std::make_shared<PacedLTCInput>(2, 1);
        OrvLTCInputs::setCurrent(inputs);
        Timeline::setLTCReaderFactory([] { return OrvAudioLTCReader::create(); });

        list = grouptest::group(GroupCue::ModeCueList, QStringLiteral("List"));
        for (const auto& [name, timecode] : {std::pair{"A", at25(1, 0, 1, 0)}, std::pair{"B", at25(1, 0, 2, 0)},
                                             std::pair{"C", at25(1, 0, 5, 0)}}) {
            auto cue = grouptest::testCue(QString::fromLatin1(name));
            cue->setUseTimecode(true);
            cue->setTimecode(timecode);
            cues.push_back(cue);
            list->addCue(cue);
        }
        // Format 1 is 25 fps, the rate of the cues' timecodes and of the signal.
        list->setSmpteFormat(1);
        // A dropout has to outlast a quarter of a second before the list treats the timecode as
        // stopped.
        list->setTimecodeFreewheelTime(0.25);
        list->setTimecodeStopBehavior(1);
        list->setSyncMode(1);
        list->setLtcSyncSourceUID(deviceUID);
        list->setLtcSyncChannel(2);
    }

    // Sync is switched off and the list released before the input's thread is stopped. The
    // replacements are process-wide, so they are taken out at the end and do not reach other
    // tests.
    void TearDown() override
    {
        list->setSyncToTimecode(false);
        list.reset();
        inputs->input->stopDevice();
        Timeline::setLTCReaderFactory({});
        OrvLTCInputs::setCurrent(nullptr);
        GroupCueTimecodeSources::setCurrent(nullptr);
    }

    // The recorder lists the cue names per kind of call, so counting a name gives how often that
    // cue was triggered.
    int triggers(const QString& name) const { return static_cast<int>(lifeCycle->named(QStringLiteral("trigger")).count(name)); }

    // The trigger's host time against the host time the input sent its trigger time at:
    // within one frame.
    void expectFiredOnItsTimecode(std::size_t triggerIndex)
    {
        const grouptest::Call& call = lifeCycle->calls[triggerIndex];
        const std::uint64_t hostTime = lifeCycle->triggerHostTimes.at(triggerIndex);
        EXPECT_EQ(call.source, 7);
        // The trigger carries the cue's own timecode exactly; lateness shows in the host time,
        // which is checked below.
        EXPECT_EQ(call.seconds, call.cue->timecode().secondsFromZero());
        EXPECT_TRUE(call.userData.value(QStringLiteral("chase")).toBool());
        const auto sent = inputs->input->timecodeAtHostTime(hostTime);
        // A failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_TRUE(sent.has_value()) << "the input was silent when " << call.cue->name().toStdString() << " fired";
        // One frame at 25 fps lasts 0.04 s.
        EXPECT_LT(std::fabs(sent->secondsFromZero() - call.seconds), 0.04)
            << call.cue->name().toStdString() << " fired while the input sent " << sent->description().toStdString();
    }

    // Gives the size of calls when there is no such trigger, which is no valid index, so the tests
    // wait for the triggers before they look one up. Occurrence counts from zero: 1 means the
    // second trigger.
    std::size_t indexOfTrigger(const QString& name, int occurrence = 0) const
    {
        int seen = 0;
        for (std::size_t i = 0; i < lifeCycle->calls.size(); ++i) {
            // The counter comes last in the condition, so it moves only for triggers of the named
            // cue.
            if (lifeCycle->calls[i].what == QStringLiteral("trigger") && lifeCycle->calls[i].cue->name() == name
                && seen++ == occurrence) {
                return i;
            }
        }
        return lifeCycle->calls.size();
    }

    std::shared_ptr<TimedLifeCycle> lifeCycle =
        std::make_shared<TimedLifeCycle>(std::make_shared<OrvManualClock>());
    // The list and the cues are declared after this scope and are therefore destroyed while it is
    // still in place.
    grouptest::LifeCycleScope scope{lifeCycle};
    std::shared_ptr<Inputs> inputs = std::make_shared<Inputs>();
    std::shared_ptr<GroupCue> list;
    std::vector<CuePtr> cues;
};

TEST_F(SyncedCueListTest, FiresOnTimecodePausesWhenItStopsAndChasesAgainAfterAJumpBack)
{
    // A is due 1.6 s after this position, B after 2.6 s and C after 5.6 s, which leaves about
    // three seconds to stop the signal between B and C.
    inputs->input->setTimecode(at25(0, 59, 59, 10));
    list->setSyncToTimecode(true);
    ASSERT_NE(list->timecodeTimeline(), nullptr);
    inputs->input->startDevice();

    // Running: A and B fire on their timecode, none of them chased at the start.
    ASSERT_TRUE(runEventLoopUntil([&] { return triggers(QStringLiteral("B")) == 1; }, 15s));
    EXPECT_TRUE(lifeCycle->named(QStringLiteral("load")).isEmpty());
    expectFiredOnItsTimecode(indexOfTrigger(QStringLiteral("A")));
    expectFiredOnItsTimecode(indexOfTrigger(QStringLiteral("B")));
    ASSERT_TRUE(list->incomingTimecode().has_value());

    // The timecode stops: after the freewheel every timecode cue is paused, C is no
    // longer pending, and the last timecode is kept.
    inputs->input->setSignal(PacedLTCInput::Signal::Silence);
    ASSERT_TRUE(runEventLoopUntil([&] { return lifeCycle->named(QStringLiteral("hardPause")).size() == 3; }, 10s));
    EXPECT_EQ(lifeCycle->named(QStringLiteral("hardPause")), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(list->timecodeTimeline()->numberOfScheduledCallbacks(), 0);
    ASSERT_TRUE(list->stoppedTimecode().has_value());
    EXPECT_GT(list->stoppedTimecode()->secondsFromZero(), at25(1, 0, 2, 0).secondsFromZero());
    EXPECT_LT(list->stoppedTimecode()->secondsFromZero(), at25(1, 0, 5, 0).secondsFromZero());
    EXPECT_EQ(triggers(QStringLiteral("C")), 0);

    // It resumes earlier: the start behaviour chases the cues already passed (none), and
    // A fires again on its timecode.
    inputs->input->setTimecode(at25(0, 59, 59, 15));
    inputs->input->setSignal(PacedLTCInput::Signal::LTC);
    ASSERT_TRUE(runEventLoopUntil([&] { return triggers(QStringLiteral("A")) == 2; }, 15s));
    expectFiredOnItsTimecode(indexOfTrigger(QStringLiteral("A"), 1));
    EXPECT_EQ(triggers(QStringLiteral("C")), 0);
}

TEST_F(SyncedCueListTest, TimecodeStartingPastCuesChasesThemByTheStartBehaviour)
{
    // Start behaviour 4: every passed cue is loaded to where it would be and started.
    list->setTimecodeStartBehavior(4);
    // 1:00:02:10 lies 1.4 s after A, 0.4 s after B and before C.
    inputs->input->setTimecode(at25(1, 0, 2, 10));
    list->setSyncToTimecode(true);
    inputs->input->startDevice();
    // B's trigger is the last call expected here, so both loads are on record once it has arrived.
    ASSERT_TRUE(runEventLoopUntil([&] { return triggers(QStringLiteral("B")) == 1; }, 15s));
    EXPECT_EQ(lifeCycle->named(QStringLiteral("load")), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    const double start = list->timecodeTimeline()->startTimeInSeconds();
    for (const grouptest::Call& call : lifeCycle->calls) {
        if (call.what == QStringLiteral("load")) {
            // The load position counts from where the timeline started, not from the timecode set
            // above. If it started at 3602.5 s, A would be loaded at 1.5 s and B at 0.5 s.
            EXPECT_NEAR(call.seconds, start - call.cue->timecode().secondsFromZero(), 1e-9);
        }
    }
    EXPECT_EQ(triggers(QStringLiteral("C")), 0);
    EXPECT_EQ(list->timecodeTimeline()->numberOfScheduledCallbacks(), 1);  // C
}

TEST(SyncedCueListSettingsTest, RefusedAndClampedSettings)
{
    auto list = grouptest::group(GroupCue::ModeCueList, QStringLiteral("List"));
    // Neither 4 nor 8 is taken over: the format reads 3 afterwards.
    list->setSmpteFormat(4);
    list->setSmpteFormat(8);
    EXPECT_EQ(list->smpteFormat(), 3);
    // Freewheel times are limited to the range from 0 to 2 s.
    list->setTimecodeFreewheelTime(5);
    EXPECT_EQ(list->timecodeFreewheelTime(), 2.0);
    list->setTimecodeFreewheelTime(-1);
    EXPECT_EQ(list->timecodeFreewheelTime(), 0.0);
    list->setLtcSyncChannel(0);
    EXPECT_EQ(list->ltcSyncChannel(), 1);
    // Mode 2 is not taken up either; the mode reads 0.
    list->setSyncMode(2);
    EXPECT_EQ(list->syncMode(), 0);

    // Converting a trigger at 00:00:10:15 from 30 to 25 fps.
    auto cue = grouptest::testCue(QStringLiteral("A"));
    cue->setTimecode(OrvTimecode(OrvFramerate::framerateWith30nondrop(), false, 0, 0, 10, 15, 0));
    list->addCue(cue);
    // With 2 as the second argument the frame count is kept, not the time: 10 × 30 + 15 = 315
    // frames, and 315 / 25 is 12 s and 15 frames.
    list->setSmpteFormat(1, 2);
    EXPECT_EQ(cue->timecode().stringRepresentation(), QStringLiteral("0:00:12:15"));
    // With 0 as the second argument the list's format changes but the cue's timecode stays at 25
    // fps.
    list->setSmpteFormat(3, 0);
    EXPECT_EQ(cue->timecode().framerate(), OrvFramerate::framerateWith25fps());

    // A group that is not a cue list never arms.
    auto cart = grouptest::group(GroupCue::ModeCart, QStringLiteral("Cart"));
    cart->setSyncToTimecode(true);
    EXPECT_FALSE(cart->canArmTimecode());
    EXPECT_EQ(cart->timecodeTimeline(), nullptr);
}

}  // namespace
