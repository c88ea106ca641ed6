/*
 * Drives a tone source through an offline device one cycle at a time and compares what comes out
 * with value(n), the tone's sample n. Each render() advances the device by 256 frames at 48 kHz,
 * so a test sets up the source, renders, and reads the last block with out(feed channel, frame),
 * both counted from 0. The tone's second channel carries the first one's value plus 1, which tells
 * the two apart after routing. The tests go from loading and timed starts to effects, objects,
 * tails and metering.
 */
#include "OfflineDeviceFixture.h"

#include "core/OrvEnvironment.h"
#include "support/EventLoop.h"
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
        // The source is a member and outlives this method, so it lets go of the device before the
        // base class takes the rest down.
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
    // Read before render(), frameTime() is the first frame of the cycle about to run, which is
    // where an unanchored start must land.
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
    // Host time is in nanoseconds: 100.4 frames at 48 kHz are about 2,091,667 ns after the cycle's
    // first frame. The start goes to the nearest frame, so 100.4 gives 100 and 255.6 gives 256,
    // the first frame of the following cycle.
    const auto at = std::uint64_t(double(backend->hostTimeForFrame(cycle)) + GetParam().framesAhead * 1e9 / 48000);
    source.playFromHostTime(at);
    // Three cycles reach 768 frames, past the farthest case at 600, which falls in the third.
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
    // 300 - 256 = 44, so the tone's sample 0 falls on frame 44 of the second block, and the
    // block's last frame holds sample 255 - 44 = 211.
    EXPECT_EQ(out(0, 44), source.value(0));
    EXPECT_EQ(out(0, 255), source.value(211));
}

