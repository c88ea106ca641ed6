// Cue time and file time through slices and loops, devamp, and loops played offline.
#include "AudioCueRenderFixture.h"

#include "support/ManualApplicationTimeline.h"

#include <cmath>

using namespace audiocuetest;

namespace {

// Builds one segment in the map form the cue's loop functions read. A negative count means endless
// and 0 means skipped. The last two values are running counters, plays left and loops made, which
// only the unrolling test fills in.
QVariantMap segment(double start, double end, qint64 count, qint64 current = 0, qint64 crossed = 0)
{
    return {{QStringLiteral("startTime"), start},    {QStringLiteral("endTime"), end},
            {QStringLiteral("playCount"), count},    {QStringLiteral("currentPlayCount"), current},
            {QStringLiteral("loopsCrossed"), crossed}};
}

// 0–4 twice, 4–7 endless, 7–10 three times.
const QVariantList worked{segment(0, 4, 2), segment(4, 7, -1), segment(7, 10, 3)};

// Walks cue time through the segments, using up each one's length times its count. For 5.0 the
// first play of 0–4 takes 4 s and leaves 1.0 in the second play. For 13.0, with the endless
// segment counted once, 8 s and 3 s go first and 2 s remain in 7–10, giving 9.0. With it
// repeating, 13 − 8 = 5 s is one full 3 s pass plus 2 s, giving 6.0.
TEST(AudioCueLoopMapping, CueTimeToFileTime)
{
    // An empty fileTime means that the cue time falls on no point of the file. ignoreInfinite
    // makes an endless segment count as a single play, so that the segments after it can be
    // reached.
    struct Case {
        const char* what;
        QVariantList segments;
        std::int64_t filePlayCount;
        double fileLength;
        float time;
        bool ignoreInfinite;
        std::optional<float> fileTime;
        bool isRepeat;
    };
    const QVariantList skipping{segment(0, 1, 1), segment(1, 2, 0), segment(2, 3, 1)};
    // With no length in a whole pass, an endless file loop never uses up any cue time. The lookup
    // has to give up with no result instead of walking on for ever.
    const QVariantList allZero{segment(0, 1, 0), segment(1, 2, 0)};
    const std::vector<Case> cases{
        {"second play of 0-4", worked, 1, 10, 5.0F, true, 1.0F, true},
        {"endless counted once", worked, 1, 10, 13.0F, true, 9.0F, false},
        {"endless repeating", worked, 1, 10, 13.0F, false, 6.0F, false},
        {"endless, later", worked, 1, 10, 20.0F, false, 4.0F, false},
        {"whole file, second pass", {}, 3, 2, 2.5F, true, 0.5F, true},
        {"whole file, beyond the passes", {}, 3, 2, 7.0F, true, std::nullopt, false},
        {"no slices, one pass", {}, 1, 2, 7.5F, true, 7.5F, false},
        {"no passes", worked, 0, 10, 1.0F, true, std::nullopt, false},
        {"one segment", {segment(2, 5, 1)}, 1, 10, 1.0F, true, 3.0F, false},
        {"one segment, beyond it", {segment(2, 5, 1)}, 1, 10, 3.5F, true, std::nullopt, false},
        {"a skipped segment is passed over", skipping, 1, 3, 1.5F, true, 2.5F, false},
        {"zero counts looping for ever", allZero, -1, 2, 1.0F, true, std::nullopt, false},
        {"zero counts looping for ever, endless walk", allZero, -1, 2, 1.0F, false, std::nullopt, false},
        {"empty file looping for ever", {}, -1, 0, 1.0F, true, std::nullopt, false},
        {"endless segment too short to add up", {segment(0, 1e-9, -1)}, 1, 1, 5.0F, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto result = AudioCue::fileTimeAtTimeObeyingLoops(c.time, c.ignoreInfinite, c.segments, c.filePlayCount, c.fileLength);
        // Has to be fatal: the lines below dereference c.fileTime whenever there is a result, and
        // an expected nullopt would make that undefined.
        ASSERT_EQ(result.has_value(), c.fileTime.has_value()) << c.what;
        if (result) {
            EXPECT_FLOAT_EQ(result->time, *c.fileTime) << c.what;
            // isRepeat stays false inside an endless segment, even in its later passes, as the two
            // cases with ignoreInfinite off show.
            EXPECT_EQ(result->isRepeat, c.isRepeat) << c.what;
        }
    }
}

// The reverse walk adds up the full played length of the segments before the file time. File time
// 6.0 lies 2 s into 4–7, after two plays of 0–4, so it gives 8 + 2 = 10. Each file time maps to
// the first play that reaches it.
TEST(AudioCueLoopMapping, FileTimeToCueTime)
{
    const QVariantList skipping{segment(0, 1, 1), segment(1, 2, 0), segment(2, 3, 1)};
    struct Case {
        const char* what;
        QVariantList segments;
        float fileTime;
        float cueTime;
    };
    // A time inside a skipped segment lands 1 ms after the cue time at which that segment is
    // passed over, 1.0 here. A time before the first segment comes out negative, 1 − 2 = −1, and
    // one after the last stops at the total played length.
    for (const Case& c : std::vector<Case>{{"after the repeats", worked, 6.0F, 10.0F},
                                           {"first play", worked, 2.0F, 2.0F},
                                           {"inside a skipped segment", skipping, 1.5F, 1.001F},
                                           {"before the first segment", {segment(2, 5, 1)}, 1.0F, -1.0F},
                                           {"after the last", skipping, 5.0F, 2.0F},
                                           {"no segments", {}, 3.0F, 0.0F}}) {
        EXPECT_FLOAT_EQ(AudioCue::timeAtFileTimeObeyingLoops(c.fileTime, c.segments), c.cueTime) << c.what;
    }
    // The result is a file time, the end of the last segment with a count other than 0. It is 4.0
    // here and not the 8 s that two plays take.
    EXPECT_DOUBLE_EQ(AudioCue::endTimeOfSlices({segment(0, 4, 2), segment(4, 7, 0), segment(7, 10, 0)}), 4.0);
    EXPECT_DOUBLE_EQ(AudioCue::endTimeOfSlices({segment(0, 4, 0)}), 0.0);
    EXPECT_DOUBLE_EQ(AudioCue::endTimeOfSlices({}), 0.0);
}

TEST(AudioCueLoopMapping, UnrolledSegmentsKeepWhatADevampCutShort)
{
    // Counters as the source reports them: plays left and loops made.
    const QVariantList now{segment(0, 1, 4, 4, 0), segment(1, 2, 0), segment(2, 3, -1, -1, 0)};
    // One record comes out for each play: four for 0–1, none for the skipped segment and one for
    // the endless one, five in all. Each carries the cue time at which its play ends, so the
    // fourth ends at 4.0 and the endless one at 5.0.
    QList<OrvAudioWaveformSlice> records = AudioCue::slicesObeyingLoops(now, 1, 1, {});
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records.at(0), OrvAudioWaveformSlice::sliceWithTime(1.0F, 1.0, 1, 4, 1, true));
    EXPECT_EQ(records.at(1), OrvAudioWaveformSlice::sliceWithTime(2.0F, 1.0, 1, 4, 2, false));
    EXPECT_EQ(records.at(3).time, 4.0F);
    // An endless segment's negative count never counts as played.
    EXPECT_EQ(records.at(4), OrvAudioWaveformSlice::sliceWithTime(5.0F, 3.0, 1, -1, -1, false));

    // Devamped in the second of four plays in pass 1; pass 2 has begun since.
    const QVariantMap devamped{{QStringLiteral("1"), QVariantMap{{QStringLiteral("0"), segment(0, 1, 4, 3, 1)}}}};
    // The snapshot is keyed by file pass and then by segment index. Pass 1 takes its counters from
    // there, 3 plays left of 4 and one loop made, so two plays count as played. Pass 2 uses the
    // current counters, where only the first play has begun.
    records = AudioCue::slicesObeyingLoops({segment(0, 1, 4, 4, 0)}, 2, 2, devamped);
    ASSERT_EQ(records.size(), 8);
    const std::vector<bool> playedInPassOne{true, true, false, false};
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(records.at(qsizetype(r)).currentFilePlayCount, 1);
        EXPECT_EQ(records.at(qsizetype(r)).didPlay, playedInPassOne[r]) << r;
    }
    EXPECT_EQ(records.at(4).currentFilePlayCount, 2);
    EXPECT_TRUE(records.at(4).didPlay);
    EXPECT_FALSE(records.at(5).didPlay);
    EXPECT_TRUE(AudioCue::slicesObeyingLoops({}, 1, 1, {}).isEmpty());
}

