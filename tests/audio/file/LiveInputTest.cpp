// Live inputs: the NDI audio input over a fake NDI runtime, and the stream source that
// plays a live input on the offline device.
#include "AllocationCounter.h"
#include "OfflineDeviceFixture.h"

#include "audio/file/AudioNDIInputSource.h"
#include "audio/file/OrvAudioStreamSource.h"

#include "core/OrvNotificationCenter.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace tovratest;

namespace {

// An NDI runtime that hands out the frames a test queues, each sample k of channel c
// holding c + k / 100000, and waits like the real one when it has none.
class FakeNDIRuntime : public OrvNDIRuntime {
public:
    struct Frame {
        int rate = 48000;
        int channels = 2;
        int samples = 1920;
        std::uint32_t fourCC = OrvNDIAudioFrame::planarFloat;
        std::int64_t timestamp = 1;
    };

    // Wakes a capture that is waiting for a frame. Copies of one frame also share its timestamp.
    void queue(const Frame& frame, int count = 1)
    {
        const std::lock_guard lock(m_mutex);
        for (int i = 0; i < count; ++i) {
            m_frames.push_back(frame);
        }
        m_condition.notify_all();
    }

    // While set, a capture blocks with no time-out, as a stuck runtime would. Clearing it lets the
    // blocked call go on.
    void setHang(bool hang)
    {
        const std::lock_guard lock(m_mutex);
        m_hang = hang;
        m_condition.notify_all();
    }

    // Counts calls, including those that return without a frame, so a spinning capture thread
    // shows up here.
    int captures() const { return m_captures.load(); }
    // Frames handed out and not yet given back through freeAudio(); 0 means that none has leaked.
    int outstanding() const { return m_outstanding.load(); }

    OrvNDIFrameType captureAudio(void*, OrvNDIAudioFrame* frame, std::uint32_t timeoutMs) override
    {
        ++m_captures;
        std::unique_lock lock(m_mutex);
        // This wait ignores timeoutMs, and that is what makes the capture thread look hung to the
        // source.
        m_condition.wait(lock, [&] { return !m_hang; });
        // The time-out applies here. A hang set during this wait also ends it, with no frame
        // returned, and the next call is then the one that blocks.
        if (!m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_frames.empty() || m_hang; })
            || m_hang) {
            return OrvNDIFrameType::None;
        }
        const Frame queued = m_frames.front();
        m_frames.pop_front();
        // Ownership travels in runtimeFrame until freeAudio() deletes the vector, so the samples
        // stay valid for as long as the receiver holds the frame.
        auto* samples = new std::vector<float>(std::size_t(queued.channels) * std::size_t(queued.samples));
        // The layout is planar, one whole channel after the other. With 1920 samples, sample 3 of
        // channel 1 is at index 1923 and holds 1.00003.
        for (int c = 0; c < queued.channels; ++c) {
            for (int k = 0; k < queued.samples; ++k) {
                (*samples)[std::size_t(c * queued.samples + k)] = float(c) + float(k) / 100000.0f;
            }
        }
        frame->sampleRate = queued.rate;
        frame->channels = queued.channels;
        frame->samplesPerChannel = queued.samples;
        frame->fourCC = queued.fourCC;
        frame->timestamp = queued.timestamp;
        frame->data = reinterpret_cast<const std::uint8_t*>(samples->data());
        // Bytes from one channel's first sample to the next channel's, at four bytes a float: 7680
        // for 1920 samples.
        frame->channelStrideInBytes = queued.samples * 4;
        frame->runtimeFrame = samples;
        ++m_outstanding;
        return OrvNDIFrameType::Audio;
    }

    void freeAudio(void*, OrvNDIAudioFrame* frame) override
    {
        // The cast has to name the type that captureAudio() allocated. The frame is cleared
        // afterwards so that no pointer to the deleted samples remains.
        delete static_cast<std::vector<float>*>(frame->runtimeFrame);
        *frame = {};
        --m_outstanding;
    }

    void sendAudio(void*, const OrvNDIAudioFrame&) override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<Frame> m_frames;
    bool m_hang = false;
    std::atomic<int> m_captures{0};
    std::atomic<int> m_outstanding{0};
};

