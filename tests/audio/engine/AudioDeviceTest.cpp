/*
 * Drives an offline device through opening, layout, attaching and rendering, and reads the
 * rendered samples back with out(channel, frame). Attachable puts a known number on each channel
 * and InvertingBus negates what passes through it, so a sample's size tells its source channel and
 * its sign tells whether a bus handled it. attachAudio() takes a bare pointer to an object owned
 * by the test, so the tests detach before that object goes away. Refusals and failures are checked
 * through LogCapture, which has to exist before the call that logs.
 */
#include "OfflineDeviceFixture.h"

#include "support/LogCapture.h"

#include "audio/engine/OrvAudioStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using tovratest::LogCapture;
using tovratest::OfflineDeviceTest;
using tovratest::TestToneSource;

namespace {

// An effect bus whose chain pulls its input and turns it upside down, to show which
// outputs run through a bus.
class InvertingBus : public OrvEffectBus {
public:
    explicit InvertingBus(std::uint32_t channels) : OrvEffectBus(channels) {}

    void registerInitialRenderInfo(OrvRenderInfo* info) override
    {
        *info = OrvRenderInfo{};
        info->target = this;
        // A lambda without captures converts to a plain function pointer, so the bus itself has to
        // travel through the target argument.
        info->renderMethod = [](void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                std::uint32_t, std::uint32_t frames, AudioBufferList* data) -> std::int32_t {
            auto* bus = static_cast<InvertingBus*>(target);
            // The input is pulled into the same buffers that are then negated in place, and the
            // status of the pull is passed on unchanged.
            const std::int32_t status = bus->pullInput(flags, timeStamp, frames, data);
            for (std::uint32_t b = 0; b < data->bufferCount; ++b) {
                for (std::uint32_t f = 0; f < frames; ++f) {
                    OrvAudioBufferSamples(data->buffers[b])[f] *= -1;
                }
            }
            return status;
        };
    }
};

// A test double that plays a fixed value on each of its channels without a device
// stream: channel c carries c + 1.
class Attachable : public OrvAudioAttachable {
public:
    explicit Attachable(AudioOutputDevice* device) : m_device(device) {}
    AudioOutputDevice* attachedDevice() const override { return m_device; }
    void registerObjectRenderInfo(OrvRenderInfo* info) override
    {
        *info = OrvRenderInfo{};
        info->target = this;
        // The render pass has nothing to prepare and just reports success; the samples are written
        // in the mix pass below.
        info->objectRenderMethod = [](void*, std::uint32_t*, const OrvAudioTimeStamp*, std::uint32_t) {
            return std::int32_t{0};
        };
        info->objectMixMethod = [](void* target, std::uint32_t* flags, const OrvAudioTimeStamp*, std::uint32_t frames,
                                   AudioBufferList* to) -> std::int32_t {
            auto* self = static_cast<Attachable*>(target);
            // The failure is signalled twice, by flag and by status, and before any sample is
            // written, so the buffers keep what they held.
            if (self->failing) {
                *flags |= OrvRenderFlagRenderError;
                return -1;
            }
            // Both bounds matter: the buffer list may be narrower than this object or wider than
            // it, and channels past the eighth are then left untouched.
            for (std::uint32_t b = 0; b < to->bufferCount && b < self->channels; ++b) {
                for (std::uint32_t f = 0; f < frames; ++f) {
                    OrvAudioBufferSamples(to->buffers[b])[f] = float(b + 1);
                }
            }
            return 0;
        };
    }
    QString description() const override { return QStringLiteral("test object"); }

