// The NDI audio output device over a fake NDI runtime that keeps every frame sent.
#include "AllocationCounter.h"
#include "TestToneSource.h"

#include "audio/engine/OrvAudioBufferList.h"
#include "audio/engine/OrvAudioStatus.h"
#include "audio/file/AudioNDIOutputDevice.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

using namespace tovratest;

namespace {

// Keeps a copy of every frame sent, each plane as its own list of samples.
class SendingRuntime : public OrvNDIRuntime {
public:
    struct Sent {
        void* sender = nullptr;
        OrvNDIAudioFrame frame;
        std::vector<std::vector<float>> planes;
    };

    OrvNDIFrameType captureAudio(void*, OrvNDIAudioFrame*, std::uint32_t) override { return OrvNDIFrameType::None; }
    void freeAudio(void*, OrvNDIAudioFrame*) override {}
    // Channel c starts c strides into the block. With a stride of 1,024 bytes that is 256 floats,
    // so channel 1 begins at sample 256. The stride is used, not the frame count, so the two may
    // differ.
    void sendAudio(void* sender, const OrvNDIAudioFrame& frame) override
    {
        Sent sent{sender, frame, {}};
        const auto* samples = reinterpret_cast<const float*>(frame.data);
        const auto stride = std::size_t(frame.channelStrideInBytes) / sizeof(float);
        for (int c = 0; c < frame.channels; ++c) {
            sent.planes.emplace_back(samples + std::size_t(c) * stride,
                                     samples + std::size_t(c) * stride + std::size_t(frame.samplesPerChannel));
        }
        // The pointer belongs to the caller's block and must not be followed later; the planes
        // hold the copy.
        sent.frame.data = nullptr;
        frames.push_back(std::move(sent));
    }

    std::vector<Sent> frames;
};

// Only its address matters: it serves as the sender handle, and a test checks that the device
// passes it through unchanged.
int senderToken;

class FakeDestination : public OrvVideoOutputDestinationNDI {
public:
    FakeDestination(std::shared_ptr<SendingRuntime> runtime, std::uint32_t channels)
        : m_runtime(std::move(runtime)), m_channels(channels)
    {
    }
    QString name() const override { return QStringLiteral("Stage NDI"); }
    std::uint32_t audioChannels() const override { return m_channels; }
    double audioSampleRate() const override { return 48000; }
    std::uint32_t audioBufferSize() const override { return 256; }
    // The proxy's name becomes the device's name once it is open: errors before that speak of
    // "Stage NDI", later ones of "TOVRA (Stage NDI)".
    std::shared_ptr<OrvNDISenderProxy> enableNDISender() override
    {
        if (refuse) {
            return nullptr;
        }
        return std::make_shared<OrvNDISenderProxy>(m_runtime, &senderToken, QStringLiteral("TOVRA (Stage NDI)"));
    }
    bool refuse = false;

private:
    std::shared_ptr<SendingRuntime> m_runtime;
    std::uint32_t m_channels;
};

// An attachable that writes, on one feed channel, the sample time of each frame it is
// asked for, and notes each request; it can flag its block as failed.
class StampSource : public OrvAudioAttachable {
public:
    explicit StampSource(AudioOutputDevice* device, std::uint32_t channel = 0) : m_device(device), m_channel(channel) {}

    struct Request {
        double sampleTime;
        std::uint64_t hostTime;
        std::uint32_t frames;
    };