// Only the address is used, as a receiver handle that is not null; the fake runtime ignores that
// argument.
int receiverToken;

class NDIInputTest : public ::testing::Test {
protected:
    // Ten frames end a probe at once.
    std::shared_ptr<AudioNDIInputSource> make(const FakeNDIRuntime::Frame& probe, int probeFrames = 10)
    {
        runtime->queue(probe, probeFrames);
        return AudioNDIInputSource::create(proxy);
    }

    bool waitFor(const std::function<bool()>& condition)
    {
        // Runs the event loop while waiting, so that work posted to this thread can arrive. Gives
        // up after five seconds.
        return runEventLoopUntil(condition, std::chrono::seconds(5));
    }

    std::shared_ptr<FakeNDIRuntime> runtime = std::make_shared<FakeNDIRuntime>();
    std::shared_ptr<OrvNDIReceiverProxy> proxy =
        std::make_shared<OrvNDIReceiverProxy>(runtime, &receiverToken, QStringLiteral("STAGE (Camera 1)"));
};

// The capture time-out is two frames' length in whole milliseconds, and the wait on closing is
// four time-outs. 1920 samples at 48000 Hz last 40 ms, giving 80 and 320; 1024 last 21.33 ms,
// giving 42 and 168.
struct SizeCase {
    int samples;
    std::uint32_t timeoutMs;
    std::uint32_t closeWaitMs;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.samples << " samples"; }

class NDISizeTest : public NDIInputTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(NDISizeTest, TheFrameSizeSetsTheBlockAndTheTimeOuts)
{
    FakeNDIRuntime::Frame frame;
    frame.samples = GetParam().samples;
    auto source = make(frame);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->inputFormat()->sampleRate(), 48000);
    EXPECT_EQ(source->inputFormat()->channels(), 2u);
    // Opening probes again, and the frames queued by make() went to the probe in create().
    runtime->queue(frame, 10);
    source->engage();
    ASSERT_TRUE(source->isOpen());
    EXPECT_EQ(source->inputBufferSizeFrames(), std::uint32_t(GetParam().samples));
    EXPECT_EQ(source->captureTimeoutMs(), GetParam().timeoutMs);
    EXPECT_EQ(source->closeTimeoutMs(), GetParam().closeWaitMs);
    source->disengage();
    EXPECT_FALSE(source->isOpen());
    EXPECT_EQ(runtime->outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NDISizeTest, ::testing::Values(SizeCase{1920, 80, 320}, SizeCase{1024, 42, 168}));

TEST_F(NDIInputTest, IntegerAudioIsRefused)
{
    const LogCapture log;
    FakeNDIRuntime::Frame frame;
    frame.fourCC = 0x36315453;  // 16-bit integers
    EXPECT_EQ(make(frame), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("AudioNDIInputSource Error: unexpected NDI audio source type: %1").arg(frame.fourCC)));
    // A refused frame must still be given back to the runtime.
    EXPECT_EQ(runtime->outstanding(), 0);
}

TEST_F(NDIInputTest, EngagingIsCounted)
{
    auto source = make({});
    ASSERT_NE(source, nullptr);
    runtime->queue({}, 6);
    source->engage();
    source->engage();
    // Two engages need two disengages: the first leaves the input open and the second closes it.
    source->disengage();
    EXPECT_TRUE(source->isOpen());
    source->disengage();
    EXPECT_FALSE(source->isOpen());
    EXPECT_FALSE(source->isEngaged());
}