    std::uint32_t channels = 8;
    bool failing = false;

private:
    // Not owned. A null device is allowed and makes the object a stranger to every real device.
    AudioOutputDevice* m_device;
};

TEST_F(OfflineDeviceTest, CreationAndEngageCount)
{
    EXPECT_EQ(OrvAudioDevice::create(0), nullptr);
    EXPECT_EQ(device->name(), QStringLiteral("Offline A"));
    EXPECT_EQ(device->outputChannels(), 8u);
    EXPECT_FALSE(device->isOpen());

    device->engage();
    // The engagements are counted: after two calls the first disengage() leaves the device open
    // and the second closes it.
    device->engage();
    EXPECT_TRUE(device->isOpen());
    EXPECT_EQ(device->feedFormat(), OrvAudioStreamDescription(48000, 128));
    device->disengage();
    EXPECT_TRUE(device->isOpen());
    device->disengage();
    EXPECT_FALSE(device->isOpen());
    device->disengage();  // below zero stays at zero
    // One engage() is enough to open again. Had the extra disengage() taken the count to -1, this
    // call would only bring it back to 0.
    device->engage();
    EXPECT_TRUE(device->isOpen());

    // Opening twice closes and reopens.
    EXPECT_TRUE(device->open());
    EXPECT_TRUE(device->isOpen());
}

TEST_F(OfflineDeviceTest, FeedWidthIsClampedAndReopensAnEngagedDevice)
{
    openPlain(device);
    // The width is held to the range 1 to 128: 0 becomes 1 and 500 becomes 128. The engaged device
    // is still open after the change.
    device->setFeedChannels(0);
    EXPECT_EQ(device->feedChannels(), 1u);
    EXPECT_TRUE(device->isOpen());
    device->setFeedChannels(500);
    EXPECT_EQ(device->feedChannels(), 128u);
}

TEST_F(OfflineDeviceTest, WithoutALayoutOrAttachmentsTheDeviceIsSilent)
{
    device->engage();  // opened, but never laid out
    Attachable object(device.get());
    ASSERT_TRUE(device->attachAudio(&object));
    backend->render();
    for (std::uint32_t c = 0; c < 8; ++c) {
        EXPECT_EQ(out(c, 0), 0.0f) << "channel " << c;
    }
    device->detachAudio(&object);
    // The empty list does lay the device out, so the silence below has another cause than before:
    // nothing is attached. The render flags have to say so too.
    device->setEffectBusses({});
    backend->render();
    EXPECT_EQ(out(3, 100), 0.0f);
    EXPECT_NE(backend->lastFlags(deviceID) & OrvRenderFlagOutputIsSilence, 0u);
}

TEST_F(OfflineDeviceTest, EffectBusLayouts)
{
    openPlain(device);
    Attachable object(device.get());
    ASSERT_TRUE(device->attachAudio(&object));

    // No buses: outputs 1–8 take routing outputs 1–8 one to one.
    backend->render();
    for (std::uint32_t c = 0; c < 8; ++c) {
        EXPECT_EQ(out(c, 17), float(c + 1)) << "channel " << c;
    }
    EXPECT_EQ(backend->lastFlags(deviceID) & OrvRenderFlagOutputIsSilence, 0u);

    // One stereo bus: outputs 1–2 come from the bus, 3–8 pass through.
    device->setEffectBusses({std::make_shared<InvertingBus>(2)});
    EXPECT_TRUE(device->isAttached(&object)) << "a layout rebuild keeps attached objects";
    EXPECT_EQ(device->busForChannel(0), 0);
    EXPECT_EQ(device->busForChannel(1), 0);
    // Each output after the stereo bus gets a one-channel bus of its own. Bus 1 starts at channel
    // 2, so bus b starts at channel b + 1; bus 6 holds channel 7, the last of the eight, and bus 7
    // is empty.
    EXPECT_EQ(device->busForChannel(2), 1);
    EXPECT_EQ(device->channelOffsetForBus(1), 2u);
    EXPECT_EQ(device->channelsForBus(1), 1u);
    EXPECT_EQ(device->channelsForBus(6), 1u);
    EXPECT_EQ(device->channelOffsetForBus(6), 7u);
    EXPECT_EQ(device->channelsForBus(7), 0u);
    backend->render();
    // Channel c carries c + 1, so the bus turns 1 and 2 into -1 and -2 and the other values arrive
    // as they were.
    const float expected[8] = {-1, -2, 3, 4, 5, 6, 7, 8};
    for (std::uint32_t c = 0; c < 8; ++c) {
        EXPECT_EQ(out(c, 200), expected[c]) << "channel " << c;
    }

    // A mono bus then a stereo bus: 1 inverted alone, 2–3 inverted together.
    device->setEffectBusses({std::make_shared<InvertingBus>(1), std::make_shared<InvertingBus>(2)});
    backend->render();
    // The mono bus takes channel 0 and the stereo bus channels 1 and 2, so three values are
    // negative and the pass-through starts at channel 3.
    const float mixed[8] = {-1, -2, -3, 4, 5, 6, 7, 8};
    for (std::uint32_t c = 0; c < 8; ++c) {
        EXPECT_EQ(out(c, 0), mixed[c]) << "channel " << c;
    }
    device->detachAudio(&object);
}

TEST_F(OfflineDeviceTest, RefusedLayoutsChangeNothing)
{
    openPlain(device);
    device->setEffectBusses({std::make_shared<InvertingBus>(2)});
    {
        const LogCapture log;
        device->setEffectBusses({std::make_shared<OrvEffectBus>(3)});
        EXPECT_TRUE(log.contains(QStringLiteral("Error: OrvAudioDevices only accept effect busses with one or two channels.")));
    }
    {
        const LogCapture log;
        QList<std::shared_ptr<OrvEffectBus>> many;
        // 65 stereo buses need 130 channels, two more than the limit of 128; 64 of them would just
        // fit.
        for (int i = 0; i < 65; ++i) {
            many.append(std::make_shared<OrvEffectBus>(2));
        }
        device->setEffectBusses(many);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: OrvAudioDevices only support up to 128 total effects channels.")));
    }
    // The layout with one stereo bus must have survived both refusals: bus 0 still has two
    // channels and channel 2 still belongs to bus 1.
    EXPECT_EQ(device->channelsForBus(0), 2u);
    EXPECT_EQ(device->busForChannel(2), 1);
    EXPECT_EQ(device->channelsForBus(1), 1u);
}

TEST_F(OfflineDeviceTest, EffectProviderForBusNumbers)
{
    openPlain(device);
    {
        const LogCapture log;
        // Bus numbers run from 0 to 127, so 128 is the first invalid one. It gets another message
        // than number 20 below, which is in range but has no channels on this device of eight
        // outputs.
        EXPECT_EQ(device->theEffectProviderBlockForBus(128), nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("OrvAudioDevice: Invalid internal bus number: 128")));
    }
    {
        const LogCapture log;
        EXPECT_EQ(device->theEffectProviderBlockForBus(20), nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("OrvAudioDevice: no channels active for internal bus number: 20")));
    }
    EXPECT_NE(device->theEffectProviderBlockForBus(3), nullptr);
    // With no provider the internal callback hands the chain silence.
    const auto list = OrvAudioBufferListNew(2, 16, false);
    // The buffer starts with a nonzero sample so that the 0 read afterwards proves the callback
    // cleared it.
    OrvAudioBufferSamples(list->buffers[0])[0] = 5;
    std::uint32_t flags = 0;
    EXPECT_EQ(OrvAudioDeviceInternalRenderCallback(nullptr, &flags, nullptr, 0, 16, list), 0);
    EXPECT_EQ(OrvAudioBufferSamples(list->buffers[0])[0], 0.0f);
    OrvAudioBufferListDispose(list);
}

