// Region buffers and the meta buffer read directly, without a device.
#include "TestMedia.h"

#include "audio/file/OrvAudioBuffer.h"
#include "audio/file/OrvAudioMetaBuffer.h"

#include "support/LogCapture.h"
#include "support/RealTimePriority.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

using namespace tovratest;

namespace {

// Times are in seconds. A playCount of -1 makes a slice loop until devamp() is called, as the
// tests below rely on.
QVariantMap slice(double start, double end, qint64 playCount)
{
    return {{QStringLiteral("startTime"), start}, {QStringLiteral("endTime"), end}, {QStringLiteral("playCount"), playCount}};
}

// Tests the condition before the deadline, so one that already holds returns at once. After 10 s
// it gives up with false, which lets an ASSERT fail where a stalled reader thread would otherwise
// hang the run.
template <typename Ready>
bool waitFor(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives each test its own 3 s ramp file, 144,000 frames at 48 kHz, in a fresh directory that goes
// away with the fixture. A test may therefore delete the file.
class RegionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        wav = dir.filePath(QStringLiteral("ramp.wav"));
        ASSERT_TRUE(writeRampWav(wav, 48000, 3.0));
        alias = OrvAlias::aliasWithPath(wav);
    }

    QTemporaryDir dir;
    QString wav;
    std::shared_ptr<OrvAlias> alias;
    // The same rate and channel count as the file, so samples come through unconverted and can be
    // compared for exact equality.
    const OrvAudioStreamDescription format{48000, 2};
};

struct RegionCase {
    const char* what;
    double start;
    double end;
    std::uint32_t bufferSize;
    std::int64_t expectedFrames;  // -1: refused
    const char* message;
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.what; }

class RegionParameterTest : public RegionTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionParameterTest, ARegionIsMadeOrRefused)
{
    const RegionCase& c = GetParam();
    const LogCapture log;
    auto buffer = OrvAudioBuffer::create(alias, c.start, c.end, c.bufferSize, &format, false, -1);
    if (c.expectedFrames < 0) {
        EXPECT_EQ(buffer, nullptr) << c.what;
        EXPECT_TRUE(log.messages().join(QStringLiteral("\n")).contains(QString::fromUtf8(c.message))) << c.what;
        return;
    }
    ASSERT_NE(buffer, nullptr) << c.what;
    // Start 1 with end 0 gives 3 - 1 = 2 s, 96,000 frames; start 2 with end 9 is cut to 3 s and
    // gives 48,000.
    EXPECT_EQ(buffer->totalFramesToRead(), std::uint64_t(c.expectedFrames)) << c.what;
}

// The cases sit on the limits: 511 frames is one too few for the ring, and 0.04 s, 1,920 frames,
// is too short for a region.
INSTANTIATE_TEST_SUITE_P(
    Parameters, RegionParameterTest,
    ::testing::Values(RegionCase{"ring of 511", 0, 1, 511, -1, "Error: can't initialize OrvAudioBuffer"},
                      RegionCase{"ring of 512", 0, 1, 512, 48000, ""},
                      RegionCase{"0.04 s region", 1, 1.04, 96000, -1, "Error: can't initialize OrvAudioBuffer"},
                      RegionCase{"negative start", -1, 1, 96000, -1, "Error: can't initialize OrvAudioBuffer"},
                      RegionCase{"end 0 reads to the end", 1, 0, 96000, 96000, ""},
                      RegionCase{"end past the file is clamped", 2, 9, 96000, 48000, ""},
                      RegionCase{"start at the file's end", 3, 0, 96000, -1, "end time"}));

TEST_F(RegionTest, ReadsStopAtTheRegionsEndAndOwedFramesAreSkippedFirst)
{
    auto buffer = OrvAudioBuffer::create(alias, 1.0, 1.5, 96000, &format, false, -1);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(waitFor([&] { return buffer->isReadyToPlay(); }));
    AudioBufferListStorage out(2, 30000);
    // The dropped frames count as read: the next sample is file frame 48,000 + 300, and
    // framesRead() becomes 300 + 1,000.
    buffer->drop(300);
    ASSERT_EQ(buffer->readFrames(1000, out.list(), 0), 1000u);
    EXPECT_EQ(out.sample(0, 0), rampValue(48000 + 300));
    EXPECT_EQ(buffer->framesRead(), 1300u);
    // The ring holds frames past the region, but reads end exactly at it.
    std::uint64_t total = 1300;
    while (!buffer->isFinished()) {
        total += buffer->readFrames(30000, out.list(), 0);
    }
    EXPECT_EQ(total, 24000u);
    EXPECT_EQ(buffer->readFrames(100, out.list(), 0), 0u);
}