TEST_F(NDIInputTest, FramesAreStoredBySampleCountAndBadTimestampsAreSkipped)
{
    FakeNDIRuntime::Frame big;
    auto source = make(big);
    ASSERT_NE(source, nullptr);
    runtime->queue(big, 10);
    source->engage();
    OrvRenderInfo info;
    // Fills info with the function and target through which a player pulls samples; the test calls
    // it directly in place of a device.
    source->registerRenderInfo(&info);
    AudioBufferListStorage out(2, 256);
    std::uint32_t flags = 0;
    OrvAudioTimeStamp at;
    // The open's probe took the ten frames: open and nothing arrived yet is silence,
    // which is no miss.
    ASSERT_FALSE(source->receivingInput());
    // A value that is not zero, so that the zero read afterwards proves that the call cleared the
    // buffer.
    out.sample(0, 0) = 9;
    EXPECT_EQ(info.renderMethod(info.target, &flags, &at, 0, 256, out.list()), 0);
    EXPECT_EQ(out.sample(0, 0), 0.0f);
    FakeNDIRuntime::Frame small;
    // Smaller than the 1920 samples the input was opened for, so that storing by block size and
    // storing by actual sample count give different positions.
    small.samples = 1000;
    FakeNDIRuntime::Frame undefined = small;
    undefined.timestamp = OrvNDIAudioFrame::undefinedTimestamp;
    runtime->queue(small, 5);
    runtime->queue(undefined, 2);
    runtime->queue(small, 5);
    ASSERT_TRUE(waitFor([&] { return source->currentSampleTime() >= 8080; }));
    // Ten good frames of 1000 samples are stored, and the reported time stays one input block of
    // 1920 behind them. The two frames with an undefined timestamp came before the last five, so
    // counting them would have given 10080.
    EXPECT_DOUBLE_EQ(source->currentSampleTime(), 10000 - 1920);
    // Fetching by sample time: frame 4500 is sample 500 of the fifth frame.
    at.sampleTime = 4500;
    EXPECT_EQ(info.renderMethod(info.target, &flags, &at, 0, 256, out.list()), 0);
    EXPECT_FLOAT_EQ(out.sample(0, 0), 500 / 100000.0f);
    EXPECT_FLOAT_EQ(out.sample(1, 10), 1 + 510 / 100000.0f);
    // 9900 + 256 is 10156, past the 10000 samples stored, so the request is refused.
    at.sampleTime = 9900;
    EXPECT_EQ(info.renderMethod(info.target, &flags, &at, 0, 256, out.list()), AudioInputSource::statusRangeUnavailable);
    source->disengage();
}

TEST_F(NDIInputTest, ALargerFrameRestartsCaptureSizedForIt)
{
    auto source = make({});
    ASSERT_NE(source, nullptr);
    runtime->queue({}, 10);
    source->engage();
    ASSERT_EQ(source->inputBufferSizeFrames(), 1920u);
    bool notified = false;
    const auto observer = OrvNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(AudioNDIInputSource::updateNotification), source.get(), [&](const OrvNotification&) { notified = true; });
    const LogCapture log;
    FakeNDIRuntime::Frame large;
    large.samples = 3840;
    runtime->queue(large, 4);
    ASSERT_TRUE(waitFor([&] { return notified; }));
    // The sizes in the message are bytes for one channel: 7680 expected, 15360 received.
    EXPECT_TRUE(log.contains(QStringLiteral("Restarting NDI audio capture, unexpected data size: expected %1, actual %2\n")
                                 .arg(1920 * 4)
                                 .arg(3840 * 4)));
    EXPECT_TRUE(source->isOpen());
    // The source has reopened itself at the new size; the test did not engage it again.
    EXPECT_EQ(source->inputBufferSizeFrames(), 3840u);
    source->disengage();
}

