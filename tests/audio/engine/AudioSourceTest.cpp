#include "OfflineDeviceFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using tovratest::LogCapture;
using tovratest::OfflineDeviceTest;
using tovratest::TestToneSource;

namespace {

class AudioSourceTest : public OfflineDeviceTest {
protected:
    void SetUp() override
    {
        OfflineDeviceTest::SetUp();
        openPlain(device);
        source.setDevice(device);
        source.setIsLoaded(true);
        ASSERT_TRUE(source.isValid());
        for (int i = 0; i < 4; ++i) {
            backend->render();
        }
    }

    void TearDown() override
    {
        source.setDevice(nullptr);
        OfflineDeviceTest::TearDown();
    }

    TestToneSource source;
};

TEST_F(AudioSourceTest, LoadingAttachesAndUnloadingDetaches)
{
    EXPECT_TRUE(device->isAttached(&source));
    source.setIsLoaded(false);
    EXPECT_FALSE(device->isAttached(&source));
    EXPECT_FALSE(source.isValid());
    source.play();  // loads again
    EXPECT_TRUE(device->isAttached(&source));
    EXPECT_TRUE(source.isPlaying());
}

TEST_F(AudioSourceTest, WithoutADeviceNothingPlays)
{
    TestToneSource lone;
    const LogCapture log;
    lone.play();
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Could not play audio source; no audio device.")));
    EXPECT_FALSE(lone.isPlayingNowOrSoon());
}

TEST_F(AudioSourceTest, AnUnanchoredStartBeginsWithTheNextCycle)
{
    source.play();
    const std::uint64_t cycle = backend->frameTime();
    backend->render();
    EXPECT_EQ(out(0, 0), source.value(0));
    EXPECT_EQ(out(0, 100), source.value(100));
    EXPECT_EQ(source.startedAtFrame(), std::int64_t(cycle));
    backend->render();
    EXPECT_EQ(out(0, 0), source.value(256));
    EXPECT_EQ(source.elapsedRenderFrames(), 512u);
}

// A start at a host time maps to the frame that time falls on, by the cycle's clock.
struct FutureCase {
    double framesAhead;
    std::int64_t expectedOffset;  // from the next cycle's first frame
};

class AnchoredStartTest : public AudioSourceTest, public ::testing::WithParamInterface<FutureCase> {};

TEST_P(AnchoredStartTest, AFutureHostTimeStartsOnItsSample)
{
    const std::uint64_t cycle = backend->frameTime();
    const auto at = std::uint64_t(double(backend->hostTimeForFrame(cycle)) + GetParam().framesAhead * 1e9 / 48000);
    source.playFromHostTime(at);
    backend->render();
    backend->render();
    backend->render();
    ASSERT_GE(source.startedAtFrame(), 0);
    EXPECT_EQ(source.startedAtFrame(), std::int64_t(cycle) + GetParam().expectedOffset);
    EXPECT_EQ(source.lateStartCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, AnchoredStartTest,
                         ::testing::Values(FutureCase{0, 0}, FutureCase{1, 1}, FutureCase{100.4, 100},
                                           FutureCase{255.6, 256}, FutureCase{300, 300}, FutureCase{600.2, 600}));

TEST_F(AudioSourceTest, AFutureStartIsSilentBeforeItsSampleAndExactAfter)
{
    const std::uint64_t cycle = backend->frameTime();
    source.playFromHostTime(backend->hostTimeForFrame(cycle + 300));
    backend->render();
    EXPECT_EQ(out(0, 255), 0.0f) << "the whole first cycle is before the start";
    backend->render();
    EXPECT_EQ(out(0, 43), 0.0f);
    EXPECT_EQ(out(0, 44), source.value(0));
    EXPECT_EQ(out(0, 255), source.value(211));
}

TEST_F(AudioSourceTest, APastHostTimeDropsWhatWouldHavePlayed)
{
    // Half a second ago: the first block begins 24,000 frames into the material, plus
    // the time from the request to the block.
    const std::uint64_t now = backend->hostTimeNow();
    source.playFromHostTime(now - 500'000'000ULL);
    backend->render();
    EXPECT_EQ(source.startedAtFrame(), std::int64_t(backend->frameTime() - 256));
    EXPECT_EQ(out(0, 0), source.value(24000));
    EXPECT_EQ(source.elapsedRenderFrames(), 24000u + 256u);
    EXPECT_EQ(source.lateStartCount(), 1u);
}

TEST_F(AudioSourceTest, StopAndHardStop)
{
    source.play();
    backend->render();
    ASSERT_NE(out(0, 10), 0.0f);
    source.stop();
    EXPECT_FALSE(source.isPlaying());
    backend->render();
    EXPECT_EQ(out(0, 10), 0.0f);
    EXPECT_NE(backend->lastFlags(deviceID) & OrvRenderFlagOutputIsSilence, 0u);
    source.play();
    backend->render();
    EXPECT_NE(out(0, 10), 0.0f);
    source.hardStop();
    EXPECT_TRUE(source.isHardStopped());
    backend->render();
    EXPECT_EQ(out(0, 10), 0.0f);
    // A second start while playing is ignored.
    source.play();
    source.play();
    EXPECT_EQ(device->pendingActionCount(), 0);
}

TEST_F(AudioSourceTest, RoutingOntoTheFeed)
{
    source.setVolume(0, 1, 1);
    source.setVolume(0.5f, 1, 6);  // channel 1 to feed 6
    source.flashAllVolumes();  // no ramp into the first block
    source.play();
    backend->render();
    EXPECT_EQ(out(0, 7), 0.0f);
    EXPECT_FLOAT_EQ(out(5, 7), source.value(7) * 0.5f);
    EXPECT_FLOAT_EQ(out(1, 7), source.value(7) + 1);
}

TEST_F(AudioSourceTest, ADeviceChangeReattaches)
{
    const std::uint32_t otherID = backend->addDevice(QStringLiteral("Offline B"), 2);
    auto other = OrvAudioDevice::create(otherID);
    other->setEffectBusses({});
    source.setDevice(other);
    EXPECT_TRUE(other->isOpen()) << "the source engages its new device";
    EXPECT_TRUE(other->isAttached(&source));
    EXPECT_FALSE(device->isAttached(&source));
    EXPECT_TRUE(source.isLoaded());
    source.setDevice(device);
    EXPECT_FALSE(other->isOpen()) << "and disengages the one it leaves";
}

}  // namespace
