// The live input of a device's input channels on the offline back end, whose capture
// delivers a known signal: frames by sample time, the fetch window, the engage count,
// and the stream source that plays the input.
#include "AllocationCounter.h"
#include "OfflineDeviceFixture.h"

#include "audio/file/AudioDeviceInputSource.h"
#include "audio/file/OrvAudioStreamSource.h"
#include "audio/patch/AudioInputPatch.h"
#include "audio/patch/MicCueSettingsController.h"
#include "../../state/StateControllerDoubles.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovratest;

namespace {

// Sample `t` of input channel c; never 0, so silence is told apart.
float inputValue(std::uint64_t t, std::uint32_t c) { return float(c + 1) + float(t % 1000) / 1000.0f; }

class CountingDelegate : public AudioOutputDeviceDelegate {
public:
    void audioDeviceDidOpen(AudioOutputDevice*) override { ++opened; }
    void audioDeviceDidClose(AudioOutputDevice*) override { ++closed; }
    int opened = 0;
    int closed = 0;
};

class DeviceInputTest : public OfflineDeviceTest {
protected:
    void SetUp() override
    {
        OfflineDeviceTest::SetUp();
        backend->setCaptureSignal(deviceID, &inputValue);
        input = AudioDeviceInputSource::create(device);
        ASSERT_NE(input, nullptr);
    }
    void TearDown() override
    {
        input.reset();
        OfflineDeviceTest::TearDown();
    }

    // Fetches as a stream source does, on the calling thread.
    std::int32_t fetch(double sampleTime, std::uint32_t frames, AudioBufferListStorage& into)
    {
        OrvRenderInfo info;
        input->registerRenderInfo(&info);
        OrvAudioTimeStamp at;
        at.sampleTime = sampleTime;
        std::uint32_t flags = 0;
        return info.renderMethod(info.target, &flags, &at, 0, frames, into.list());
    }

    std::shared_ptr<AudioDeviceInputSource> input;
};

TEST_F(DeviceInputTest, ABlockIsStoredAtItsCycleSampleTimeAndFetchedByTime)
{
    backend->render(1000);  // before the input opens: not captured
    input->engage();
    ASSERT_TRUE(input->isOpen());
    ASSERT_TRUE(input->inputFormat().has_value());
    EXPECT_EQ(input->inputFormat()->channels(), 2u);
    EXPECT_EQ(input->inputFormat()->sampleRate(), 48000.0);
    EXPECT_EQ(input->inputBufferSizeFrames(), 256u);
    EXPECT_EQ(input->name(), QStringLiteral("Offline A"));

    AudioBufferListStorage block(2, 256);
    // Open, nothing arrived: silence, and no miss.
    block.sample(0, 0) = 9;
    EXPECT_EQ(fetch(1000, 256, block), 0);
    EXPECT_EQ(block.sample(0, 0), 0.0f);
    EXPECT_FALSE(input->receivingInput());

    const std::uint64_t allocations = AllocationCounter::renderThreadCount();
    backend->render();
    backend->render();
    EXPECT_EQ(AllocationCounter::renderThreadCount(), allocations);
    EXPECT_TRUE(input->receivingInput());
    std::int64_t start = 0;
    std::int64_t end = 0;
    ASSERT_TRUE(input->timeBounds(&start, &end));
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(end, 1512);

    // A range ending exactly at the newest frame is served, frame for frame.
    EXPECT_EQ(fetch(1256, 256, block), 0);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t f = 0; f < 256; ++f) {
            ASSERT_EQ(block.sample(c, f), inputValue(1256 + f, c)) << c << " " << f;
        }
    }
    // One frame not captured yet, or one before the first: silence and a miss.
    EXPECT_EQ(fetch(1257, 256, block), AudioInputSource::statusRangeUnavailable);
    EXPECT_EQ(block.sample(1, 0), 0.0f);
    EXPECT_EQ(fetch(999, 256, block), AudioInputSource::statusRangeUnavailable);
    EXPECT_EQ(block.sample(1, 10), 0.0f);
}