TEST_F(NDIInputTest, AHungCaptureThreadIsAbandonedAndBlocksReopening)
{
    auto source = make({});
    ASSERT_NE(source, nullptr);
    runtime->queue({}, 10);
    source->engage();
    ASSERT_TRUE(source->isOpen());
    runtime->setHang(true);
    // Long enough for the capture in progress to return and for the next one to block.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const LogCapture log;
    // Comes back after the close time-out instead of joining a thread that may never end.
    source->disengage();
    EXPECT_TRUE(log.contains(
        QStringLiteral("WARNING: AudioNDIInputSource is closing and workerThread appears hung. We can't close properly.")));
    EXPECT_FALSE(source->isOpen());
    // Although the source counts as closed, its old thread is still inside the runtime, so a
    // second one must not be started.
    EXPECT_FALSE(source->open());
    runtime->setHang(false);
    // Frames for the probe of the next open.
    runtime->queue({}, 10);
    // The released thread ends within one capture time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(source->open());
    source->close();
}

TEST_F(NDIInputTest, WithoutAReceiverTheCaptureThreadWaitsInsteadOfSpinning)
{
    auto source = make({});
    ASSERT_NE(source, nullptr);
    runtime->queue({}, 10);
    source->engage();
    proxy->setReceiverHandle(nullptr);
    // Lets a capture already under way run into its 80 ms time-out before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int before = runtime->captures();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // One call is allowed for, in case a capture was just starting. A loop without a wait would
    // make far more in 300 ms.
    EXPECT_LE(runtime->captures() - before, 1);
    proxy->setReceiverHandle(&receiverToken);
    source->disengage();
}

TEST(NDIRuntime, WithoutTheLibraryNDIIsUnavailable)
{
    // With a runtime installed, load() could succeed, and the expectations below would not hold.
    if (!qEnvironmentVariableIsEmpty("NDI_RUNTIME_DIR_V6") || !qEnvironmentVariableIsEmpty("NDI_RUNTIME_DIR_V5")) {
        GTEST_SKIP() << "an NDI runtime is installed";
    }
    EXPECT_EQ(OrvNDIRuntime::load(), nullptr);
    EXPECT_EQ(AudioNDIInputSource::createIfAvailable(&receiverToken, QStringLiteral("anything")), nullptr);
}

// ---------------------------------------------------------------- stream source

// An input whose sample at time t of channel c is c + (t mod 1000) / 1000, holding every
// time up to `now`.
class FakeInput : public AudioInputSource {
public:
    explicit FakeInput(std::uint32_t channels) : m_channels(channels) {}
    // The whole part names the channel and the fraction the time: time 1500 of channel 1 is 1.5.
    // The fraction stays below 1, so int() gives the channel back.
    static float value(std::int64_t t, std::uint32_t c) { return float(c) + float(t % 1000) / 1000.0f; }

    std::optional<OrvAudioStreamDescription> inputFormat() const override { return OrvAudioStreamDescription(48000, m_channels); }
    bool isEngaged() const override { return engaged > 0; }
    void engage() override { ++engaged; }
    void disengage() override { --engaged; }
    QString name() const override { return QStringLiteral("fake input"); }
    std::uint32_t inputBufferSizeFrames() const override { return 256; }
    void setInputBufferSizeFrames(std::uint32_t) override {}
    double currentSampleTime() override { return double(now.load()); }
    void registerRenderInfo(OrvRenderInfo* info) override
    {
        *info = OrvRenderInfo{};
        info->target = this;
        // The lambda captures nothing, so it converts to a plain function pointer; it finds its
        // object through target.
        info->renderMethod = [](void* target, std::uint32_t*, const OrvAudioTimeStamp* at, std::uint32_t, std::uint32_t frames,
                                AudioBufferList* data) -> std::int32_t {
            auto* self = static_cast<FakeInput*>(target);
            const auto start = std::int64_t(at->sampleTime);
            // A range is served whole or not at all. With now at 100256, a fetch of 256 frames
            // from 100000 succeeds, and one from 100001 is cleared, counted as a miss and refused.
            if (start < 0 || start + frames > self->now.load()) {
                OrvAudioBufferListClear(data, 0, frames);
                ++self->misses;
                return statusRangeUnavailable;
            }
            for (std::uint32_t c = 0; c < data->bufferCount; ++c) {
                for (std::uint32_t f = 0; f < frames; ++f) {
                    data->buffers[c].data[f] = value(start + f, c);
                }
            }
            return 0;
        };
    }

