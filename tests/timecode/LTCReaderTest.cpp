/*
 * Runs OrvAudioLTCReader against an input that sends LTC in real time, and checks when it locks,
 * stops, restarts or reports a bad signal. The fixture registers an input source for device 7,
 * arms a reader on it and starts both. The reader then tells a recording delegate from its own
 * thread, while the test thread changes the signal and polls the delegate and the reader's flags
 * until what it expects has happened or the wait runs out.
 */
#include "PacedLTCInput.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include "timecode/OrvAudioLTCReader.h"
#include "timecode/OrvLTCInputs.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using tovratest::LogCapture;
using tovratest::PacedLTCInput;

namespace {

// What the reader told, in order, from its own thread.
class RecordingDelegate : public OrvAudioLTCReaderDelegate {
public:
    // Only StartTime carries a timecode and host time; the other kinds leave both at their
    // defaults, and Rate does not keep the new rate.
    struct Event {
        enum Kind { StartTime, Start, Stop, Rate, Arm, Disarm } kind;
        OrvTimecode timecode;
        std::uint64_t hostTime = 0;
    };
    void ltcReaderDidSetStartTime(const OrvTimecode& timecode, std::uint64_t hostTime) override
    {
        add({Event::StartTime, timecode, hostTime});
    }
    void ltcReaderDidStart() override { add({Event::Start, {}, 0}); }
    void ltcReaderDidStop() override { add({Event::Stop, {}, 0}); }
    void ltcReaderDidChangeRate(double) override { add({Event::Rate, {}, 0}); }
    void ltcReaderDidArm() override { add({Event::Arm, {}, 0}); }
    void ltcReaderDidDisarm() override { add({Event::Disarm, {}, 0}); }

    // Returns a copy made under the lock, so a test can index it while the reader's thread goes on
    // adding. count() works on such a copy and must not take the lock itself, as the mutex is not
    // recursive.
    std::vector<Event> events()
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    int count(Event::Kind kind)
    {
        int n = 0;
        for (const Event& event : events()) {
            n += event.kind == kind ? 1 : 0;
        }
        return n;
    }

private:
    void add(Event event)
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

class TestInputs : public OrvLTCInputs {
public:
    std::shared_ptr<AudioInputSource> inputForDevice(std::uint32_t deviceID) override
    {
        // A null pointer is the answer for a device without a live input.
        return deviceID == 7 ? input : nullptr;
    }
    std::shared_ptr<PacedLTCInput> input;
};

using tovratest::waitFor;

// A two-channel input with LTC on its second channel, read by a reader armed for the
// given format.
class LTCReaderTest : public ::testing::Test {
protected:
    // The input has to be registered and the reader fully set up before startReading(), which
    // looks for a live input of the device. Channels count from 0, so the default 1 is the second
    // one. The ASSERT at the end leaves only this method; the test body goes on after it.
    void start(std::uint32_t format, const OrvTimecode& timecode, std::uint32_t channel = 1)
    {
        inputs = std::make_shared<TestInputs>();
        inputs->input = std::make_shared<PacedLTCInput>(2, 1);
        inputs->input->setTimecode(timecode);
        OrvLTCInputs::setCurrent(inputs);
        reader = OrvAudioLTCReader::create();
        reader->setAudioDevice(7);
        reader->setAudioChannel(channel);
        reader->setSmpteFormat(format);
        // With no freewheel time a lost signal stops the reader at once, which the silence test
        // relies on.
        reader->setFreewheelTime(0);
        reader->setDelegate(delegate);
        reader->arm();
        inputs->input->startDevice();
        ASSERT_TRUE(reader->startReading());
    }

    void TearDown() override
    {
        // Also runs after a failed ASSERT. The reader stops before the input it reads from, and
        // the registration goes last so that no later test finds this input.
        if (reader != nullptr) {
            reader->stopReading();
        }
        if (inputs != nullptr) {
            inputs->input->stopDevice();
        }
        OrvLTCInputs::setCurrent(nullptr);
    }

