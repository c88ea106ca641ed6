// Files played through the offline device, compared sample by sample.
#include "AllocationCounter.h"
#include "OfflineDeviceFixture.h"
#include "TestMedia.h"

#include "audio/file/OrvAudioFileSource.h"

#include "support/LogCapture.h"
#include "support/RealTimePriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

using namespace tovratest;

namespace {

// Times are seconds within the file. A playCount of -1 makes a slice that repeats until devamp()
// is called, as DevampLeavesTheLoopAtTheEndOfItsPass shows.
QVariantMap slice(double start, double end, qint64 playCount)
{
    return {{QStringLiteral("startTime"), start}, {QStringLiteral("endTime"), end}, {QStringLiteral("playCount"), playCount}};
}

// Tests call load() to build a source on the fixture's device, set slices, rates or counts, then
// waitUntilReady(), play() and render(). The samples that come back are compared with
// rampValue(n), the value the ramp file holds at frame n, so a shift of a single frame shows up.
class FileSourceTest : public OfflineDeviceTest {
protected:
    void SetUp() override
    {
        OfflineDeviceTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        openPlain(device);
    }

    void TearDown() override
    {
        // The read delay is static, so it would carry over into the next test. Resetting it here
        // covers a test that returned early on a failed ASSERT.
        OrvAudioFile::setReadDelayForTesting(std::chrono::microseconds(0));
        // The source was given the fixture's device, so it is destroyed before the base class
        // takes its own things down.
        source.reset();
        OfflineDeviceTest::TearDown();
    }

    void load(const QString& file)
    {
        source = std::make_unique<OrvAudioFileSource>();
        source->setAlias(OrvAlias::aliasWithPath(file));
        source->setDevice(device);
    }

