// A source that follows a clock: exact skips and silences on the offline device at
// 48 kHz in 512-frame blocks.
#include "TestToneSource.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using tovratest::TestToneSource;

constexpr std::uint32_t block = 512;

// A clock the test moves by hand, in frames at 48 kHz.
class ManualClock : public OrvAudioClock {
public:
    double rateScalar() const override { return m_rateScalar; }
    OrvAudioMediaTime elapsedTime() const override { return {m_frames.load(), 48000}; }
    bool isPlaying() const override { return true; }
    bool providesElapsedTime() const override { return m_hasPosition; }

    void advance(std::int64_t frames) { m_frames += frames; }
    void setFrames(std::int64_t frames) { m_frames = frames; }
    void setRateScalar(double rate) { m_rateScalar = rate; }
    void setHasPosition(bool has) { m_hasPosition = has; }

private:
    std::atomic<std::int64_t> m_frames{0};
    double m_rateScalar = 1;
    bool m_hasPosition = true;
};

class ClockChaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, block);
        deviceID = backend->addDevice(QStringLiteral("Offline chase"), 8);
        OrvAudioDevice::setBackend(backend);
        device = OrvAudioDevice::create(deviceID);
        device->engage();
        device->setEffectBusses({});
        source.setDevice(device);
        source.setIsLoaded(true);
        ASSERT_TRUE(source.isValid());
        source.setClock(&clock);
        backend->render();
    }

    void TearDown() override
    {
        source.setClock(nullptr);
        source.setDevice(nullptr);
        device.reset();
        OrvAudioDevice::setBackend(nullptr);
    }

    // One cycle, with the clock moving on by the block as a playing clock does.
    void cycle()
    {
        backend->render();
        clock.advance(block);
    }

    float out(std::uint32_t frame) const { return backend->sample(deviceID, 0, frame); }

    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    std::shared_ptr<OrvAudioDevice> device;
    ManualClock clock;
    TestToneSource source;
};

TEST_F(ClockChaseTest, TheFirstBlockLandsExactlyOnTheClockHoweverSmallTheOffset)
{
    for (const std::int64_t offset : {1, 10, 2399, 48000}) {
        SCOPED_TRACE(offset);
        source.hardStop();
        backend->render();
        source.seek(0);
        clock.setFrames(offset);
        source.play();
        cycle();
        EXPECT_EQ(out(0), source.value(std::uint64_t(offset)));
        EXPECT_EQ(out(block - 1), source.value(std::uint64_t(offset) + block - 1));
    }
}

TEST_F(ClockChaseTest, EightyMillisecondsBehindSkips3840FramesInOneBlock)
{
    source.play();
    cycle();
    cycle();
    ASSERT_EQ(out(0), source.value(block)) << "on the clock";
    clock.advance(3840);  // the follower is now 80 ms behind
    cycle();
    EXPECT_EQ(out(0), source.value(2 * block + 3840));
    EXPECT_EQ(source.elapsedRenderFrames(), 3 * block + 3840u);
    cycle();
    EXPECT_EQ(out(0), source.value(3 * block + 3840)) << "one correction, then on the clock again";
}

TEST_F(ClockChaseTest, ThirtyMillisecondsBehindSkipsNothingAndNudgesTheRateAfterSettling)
{
    source.play();
    cycle();
    clock.advance(1440);  // 30 ms: within the tolerance
    // Three seconds after the start the rate stays 1.
    for (int i = 0; i < 280; ++i) {
        cycle();
        ASSERT_EQ(source.clockingRate(), 1.0) << "block " << i;
    }
    for (int i = 0; i < 4; ++i) {
        cycle();
    }
    EXPECT_NEAR(source.clockingRate(), 1.001, 1e-6);
    EXPECT_EQ(source.elapsedRenderFrames(), 285u * block) << "no frame skipped";
    EXPECT_TRUE(source.clockingVarispeedEnabled());
}

TEST_F(ClockChaseTest, HundredMillisecondsAheadRendersExactly4800SilentFrames)
{
    source.seek(4800);  // the clock is at 0
    source.play();
    std::uint64_t silent = 0;
    float first = 0;
    for (int i = 0; i < 12 && first == 0; ++i) {
        cycle();
        for (std::uint32_t f = 0; f < block; ++f) {
            if (out(f) != 0) {
                first = out(f);
                break;
            }
            ++silent;
        }
    }
    EXPECT_EQ(silent, 4800u) << "9 whole silent blocks and 192 frames of the tenth";
    EXPECT_EQ(first, source.value(4800));
}

TEST_F(ClockChaseTest, ALedClockSetsTheRateFromBothRateScalars)
{
    source.leadTheClock();
    clock.setRateScalar(2);
    source.play();
    for (int i = 0; i < 3; ++i) {
        cycle();
    }
    EXPECT_NEAR(source.clockingRate(), 0.5, 1e-6);
    EXPECT_EQ(out(0), source.value(2 * block)) << "a leader plays its own material on";
}

TEST_F(ClockChaseTest, AFollowedClockOverridesTheStartTimeAndOneWithoutPositionIsLed)
{
    // With a followed clock the host time is ignored: the source joins the clock.
    clock.setFrames(1000);
    source.playFromHostTime(backend->hostTimeNow() - 500'000'000ULL);
    cycle();
    EXPECT_EQ(out(0), source.value(1000));
    EXPECT_EQ(source.lateStartCount(), 0u);

    // A clock with no position cannot be followed: the start time holds again.
    source.hardStop();
    backend->render();
    source.seek(0);
    clock.setHasPosition(false);
    source.playFromHostTime(backend->hostTimeNow() - 500'000'000ULL);
    cycle();
    EXPECT_EQ(out(0), source.value(24000));
}

TEST_F(ClockChaseTest, ThePositionInterpolatesUpToASecondAndNeverBelowZero)
{
    source.setClock(nullptr);
    source.play();
    backend->render();
    // The host clock is one block past the last render: interpolated by that block.
    EXPECT_EQ(source.elapsedTime().value, std::int64_t(source.elapsedRenderFrames()));
    EXPECT_EQ(source.elapsedTime().timescale, 48000);

    // The device stops being rendered while the host clock runs on past a second.
    const std::uint32_t otherID = backend->addDevice(QStringLiteral("Offline other"), 2);
    const std::uint64_t before = source.elapsedRenderFrames();
    backend->removeDevice(deviceID);
    for (int i = 0; i < 100; ++i) {
        backend->render();
    }
    EXPECT_EQ(source.elapsedTime().value, std::int64_t(before - block)) << "no interpolation past 1 s";
    (void)otherID;
}

}  // namespace