TEST_F(OfflineDeviceTest, FiveHundredSlotsAndTheirReuse)
{
    openPlain(device);
    std::vector<std::unique_ptr<Attachable>> objects;
    for (int i = 0; i < 501; ++i) {
        // The objects are held by pointer because they are identified by address: when the vector
        // grows it moves the pointers and the objects stay where they are.
        objects.push_back(std::make_unique<Attachable>(device.get()));
    }
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(device->attachAudio(objects[std::size_t(i)].get())) << i;
    }
    // Slots are handed out in order, so the 500th object sits in slot 499 and the device is now
    // full.
    EXPECT_EQ(device->slotOf(objects[499].get()), 499);
    {
        const LogCapture log;
        EXPECT_FALSE(device->attachAudio(objects[500].get()));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: No busses left for device Offline A; can't attach test object")));
    }
    // This works on a full device because the object already has a slot and needs no new one; the
    // count stays at 500.
    EXPECT_TRUE(device->attachAudio(objects[7].get())) << "attaching twice keeps one slot";
    EXPECT_EQ(device->attachedCount(), 500u);

    device->detachAudio(objects[42].get());
    EXPECT_FALSE(device->isAttached(objects[42].get()));
    EXPECT_TRUE(device->attachAudio(objects[500].get()));
    EXPECT_EQ(device->slotOf(objects[500].get()), 42) << "a freed slot is reused first";
    // The loop also covers object 42, which is no longer attached, so detaching an unattached
    // object has to be harmless.
    for (auto& object : objects) {
        device->detachAudio(object.get());
    }
}