    // Asks for loading, then polls every 2 ms until the source is ready. The result is false once
    // the limit passes, so a load that never finishes fails the test instead of hanging it. It can
    // be called again after goToTime().
    bool waitUntilReady(std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        source->setIsLoaded(true);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!source->isReadyToPlay()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Renders `frames` frames and keeps channel `channel` of the output; paced, at a render
    // thread's priority where the machine allows, as a device renders, so that the fillers
    // and the tending thread are asked what a show asks of them (a faster pace on a loaded
    // machine asked more, and underran at loop seams).
    std::vector<float> render(std::int64_t frames, std::uint32_t channel = 0, bool paced = true)
    {
        std::vector<float> out;
        out.reserve(std::size_t(frames));
        const tovratest::RealTimePriority priority;
        const auto start = std::chrono::steady_clock::now();
        // The device renders whole blocks of 256, so a count that is no multiple of 256 moves it
        // further than the result shows: render(5000) runs 20 blocks, 5120 frames, and the last
        // 120 are dropped. Tests that join two results use multiples of 256 to avoid a hole
        // between them.
        for (std::int64_t done = 0; done < frames; done += 256) {
            backend->render();
            for (std::uint32_t f = 0; f < 256; ++f) {
                out.push_back(OfflineDeviceTest::out(channel, f));
            }
            if (paced) {
                // Each deadline is counted from the start, not from the previous block, so late
                // wake-ups do not add up. The first one falls 5333 microseconds after the start.
                std::this_thread::sleep_until(start + std::chrono::microseconds((done + 256) * 1'000'000 / 48000));
            }
        }
        out.resize(std::size_t(frames));
        return out;
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::unique_ptr<OrvAudioFileSource> source;
};

TEST_F(FileSourceTest, SlicesAndLoopsPlayWithFrameExactSeams)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 6.0));
    std::vector<float> out;
    // A machine busy enough to starve the reader threads underruns, and then the seams
    // cannot be checked: such a run is played again, and underruns on every try are a fault.
    for (int attempt = 1;; ++attempt) {
        // A new source for each try, so that its position and its underrun count start afresh.
        load(wav);
        source->setSlices({slice(0, 2, 1), slice(2, 4, 3), slice(4, 6, 1)});
        ASSERT_TRUE(waitUntilReady());
        // Passes are counted: 2 s once, 2 s three times and 2 s once make 10 s.
        EXPECT_DOUBLE_EQ(source->audioLengthInSeconds(), 10.0);
        source->play();
        // Ten seconds are 480000 frames; the 2048 beyond them are eight blocks that must be
        // silent.
        out = render(480000 + 2048);
        // The third try leaves the loop even if it underran, and the underrun check at the end of
        // the test then reports it.
        if (source->underrunFrames() == 0 || attempt == 3) {
            break;
        }
        std::cerr << "attempt " << attempt << " underran " << source->underrunFrames() << " frames: again\n";
    }
    std::int64_t wrong = 0;
    std::int64_t firstWrong = -1;
    for (std::int64_t k = 0; k < 480000; ++k) {
        // Maps an output frame to the file frame due there. Frames 96000 to 383999 are the three
        // passes of the middle slice: output frame 200000 is 8000 frames into the second pass, so
        // file frame 104000.
        std::int64_t fileFrame = k;
        if (k >= 96000 && k < 384000) {
            fileFrame = 96000 + (k - 96000) % 96000;
        } else if (k >= 384000) {
            fileFrame = 192000 + (k - 384000);
        }
        if (out[std::size_t(k)] != rampValue(fileFrame)) {
            // Mismatches are counted, not asserted one by one, so a shifted seam gives one failure
            // with its first frame instead of thousands.
            ++wrong;
            firstWrong = firstWrong < 0 ? k : firstWrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "first wrong output frame " << firstWrong;
    for (std::int64_t k = 480000; k < 480000 + 2048; ++k) {
        ASSERT_EQ(out[std::size_t(k)], 0.0f) << k;
    }
    EXPECT_EQ(source->underrunFrames(), 0u);
    EXPECT_TRUE(source->finishedPlayingFile());
    EXPECT_FALSE(source->isPlaying());
}

TEST_F(FileSourceTest, AFilePlayCountOfTwoStartsTheSecondPassOnFrameZero)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 1.0));
    load(wav);
    source->setFilePlayCount(2);
    ASSERT_TRUE(waitUntilReady());
    EXPECT_DOUBLE_EQ(source->audioLengthInSeconds(), 2.0);
    source->play();
    // 94 whole blocks, so the next call goes on at the very next frame. Both calls make 96256
    // frames, one block more than the two passes of 48000.
    std::vector<float> out = render(24064);
    EXPECT_EQ(source->currentFilePlayCount(), 1);
    const std::vector<float> rest = render(72192);
    EXPECT_EQ(source->currentFilePlayCount(), 2);
    out.insert(out.end(), rest.begin(), rest.end());
    for (std::int64_t k = 0; k < 96000; ++k) {
        ASSERT_EQ(out[std::size_t(k)], rampValue(k % 48000)) << k;
    }
}

TEST_F(FileSourceTest, VarispeedAtRateTwoEndsInHalfTheTime)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 2.0));
    load(wav);
    source->setDoPitchShift(true);
    source->setRate(2.0);
    ASSERT_TRUE(waitUntilReady());
    source->play();
    // Two seconds at rate 2 last 48000 output frames. This call runs 176 blocks, 45056 frames,
    // which is short of the end; the next brings the total to 50176, which is past it.
    render(45000);
    EXPECT_FALSE(source->finishedPlayingFile());
    render(5000);
    EXPECT_TRUE(source->finishedPlayingFile());
}

