/*
 * Plays the LTC source through an audio device without hardware and checks what arrives on each
 * output. The backend renders only when a test asks for a cycle of 256 samples, so positions can
 * be computed exactly and no test waits for real time. Rendered samples pile up per channel, to be
 * decoded back into labels or counted for silence.
 */
#include "LTCReference.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "timecode/OrvAudioLTCSource.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tovratest;

namespace {

// An offline 8-output device at 48 kHz with the LTC source loaded on it.
class LTCSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<OrvOfflineAudioBackend>(48000, 256);
        deviceID = backend->addDevice(QStringLiteral("Offline LTC"), 8, 2);
        // The backend must be current before the device is created, and the source needs its
        // device and channel before it is loaded.
        OrvAudioDevice::setBackend(backend);
        device = OrvAudioDevice::create(deviceID);
        ASSERT_NE(device, nullptr);
        device->engage();
        ASSERT_TRUE(device->isOpen());
        device->setEffectBusses({});
        source = std::make_unique<OrvAudioLTCSource>();
        source->setDevice(device);
        source->setLtcChannel(3);
        source->setIsLoaded(true);
        ASSERT_TRUE(source->isValid());
        source->setTimecode(start);
    }

    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the source uses the device, and the device the
        // backend.
        source.reset();
        device.reset();
        OrvAudioDevice::setBackend(nullptr);
    }

    // Renders cycles, keeping every channel's samples.
    void renderCycles(int cycles)
    {
        for (int i = 0; i < cycles; ++i) {
            backend->render();
            for (std::uint32_t channel = 0; channel < 8; ++channel) {
                // 256 has to match the block size given to the backend in SetUp.
                for (std::uint32_t frame = 0; frame < 256; ++frame) {
                    out[channel].push_back(backend->sample(deviceID, channel, frame));
                }
            }
        }
    }

    std::size_t soundingSamples(std::uint32_t channel) const
    {
        std::size_t count = 0;
        for (float sample : out[channel]) {
            count += sample != 0.0f ? 1 : 0;
        }
        return count;
    }

    const OrvTimecode start{OrvFramerate::framerateWith25fps(), false, 1, 0, 0, 0, 0};
    std::shared_ptr<OrvOfflineAudioBackend> backend;
    std::uint32_t deviceID = 0;
    std::shared_ptr<OrvAudioDevice> device;
    std::unique_ptr<OrvAudioLTCSource> source;
    std::vector<float> out[8];
};

TEST_F(LTCSourceTest, APlayingSourceSendsEveryFrameOnItsChannelOnly)
{
    source->play();
    renderCycles(75 * 10);  // 4 s
    const std::vector<DecodedLabel> decoded = ourDecode(out[3]);
    // Four seconds hold 100 frames, and the last lacks the edge that completes it. The bound
    // leaves some room, while the loop below allows no gap or repeat among the frames read.
    ASSERT_GE(decoded.size(), 95u);
    EXPECT_EQ(decoded.front().label, labelOf(start));
    const std::vector<Label> expected = labelsFrom(start, static_cast<int>(decoded.size()));
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        ASSERT_EQ(decoded[i].label, expected[i]) << "frame " << i;
    }
    for (std::uint32_t channel : {0u, 1u, 2u, 4u, 5u, 6u, 7u}) {
        EXPECT_EQ(soundingSamples(channel), 0u) << "channel " << channel;
    }
    // Four seconds of 25 fps from 1:00:00:00.
    EXPECT_EQ(source->timecode().stringRepresentation(), QStringLiteral("1:00:04:00"));
}

TEST_F(LTCSourceTest, ASourceThatDoesNotPlayIsSilentAndItsTimecodeStandsStill)
{
    renderCycles(20);
    EXPECT_EQ(soundingSamples(3), 0u);
    EXPECT_EQ(source->timecode().commonTicksFromZero(), start.commonTicksFromZero());
}

TEST_F(LTCSourceTest, OverriddenOutputIsSilentWhileTheTimecodeGoesOn)
{
    source->setTimecodeOverridden(true);
    source->play();
    renderCycles(75 * 2);
    for (std::uint32_t channel = 0; channel < 8; ++channel) {
        EXPECT_EQ(soundingSamples(channel), 0u) << "channel " << channel;
    }
    // 150 cycles of 256 samples are 38400, or 0.8 s, which is 20 frames at 25 fps.
    EXPECT_EQ(source->timecode().stringRepresentation(), QStringLiteral("1:00:00:20"));
}

TEST_F(LTCSourceTest, WithoutAChannelNothingSounds)
{
    source->setLtcChannel(-1);
    source->play();
    renderCycles(50);
    for (std::uint32_t channel = 0; channel < 8; ++channel) {
        EXPECT_EQ(soundingSamples(channel), 0u) << "channel " << channel;
    }
}

TEST_F(LTCSourceTest, ATimecodeSetWhilePlayingIsFollowedFromTheNextBlock)
{
    source->play();
    // 75 cycles are 19200 samples, or ten frames, so the jump comes on a frame boundary.
    renderCycles(75);
    const OrvTimecode jump(OrvFramerate::framerateWith25fps(), false, 2, 30, 0, 0, 0);
    source->setTimecode(jump);
    // Drops what was rendered before the jump, so that the ten frames rendered next are decoded
    // alone. At least eight must come back: the last has no closing edge and the first may be
    // lost.
    out[3].clear();
    renderCycles(75);
    const std::vector<DecodedLabel> decoded = ourDecode(out[3]);
    ASSERT_GE(decoded.size(), 8u);
    // The frame under way when the jump came may be lost; then the new position runs.
    const Label second = decoded[1].label;
    EXPECT_EQ(second.hours, 2);
    EXPECT_EQ(second.minutes, 30);
}

}  // namespace