class AudioCueLoops : public AudioCueRenderFixture {};

TEST_F(AudioCueLoops, TheCueMapsThroughItsOwnSegmentsAndRate)
{
    ASSERT_TRUE(wav(QStringLiteral("ten.wav"), 10.0));
    auto cue = cueOnDevice(QStringLiteral("ten.wav"));
    // A marker ends its segment and carries that segment's count. What follows the last marker
    // takes lastSlicePlayCount, so these calls rebuild the three segments of the table above.
    cue->setSlices({AudioSlice::create(4.0, 2, false), AudioSlice::create(7.0, 1, true)});
    cue->setLastSlicePlayCount(3);
    ASSERT_EQ(cue->segments().size(), 3);
    EXPECT_FLOAT_EQ(cue->timeAtFileTimeObeyingLoops(6.0F), 10.0F);
    const auto fileTime = cue->fileTimeAtTimeObeyingLoops(13.0F);
    ASSERT_TRUE(fileTime);
    EXPECT_FLOAT_EQ(fileTime->time, 9.0F);
    cue->setRate(2.0);
    // Action time is cue time divided by the rate: file time 6.0 is cue time 10.0, and at rate 2
    // that is 5.0.
    EXPECT_DOUBLE_EQ(cue->actionTimeAtFileTimeObeyingLoops(6.0), 5.0);
    // Not running: no pass, no next slice.
    EXPECT_EQ(cue->currentFilePlayCount(), 0);
    EXPECT_FALSE(cue->timeAtNextSlice());

    // Running at rate 2 with 3 s of the segment left: the slice ends 1.5 s from now.
    tovratest::ManualApplicationTimeline application;
    application.startApplicationTimeline();
    ASSERT_TRUE(loadAndWait(*cue));
    cue->audio()->goToFileTime(1.0);
    // The token alone makes the cue count as running. No audio is started, so the file position
    // stays at 1.0 while the next slice is worked out.
    cue->createRunningToken();
    const auto next = cue->timeAtNextSlice();
    ASSERT_TRUE(next);
    EXPECT_NEAR(*next, application.now() + 1.5, 1e-6);
    EXPECT_EQ(cue->currentFilePlayCount(), 1);
    cue->destroyRunningToken();
    application.stopApplicationTimeline();
}