// A 1 kHz tone at rate 1.5: time-stretching keeps its pitch, varispeed raises it.
struct PitchCase {
    bool doPitchShift;
    double expectedHertz;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so it has
// to stay in the namespace of PitchCase.
void PrintTo(const PitchCase& c, std::ostream* os) { *os << (c.doPitchShift ? "varispeed" : "time-stretch"); }

class RatePitchTest : public FileSourceTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(RatePitchTest, TheToneIsHeardAtTheExpectedPitch)
{
    const QString wav = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeSineWav(wav, 48000, 4.0, 1000.0));
    load(wav);
    source->setDoPitchShift(GetParam().doPitchShift);
    source->setRate(1.5);
    ASSERT_TRUE(waitUntilReady());
    source->play();
    const std::vector<float> out = render(48000);
    // The window begins half a second in, so the onset of the tone does not enter the measurement.
    // The search from 700 to 1800 Hz takes in both expected pitches, so a wrong converter is
    // measured and not missed.
    const std::vector<float> steady(out.begin() + 24000, out.begin() + 24000 + 8192);
    EXPECT_NEAR(peakFrequency(steady, 48000, 700, 1800), GetParam().expectedHertz, 5.0);
    EXPECT_FALSE(source->finishedPlayingFile());
}

INSTANTIATE_TEST_SUITE_P(Converters, RatePitchTest,
                         ::testing::Values(PitchCase{false, 1000.0}, PitchCase{true, 1500.0}));

TEST_F(FileSourceTest, ASlowReaderUnderrunsIntoSilenceAndStaysInTime)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 8.0));
    load(wav);
    OrvAudioFile::setReadDelayForTesting(std::chrono::milliseconds(2000));
    ASSERT_TRUE(waitUntilReady());
    source->play();
    // Three seconds at once: the ring holds two.
    const std::vector<float> out = render(144128, 0, false);
    EXPECT_EQ(out[1000], rampValue(1000));
    // The ring's two seconds end at frame 96000, so frame 130000 lies well inside the gap.
    EXPECT_EQ(out[130000], 0.0f);
    EXPECT_GT(source->underrunFrames(), 20000u);
    // Once the reader has caught up, playback goes on where the clock says it is.
    OrvAudioFile::setReadDelayForTesting(std::chrono::microseconds(0));
    std::int64_t position = 144128;
    // Position is the output frame at which the next block begins. Playback has to resume while
    // the file lasts: its 384000 frames are used up 937 blocks from here, about five seconds.
    for (int block = 0; block < 2000; ++block, position += 256) {
        const std::vector<float> later = render(256);
        const auto heard = std::find_if(later.begin(), later.end(), [](float v) { return v != 0.0f; });
        if (heard != later.end()) {
            // The first sound must be the ramp at this output frame, not at the frame where the
            // sound broke off: the frames missed are skipped, not played late.
            const std::int64_t at = position + (heard - later.begin());
            EXPECT_EQ(*heard, rampValue(at));
            EXPECT_EQ(later.back(), rampValue(position + 255));
            return;
        }
    }
    ADD_FAILURE() << "playback never resumed";
}

TEST_F(FileSourceTest, DevampLeavesTheLoopAtTheEndOfItsPass)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 2.0));
    load(wav);
    source->setSlices({slice(0, 1, -1), slice(1, 2, 1)});
    ASSERT_TRUE(waitUntilReady());
    source->play();
    std::vector<float> out = render(72192);  // halfway through the second pass
    EXPECT_EQ(out[48000 + 100], rampValue(100));
    source->devamp();
    const std::vector<float> rest = render(72192);
    out.insert(out.end(), rest.begin(), rest.end());
    // The second pass began at output frame 48000 and runs on to 96000 after devamp(). The second
    // slice then starts at file frame 48000, so one shift of 48000 fits both sides of the seam.
    for (std::int64_t k = 72192; k < 48000 * 3; ++k) {
        ASSERT_EQ(out[std::size_t(k)], rampValue(k - 48000)) << k;
    }
    EXPECT_TRUE(source->finishedPlayingFile());
}

