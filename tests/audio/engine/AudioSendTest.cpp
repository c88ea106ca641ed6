/*
 * Checks a send that sits between sources and a device: sources attach to the send, and the send
 * takes a single slot on the device. Sound runs from a source through the send's effect buses to
 * the device outputs, where out() reads it. The fixture opens the device and gives it to the send
 * before any source is loaded, since loading is the moment a source gets attached. GainBus makes
 * the path visible by scaling its channels or by failing on purpose.
 */
#include "OfflineDeviceFixture.h"

#include "audio/engine/OrvAudioSend.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using tovratest::LogCapture;
using tovratest::OfflineDeviceTest;
using tovratest::TestToneSource;

// An effect bus that uses one "effect": it renders its input times a gain, or, when
// told to, answers with a flag and a block of garbage.
class GainBus : public OrvEffectBus {
public:
    GainBus(std::uint32_t channels, float gain, std::uint32_t flag = 0)
        : OrvEffectBus(channels), m_gain(gain), m_flag(flag)
    {
    }

    void registerInitialRenderInfo(OrvRenderInfo* info) override
    {
        *info = OrvRenderInfo{};
        info->target = this;
        // A static member function fits the plain function pointer; the bus comes back through
        // target.
        info->renderMethod = &GainBus::renderEntry;
    }

private:
    static std::int32_t renderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                    std::uint32_t, std::uint32_t frames, AudioBufferList* data)
    {
        auto* self = static_cast<GainBus*>(target);
        const std::int32_t status = self->pullInput(flags, timeStamp, frames, data);
        for (std::size_t b = 0; b < data->bufferCount; ++b) {
            for (std::uint32_t f = 0; f < frames; ++f) {
                // A bus told to fail fills its block with 99, a value that would stand out if it
                // leaked into the output. The status still comes from the pull, so the flag alone
                // marks the failure.
                data->buffers[b].data[f] = self->m_flag != 0 ? 99.0f : data->buffers[b].data[f] * self->m_gain;
            }
        }
        *flags |= self->m_flag;
        return status;
    }

    float m_gain;
    std::uint32_t m_flag;
};

class AudioSendTest : public OfflineDeviceTest {
protected:
    void SetUp() override
    {
        OfflineDeviceTest::SetUp();
        // The tests count on these eight channels, for example when they look up the bus of
        // channel 5.
        device->setFeedChannels(8);
        openPlain(device);
        send = std::make_shared<OrvAudioSend>();
        send->setDevice(device);
        ASSERT_TRUE(send->isValid());
    }

    void TearDown() override
    {
        // The sources are members and outlive this function, so they are cut loose from the device
        // and the send before the fixture gives those up.
        for (TestToneSource* source : {&one, &two}) {
            source->setDevice(nullptr);
            source->setSend(nullptr);
        }
        send.reset();
        OfflineDeviceTest::TearDown();
    }

    // Device and send are set first because setIsLoaded(true) does the attaching and needs both.
    // The ASSERT returns from this helper only, not from the calling test.
    void throughSend(TestToneSource& source)
    {
        source.setDevice(device);
        source.setSend(send);
        source.setIsLoaded(true);
        ASSERT_TRUE(source.isValid());
    }

    std::shared_ptr<OrvAudioSend> send;
    TestToneSource one;
    TestToneSource two{2, 0.25f};
};

TEST_F(AudioSendTest, SourcesThroughASendShareOneDeviceSlotAndSumExactly)
{
    throughSend(one);
    throughSend(two);
    EXPECT_EQ(device->attachedCount(), 1u);
    EXPECT_TRUE(device->isAttached(send.get()));
    EXPECT_EQ(send->attachedCount(), 2u);
    one.play();
    two.play();
    backend->render();
    EXPECT_EQ(out(0, 9), one.value(9) + 0.25f);
    // The first source's second channel lies 1 above its first, while the second source adds 0.25
    // to both. The sums are compared without tolerance.
    EXPECT_EQ(out(1, 9), one.value(9) + 1 + 0.25f);
    EXPECT_EQ(out(2, 9), 0.0f);

    // Unloading takes the source off the send, but the send keeps its device slot, and the other
    // source plays on alone.
    one.setIsLoaded(false);
    EXPECT_FALSE(send->isAttached(&one));
    EXPECT_TRUE(device->isAttached(send.get())) << "the send stays on the device";
    backend->render();
    EXPECT_EQ(out(0, 9), 0.25f);
}

TEST_F(AudioSendTest, WithoutADeviceBothPassesAreSilentAndAttachingStillTakesASlot)
{
    OrvAudioSend lone;
    EXPECT_FALSE(lone.isValid());
    EXPECT_EQ(lone.description(), QStringLiteral("<OrvAudioSend for no device>"));
    std::uint32_t flags = 0;
    const OrvAudioTimeStamp stamp;
    EXPECT_EQ(lone.render(&flags, &stamp, 256), 0);
    EXPECT_NE(flags & OrvRenderFlagOutputIsSilence, 0u);
    // The flags are cleared so that the next check cannot pass on the bit set by render(). The
    // mix() call gets no buffer list, so it has to return before it would use one.
    flags = 0;
    EXPECT_EQ(lone.mix(&flags, &stamp, 256, nullptr), 0);
    EXPECT_NE(flags & OrvRenderFlagOutputIsSilence, 0u);
    TestToneSource source;
    EXPECT_TRUE(lone.attachAudio(&source));
    EXPECT_TRUE(lone.hasAudioAttached());
    lone.detachAudio(&source);
    EXPECT_FALSE(lone.hasAudioAttached());
}