    int engaged = 0;
    // Starts well above zero, so that a fetch lagging behind it still asks for a valid time.
    std::atomic<std::int64_t> now{100000};
    std::atomic<int> misses{0};

private:
    std::uint32_t m_channels;
};

class StreamSourceTest : public OfflineDeviceTest {
protected:
    void SetUp() override
    {
        OfflineDeviceTest::SetUp();
        openPlain(device);
    }
    void TearDown() override
    {
        source.reset();
        OfflineDeviceTest::TearDown();
    }

    // Play comes last, once the channels, the input and the device are set.
    void start(std::uint32_t inputChannels, std::uint32_t micChannels, std::uint32_t offset)
    {
        input = std::make_shared<FakeInput>(inputChannels);
        source = std::make_unique<OrvAudioStreamSource>();
        source->setMicChannels(micChannels);
        source->setMicChannelOffset(offset);
        source->setInputSource(input);
        source->setDevice(device);
        source->play();
    }

    // One block, with the input running alongside.
    void renderBlock()
    {
        // The input moves on before the device renders, so the block's new frames are there when
        // the source fetches. Calling backend->render() alone imitates a stalled input.
        input->now += 256;
        backend->render();
    }

    std::shared_ptr<FakeInput> input;
    std::unique_ptr<OrvAudioStreamSource> source;
};

// Asking for 2 channels from 4 plays inputs 4 and 5. Asking for 8 of an input that has 2 plays
// both from channel 0, whatever the offset, and asking for 0 also plays them all. 2 channels from
// 7 of 8 would run past the last, so the result is silence.
struct ChannelCase {
    std::uint32_t inputChannels;
    std::uint32_t micChannels;
    std::uint32_t offset;
    std::uint32_t streamChannels;
    int firstInputHeard;  // -1: silent
};

void PrintTo(const ChannelCase& c, std::ostream* os)
{
    *os << c.micChannels << " of " << c.inputChannels << " from " << c.offset;
}