    AudioOutputDevice* attachedDevice() const override { return m_device; }
    QString description() const override { return QStringLiteral("stamp"); }
    // Captureless lambdas turn into plain function pointers, so each gets the source back through
    // target. That is a raw pointer: the tests detach a source or close the device before the
    // source goes out of scope.
    void registerObjectRenderInfo(OrvRenderInfo* info) override
    {
        *info = OrvRenderInfo{};
        info->target = this;
        info->objectRenderMethod = [](void* target, std::uint32_t*, const OrvAudioTimeStamp* at,
                                      std::uint32_t frames) -> std::int32_t {
            auto* self = static_cast<StampSource*>(target);
            // The requests go into a fixed array and any past the eighth are left out, so noting
            // one never allocates.
            if (self->requestCount < self->requests.size()) {
                self->requests[self->requestCount++] = Request{at->sampleTime, at->hostTime, frames};
            }
            return 0;
        };
        info->objectMixMethod = [](void* target, std::uint32_t* flags, const OrvAudioTimeStamp* at, std::uint32_t frames,
                                   AudioBufferList* to) -> std::int32_t {
            auto* self = static_cast<StampSource*>(target);
            float* samples = OrvAudioBufferSamples(to->buffers[self->m_channel]);
            for (std::uint32_t f = 0; f < frames; ++f) {
                // Assigns the sample and doesn't add to what is there. A level of 0 selects the
                // time stamps: at sample time 1,000, frame 5 holds 1,005.
                samples[f] = self->level != 0 ? self->level : float(at->sampleTime + f);
            }
            // The block is already filled and 0 is still returned, so the flag alone tells the
            // device to leave this source out.
            if (self->failing) {
                *flags |= OrvRenderFlagRenderError;
            }
            return 0;
        };
    }

    std::array<Request, 8> requests{};
    std::size_t requestCount = 0;
    bool failing = false;
    float level = 0;

private:
    AudioOutputDevice* m_device;
    std::uint32_t m_channel;
};

class NDIOutputTest : public ::testing::Test {
protected:
    // Leaves the device closed; tests that need it open call engage() themselves. A failed ASSERT
    // in here ends this function but doesn't stop the calling test.
    void make(std::uint32_t channels)
    {
        destination = std::make_shared<FakeDestination>(runtime, channels);
        device = AudioNDIOutputDevice::create(destination);
        ASSERT_NE(device, nullptr);
    }

    // Calls the device directly on the test's thread, so a sent frame is there to look at on
    // return. The result is 0 for a rendered block and -1 for a closed device.
    std::int32_t renderAt(double sampleTime, std::uint32_t frames = 256)
    {
        OrvAudioTimeStamp at;
        at.sampleTime = sampleTime;
        at.hostTime = 5'000'000'000ULL;
        at.hostNanosPerFrame = 1e9 / 48000;
        std::uint32_t flags = 0;
        return device->ndiRenderAudio(&flags, &at, 0, frames);
    }

    std::shared_ptr<SendingRuntime> runtime = std::make_shared<SendingRuntime>();
    std::shared_ptr<FakeDestination> destination;
    std::shared_ptr<AudioNDIOutputDevice> device;
};

TEST_F(NDIOutputTest, EachBlockIsSentAsOnePlanarFloatFrameWithAPlanePerChannel)
{
    make(2);
    device->engage();
    ASSERT_TRUE(device->isOpen());
    EXPECT_EQ(device->name(), QStringLiteral("TOVRA (Stage NDI)"));
    EXPECT_EQ(device->feedFormat().channels(), 128u);
    EXPECT_EQ(device->destinationStreamDescription().channels(), 2u);
    EXPECT_EQ(device->bufferSizeInFrames(), 256u);
    EXPECT_EQ(device->deviceID(), 0u);
    EXPECT_FALSE(device->deviceUID().isEmpty());

    TestToneSource source(2);
    source.setDevice(device);
    source.setIsLoaded(true);
    ASSERT_TRUE(source.isValid());
    ASSERT_TRUE(device->isAttached(&source));
    source.play();

    const std::size_t allocations = AllocationCounter::renderThreadCount();
    ASSERT_EQ(renderAt(48000), 0);
    ASSERT_EQ(renderAt(48256), 0);
    EXPECT_EQ(AllocationCounter::renderThreadCount(), allocations);

    ASSERT_EQ(runtime->frames.size(), 2u);
    for (std::size_t block = 0; block < 2; ++block) {
        const SendingRuntime::Sent& sent = runtime->frames[block];
        EXPECT_EQ(sent.sender, &senderToken);
        EXPECT_EQ(sent.frame.fourCC, OrvNDIAudioFrame::planarFloat);
        EXPECT_EQ(sent.frame.sampleRate, 48000);
        EXPECT_EQ(sent.frame.channels, 2);
        EXPECT_EQ(sent.frame.samplesPerChannel, 256);
        EXPECT_EQ(sent.frame.channelStrideInBytes, 1024);
        EXPECT_EQ(sent.frame.timestamp, 0);
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t f = 0; f < 256; ++f) {
                // The tone runs on across blocks: frame 0 of block 1 is value(256). Adding the
                // channel number keeps the channels apart, so swapped planes would fail.
                ASSERT_EQ(sent.planes[c][f], source.value(block * 256 + f) + float(c))
                    << "block " << block << " channel " << c << " frame " << f;
            }
        }
    }
    // 100-nanosecond units of the sample time.
    EXPECT_EQ(runtime->frames[0].frame.timecode, 10'000'000);
    // 48,256 / 48,000 s is 10,053,333.3 units, kept as a whole number.
    EXPECT_EQ(runtime->frames[1].frame.timecode, 10'053'333);
    source.setDevice(nullptr);
}