TEST_F(AudioSourceTest, APastHostTimeDropsWhatWouldHavePlayed)
{
    // Half a second ago: the first block begins 24,000 frames into the material, plus
    // the time from the request to the block.
    const std::uint64_t now = backend->hostTimeNow();
    // 500,000,000 ns at 48 kHz are 24,000 frames. The offline clock does not move between this
    // call and the render, so nothing is added and the figure can be compared exactly.
    source.playFromHostTime(now - 500'000'000ULL);
    backend->render();
    // render() has already moved frameTime() on, so the block began 256 frames back. The start is
    // recorded there, not at the requested time.
    EXPECT_EQ(source.startedAtFrame(), std::int64_t(backend->frameTime() - 256));
    EXPECT_EQ(out(0, 0), source.value(24000));
    // Dropped frames count as elapsed: 24,000 skipped plus the 256 rendered.
    EXPECT_EQ(source.elapsedRenderFrames(), 24000u + 256u);
    EXPECT_EQ(source.lateStartCount(), 1u);
    // Logged from the main thread, at log level 3.
    const int level = OrvEnvironment::logLevel();
    OrvEnvironment::setLogLevel(3);
    const LogCapture log;
    device->reportRenderFailures();
    OrvEnvironment::setLogLevel(level);
    EXPECT_TRUE(log.contains(
        QStringLiteral("audio source dropping 0.5000 seconds of audio (about 24000 frames) in order to chase timecode")));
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
    // The arguments are the volume, the source channel and the feed channel, both counted from 1,
    // while out() counts from 0. Feed 6 is therefore out(5, ...), and channel 2 still reaches
    // out(1, ...) through its default one-to-one route.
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

namespace {

// A bus with one "effect" in use: it pulls the source's final render and scales it.
class HalvingBus : public OrvEffectBus {
public:
    void registerInitialRenderInfo(OrvRenderInfo* info) override
    {
        *info = OrvRenderInfo{};
        // The render method is a plain function pointer and can capture nothing, so the bus
        // travels in target as a raw pointer and has to outlive the info's use.
        info->target = this;
        info->renderMethod = [](void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t,
                                std::uint32_t frames, AudioBufferList* data) {
            auto* self = static_cast<HalvingBus*>(target);
            // The input has to be pulled first, as this is what fills data; the loop then scales
            // it in place. It walks one sample per frame, so it expects a single channel per
            // buffer. The pull's status is passed on unchanged.
            const std::int32_t status = self->pullInput(flags, timeStamp, frames, data);
            for (std::size_t b = 0; b < data->bufferCount; ++b) {
                for (std::uint32_t f = 0; f < frames; ++f) {
                    data->buffers[b].data[f] *= 0.5f;
                }
            }
            ++self->blocks;
            return status;
        };
    }
    void saveState() override { ++saved; }
    int blocks = 0;
    int saved = 0;
};

class Finished : public OrvAudioSourceDelegate {
public:
    void audioSourceDidFinish(OrvAudioSource*) override { ++count; }
    int count = 0;
};

TEST_F(AudioSourceTest, TheEffectBusIsTheChainAndPullsTheFinalRender)
{
    auto bus = std::make_shared<HalvingBus>();
    source.setEffectBus(bus);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(bus->channels(), 2u) << "the bus takes the stream's channels";
    source.play();
    backend->render();
    EXPECT_EQ(out(0, 30), source.value(30) * 0.5f);
    EXPECT_EQ(out(1, 30), (source.value(30) + 1) * 0.5f);
    EXPECT_EQ(bus->blocks, 1);
    // Saves may already have happened while the bus was attached, so the test looks for an
    // increase and not for a fixed count.
    const int savedBefore = bus->saved;
    source.setIsLoaded(false);
    EXPECT_GT(bus->saved, savedBefore) << "unloading keeps the effects' state";
}

TEST_F(AudioSourceTest, AudioObjectsAddTheAlgorithmicMixOntoTheFeed)
{
    source.setNumObjects(200);
    // The count is clamped to 128, so the later request for 128 is the same count and must keep
    // the same mixer object.
    EXPECT_EQ(source.numObjects(), 128u);
    const Sondrel* algorithmic = source.objectAlgorithmicMixer();
    source.setNumObjects(128);
    EXPECT_EQ(source.objectAlgorithmicMixer(), algorithmic) << "the same count rebuilds nothing";

    source.setNumObjects(2);
    ASSERT_TRUE(source.isValid());
    ASSERT_NE(source.objectAlgorithmicMixer(), nullptr);
    // Channel 1 of the source into object 0, object 0 onto feed channel 4.
    source.setObjectMainVolume(1);
    // Unlike setVolume(), the object calls count channels from 0: channel 1 here is the tone's
    // second one, which is why the feed shows value(11) + 1.
    source.setObjectInputVolume(1, 1);
    source.setObjectOutputVolume(1, 0);
    source.setObjectCrosspointVolume(0.5f, 1, 0);
    source.setObjectCrosspointVolume(1, 1, 7);  // object 7 does not exist: ignored
    SNQMatrix* matrix = source.objectAlgorithmicMixer()->matrix();
    SNQMatrixSetCrosspoint(matrix, 0, 4, 0, 1);
    // Both matrices are advanced before the start so that the first block already has the set
    // gains. Feed channel 4 then holds (value(11) + 1) × 0.5, with the 0.5 from the crosspoint and
    // 1 from the other volumes.
    SNQMatrixAdvanceSettings(matrix);
    SNQMatrixAdvanceSettings(const_cast<Sondrel*>(source.objectRoutingMixer())->matrix());
    source.play();
    backend->render();
    EXPECT_EQ(out(4, 11), (source.value(11) + 1) * 0.5f);
    EXPECT_EQ(out(1, 11), source.value(11) + 1) << "the manual routing still plays";
    EXPECT_TRUE(source.validOutputChannel(1, source.objectRoutingMixer()));
    EXPECT_FALSE(source.validOutputChannel(2, source.objectRoutingMixer()));
    EXPECT_FALSE(source.validOutputChannel(0, source.objectAlgorithmicMixer()));
}

TEST_F(AudioSourceTest, AfterAStopTheTailRingsOutThenTheDelegateHearsOnce)
{
    Finished finished;
    source.setDelegate(&finished);
    source.setTail(0.1);
    source.play();
    EXPECT_TRUE(source.hasFinishPoll());
    backend->render();
    source.stop();
    EXPECT_TRUE(source.wasStopped());
    // 0.1 s is 18.75 cycles of 256 frames.
    for (int i = 0; i < 18; ++i) {
        // 18 cycles are 4,608 frames, short of the tail's 4,800; the 19th reaches 4,864, so the
        // end falls inside it.
        backend->render();
        ASSERT_TRUE(source.isTailingOut()) << "cycle " << i;
    }
    backend->render();
    backend->render();
    EXPECT_FALSE(source.isTailingOut());
    // The delegate has been told without this test running the event loop, and the explicit
    // clean-up below must not tell it again.
    EXPECT_EQ(finished.count, 1);
    EXPECT_FALSE(source.hasFinishPoll());
    EXPECT_TRUE(source.isHardStopped());
    source.cleanUpIfFinishedRendering();
    EXPECT_EQ(finished.count, 1);
    // The delegate is a local that dies before the fixture's source, so the source has to drop it
    // first.
    source.setDelegate(nullptr);
}

TEST_F(AudioSourceTest, TheEndOfTheMaterialFinishesWithoutAStop)
{
    Finished finished;
    source.setDelegate(&finished);
    source.play();
    backend->render();
    EXPECT_TRUE(source.isRendering());
    source.setFinishedPlayingFile(true);
    EXPECT_FALSE(source.isRendering());
    EXPECT_EQ(finished.count, 1);
    source.setDelegate(nullptr);
}

TEST_F(AudioSourceTest, TheFinishPollRunsOnItsOwn)
{
    Finished finished;
    source.setDelegate(&finished);
    source.play();
    backend->render();
    source.hardStop();
    // hardStop() does not notify by itself. The finish poll does so later from the event loop, so
    // the count is still 0 here.
    EXPECT_EQ(finished.count, 0);
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return finished.count == 1; }, std::chrono::seconds(3)));
    EXPECT_FALSE(source.hasFinishPoll());
    source.setDelegate(nullptr);
}

TEST_F(AudioSourceTest, DefaultVolumesRouteChannelsOneToOneOnly)
{
    source.setSilentVolumes();
    source.flashAllVolumes();
    source.play();
    backend->render();
    EXPECT_EQ(out(0, 5), 0.0f);
    source.setDefaultVolumes();
    // Flashed again, or the new volumes would ramp in and the exact comparison would fail. The
    // silent block still used up material, so this one begins at sample 256.
    source.flashAllVolumes();
    backend->render();
    EXPECT_EQ(out(0, 5), source.value(256 + 5));
    EXPECT_EQ(out(1, 5), source.value(256 + 5) + 1);
    for (std::uint32_t c = 2; c < 8; ++c) {
        EXPECT_EQ(out(c, 5), 0.0f) << c;
    }
    EXPECT_GT(source.outPostLinearPeakHoldLevelAtChannel(1), 0.0f);
    EXPECT_EQ(source.outPostAverageLinearPowerAtChannel(5), 0.0f);
}

}  // namespace