TEST_F(RegionTest, ReadinessWaitsForAFullRingUnlessTheFileEndsFirst)
{
    auto longRegion = OrvAudioBuffer::create(alias, 0, 0, 512, &format, false, -1);
    ASSERT_NE(longRegion, nullptr);
    ASSERT_TRUE(waitFor([&] { return longRegion->isReadyToPlay(); }));
    EXPECT_EQ(longRegion->count(), 512u);
    auto shortRegion = OrvAudioBuffer::create(alias, 2.5, 0, 96000, &format, false, -1);
    ASSERT_NE(shortRegion, nullptr);
    ASSERT_TRUE(waitFor([&] { return shortRegion->isReadyToPlay(); }));
    // From 2.5 s to the end there are 0.5 × 48,000 frames. The 96,000-frame ring can never fill,
    // so readiness has to come from the end of the file.
    EXPECT_EQ(shortRegion->count(), 24000u);
}

TEST(MetaBufferSlices, SlicesMustTileTheFileWithoutGapsOrTinySlices)
{
    EXPECT_TRUE(OrvAudioMetaBuffer::validSlices({}, 10));
    EXPECT_TRUE(OrvAudioMetaBuffer::validSlices({slice(0, 2, 1), slice(2, 4, -1)}, 10));
    // Refused in turn: a gap from 2 to 2.5, a slice of 0.04 s, an end past the 10 s file, and an
    // end before its start.
    EXPECT_FALSE(OrvAudioMetaBuffer::validSlices({slice(0, 2, 1), slice(2.5, 4, 1)}, 10));
    EXPECT_FALSE(OrvAudioMetaBuffer::validSlices({slice(0, 2, 1), slice(2, 2.04, 1)}, 10));
    EXPECT_FALSE(OrvAudioMetaBuffer::validSlices({slice(0, 11, 1)}, 10));
    EXPECT_FALSE(OrvAudioMetaBuffer::validSlices({slice(3, 2, 1)}, 10));
}

class MetaBufferTest : public RegionTest {
protected:
    void SetUp() override
    {
        RegionTest::SetUp();
        meta = OrvAudioMetaBuffer::create(alias, format, -1);
        ASSERT_NE(meta, nullptr);
    }

    // Reads `frames` frames in blocks, waiting for readiness first, and answers channel 0.
    std::vector<float> play(std::int64_t frames)
    {
        // EXPECT, because GoogleTest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(waitFor([&] { return meta->isReadyToPlay(); }));
        std::vector<float> out;
        AudioBufferListStorage block(2, 256);
        // At a device's pace and, where the machine allows, at a render thread's priority:
        // faster reading asks more of the tending thread than a show does, and an ordinary
        // reader on a loaded machine can find the tending thread parked while it holds the lock.
        const tovratest::RealTimePriority priority;
        const auto start = std::chrono::steady_clock::now();
        // Reads whole blocks, so the result is rounded up to a multiple of 256: asking for 168,064
        // frames returns 168,192. Callers take the exact position from the size.
        for (std::int64_t done = 0; done < frames; done += 256) {
            // Each deadline is counted from the start, not from the last block, so a late wake-up
            // doesn't add to later ones. Block 1 is due at 5,333 µs.
            std::this_thread::sleep_until(start + std::chrono::microseconds(done * 1'000'000 / 48000));
            meta->readFrames(256, block.list());
            for (std::uint32_t f = 0; f < 256; ++f) {
                out.push_back(block.sample(0, f));
            }
        }
        return out;
    }

    std::unique_ptr<OrvAudioMetaBuffer> meta;
};

TEST_F(MetaBufferTest, InvalidSlicesAreRefusedAsAWhole)
{
    // 0–1 twice and 1–3 once make 4 s. The later list has a gap from 1 to 1.5, and its refusal
    // must leave this one in force.
    meta->setSlices({slice(0, 1, 2), slice(1, 3, 1)});
    const LogCapture log;
    meta->setSlices({slice(0, 1, 1), slice(1.5, 3, 1)});
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: invalid slices assigned to metabuffer for \"%1\"").arg(alias->description())));
    EXPECT_EQ(meta->slices().size(), 2);
    EXPECT_DOUBLE_EQ(meta->audioLengthInSeconds(), 4.0);
    meta->setFilePlayCount(0);
    EXPECT_EQ(meta->filePlayCount(), 1);
}