// A sine of 100-frame period: a loop of whole seconds joins it without a seam of its own.
float sine(std::int64_t frame) { return 0.5F * float(std::sin(2.0 * M_PI * double(frame % 100) / 100.0)); }

TEST_F(AudioCueLoops, ALoopOfThreeRepeatsIsSeamless)
{
    ASSERT_TRUE(tovratest::writeFloatWav(path(QStringLiteral("sine.wav")), 48000, 2, 3 * 48000,
                                         [](std::int64_t f, int) { return sine(f); }));
    // The steepest step between neighbouring samples of the file is the yardstick for the output:
    // a click at a loop point would show as a larger one.
    float fileStep = 0;
    for (std::int64_t f = 1; f < 3 * 48000; ++f) {
        fileStep = std::max(fileStep, std::abs(sine(f) - sine(f - 1)));
    }
    std::vector<float> out;
    std::shared_ptr<AudioCue> cue;
    // The file is read ahead while the offline device pulls as fast as it can, so a busy machine
    // can cause underruns. Each try starts over with a new cue, because gaps in the output would
    // look like faults of the loop.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        cue = cueOnDevice(QStringLiteral("sine.wav"));
        // 0–1 once, 1–2 three times, 2–3 once: five seconds.
        cue->setSlices({AudioSlice::create(1.0, 1, false), AudioSlice::create(2.0, 3, false)});
        ASSERT_TRUE(loadAndWait(*cue));
        EXPECT_DOUBLE_EQ(cue->audio()->audioLengthInSeconds(), 5.0);
        start(*cue);
        // The 1024 frames past the five seconds show that silence follows the end.
        out = render(5 * 48000 + 1024);
        if (cue->audio()->underrunFrames() == 0) {
            break;
        }
    }
    ASSERT_EQ(cue->audio()->underrunFrames(), 0U) << "the reader could not keep up on three tries";
    // Maps an output frame to the file frame it should hold. Frame 100000 is in the loop's second
    // pass: 48000 + 52000 % 48000 = 52000. From frame 192000 on, the last second plays from 96000.
    const auto fileFrame = [](std::int64_t k) {
        return k < 48000 ? k : k < 4 * 48000 ? 48000 + (k - 48000) % 48000 : 96000 + (k - 4 * 48000);
    };
    std::int64_t wrong = 0;
    float largestStep = 0;
    for (std::int64_t k = 0; k < 5 * 48000; ++k) {
        // Samples must match bit for bit. Mismatches are counted so that a shifted loop reports
        // one number instead of a failure for every frame.
        wrong += out[std::size_t(k)] != sine(fileFrame(k)) ? 1 : 0;
        if (k > 0) {
            largestStep = std::max(largestStep, std::abs(out[std::size_t(k)] - out[std::size_t(k - 1)]));
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(largestStep, fileStep + 1e-6F);
    for (std::int64_t k = 5 * 48000; k < 5 * 48000 + 1024; ++k) {
        ASSERT_EQ(out[std::size_t(k)], 0.0F) << k;
    }
    EXPECT_TRUE(cue->audio()->finishedPlayingFile());
}

// Devamp lets the pass under way run to its end and then goes on to the next segment. The cue is
// left about half a second into the loop's second pass, so the output should last 1 + 2 + 1 = 4 s.
TEST_F(AudioCueLoops, DevampEndsTheLoopAndKeepsWhatPlayed)
{
    ASSERT_TRUE(wav(QStringLiteral("ramp.wav"), 3.0));
    auto cue = cueOnDevice(QStringLiteral("ramp.wav"));
    // 0–1 once, 1–2 endless, 2–3 once.
    cue->setSlices({AudioSlice::create(1.0, 1, false), AudioSlice::create(2.0, 1, true)});
    ASSERT_TRUE(loadAndWait(*cue));
    start(*cue);
    cue->createRunningToken();
    std::vector<float> out = render(48000 + 48000 + 24064);  // into the second pass of the loop
    EXPECT_EQ(cue->currentFilePlayCount(), 1);
    cue->devamp();
    // The outer key is the file pass, the inner one the segment index counted from 0, so the
    // second "1" is the segment 1–2. It keeps the endless count of −1 from before the devamp.
    const QVariantMap snapshot = cue->devampedSlicesOnPrimary().toMap().value(QStringLiteral("1")).toMap();
    ASSERT_EQ(snapshot.keys(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(snapshot.value(QStringLiteral("1")).toMap().value(QStringLiteral("playCount")).toLongLong(), -1);
    const std::vector<float> rest = render(2 * 48000);
    out.insert(out.end(), rest.begin(), rest.end());
    // The loop's pass ends at 3 s of cue time; the last second of the file follows.
    for (std::int64_t k = 2 * 48000 + 24064; k < 4 * 48000; ++k) {
        // Frame 130000 still belongs to the second pass, 48000 + 82000 % 48000 = 82000. From frame
        // 144000 the file goes on at 96000.
        const std::int64_t fileFrame = k < 3 * 48000 ? 48000 + (k - 48000) % 48000 : 96000 + (k - 3 * 48000);
        ASSERT_EQ(out[std::size_t(k)], tovratest::rampValue(fileFrame)) << k;
    }
    EXPECT_TRUE(cue->audio()->finishedPlayingFile());
    cue->destroyRunningToken();
    // Segments rebuilt: the snapshot goes.
    cue->setLastSlicePlayCount(2);
    EXPECT_FALSE(cue->devampedSlicesOnPrimary().isValid());
}

// The file loops for ever but has nothing to play in any pass. Both the time lookup and the player
// have to notice this, or they would search for the next audible segment without end.
TEST_F(AudioCueLoops, AnEndlessLoopOverSlicesThatAllPlayZeroTimesEndsAtOnce)
{
    ASSERT_TRUE(wav(QStringLiteral("ramp.wav"), 2.0));
    auto cue = cueOnDevice(QStringLiteral("ramp.wav"));
    cue->setInfiniteLoop(true);
    cue->setSlices({AudioSlice::create(1.0, 0, false)});
    cue->setLastSlicePlayCount(0);
    ASSERT_TRUE(cue->slicedCueHasOnlyZeroCountSlices());
    EXPECT_FALSE(cue->fileTimeAtTimeObeyingLoops(0.5F));
    ASSERT_TRUE(loadAndWait(*cue));
    start(*cue);
    const std::vector<float> out = render(2048);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0F; }));
    EXPECT_TRUE(cue->audio()->finishedPlayingFile());
    EXPECT_FALSE(cue->audio()->isPlaying());
}

}  // namespace