TEST_F(DeviceInputTest, TheRingHoldsTheBufferTheSafetyOffsetAndTheSlackThenForgets)
{
    input->engage();
    // No reported safety offset at 48 kHz: 2.25 ms of frames.
    EXPECT_EQ(input->inputSafetyFrames(), 108.0);
    const std::uint32_t capacity = 256 + 108 + AudioDeviceInputSource::ringSlackFrames;
    for (int cycle = 0; cycle < 20; ++cycle) {
        backend->render();
    }
    std::int64_t start = 0;
    std::int64_t end = 0;
    ASSERT_TRUE(input->timeBounds(&start, &end));
    EXPECT_EQ(end, 20 * 256);
    EXPECT_EQ(end - start, capacity);
    AudioBufferListStorage block(2, 256);
    EXPECT_EQ(fetch(double(start), 256, block), 0);
    EXPECT_EQ(block.sample(0, 0), inputValue(std::uint64_t(start), 0));
    // Overwritten since.
    EXPECT_EQ(fetch(double(start - 1), 256, block), AudioInputSource::statusRangeUnavailable);
}

struct SampleTimeCase {
    std::uint32_t cycleFrames;
    int cycles;
    double expected;
};

class CurrentSampleTimeTest : public DeviceInputTest, public ::testing::WithParamInterface<SampleTimeCase> {};

// Bounds 1,000 to 1,512 with 100 frames of safety offset give 1,412; bounds 1,000 to
// 1,050 would give 950 and stay at the oldest frame held.
TEST_P(CurrentSampleTimeTest, IsTheNewestTimeLessTheSafetyOffsetNotBeforeTheOldest)
{
    backend->setInputSafetyOffset(deviceID, 100);
    EXPECT_EQ(input->currentSampleTime(), 0.0);
    backend->render(1000);
    input->engage();
    EXPECT_EQ(input->inputSafetyFrames(), 100.0);
    for (int cycle = 0; cycle < GetParam().cycles; ++cycle) {
        backend->render(GetParam().cycleFrames);
    }
    EXPECT_EQ(input->currentSampleTime(), GetParam().expected);
    // Its capture time comes from the device's clock, not from when a reader looks.
    const std::optional<std::uint64_t> captured = input->hostTimeAtSampleTime(input->currentSampleTime());
    ASSERT_TRUE(captured.has_value());
    EXPECT_NEAR(double(*captured), double(backend->hostTimeForFrame(std::uint64_t(GetParam().expected))), 2.0);
    input->disengage();
    EXPECT_EQ(input->currentSampleTime(), 0.0);
    EXPECT_FALSE(input->hostTimeAtSampleTime(1000).has_value());
}

INSTANTIATE_TEST_SUITE_P(Bounds, CurrentSampleTimeTest,
                         ::testing::Values(SampleTimeCase{256, 2, 1412}, SampleTimeCase{50, 1, 1000}));

TEST_F(DeviceInputTest, TheFirstEngageOpensAndTheLastDisengageCloses)
{
    CountingDelegate delegate;
    device->setDelegate(&delegate);
    input->engage();
    input->engage();
    EXPECT_TRUE(input->isOpen());
    EXPECT_EQ(delegate.opened, 1);
    backend->render();
    input->disengage();
    EXPECT_TRUE(input->isOpen());
    EXPECT_TRUE(input->isEngaged());
    input->disengage();
    EXPECT_FALSE(input->isOpen());
    EXPECT_FALSE(input->isEngaged());
    EXPECT_EQ(delegate.closed, 1);
    EXPECT_EQ(input->rateScalar(), 1.0);
    EXPECT_EQ(input->inputBufferSizeFrames(), 0u);
    EXPECT_FALSE(input->inputFormat().has_value());
    // A disengage too many leaves the count at 0: the next engage opens again.
    input->disengage();
    input->engage();
    EXPECT_TRUE(input->isOpen());
    EXPECT_EQ(delegate.opened, 2);
    device->setDelegate(nullptr);
}