TEST_F(NDIOutputTest, ALongRequestIsRenderedInChunksWhoseTimesAdvance)
{
    make(2);
    device->engage();
    ASSERT_EQ(device->maxFramesPerSlice(), 256u);
    StampSource stamp(device.get());
    ASSERT_TRUE(device->attachAudio(&stamp));
    ASSERT_EQ(renderAt(1000, 600), 0);
    ASSERT_EQ(stamp.requestCount, 3u);
    const std::uint32_t sizes[] = {256, 256, 88};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(stamp.requests[k].sampleTime, 1000.0 + 256.0 * double(k));
        // 256 frames at 48 kHz last 5,333,333 ns, so the second chunk is due at 5,005,333,333 and
        // the third at 5,010,666,667.
        EXPECT_EQ(stamp.requests[k].hostTime, 5'000'000'000ULL + std::uint64_t(std::llround(256e9 * double(k) / 48000)));
        EXPECT_EQ(stamp.requests[k].frames, sizes[k]);
    }
    ASSERT_EQ(runtime->frames.size(), 1u);
    const auto& planes = runtime->frames[0].planes;
    ASSERT_EQ(planes[0].size(), 600u);
    for (std::uint32_t f = 0; f < 600; ++f) {
        // Frame 300 lies in the second chunk, at 1,256 + 44, so a chunk whose time had not
        // advanced would show as a jump back.
        ASSERT_EQ(planes[0][f], float(1000 + f)) << f;
        ASSERT_EQ(planes[1][f], 0.0f) << f;
    }
    device->detachAudio(&stamp);
}

TEST_F(NDIOutputTest, ASourceThatFlagsARenderErrorContributesNothing)
{
    make(2);
    device->engage();
    StampSource good(device.get(), 1);
    good.level = 0.5f;
    StampSource failing(device.get(), 1);
    failing.level = 0.25f;
    failing.failing = true;
    ASSERT_TRUE(device->attachAudio(&good));
    ASSERT_TRUE(device->attachAudio(&failing));
    ASSERT_EQ(renderAt(0), 0);
    // Both sources write feed channel 1. Counting the failed one would give 0.75, or 0.25 if it
    // replaced the other.
    EXPECT_EQ(runtime->frames.back().planes[1][10], 0.5f);
    device->detachAudio(&good);
    device->detachAudio(&failing);
}