TEST_F(OfflineDeviceTest, AttachRefusals)
{
    Attachable object(device.get());
    {
        const LogCapture log;
        // The object names the right device here, so the refusal comes only from the device not
        // being open yet.
        EXPECT_FALSE(device->attachAudio(&object));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: Offline A is not open, so it can't attach test object")));
    }
    openPlain(device);
    // Now the device is open, and the refusal comes from the object, whose attachedDevice() is
    // null.
    Attachable stranger(nullptr);
    const LogCapture log;
    EXPECT_FALSE(device->attachAudio(&stranger));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Offline A is not the assigned device for test object")));
}

TEST_F(OfflineDeviceTest, OversizedRequestsRenderSilenceAndAreReportedOnce)
{
    openPlain(device);
    Attachable object(device.get());
    ASSERT_TRUE(device->attachAudio(&object));
    // 512 and 1024 frames both exceed the 256 the buffers hold. The render call returns an error
    // status and the output is silent, not cut short.
    EXPECT_EQ(backend->render(512), OrvAudioStatusTooManyFramesToProcess);
    EXPECT_EQ(out(0, 10), 0.0f);
    EXPECT_EQ(backend->render(1024), OrvAudioStatusTooManyFramesToProcess);
    const LogCapture log;
    device->reportRenderFailures();
    device->reportRenderFailures();  // nothing new: no second line
    // Both failed requests are folded into one line that names the 1024 frames and counts two
    // times. The second report finds nothing new and adds no line.
    EXPECT_EQ(log.messages(TLogLevel::Error),
              QStringList{QStringLiteral(
                  "OrvAudioDevice Offline A requested 1024 frames, but our buffers can only hold 256. (2 times)")});
    device->detachAudio(&object);
}