TEST_F(DeviceInputTest, ADeviceWithoutInputsStaysClosedAndSilent)
{
    const std::uint32_t outputOnly = backend->addDevice(QStringLiteral("Outputs only"), 2, 0);
    auto lone = AudioDeviceInputSource::create(OrvAudioDevice::create(outputOnly));
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(AudioDeviceInputSource::create(nullptr), nullptr);
    const LogCapture log;
    lone->engage();
    EXPECT_FALSE(lone->isOpen());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Outputs only has no inputs to capture.")));
    OrvRenderInfo info;
    lone->registerRenderInfo(&info);
    EXPECT_FALSE(info.isRenderingMethod(info.target));
    AudioBufferListStorage block(2, 256);
    block.sample(0, 0) = 9;
    std::uint32_t flags = 0;
    OrvAudioTimeStamp at;
    EXPECT_EQ(info.renderMethod(info.target, &flags, &at, 0, 256, block.list()), 0);
    EXPECT_EQ(block.sample(0, 0), 0.0f);
}

TEST_F(DeviceInputTest, TerminationStopsCaptureWithoutClosing)
{
    input->engage();
    backend->render();
    input->applicationWillTerminate();
    backend->render();
    EXPECT_TRUE(input->isOpen());
    std::int64_t start = 0;
    std::int64_t end = 0;
    ASSERT_TRUE(input->timeBounds(&start, &end));
    EXPECT_EQ(end, 256);
}

// The stream source playing the input on the same device: input time = output time
// less a block and the input safety offset (the block's own frames are captured
// before the cycle renders, so the input's newest time leads by a block) and the
// output safety offset (none reported: 108 frames), here 256 + 108 + 108 − 256.
TEST_F(DeviceInputTest, AStreamSourcePlaysTheInputsFramesAtTheirTimes)
{
    openPlain(device);
    OrvAudioStreamSource source;
    source.setInputSource(input);
    source.setDevice(device);
    source.play();
    EXPECT_TRUE(input->isEngaged());
    ASSERT_TRUE(source.isValid());
    backend->render();
    backend->render();
    const std::uint64_t allocations = AllocationCounter::renderThreadCount();
    for (int cycle = 0; cycle < 4; ++cycle) {
        const std::uint64_t now = backend->frameTime();
        backend->render();
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t f = 0; f < 256; ++f) {
                ASSERT_EQ(out(c, f), inputValue(now - 216 + f, c)) << "cycle " << cycle << " channel " << c << " frame " << f;
            }
        }
    }
    EXPECT_EQ(AllocationCounter::renderThreadCount(), allocations);
    EXPECT_EQ(source.inputTimestampOffset(), 216.0);
    EXPECT_FALSE(source.needsCalculateTimestampOffset());
    source.setIsLoaded(false);
    EXPECT_FALSE(input->isEngaged());
    EXPECT_FALSE(input->isOpen());
    source.setDevice(nullptr);
}

}  // namespace

namespace {

// The input patches of a workspace take these inputs once the program installs them.
TEST_F(DeviceInputTest, AnInputPatchTakesTheLiveInputOfItsDevice)
{
    AudioDeviceInputSource::installAsPatchInputs();
    MicCueSettingsController settings(std::make_shared<statetest::ManualDelayedCalls>());
    const auto description = AudioPatch::deviceDescriptionFromDevice(device.get());
    ASSERT_TRUE(description.has_value());
    const AudioInputPatchPtr patch = settings.createAudioInputPatchFromDeviceDescription(*description);
    ASSERT_NE(patch->device(), nullptr);
    const auto live = std::dynamic_pointer_cast<AudioDeviceInputSource>(patch->inputSource());
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->inputDevice(), patch->device());
    AudioInputPatch::setInputSourceFactory(nullptr);
}

}  // namespace