TEST_F(NDIOutputTest, SourcesAttachToOneBusEachOfFiveHundred)
{
    make(2);
    StampSource first(device.get());
    {
        const LogCapture log;
        // Attaching needs an open device, and then a source that names this device as its own;
        // each refusal returns false and logs its own reason.
        EXPECT_FALSE(device->attachAudio(&first));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: Stage NDI is not open, so it can't attach stamp")));
    }
    device->engage();
    StampSource elsewhere(nullptr);
    {
        const LogCapture log;
        EXPECT_FALSE(device->attachAudio(&elsewhere));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: TOVRA (Stage NDI) is not the assigned device for stamp")));
    }
    ASSERT_TRUE(device->attachAudio(&first));
    ASSERT_TRUE(device->attachAudio(&first));
    EXPECT_EQ(device->attachedCount(), 1u);
    EXPECT_EQ(device->busOf(&first), 0);

    std::vector<std::unique_ptr<StampSource>> more;
    // With the first source on bus 0 these 499 use up all 500 buses, so one more has to be
    // refused.
    for (int k = 1; k < 500; ++k) {
        more.push_back(std::make_unique<StampSource>(device.get()));
        ASSERT_TRUE(device->attachAudio(more.back().get())) << k;
    }
    StampSource extra(device.get());
    {
        const LogCapture log;
        EXPECT_FALSE(device->attachAudio(&extra));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: No busses left for device TOVRA (Stage NDI); can't attach stamp")));
    }
    // A freed bus is the next one given out.
    const int freed = device->busOf(more[41].get());
    device->detachAudio(more[41].get());
    ASSERT_TRUE(device->attachAudio(&extra));
    EXPECT_EQ(device->busOf(&extra), freed);
    // Closing drops all attachments, so the sources can go out of scope without being detached one
    // by one.
    device->close();
    EXPECT_EQ(device->attachedCount(), 0u);
}

TEST_F(NDIOutputTest, DefaultVolumesPassFeedChannelsToTheirOutputsAndCellsMapAsOnADevice)
{
    make(4);
    device->engage();
    StampSource second(device.get(), 1);
    second.level = 0.5f;
    ASSERT_TRUE(device->attachAudio(&second));
    ASSERT_EQ(renderAt(0), 0);
    const auto& planes = runtime->frames.back().planes;
    EXPECT_EQ(planes[0][0], 0.0f);
    EXPECT_EQ(planes[1][0], 0.5f);
    EXPECT_EQ(planes[2][0], 0.0f);
    EXPECT_EQ(planes[3][0], 0.0f);

    // In setVolume() index 0 is a master and n is channel n - 1: input 0 with output 3 sets output
    // channel 2, input 2 with output 0 sets feed channel 1, and two non-zero indices set a
    // crosspoint.
    device->setVolume(0.5f, 0, 3);  // output channel 2
    device->setVolume(0.25f, 2, 0);  // feed channel 1
    device->setVolume(0.75f, 2, 3);  // feed channel 1 to output 2
    const QStringList rows = device->volumesAsString().split(QLatin1Char('\n'));
    // An empty row, two header rows, 128 feed rows and the output row make 132, so the output
    // volumes are in rows[131].
    ASSERT_GE(rows.size(), 132);
    EXPECT_EQ(rows[0], QString());
    EXPECT_EQ(rows[1], QStringLiteral("\tInput Channels = 128, Output Channels = 4"));
    EXPECT_EQ(rows[2], QStringLiteral("\tGlobal Volume: 1.000"));
    EXPECT_EQ(rows[3], QStringLiteral("\t1.000   (1.000) (0.000) (0.000) (0.000) "));
    EXPECT_EQ(rows[4], QStringLiteral("\t0.250   (0.000) (1.000) (0.750) (0.000) "));
    EXPECT_EQ(rows[131], QStringLiteral("\t         1.000   1.000   0.500   1.000  "));

    // Gains ramp over one block: the next one is at the new values.
    renderAt(256);
    renderAt(512);
    // A new reference is needed: each render appends to frames, which may move its elements and
    // leave planes dangling.
    const auto& after = runtime->frames.back().planes;
    EXPECT_FLOAT_EQ(after[1][0], 0.5f * 0.25f);
    // Source level × feed volume × crosspoint × output volume: 0.5 × 0.25 × 0.75 × 0.5 = 0.046875.
    // Output channel 1 keeps its crosspoint and volume at 1, hence 0.125 above.
    EXPECT_FLOAT_EQ(after[2][0], 0.5f * 0.25f * 0.75f * 0.5f);
    device->detachAudio(&second);
}