TEST_F(MetaBufferTest, GoingToTimesAroundAnInfiniteSlice)
{
    meta->setSlices({slice(0, 1, 1), slice(1, 2, -1), slice(2, 3, 1)});
    // Counts the looping slice once, so play time 2.5 is file time 2.5. goToTime() lets it loop
    // for ever: after the first second the remaining 1.5 s stay inside 1–2.
    meta->goToTimeIgnoringInfiniteLoops(2.5);
    EXPECT_NEAR(meta->currentFileTime(), 2.5, 1e-9);
    meta->goToTime(2.5);
    EXPECT_GE(meta->currentFileTime(), 1.0);
    EXPECT_LT(meta->currentFileTime(), 2.0);
    meta->goToFileTime(2.2);
    EXPECT_NEAR(meta->currentFileTime(), 2.2, 1e-9);
    for (const QVariant& s : meta->slices()) {
        EXPECT_EQ(s.toMap().value(QStringLiteral("loopsCrossed")).toLongLong(), 0);
    }
}

TEST_F(MetaBufferTest, AGoToJustBeforeTheEndIsFinishedAtOnce)
{
    // The 0.03 s left are shorter than the 0.04 s region refused above, so nothing remains to
    // play. It must also count as ready, or a caller waiting for readiness would wait in vain.
    meta->goToTime(3.0 - 0.03);
    EXPECT_TRUE(meta->isFinished());
    EXPECT_TRUE(meta->isReadyToPlay());
    meta->goToTime(1.0);
    EXPECT_FALSE(meta->isFinished());
}

TEST_F(MetaBufferTest, DevampEndsAnInfiniteLoopAtTheEndOfItsPass)
{
    // The reader threads are ordinary threads: a machine busy enough to starve them for a
    // good part of a second underruns, and then the seams cannot be checked. Such a run is
    // played again; a reader that underruns on every try is a fault.
    for (int attempt = 1;; ++attempt) {
        // A new buffer for each try starts with no underruns counted and the loop not yet
        // devamped.
        meta = OrvAudioMetaBuffer::create(alias, format, -1);
        ASSERT_NE(meta, nullptr);
        meta->setSlices({slice(0, 1, 1), slice(1, 2, -1), slice(2, 3, 1)});
        meta->goToTime(0);
        // 0–1, then the loop twice and half a pass.
        std::vector<float> out = play(48000 * 3 + 24064);
        meta->devamp();
        const std::int64_t played = std::int64_t(out.size());
        const std::vector<float> rest = play(48000 * 2);
        out.insert(out.end(), rest.begin(), rest.end());
        if (meta->underrunFrames() > 0 && attempt < 3) {
            std::cerr << "attempt " << attempt << " underran " << meta->underrunFrames() << " frames: again\n";
            continue;
        }
        EXPECT_EQ(meta->underrunFrames(), 0u);
        EXPECT_EQ(out[48000 * 2 + 100], rampValue(48000 + 100));
        EXPECT_EQ(out[48000 * 3 + 100], rampValue(48000 + 100));
        // The pass goes on to 2 s, then the last slice, then silence.
        const std::int64_t passEnd = 48000 * 4;
        for (std::int64_t k = played; k < passEnd + 48000; ++k) {
            // The first output frame after devamp(), 168,192, is file frame 48,000 + 24,192 =
            // 72,192. From output frame 192,000 on, the last slice starts at file frame 96,000.
            const std::int64_t fileFrame = k < passEnd ? 48000 + (k - 48000 * 3) : 96000 + (k - passEnd);
            ASSERT_EQ(out[std::size_t(k)], rampValue(fileFrame)) << k;
        }
        // 264,192 frames were read and the slices end at 240,000, so the tail has to be silence.
        EXPECT_EQ(out.back(), 0.0f);
        EXPECT_TRUE(meta->isFinished());
        return;
    }
}

TEST_F(MetaBufferTest, AReadWithoutBuffersIsSilentAndCountedAsDropped)
{
    // A file that vanishes: no region buffer can be made.
    QFile::remove(wav);
    meta->goToTime(0);
    AudioBufferListStorage block(2, 256);
    // A non-zero start value shows that the read itself writes the silence.
    block.sample(0, 0) = 1;
    EXPECT_EQ(meta->readFrames(256, block.list()), 256u);
    EXPECT_EQ(block.sample(0, 0), 0.0f);
    EXPECT_EQ(meta->underrunFrames(), 256u);
    EXPECT_FALSE(meta->isReadyToPlay());
}

}  // namespace
