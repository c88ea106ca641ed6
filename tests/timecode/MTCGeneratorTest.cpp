/*
 * Drives an OrvMTCGenerator with a host clock that the test sets by hand, and checks which
 * quarter-frame messages reach a recording destination. A test starts the generator, moves the
 * clock past a due time and polls with waitFor, because the sending happens in the background
 * while the test thread waits. The clock, the recorded messages and the generator's last timecode
 * are therefore shared between threads. The last test runs on the real clock and reads the
 * timecode while it advances.
 */
#include "support/LogCapture.h"

#include "core/OrvHostClock.h"
#include "timecode/OrvMTCGenerator.h"

#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using tovratest::LogCapture;

namespace {

// Messages arrive while the test thread polls, so the list is touched under the mutex in both
// directions.
class RecordingDestination : public OrvMIDIDestination {
public:
    void send(const OrvMIDIMessage& message) override
    {
        const std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
    }
    // Hands out a copy made under the lock, so a caller can walk it while more messages arrive.
    std::vector<OrvMIDIMessage> messages()
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::size_t count()
    {
        const std::lock_guard lock(m_mutex);
        return m_messages.size();
    }

private:
    std::mutex m_mutex;
    std::vector<OrvMIDIMessage> m_messages;
};

using tovratest::waitFor;

// A generator on a host clock the test moves, sending to a recorder.
class MTCGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto stream = std::make_shared<OrvMIDIOutputStream>();
        {
            // The destinations are changed under the stream's own mutex, and before the generator
            // gets the stream.
            const std::lock_guard lock(stream->mutex());
            stream->setDestinations({destination});
        }
        generator.setOutputStream(stream);
    }

    // The clock just past quarter frame k's due time at 25 fps.
    void passQuarterFrame(std::uint64_t k)
    {
        // At 25 fps a frame lasts 40 ms and a quarter frame 10 ms, so a cycle of eight takes 80
        // ms. For k = 9 this gives 80 + 10 = 90 ms after the start. The extra nanosecond puts the
        // clock past the due time, not on it.
        now.store(startHost + (k / 8) * 80'000'000ULL + (k % 8) * 10'000'000ULL + 1);
    }

    static constexpr std::uint64_t startHost = 5'000'000'000ULL;
    // One nanosecond before the start, so nothing is due until a test moves the clock.
    std::atomic<std::uint64_t> now{startHost - 1};
    std::shared_ptr<RecordingDestination> destination = std::make_shared<RecordingDestination>();
    // Declared after the clock it reads, so it is destroyed before the clock is.
    OrvMTCGenerator generator{[this] { return now.load(); }};
    const OrvTimecode start{OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0};
};

TEST_F(MTCGeneratorTest, EachQuarterFrameGoesOutWhenItIsDueByteByByte)
{
    ASSERT_TRUE(generator.start(startHost, start));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(destination->count(), 0u);  // nothing is due before the start
    // The high nibble is the piece number, the low one its data: frames, seconds, minutes, then
    // hours, low nibble first. Hour 1 at 25 fps makes the hour byte 0x21, sent as 0x61 and 0x72.
    // The second cycle starts with 0x02 because the first one took two frames.
    const std::uint8_t expected[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x72,
                                     0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x72};
    for (std::uint64_t k = 0; k < 16; ++k) {
        // One quarter frame at a time: a larger jump of the clock would make the generator skip
        // messages.
        passQuarterFrame(k);
        ASSERT_TRUE(waitFor([&] { return destination->count() == k + 1; })) << "quarter frame " << k;
        const OrvMIDIMessage message = destination->messages().back();
        EXPECT_EQ(message.bytes, (std::vector<std::uint8_t>{0xF1, expected[k]})) << "quarter frame " << k;
        // The clock stands still until the next pass, so the timestamp can be compared exactly.
        EXPECT_EQ(message.timestamp, now.load());
    }
    generator.stop();
}

TEST_F(MTCGeneratorTest, TheFrameReachedCountsPiecesThreeAndSeven)
{
    ASSERT_TRUE(generator.start(startHost, start));
    EXPECT_EQ(generator.lastOutputMTCTimecode()->framesFromZero(), start.framesFromZero());
    for (std::uint64_t k = 0; k < 12; ++k) {
        passQuarterFrame(k);
        ASSERT_TRUE(waitFor([&] { return destination->count() == k + 1; }));
    }
    // Twelve quarter frames are k = 0 to 11. A frame is counted at k = 3, 7 and 11, hence three.
    EXPECT_EQ(generator.lastOutputMTCTimecode()->framesFromZero(), start.framesFromZero() + 3);
    generator.stop();
}