// Static functions taking a void* object fit the device's callbacks. Runs are counted, not
// flagged, so an action that ran twice would show too.
struct Counter {
    int runs = 0;
    bool allowed = true;
    static void run(void* object) { ++static_cast<Counter*>(object)->runs; }
    static bool allow(void* object) { return static_cast<Counter*>(object)->allowed; }
};

TEST_F(NDIOutputTest, SyncedActionsRunWithTheNextBlockOnceReadyAndStopsNeverWait)
{
    make(2);
    device->engage();
    Counter start;
    start.allowed = false;
    Counter stop;
    device->startSyncedActions();
    // An action gets its non-zero key even while allow() refuses it; it then stays queued until a
    // block is rendered with allow() answering true.
    EXPECT_NE(device->performAction(&Counter::run, &start, &Counter::allow), 0u);
    device->endSyncedActions();
    device->startSyncedActions();
    device->performAction(&Counter::run, &stop);
    EXPECT_EQ(stop.runs, 0);
    device->endSyncedActions();
    EXPECT_EQ(stop.runs, 0);
    renderAt(0);
    // A start that is not ready holds back only itself.
    EXPECT_EQ(stop.runs, 1);
    EXPECT_EQ(start.runs, 0);
    start.allowed = true;
    renderAt(256);
    EXPECT_EQ(start.runs, 1);
    EXPECT_EQ(device->pendingActionCount(), 0);

    Counter cancelled;
    device->startSyncedActions();
    const std::uint64_t key = device->performAction(&Counter::run, &cancelled);
    device->endSyncedActions();
    // Must come before the next render, as the action would run there. The key from
    // performAction() names the action.
    device->cancelAction(key);
    renderAt(512);
    EXPECT_EQ(cancelled.runs, 0);
}

TEST_F(NDIOutputTest, TheFirstEngageOpensTheLastDisengageClosesAndClosedSendsNothing)
{
    struct Delegate : AudioOutputDeviceDelegate {
        void audioDeviceDidOpen(AudioOutputDevice*) override { ++opened; }
        void audioDeviceDidClose(AudioOutputDevice*) override { ++closed; }
        int opened = 0;
        int closed = 0;
    } delegate;
    make(2);
    device->setDelegate(&delegate);
    EXPECT_EQ(renderAt(0), -1);
    device->engage();
    // Engagements are counted, so two calls open the device once and it takes two disengage()
    // calls to close it.
    device->engage();
    EXPECT_EQ(delegate.opened, 1);
    device->disengage();
    EXPECT_TRUE(device->isOpen());
    device->disengage();
    EXPECT_FALSE(device->isOpen());
    EXPECT_FALSE(device->isEngaged());
    EXPECT_EQ(delegate.closed, 1);
    EXPECT_EQ(renderAt(256), -1);
    EXPECT_TRUE(runtime->frames.empty());

    destination->refuse = true;
    const LogCapture log;
    // A refused sender leaves the device closed even though engage() was called. The message uses
    // the name kept from the earlier opening.
    device->engage();
    EXPECT_FALSE(device->isOpen());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: TOVRA (Stage NDI) has no NDI sender to send its audio with")));
    // The delegate is a local while the device belongs to the fixture and outlives it, so the
    // pointer has to be cleared.
    device->setDelegate(nullptr);
}

TEST(NDIOutputAvailability, WithoutTheLibraryTheDeviceIsAbsent)
{
    // Where a runtime is installed, createIfAvailable() can't be shown to return null, so the test
    // is skipped.
    if (OrvNDIRuntime::load() != nullptr) {
        GTEST_SKIP() << "an NDI runtime is installed";
    }
    auto destination = std::make_shared<FakeDestination>(std::make_shared<SendingRuntime>(), 2);
    // This call depends on the installed library, so the destination's fake runtime doesn't help.
    // create() works without the library but refuses a null destination.
    EXPECT_EQ(AudioNDIOutputDevice::createIfAvailable(destination), nullptr);
    EXPECT_NE(AudioNDIOutputDevice::create(destination), nullptr);
    EXPECT_EQ(AudioNDIOutputDevice::create(nullptr), nullptr);
}

}  // namespace