class StreamChannelTest : public StreamSourceTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(StreamChannelTest, TheChosenInputChannelsArePlayed)
{
    const ChannelCase& c = GetParam();
    start(c.inputChannels, c.micChannels, c.offset);
    ASSERT_TRUE(source->isValid());
    EXPECT_EQ(source->streamChannels(), c.streamChannels);
    // Taken after start(), so that only allocations made while rendering the two blocks count.
    const std::uint64_t allocations = AllocationCounter::renderThreadCount();
    renderBlock();
    renderBlock();
    EXPECT_EQ(AllocationCounter::renderThreadCount(), allocations);
    for (std::uint32_t channel = 0; channel < c.streamChannels; ++channel) {
        const float heard = out(channel, 10);
        if (c.firstInputHeard < 0) {
            EXPECT_EQ(heard, 0.0f);
        } else {
            EXPECT_EQ(int(heard), c.firstInputHeard + int(channel)) << channel;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, StreamChannelTest,
                         ::testing::Values(ChannelCase{8, 2, 4, 2, 4}, ChannelCase{2, 8, 3, 2, 0},
                                           ChannelCase{8, 2, 7, 2, -1}, ChannelCase{2, 0, 0, 2, 0}));

TEST_F(StreamSourceTest, TheFetchLagsTheNewestInputByABlockAndTheSafetyOffset)
{
    // With no offset reported by the device, the margin is 2.25 ms: 108 frames at 48000 Hz and 216
    // at 96000 Hz. A reported 512 is limited to 200 at 48000 Hz.
    EXPECT_EQ(OrvAudioStreamSource::safetyOffsetFrames(0, 48000), 108u);
    EXPECT_EQ(OrvAudioStreamSource::safetyOffsetFrames(0, 96000), 216u);
    EXPECT_EQ(OrvAudioStreamSource::safetyOffsetFrames(512, 48000), 200u);
    start(2, 0, 0);
    // Where the input will stand once renderBlock() has moved it on: 100256. The fetch then starts
    // at 100256 - 256 - 108 = 99892, so channel 0 gives 0.892.
    const std::int64_t newest = input->now.load() + 256;
    renderBlock();
    // The input's blocks are the device's size: no extra block.
    EXPECT_EQ(out(0, 0), FakeInput::value(newest - 256 - 108, 0));
    EXPECT_EQ(input->misses.load(), 0);

    // A device reporting 512 frames of safety offset lags by 200 at most.
    const std::uint32_t lateID = backend->addDevice(QStringLiteral("Offline B"), 2, 0, 512);
    auto late = OrvAudioDevice::create(lateID);
    openPlain(late);
    OrvAudioStreamSource other;
    other.setInputSource(input);
    other.setDevice(late);
    other.play();
    const std::int64_t newer = input->now.load() + 256;
    renderBlock();
    EXPECT_EQ(backend->sample(lateID, 0, 0), FakeInput::value(newer - 256 - 200, 0));
    // Both the source and this device are local to the test, so they are parted before going out
    // of scope.
    other.setDevice(nullptr);
}

TEST_F(StreamSourceTest, AStalledInputIsRealignedOnItsNewestFrames)
{
    start(2, 0, 0);
    renderBlock();
    // The input stops for a block: the fetch misses and the offset is recomputed.
    backend->render();
    EXPECT_EQ(input->misses.load(), 1);
    EXPECT_TRUE(source->needsCalculateTimestampOffset());
    // The input now reaches 100512, so the realigned fetch starts at 100148, the same lag as at
    // the start.
    const std::int64_t newest = input->now.load() + 256;
    renderBlock();
    EXPECT_EQ(out(0, 0), FakeInput::value(newest - 256 - 108, 0));
}

TEST_F(StreamSourceTest, ADurationStopsPlayingOnItsExactFrame)
{
    start(2, 0, 0);
    source->setDuration(1.25);  // 60000 frames: inside block 234
    // start() is already playing, so the position is set back to 0 and the duration is counted
    // from the first block below.
    source->goToTime(0);
    std::vector<float> heard;
    for (int block = 0; block < 240; ++block) {
        renderBlock();
        for (std::uint32_t f = 0; f < 256; ++f) {
            // Channel 1 is used because its samples are 1 or more while playing, so an exact 0 can
            // only be silence. Channel 0 passes through 0 every 1000 frames.
            heard.push_back(out(1, f));
        }
    }
    const auto firstSilent = std::find(heard.begin(), heard.end(), 0.0f) - heard.begin();
    // Block 234 begins at frame 59904, so the sound has to stop 96 frames into it and not at a
    // block's edge.
    EXPECT_EQ(firstSilent, 60000);
    EXPECT_EQ(heard[60100], 0.0f);
    EXPECT_FALSE(source->isPlaying());
}

TEST_F(StreamSourceTest, LoadingEngagesTheInputAndNeedsOne)
{
    OrvAudioStreamSource lone;
    lone.setDevice(device);
    const LogCapture log;
    lone.setIsLoaded(true);
    // Without an input the request is logged and dropped, and the source stays unloaded.
    EXPECT_FALSE(lone.isLoaded());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: unable to load: Input source is missing.")));
    start(2, 0, 0);
    // Playing has loaded the source and engaged the input once; unloading must give that
    // engagement back.
    EXPECT_EQ(input->engaged, 1);
    source->setIsLoaded(false);
    EXPECT_EQ(input->engaged, 0);
}

}  // namespace