    std::shared_ptr<TestInputs> inputs;
    std::shared_ptr<OrvAudioLTCReader> reader;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(LTCReaderTest, LocksUpOnlyOnceTheRateIsLearntAndTellsWhereTheTimecodeIs)
{
    const OrvTimecode from(OrvFramerate::framerateWith25fps(), false, 10, 0, 0, 5, 0);
    start(1, from);
    // Events are kept in the order told, so once Start is there, the Arm and StartTime before it
    // are too.
    ASSERT_TRUE(waitFor([&] { return delegate->count(RecordingDelegate::Event::Start) > 0; }));
    const auto events = delegate->events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].kind, RecordingDelegate::Event::Arm);
    EXPECT_EQ(events[1].kind, RecordingDelegate::Event::StartTime);
    EXPECT_EQ(events[2].kind, RecordingDelegate::Event::Start);
    // Not before the wrap into the next second, where the rate shows.
    EXPECT_GE(events[1].timecode.secondsFromZero(), 36001.0);
    EXPECT_EQ(events[1].timecode.framerate(), OrvFramerate::framerateWith25fps());
    // The timecode told is the one being sent at that host time, within a frame.
    const auto sent = inputs->input->timecodeAtHostTime(events[1].hostTime);
    ASSERT_TRUE(sent.has_value());
    // 0.04 s is one frame at 25 fps.
    EXPECT_LT(std::fabs(sent->secondsFromZero() - events[1].timecode.secondsFromZero()), 0.04);
    EXPECT_TRUE(reader->isLocked());
    EXPECT_GT(reader->peakLevel(), 0.7f);
    EXPECT_FALSE(reader->wrongFramerateDetected());
}

TEST_F(LTCReaderTest, AnotherRateThanTheExpectedOneNeverLocksAndIsReported)
{
    // The signal is 25 fps, for which the other tests pass format 1. It starts at frame 20, so the
    // wrap that shows the rate comes after five frames, or 0.2 s.
    start(3, OrvTimecode(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 20, 0));
    ASSERT_TRUE(waitFor([&] { return reader->wrongFramerateDetected(); }));
    EXPECT_FALSE(reader->isLocked());
    EXPECT_EQ(delegate->count(RecordingDelegate::Event::Start), 0);
}

TEST_F(LTCReaderTest, AChannelTheInputDoesNotHaveReadsNothingAndSaysSo)
{
    const LogCapture log;
    start(1, OrvTimecode(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 20, 0), 5);
    // That nothing happens cannot be waited for, so the test gives the reader a fixed time in
    // which it could have fetched.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(reader->noSuchChannelDetected());
    EXPECT_EQ(inputs->input->fetches(), 0u);
    EXPECT_EQ(inputs->input->engagedCount(), 0);
    EXPECT_EQ(delegate->count(RecordingDelegate::Event::StartTime), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("OrvAudioLTCReader: no such channel 6 on Paced LTC input (2 channels)")));
    // A channel it has reads again.
    reader->setAudioChannel(1);
    // Checked without waiting: setting the channel itself must clear the flag. Reading then
    // resumes without another startReading().
    EXPECT_FALSE(reader->noSuchChannelDetected());
    ASSERT_TRUE(waitFor([&] { return delegate->count(RecordingDelegate::Event::Start) > 0; }));
}

TEST_F(LTCReaderTest, WithoutFreewheelTheFirstSilentBlockAfterLockUpStops)
{
    start(1, OrvTimecode(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 20, 0));
    ASSERT_TRUE(waitFor([&] { return reader->isLocked(); }));
    inputs->input->setSignal(PacedLTCInput::Signal::Silence);
    ASSERT_TRUE(waitFor([&] { return delegate->count(RecordingDelegate::Event::Stop) > 0; }));
    // Also without waiting, so the reader has to give up its lock before it tells the delegate.
    EXPECT_FALSE(reader->isLocked());
    ASSERT_TRUE(waitFor([&] { return reader->peakLevel() == 0.0f; }));
}

TEST_F(LTCReaderTest, AJumpOfThreeFramesRestartsAndALostFrameDoesNot)
{
    start(1, OrvTimecode(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 20, 0));
    ASSERT_TRUE(waitFor([&] { return reader->isLocked(); }));
    std::this_thread::sleep_for(200ms);
    // Two frames ahead of where it is: one lost frame.
    inputs->input->skipFrames(1);
    std::this_thread::sleep_for(300ms);
    // A reader held off its thread for over a second skips audio, which is a jump too.
    if (reader->inputSkips() == 0) {
        EXPECT_EQ(delegate->count(RecordingDelegate::Event::Start), 1);
    }
    // Taken afresh and not assumed to be 1, since a skip in the input may already have caused a
    // restart.
    const int startsBefore = delegate->count(RecordingDelegate::Event::Start);
    // Worked out before the skip. The sender only moves on from there, so the start time told must
    // be at or past this position.
    OrvTimecode jump = inputs->input->timecode();
    jump.setFramesFromZero(jump.framesFromZero() + 10);
    inputs->input->skipFrames(10);
    ASSERT_TRUE(waitFor([&] { return delegate->count(RecordingDelegate::Event::Start) > startsBefore; }));
    const auto events = delegate->events();
    ASSERT_GE(events.size(), 3u);
    // A restart is told as Stop, StartTime, Start, and these must be the last three events.
    EXPECT_EQ(events[events.size() - 3].kind, RecordingDelegate::Event::Stop);
    EXPECT_EQ(events[events.size() - 2].kind, RecordingDelegate::Event::StartTime);
    EXPECT_GE(events[events.size() - 2].timecode.framesFromZero(), jump.framesFromZero());
}

TEST_F(LTCReaderTest, AToneIsReportedAsNotTimecode)
{
    start(1, OrvTimecode(OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 20, 0));
    // The tone replaces the timecode just after reading began, so the reader may have seen a
    // little LTC first.
    inputs->input->setSignal(PacedLTCInput::Signal::Sine);
    ASSERT_TRUE(waitFor([&] { return reader->nonTimecodeDetected(); }));
    EXPECT_FALSE(reader->isLocked());
}

TEST(LTCReaderStartTest, WithoutALiveInputReadingDoesNotStart)
{
    const LogCapture log;
    const auto reader = OrvAudioLTCReader::create();
    reader->setAudioDevice(99);
    EXPECT_FALSE(reader->startReading());
    EXPECT_TRUE(log.contains(QStringLiteral("OrvAudioLTCReader: no live input for audio device 99")));
    // Stopping a reader that never started counts as success.
    EXPECT_TRUE(reader->stopReading());
}

}  // namespace