TEST_F(MTCGeneratorTest, AStallSendsOnlyTheNewestQuarterFrameButCountsThemAll)
{
    ASSERT_TRUE(generator.start(startHost, start));
    passQuarterFrame(0);
    ASSERT_TRUE(waitFor([&] { return destination->count() == 1; }));
    // 50 ms later: five more are due.
    passQuarterFrame(5);
    ASSERT_TRUE(waitFor([&] { return destination->count() == 2; }));
    // Leaves time for surplus messages to show up before the count is checked again.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(destination->count(), 2u);
    // Piece 5 is the newest one due. Pieces 1 to 4 are dropped, yet passing piece 3 still counts
    // one frame.
    EXPECT_EQ(destination->messages().back().data1(), 0x50);
    EXPECT_EQ(generator.lastOutputMTCTimecode()->framesFromZero(), start.framesFromZero() + 1);
    generator.stop();
}

TEST_F(MTCGeneratorTest, ARateMIDITimecodeCannotCarrySendsNothing)
{
    const LogCapture log;
    OrvTimecode invalid;
    invalid.setFramerate(OrvFramerate::framerateForIndex(7));
    EXPECT_FALSE(generator.start(startHost, invalid));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: MTC run thread: unrecognized SMPTE format")));
    // A refused start still leaves the generator running, so stop is needed here too.
    EXPECT_TRUE(generator.isRunning());
    passQuarterFrame(20);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(destination->count(), 0u);
    generator.stop();
    EXPECT_FALSE(generator.isRunning());
}

TEST_F(MTCGeneratorTest, TheRunEndsItselfOnceTheDurationHasPassed)
{
    generator.setDuration(0.1);
    ASSERT_TRUE(generator.start(startHost, start));
    passQuarterFrame(9);  // two frames and a quarter: 90 ms, within it
    // The clock jumped straight to k = 9, so the number of messages is not fixed; one is enough to
    // show that the run is alive.
    ASSERT_TRUE(waitFor([&] { return destination->count() > 0; }));
    EXPECT_TRUE(generator.isRunning());
    passQuarterFrame(11);  // 110 ms: past it
    ASSERT_TRUE(waitFor([&] { return !generator.isRunning(); }));
    generator.stop();
}

TEST_F(MTCGeneratorTest, WithOutputSwitchedOffNothingGoesOutButTheFramesCount)
{
    generator.setOutputEnabled(false);
    ASSERT_TRUE(generator.start(startHost, start));
    passQuarterFrame(7);
    // k = 7 passes pieces 3 and 7, which makes two frames. With no message to wait for, the frame
    // count is the sign of progress.
    ASSERT_TRUE(waitFor([&] { return generator.lastOutputMTCTimecode()->framesFromZero() == start.framesFromZero() + 2; }));
    EXPECT_EQ(destination->count(), 0u);
    generator.stop();
}

TEST_F(MTCGeneratorTest, AStopAndAnImmediateStartLeaveOnlyTheNewRunSending)
{
    const OrvTimecode second(OrvFramerate::framerateWith25fps(), false, 2, 0, 0, 0, 0);
    for (int round = 0; round < 20; ++round) {
        now.store(startHost - 1);
        ASSERT_TRUE(generator.start(startHost, start));
        // Makes the first run's piece 6, which would carry hour 1 as 0x61, due just as stop is
        // called.
        passQuarterFrame(6);
        generator.stop();
        // Read after stop has returned, so whatever follows this index must come from the second
        // run.
        const std::size_t before = destination->count();
        ASSERT_TRUE(generator.start(startHost, second));
        // Every piece 6 from here on carries hour 2.
        for (std::uint64_t k = 0; k < 16; ++k) {
            passQuarterFrame(k + 8);
            // More than, not equal: the clock is already 60 ms past the start when the second run
            // begins, so it may send a message before the loop moves the clock.
            ASSERT_TRUE(waitFor([&] { return destination->count() > before + k; }));
        }
        generator.stop();
        const std::size_t after = destination->count();
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(destination->count(), after) << "sent after stop returned";
        const auto messages = destination->messages();
        for (std::size_t i = before; i < messages.size(); ++i) {
            if ((messages[i].data1() >> 4) == 6) {
                EXPECT_EQ(messages[i].data1(), 0x62) << "round " << round;
            }
        }
    }
}

TEST(MTCGeneratorRealClockTest, ReadersOfTheFrameReachedSeeWholeValuesWhileItRuns)
{
    OrvMTCGenerator generator;
    const OrvTimecode start(OrvFramerate::framerateWith30nondrop(), false, 1, 0, 0, 0, 0);
    ASSERT_TRUE(generator.start(OrvHostClock::now(), start));
    std::int64_t last = start.framesFromZero();
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
        const std::optional<OrvTimecode> reached = generator.lastOutputMTCTimecode();
        ASSERT_TRUE(reached.has_value());
        // A value torn between two updates could show up as a step backwards or as another frame
        // rate.
        EXPECT_GE(reached->framesFromZero(), last);
        EXPECT_EQ(reached->framerate(), start.framerate());
        last = reached->framesFromZero();
    }
    generator.stop();
    // 300 ms at 30 fps is about nine frames, so the timecode must have moved.
    EXPECT_GT(last, start.framesFromZero());
}

}  // namespace