TEST_F(FileSourceTest, TheAudioLengthCountsPassesBeforeLoading)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 3.0));
    source = std::make_unique<OrvAudioFileSource>();
    EXPECT_EQ(source->timeUntilJump(), -1);
    source->setAlias(OrvAlias::aliasWithPath(wav));
    source->setSlices({slice(0, 1, 2), slice(1, 3, -1)});
    // The endless slice counts as one pass: twice 1 s plus once 2 s.
    EXPECT_DOUBLE_EQ(source->audioLengthInSeconds(), 4.0);
    source->setFilePlayCount(3);
    EXPECT_DOUBLE_EQ(source->audioLengthInSeconds(), 12.0);
    source->setFilePlayCount(std::nullopt);
    EXPECT_EQ(source->filePlayCount(), 1);
    source->setSlices({slice(0, 1, 1), slice(2, 3, 1)});  // a gap
    // Slices that do not join up give no length at all, not the sum of 2 s.
    EXPECT_DOUBLE_EQ(source->audioLengthInSeconds(), 0.0);
}

TEST_F(FileSourceTest, LoadingWithoutAFileSaysSo)
{
    source = std::make_unique<OrvAudioFileSource>();
    source->setDevice(device);
    const LogCapture log;
    source->setIsLoaded(true);
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot play an OrvAudioFileSource without a file.")));
    EXPECT_FALSE(source->isValid());
}

TEST_F(FileSourceTest, AnUnreadableFileIsInvalidAndPlaysNothing)
{
    QFile junk(path(QStringLiteral("junk.wav")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // A thousand equal bytes hold no RIFF header, so the file cannot be opened as a WAV.
    junk.write(QByteArray(1000, '\x7f'));
    junk.close();
    load(junk.fileName());
    EXPECT_FALSE(source->isValidFile());
    EXPECT_EQ(source->fileLengthInSeconds(), 0);
    EXPECT_EQ(source->timeUntilJump(), -1);
    source->play();
    EXPECT_FALSE(source->isPlaying());
    render(1024);
}

TEST_F(FileSourceTest, AFileCutShortWhilePlayingEndsInSilence)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 4.0));
    load(wav);
    ASSERT_TRUE(waitUntilReady());
    source->play();
    render(12000);
    QFile file(wav);
    // Resizing leaves the header as it was, so it still declares the four seconds while the
    // samples end early.
    ASSERT_TRUE(file.resize(44 + 8 * 48000));
    const std::vector<float> out = render(4 * 48000);
    EXPECT_EQ(out.back(), 0.0f);
    EXPECT_TRUE(source->finishedPlayingFile());
}

TEST_F(FileSourceTest, RenderingAllocatesNothingWithSkipsOffsetsAndRates)
{
    const QString wav = path(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(writeRampWav(wav, 48000, 4.0));
    load(wav);
    ASSERT_TRUE(waitUntilReady());
    // Taken once the source is ready, so that allocations made while loading do not count.
    const std::uint64_t before = AllocationCounter::renderThreadCount();
    // A start in the middle of the next block (an offset), then one in the past (a skip).
    const std::uint64_t cycle = backend->frameTime();
    // The half frame keeps the start away from a frame boundary, where rounding to whole
    // nanoseconds could tip it to a neighbour. 100.5 frames are 2093750 ns, and the ramp must
    // begin at frame 100.
    source->playFromHostTime(std::uint64_t(double(backend->hostTimeForFrame(cycle)) + 100.5 * 1e9 / 48000));
    std::vector<float> out = render(512);
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_EQ(out[100], rampValue(0));
    source->stop();
    render(256);
    source->goToTime(0);
    ASSERT_TRUE(waitUntilReady());
    // A start 1000.5 frames ago means that the first sample heard is already file frame 1000.
    source->playFromHostTime(backend->hostTimeForFrame(backend->frameTime()) - std::uint64_t(1000.5 * 1e9 / 48000));
    out = render(256);
    EXPECT_EQ(out[0], rampValue(1000));
    // Runs 16 blocks through each converter, varispeed first and then time-stretching.
    for (const bool pitch : {true, false}) {
        source->setDoPitchShift(pitch);
        source->setRate(1.25);
        render(4096);
    }
    EXPECT_EQ(AllocationCounter::renderThreadCount(), before);
}

}  // namespace