TEST_F(AudioSendTest, TheLayoutPutsEffectBusesFirstAndPassesTheRestThrough)
{
    device->setFeedChannels(16);
    send->setEffectBusses({std::make_shared<OrvEffectBus>(2), std::make_shared<OrvEffectBus>(1)});
    EXPECT_EQ(send->busForChannel(0), 0);
    EXPECT_EQ(send->busForChannel(1), 0);
    EXPECT_EQ(send->busForChannel(2), 1);
    EXPECT_EQ(send->channelsForBus(0), 2u);
    EXPECT_EQ(send->channelOffsetForBus(1), 2u);
    // The two buses cover channels 0 to 2, so from channel 3 on the bus number is one less than
    // the channel: channel 3 is bus 2 and channel 15 is bus 14. Bus 15 is therefore empty.
    for (std::uint32_t c = 3; c < 16; ++c) {
        EXPECT_EQ(send->busForChannel(c), int(c - 1));
        EXPECT_EQ(send->channelsForBus(c - 1), 1u);
        EXPECT_EQ(send->channelOffsetForBus(c - 1), c);
    }
    EXPECT_EQ(send->channelsForBus(15), 0u);
}

TEST_F(AudioSendTest, EffectBusLayoutsThatDoNotFitAreRefused)
{
    send->setEffectBusses({std::make_shared<OrvEffectBus>(2)});
    struct Case {
        QList<std::shared_ptr<OrvEffectBus>> busses;
        QString message;
    };
    QList<std::shared_ptr<OrvEffectBus>> tooMany;
    for (int i = 0; i < 65; ++i) {
        tooMany.append(std::make_shared<OrvEffectBus>(2));
    }
    // A null bus counts as one of the wrong width and gets the same message. The last case asks
    // for 65 × 2 = 130 channels.
    const Case cases[] = {
        {{std::make_shared<OrvEffectBus>(3)},
         QStringLiteral("Error: OrvAudioSends only accept effect busses with one or two channels.")},
        {{nullptr}, QStringLiteral("Error: OrvAudioSends only accept effect busses with one or two channels.")},
        {tooMany, QStringLiteral("Error: OrvAudioSends only support up to 128 total effects channels.")},
    };
    for (const Case& refused : cases) {
        // A fresh capture for each case keeps an earlier message, which may have the same text,
        // from satisfying this one.
        const LogCapture log;
        send->setEffectBusses(refused.busses);
        EXPECT_TRUE(log.contains(refused.message)) << refused.message.toStdString();
        EXPECT_EQ(send->effectBusses().size(), 1) << "the previous buses stay";
    }
}

TEST_F(AudioSendTest, EffectBusesProcessTheirChannelsAndAFlaggedOneContributesNothing)
{
    // Bus 0 (channels 0-1) halves, bus 1 (channel 2) fails with a flag, bus 2 (channel
    // 3) doubles; the rest pass through.
    send->setEffectBusses({std::make_shared<GainBus>(2, 0.5f), std::make_shared<GainBus>(1, 1.0f, OrvRenderFlagRenderError),
                           std::make_shared<GainBus>(1, 2.0f)});
    throughSend(one);
    // Channels count from 1 here: the source's first channel goes to outputs 2 and 4, its second
    // to output 3, numbered from 0 as in out(). So the failing bus, the doubling bus and the
    // pass-through each have a signal.
    one.setVolume(1, 1, 3);
    one.setVolume(1, 2, 4);
    one.setVolume(1, 1, 5);
    one.flashAllVolumes();
    one.play();
    backend->render();
    const float v = one.value(20);
    EXPECT_EQ(out(0, 20), v * 0.5f);
    EXPECT_EQ(out(1, 20), (v + 1) * 0.5f);
    EXPECT_EQ(out(2, 20), 0.0f) << "the flagged bus gives nothing";
    EXPECT_EQ(out(3, 20), (v + 1) * 2.0f) << "and the walk goes on after it";
    EXPECT_EQ(out(4, 20), v) << "pass-through";
}

TEST_F(AudioSendTest, AttachingAfterTheFeedWidthChangedLaysOutForTheNewWidth)
{
    device->setFeedChannels(4);
    ASSERT_TRUE(device->isOpen());
    // The send keeps its layout when the device's width changes. Attaching a source brings it up
    // to date, after which channel 3 is the last one and channel 4 gives -1 for no bus.
    EXPECT_EQ(send->busForChannel(5), 5) << "still the old layout";
    throughSend(one);
    EXPECT_EQ(send->inputFormat().channels(), 4u);
    EXPECT_EQ(send->busForChannel(3), 3);
    EXPECT_EQ(send->busForChannel(4), -1);
    EXPECT_EQ(one.outputFormat().channels(), 4u);
}

TEST_F(AudioSendTest, ASendOnAnotherDeviceIsRefused)
{
    const std::uint32_t otherID = backend->addDevice(QStringLiteral("Offline B"), 2);
    auto other = OrvAudioDevice::create(otherID);
    other->setEffectBusses({});
    auto foreign = std::make_shared<OrvAudioSend>();
    foreign->setDevice(other);
    one.setDevice(device);
    // The source is on one device and its send on another. Setting this is accepted; the mismatch
    // is found only on loading, which leaves the source unloaded and unattached.
    one.setSend(foreign);
    const LogCapture log;
    one.setIsLoaded(true);
    EXPECT_FALSE(one.isLoaded());
    EXPECT_FALSE(foreign->isAttached(&one));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Offline A is not the assigned device for send <OrvAudioSend for Offline B>")));
    // The source outlives this test while the foreign send and its device are locals, so the ties
    // are undone here.
    one.setSend(nullptr);
    foreign->setDevice(nullptr);
}

}  // namespace