// A main thread preempted for a moment in the middle of an edit held the render lock, and
// the whole device played a block of silence. The holder here lets go after 50 µs; a busy
// machine may stretch that past the render thread's wait, so the cycle is tried a few
// times: a render thread that never waits misses every one.
TEST_F(OfflineDeviceTest, ABlockRendersThroughAMomentaryHoldOfTheRenderLock)
{
    openPlain(device);
    Attachable object(device.get());
    ASSERT_TRUE(device->attachAudio(&object));
    bool rendered = false;
    for (int attempt = 0; attempt < 5 && !rendered; ++attempt) {
        std::atomic<bool> held{false};
        std::thread holder([&] {
            const std::lock_guard lock(device->renderLockForTesting());
            held = true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        // Rendering before the holder has the lock would prove nothing, so the test waits for the
        // flag, which is set only once the lock is taken.
        while (!held) {
            std::this_thread::yield();
        }
        const std::uint64_t missesBefore = device->renderCounters().lockMisses.load();
        backend->render();
        // The holder uses held by reference, so it must finish before this round's variables go
        // away.
        holder.join();
        // Both conditions are needed: channel 1 carries the object's 2, so the block was really
        // mixed, and the miss counter has not moved since before the render.
        rendered = out(1, 0) == 2.0f && device->renderCounters().lockMisses.load() == missesBefore;
    }
    EXPECT_TRUE(rendered) << "every block rendered silence while the lock was held for a moment";
    device->detachAudio(&object);
}

TEST_F(OfflineDeviceTest, FailingObjectsAreSkippedCountedAndReportedRateLimited)
{
    openPlain(device);
    Attachable good(device.get());
    Attachable bad(device.get());
    bad.failing = true;
    ASSERT_TRUE(device->attachAudio(&good));
    ASSERT_TRUE(device->attachAudio(&bad));
    backend->render();
    EXPECT_EQ(out(1, 0), 2.0f) << "the failing object adds nothing";
    backend->render();
    // One failing object over two rendered blocks gives two failures; the good object adds none.
    EXPECT_EQ(device->renderCounters().objectFailures.load(), 2u);
    {
        const LogCapture log;
        device->reportRenderFailures();
        ASSERT_EQ(log.messages(TLogLevel::Error).size(), 1);
        EXPECT_TRUE(log.messages(TLogLevel::Error).first().startsWith(
            QStringLiteral("OrvAudioDevice Offline A: 2 source render failures")));
    }
    // This third failure comes right after a report. It is new, yet it must not be logged until
    // the interval has passed.
    backend->render();
    const LogCapture log;
    device->reportRenderFailures();
    EXPECT_TRUE(log.messages(TLogLevel::Error).isEmpty()) << "a second report within the interval waits";
    device->detachAudio(&good);
    device->detachAudio(&bad);
}

TEST_F(OfflineDeviceTest, VolumesAddressTheRoutingMatrix)
{
    openPlain(device);
    Attachable object(device.get());
    ASSERT_TRUE(device->attachAudio(&object));
    device->setVolume(0.5f, 0, 0);  // main
    device->setVolume(0.5f, 3, 0);  // feed channel 2
    // Index 0 addresses a whole side of the matrix and index n the channel n - 1. Output 2 gets 3
    // × 0.5 × 0.5 = 0.75. Output 3 gets its own 4 × 0.5 = 2 plus channel 1's 2 × 1 × 0.5 = 1, so
    // the main volume also scales the added route.
    device->setVolume(1.0f, 2, 4);  // feed 1 also reaches output 3
    backend->render();  // the mixer ramps to new gains over one block
    backend->render();
    EXPECT_FLOAT_EQ(out(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(out(2, 0), 0.75f);
    EXPECT_FLOAT_EQ(out(3, 0), 2.0f + 1.0f);
    EXPECT_GT(device->outPostPeakHoldLevelAtChannel(3), 1.9f);

    device->setSilentVolumes();
    backend->render();
    backend->render();
    EXPECT_EQ(out(0, 0), 0.0f);
    device->setDefaultVolumes();
    backend->render();
    backend->render();
    // The defaults bring back gain 1 and the one-to-one routing, so channel 5 carries its plain
    // value of 6 again.
    EXPECT_EQ(out(5, 0), 6.0f);

    device->detachAudio(&object);
    device->close();
    device->setVolume(0.1f, 0, 0);  // closed: ignored, and nothing breaks
    // With the device closed, the level query still answers and gives 0.
    EXPECT_EQ(device->outPostAveragePowerAtChannel(0), 0.0f);
}

TEST_F(OfflineDeviceTest, ATerminatingApplicationGetsSilence)
{
    openPlain(device);
    Attachable object(device.get());
    ASSERT_TRUE(device->attachAudio(&object));
    device->setApplicationIsTerminating();
    // Once the application is ending, the render call gives an error status and silence, even
    // though an object that could play is still attached.
    EXPECT_EQ(backend->render(), OrvAudioStatusCannotDoInCurrentContext);
    EXPECT_EQ(out(0, 0), 0.0f);
    device->detachAudio(&object);
}

}  // namespace
