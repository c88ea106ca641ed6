/*
 * Plays audio cues on an offline back end and checks what comes out, sample by sample: starts,
 * varispeed, patch changes, panics, ducks, crossfades, media logging and reloading a changed file.
 * Tests move time by hand: render() plays one 480-frame cycle, goAt() sets the timeline clock to
 * the GO's host time, and `steps` drives the fade threads. step() advances `steps` by 10 ms and
 * then renders once, which pairs a gain with the cycle that carries it. What a fade thread hands
 * to the main thread happens only while the event loop runs, so tests run it before they check
 * such an ending.
 */
#include "AudioCuePlaybackSupport.h"
#include "PlaylistCrossfadeSupport.h"

#include "audio/patch/AudioLevelMatrix.h"
#include "cues/GroupCueLifeCycle.h"
#include "fade/Fade.h"

#include <QFile>
#include <QSettings>

#include <cmath>

namespace {

using audiocuetest::frameValue;

// Adds a cue that is already sounding to the shared fixture, for the tests whose subject begins
// after the start.
class AudioCuePlayback : public audiocuetest::PlaybackFixture {
protected:
    // A cue of a 4 s file at a constant 0.5, started by a GO and heard for one cycle.
    std::shared_ptr<AudioCue> playingTone()
    {
        // EXPECT rather than ASSERT here: a fatal gtest assertion returns without a value, which a
        // function that returns the cue cannot do.
        EXPECT_TRUE(constantFile(QStringLiteral("tone.wav"), 4.0, 0.5F));
        auto cue = cueFor(QStringLiteral("tone.wav"));
        EXPECT_TRUE(loadAndWait(cue));
        goAt(cue);
        render();
        return cue;
    }
};

// A GO's host time may already lie in the past of the audio. Frames that have been rendered cannot
// sound any more, so the earliest honest onset is the first frame of the next cycle.
TEST_F(AudioCuePlayback, AGoOnALoadedCueSoundsInTheFirstCycleAfterTheGo)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 2.0, 0.5F));
    auto cue = cueFor(QStringLiteral("tone.wav"));
    ASSERT_TRUE(loadAndWait(cue));
    for (int i = 0; i < 3; ++i) {
        render();
    }
    // The GO falls inside the cycle just rendered, and on a cycle's first frame.
    for (const std::uint64_t back : {std::uint64_t(100), std::uint64_t(0)}) {
        const std::uint64_t next = backend->frameTime();
        // With 100 the GO is stamped 100 frames before the end of the rendered cycle, with 0
        // exactly on the boundary. Both must sound at `next`.
        goAt(cue, next - back);
        ASSERT_TRUE(cue->isRunning());
        // A limit of one cycle makes a start that is a cycle late come back as no onset. Device 0
        // stands for the stage in render().
        const std::optional<std::uint64_t> first = firstSoundingFrame(0, 0, 1);
        ASSERT_TRUE(first) << "back " << back;
        EXPECT_EQ(*first, next) << "back " << back;
        EXPECT_GE(backend->hostTimeForFrame(*first), goHostTime);
        // The first and the last sample are both at full level, so the start has no ramp in.
        EXPECT_FLOAT_EQ(backend->sample(stageID, 0, 0), 0.5F);
        EXPECT_FLOAT_EQ(backend->sample(stageID, 0, cycle - 1), 0.5F);
        cue->hardStop();
        render();
        // The hard stop unloaded the cue. It is loaded again and read ahead, so that the second
        // pass also measures a GO on a loaded cue.
        ASSERT_TRUE(loadAndWait(cue));
        render();
    }
}

// One GO starts a chain of three cues, each with its own output and its own level: 0.25, 0.5 and
// 0.75. A cue that started late or on the wrong output shows up as a wrong value at frame 0 of
// that output.
TEST_F(AudioCuePlayback, ThreeCuesOfOneGoStartOnTheSameSample)
{
    std::vector<std::shared_ptr<AudioCue>> three;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("tone%1.wav").arg(i);
        ASSERT_TRUE(constantFile(name, 2.0, 0.25F * float(i + 1)));
        auto cue = cueFor(name);
        // Cue i plays on output i only; the first two continue into the next at once.
        auto levels = cue->levels()->copy();
        for (std::uint64_t column = 1; column <= 3; ++column) {
            // Columns count from 1 while device channels count from 0: cue 0 opens column 1 and is
            // heard on channel 0. The other two columns are closed, so no output carries a sum of
            // cues.
            levels->setInitialLevelEntry(AudioLevelEntry(column == std::uint64_t(i + 1) ? 1.0F : 0.0F, 1, column, std::nullopt,
                                                         AudioLevelEntry::initialLevelKey()));
        }
        cue->setLevels(levels);
        // The last cue keeps its own continue mode, so the chain ends with it.
        if (i < 2) {
            cue->setContinueMode(1);
        }
        // All three are loaded before the GO. A cue that still had to read its file could not join
        // on the same sample.
        ASSERT_TRUE(loadAndWait(cue));
        three.push_back(cue);
    }
    render();
    // The GO lies 37 frames back, inside a rendered cycle, so the three must agree on the next
    // cycle's start instead of each working out its own.
    goAt(three.front(), backend->frameTime() - 37);
    for (const auto& cue : three) {
        ASSERT_TRUE(cue->isRunning()) << cue->description().toStdString();
    }
    const std::uint64_t next = backend->frameTime();
    render();
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
        EXPECT_FLOAT_EQ(backend->sample(stageID, channel, 0), 0.25F * float(channel + 1)) << "output " << channel + 1;
        EXPECT_EQ(three[channel]->audio()->startedAtFrame(), std::int64_t(next)) << "output " << channel + 1;
    }
}

// The load time counts in the cue's time and the file runs at the rate: 3 s at rate 2.0 is 6 s
// into the file.
TEST_F(AudioCuePlayback, RateTwoLoadedAtThreeSecondsStartsAtFileTimeSix)
{
    ASSERT_TRUE(framesFile(QStringLiteral("frames.wav"), 10.0));
    auto cue = cueFor(QStringLiteral("frames.wav"));
    cue->setRate(2.0);
    // The cue is made the playback position before it is loaded at 3 s. Otherwise goAt() would
    // move the position to it, and standing on a cue loads it, which would lose the 3 s.
    list->setPlaybackPosition(cue);
    ASSERT_TRUE(loadAndWait(cue, 3.0));
    EXPECT_NEAR(cue->audio()->currentFileTime(), 6.0, 1e-6);
    goAt(cue);
    const std::optional<std::uint64_t> onset = firstSoundingFrame(0, 0, 10);
    ASSERT_TRUE(onset);
    // firstSoundingFrame() has just rendered the cycle with the onset, so that cycle began at
    // frameTime() - cycle. Equality means the cue sounds from a cycle's very first frame.
    EXPECT_EQ(*onset, backend->frameTime() - cycle);
    // Once the varispeed has settled (its filter delays the file by a few milliseconds),
    // the output is the file from 6 s on at two file frames per device frame.
    render();
    render();
    const std::vector<float> settled = render();
    // Undoes frameValue(): the sample times 2^20 is the file frame plus one, and dividing by the
    // rate gives seconds. The extra frame is far below the tolerance.
    const double fileSeconds = double(settled[0]) * 1048576.0 / rate;
    // `settled` begins three cycles after the onset: 1440 frames are 0.03 s on the device and 0.06
    // s of file at rate 2, so about 6.06 s is expected.
    EXPECT_NEAR(fileSeconds, 6.0 + 2.0 * double(3 * cycle) / rate, 0.01);
    // The slope over the 479 steps between first and last sample, in file frames per device frame.
    // It checks the speed itself, whatever the filter's delay.
    EXPECT_NEAR(double(settled[cycle - 1] - settled[0]) * 1048576.0 / double(cycle - 1), 2.0, 0.01);
}

// The samples carry their own file position, so the first one heard on the booth tells exactly
// where the cue went on.
TEST_F(AudioCuePlayback, ARunningCueMovedToAnotherPatchGoesOnFromTheSameFileTime)
{
    ASSERT_TRUE(framesFile(QStringLiteral("frames.wav"), 4.0));
    auto cue = cueFor(QStringLiteral("frames.wav"));
    ASSERT_TRUE(loadAndWait(cue));
    goAt(cue);
    for (int i = 0; i < 20; ++i) {
        render();
    }
    const double fileTime = cue->audio()->currentFileTime();
    // Twenty cycles of 480 frames are 9600 frames, or 0.2 s.
    ASSERT_NEAR(fileTime, 20.0 * cycle / rate, 1e-6);
    cue->setAudioOutputPatchID(boothPatch->uniqueID());
    ASSERT_EQ(cue->audio()->device(), boothPatch->device());
    ASSERT_TRUE(cue->isRunning());
    // The new device needs its own blocks read ahead before it can sound. No cycle is rendered
    // meanwhile, so the file position does not move on.
    ASSERT_TRUE(waitUntilReady(*cue));
    float value = 0.0F;
    ASSERT_TRUE(firstSoundingFrame(boothID, 0, 100, &value));
    // Rounded, because a file time a hair under 0.2 s would truncate to frame 9599 instead of
    // 9600.
    EXPECT_FLOAT_EQ(value, frameValue(std::int64_t(std::llround(fileTime * rate))));
    // The stage hears it no more.
    EXPECT_EQ(backend->sample(stageID, 0, cycle - 1), 0.0F);
}

// A start places itself on the host time it is given only if `chase` is the boolean true. The text
// "YES" does not count, and the cue then starts with the next cycle, as with false.
TEST_F(AudioCuePlayback, AChasingStartLandsOnItsHostTime)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 2.0, 0.5F));
    struct Case {
        const char* name;
        QVariant chase;
        bool placed;
    };
    for (const auto& [name, chase, placed] : std::vector<Case>{{"YES", true, true}, {"text", QStringLiteral("YES"), false}, {"NO", false, false}}) {
        auto cue = cueFor(QStringLiteral("tone.wav"));
        ASSERT_TRUE(loadAndWait(cue));
        render();
        const std::uint64_t now = backend->frameTime();
        // 1000 frames are two whole cycles and 40 frames, so a placed start has to begin in the
        // middle of a cycle.
        const std::uint64_t target = now + 1000;
        // This test calls start() without goAt(), so it has to bring the manual clock up to the
        // back end's time itself.
        timeline.clock->setHostTime(backend->hostTimeNow());
        const TimelineTime time = TimelineTime::timeWithSeconds(timeline.timeline, timeline.now(), backend->hostTimeForFrame(target),
                                                                {{QStringLiteral("chase"), chase}});
        cue->start(time);
        const std::optional<std::uint64_t> first = firstSoundingFrame(0, 0, 10);
        ASSERT_TRUE(first) << name;
        EXPECT_EQ(*first, placed ? target : now) << name;
        cue->hardStop();
        render();
    }
}

// The raised cosine of panics and ducks.
float cosine(float from, float to, double duration, double elapsed)
{
    // Kept apart from AudioCue::computeFade, so that the heard panic is compared with a second
    // reckoning. The ratio stops at 1: past the duration the end value holds. From 1 to 0, half
    // the duration gives 0.5.
    const double x = std::min(1.0, elapsed / duration);
    return float(double(to) + double(from - to) * (0.5 + 0.5 * std::cos(M_PI * x)));
}

// The fourth case, worked out: 0.25 to 1 at half time is 1 + (0.25 - 1) * 0.5 = 0.625. A zero or
// negative duration gives the end volume at once, whatever the elapsed time.
TEST_F(AudioCuePlayback, TheCurveIsARaisedCosineThatEndsAtItsEndVolume)
{
    struct Case {
        float start;
        float end;
        double duration;
        double elapsed;
        float expected;
    };
    for (const auto& c : std::vector<Case>{{1.0F, 0.0F, 2.0, 0.0, 1.0F},
                                           {1.0F, 0.0F, 2.0, 1.0, 0.5F},
                                           {1.0F, 0.0F, 2.0, 2.0, 0.0F},
                                           {0.25F, 1.0F, 1.0, 0.5, 0.625F},
                                           {1.0F, 0.3F, 0.0, 0.0, 0.3F},
                                           {1.0F, 0.3F, -1.0, 5.0, 0.3F}}) {
        EXPECT_NEAR(AudioCue::computeFade(c.start, c.end, c.duration, c.elapsed), c.expected, 1e-6)
            << c.start << " to " << c.end << " over " << c.duration << " at " << c.elapsed;
    }
    // Zero slope at both ends.
    EXPECT_NEAR(AudioCue::computeFade(1.0F, 0.0F, 2.0, 0.01), 1.0F, 1e-4);
    // 10 ms before the end the raised cosine is about 0.00006 from its end value, where a straight
    // line would still be 0.005 away.
    EXPECT_NEAR(AudioCue::computeFade(1.0F, 0.0F, 2.0, 1.99), 0.0F, 1e-4);
}

TEST_F(AudioCuePlayback, APanicFollowsTheRaisedCosineInTenMillisecondStepsAndEndsInAHardStop)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 4.0, 0.5F));
    auto cue = cueFor(QStringLiteral("tone.wav"));
    ASSERT_TRUE(loadAndWait(cue));
    goAt(cue);
    ASSERT_FLOAT_EQ(render().back(), 0.5F);
    cue->panicInTime(2.0);
    ASSERT_TRUE(steps->settle());
    EXPECT_TRUE(cue->isPanicking());
    // The panic has begun but its clock has not moved, so the output is still at full level.
    EXPECT_FLOAT_EQ(render().back(), 0.5F);
    float worst = 0.0F;
    // Steps 1 to 199 reach 1.99 s, just short of the end, so the cue must still be loaded after
    // the loop.
    for (int i = 1; i < 200; ++i) {
        // A new gain is ramped in over its cycle, so only the cycle's last sample, which step()
        // returns, stands at the new level. At step 100 that is 0.5 * 0.5 = 0.25.
        const float heard = step();
        const float expected = 0.5F * cosine(1.0F, 0.0F, 2.0, 0.01 * i);
        worst = std::max(worst, std::abs(heard - expected));
        EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 0), AudioCue::computeFade(1.0F, 0.0F, 2.0, 0.01 * i)) << "step " << i;
    }
    EXPECT_LT(worst, 1e-5F);
    EXPECT_TRUE(cue->isLoaded());
    // At 2 s the thread hands the hard stop to the main thread and ends.
    ASSERT_TRUE(steps->advance(0.01));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !cue->isLoaded(); }));
    EXPECT_FALSE(cue->audio()->isLoaded());
    EXPECT_FALSE(cue->isRunning());
    EXPECT_FALSE(cue->isPanicking());
    EXPECT_EQ(steps->clockThreadCount(), 0);
    EXPECT_EQ(render().back(), 0.0F);
}

// Two ways to stop without a fade: a panic over no time, and a second panic while the first still
// runs.
TEST_F(AudioCuePlayback, APanicOfNoTimeOrOnTopOfAnotherStopsAtOnce)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 4.0, 0.5F));
    for (const bool second : {false, true}) {
        auto cue = cueFor(QStringLiteral("tone.wav"));
        ASSERT_TRUE(loadAndWait(cue));
        goAt(cue);
        render();
        if (second) {
            cue->panicInTime(2.0);
            ASSERT_TRUE(steps->advance(0.5));
            cue->panicInTime(2.0);
        } else {
            cue->panicInTime(0.0);
        }
        // Checked without running the event loop after the last panicInTime(): the stop has to
        // happen inside that call, not be left for the main thread to do later.
        EXPECT_FALSE(cue->audio()->isLoaded()) << second;
        EXPECT_FALSE(cue->isRunning()) << second;
        EXPECT_EQ(render().back(), 0.0F) << second;
        EXPECT_TRUE(steps->waitUntilClockThreadsEnd()) << second;
        EXPECT_EQ(steps->clockThreadCount(), 0) << second;
    }
}

// A stop cuts a panic short; the cue ends hard-stopped, not at the level the panic reached.
TEST_F(AudioCuePlayback, AStopDuringAPanicEndsItInAHardStop)
{
    auto cue = playingTone();
    cue->panicInTime(2.0);
    // Half a second into a two-second panic the level is about 0.85, so the cue is still clearly
    // audible when the stop comes.
    for (int i = 0; i < 50; ++i) {
        step();
    }
    cue->stop();
    EXPECT_FALSE(cue->isPanicking());
    EXPECT_TRUE(cue->audio()->isHardStopped());
    EXPECT_FALSE(cue->audio()->isLoaded());
    EXPECT_EQ(render().back(), 0.0F);
    EXPECT_TRUE(steps->waitUntilClockThreadsEnd());
    EXPECT_EQ(steps->clockThreadCount(), 0);
    // Nothing is left for the main thread to do later.
    tovratest::drainEventLoop();
    EXPECT_FALSE(cue->isRunning());
}

// Whatever brought a cue to silence in its last run, the next run starts at its own
// levels.
TEST_F(AudioCuePlayback, EveryRunStartsFromTheCuesOwnLevels)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 4.0, 0.5F));
    // `silence` gets a running cue and brings it to a halt in its own way. The loop below then
    // gives the cue a second GO and expects full level.
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<AudioCue>&)> silence;
    };
    const std::vector<Case> cases{
        {"a fade to silence that stops its target",
         [this](const std::shared_ptr<AudioCue>& cue) {
             Fade fade(AudioCue::matrixSize, AudioCue::matrixSize);
             fade.setTimeSource(steps);
             fade.setUtilities(cue->fadeUtilities());
             fade.setTarget(std::weak_ptr<FadeTarget>(cue->fadeLink()));
             fade.setOwnerID(QStringLiteral("a fade cue"));
             fade.setFadeMode(Fade::Absolute);
             fade.setDuration(0.1);
             fade.setStopTargetWhenDone(true);
             FadeValueEntry entry = fade.fadeValueEntryAtRow(0, 0);
             entry.setStartValue(1.0);
             entry.setEndValue(0.0);
             entry.setLive(true);
             fade.setFadeValueEntry(entry);
             fade.start();
             // Ten steps of 10 ms use up the 0.1 s. The advance after them takes the clock past
             // the end, and the target's stop then needs the event loop.
             for (int i = 0; i < 10; ++i) {
                 step();
             }
             EXPECT_TRUE(steps->advance(0.01));
             EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return !cue->isRunning(); }));
             // The stop leaves the main level at the silence the fade reached. This is the
             // leftover that the next run has to clear.
             EXPECT_EQ(cue->levels()->volumeAtRow(0, 0), 0.0F);
         }},
        {"a panic to its end",
         [this](const std::shared_ptr<AudioCue>& cue) {
             cue->panicInTime(0.2);
             EXPECT_TRUE(steps->advance(0.21));
             EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return !cue->isLoaded(); }));
         }},
        {"a panic cut short by a stop",
         [this](const std::shared_ptr<AudioCue>& cue) {
             cue->panicInTime(1.0);
             // 0.7 s into a one-second panic the level is about 0.21, so a level carried over
             // would be heard plainly in the next run.
             for (int i = 0; i < 70; ++i) {
                 step();
             }
             cue->stop();
         }},
        {"a fade to silence, then the end of the file",
         [this](const std::shared_ptr<AudioCue>& cue) {
             cue->setLevelEntry(AudioLevelEntry(0.0F, 0, 0, QStringLiteral("a fade cue"), AudioLevelEntry::absoluteLevelKey()));
             // The condition does the work as well: each check renders one cycle, until the 4 s
             // file runs out. Without these renders the cue would never reach its end.
             EXPECT_TRUE(tovratest::runEventLoopUntil([&] {
                 render();
                 return !cue->isRunning();
             }));
             // Running out of file leaves the cue loaded, unlike a panic, so the next GO meets a
             // cue that was not unloaded in between.
             EXPECT_TRUE(cue->isLoaded());
         }},
    };
    for (const auto& [name, silence] : cases) {
        auto cue = cueFor(QStringLiteral("tone.wav"));
        ASSERT_TRUE(loadAndWait(cue));
        goAt(cue);
        render();
        silence(cue);
        for (int i = 0; i < 20; ++i) {
            render();
        }
        tovratest::drainEventLoop();
        ASSERT_FALSE(cue->isRunning()) << name;
        goAt(cue);
        // The wait comes after the GO, since some cases left the cue unloaded. The onset therefore
        // gets up to 20 cycles rather than one.
        ASSERT_TRUE(waitUntilReady(*cue)) << name;
        const std::optional<std::uint64_t> first = firstSoundingFrame(0, 0, 20);
        ASSERT_TRUE(first) << name;
        // Read from the cycle after the onset, so that a ramp at the start cannot blur the
        // comparison.
        EXPECT_FLOAT_EQ(render().back(), 0.5F) << name;
        EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 0), 1.0F) << name;
        cue->hardStop();
        render();
        ASSERT_TRUE(steps->settle());
    }
}

// A duck is turned round after 0.3 s, at a level of about 0.85. The second curve must begin there,
// neither at 1 nor at the first duck's end level of 0.25.
TEST_F(AudioCuePlayback, TwoDucksAPartOfASecondApartGoOnFromTheLevelReached)
{
    auto cue = playingTone();
    // The group that ducks sets the end level through its life cycle.
    GroupCueLifeCycle::current().setDuckEndLevel(*cue, 0.25F);
    EXPECT_FLOAT_EQ(cue->duckEndLevel(), 0.25F);
    cue->duckActionInTime(1.0);
    ASSERT_TRUE(steps->settle());
    const QString firstToken = cue->duckToken();
    // Collects the last sample of successive cycles across both ducks, so that the check at the
    // end also covers the joint between them.
    std::vector<float> heard{render().back()};
    for (int i = 1; i <= 30; ++i) {
        heard.push_back(step());
        EXPECT_FLOAT_EQ(cue->duckLevelEntry().level(), AudioCue::computeFade(1.0F, 0.25F, 1.0, 0.01 * i)) << "step " << i;
    }
    const float reached = cue->duckLevelEntry().level();
    ASSERT_LT(reached, 1.0F);
    ASSERT_GT(reached, 0.25F);
    // The unduck starts from there: the first duck's thread ends, the second takes over.
    cue->setDuckEndLevel(1.0F);
    cue->duckActionInTime(1.0);
    ASSERT_TRUE(steps->settle());
    // A new duck gets a new token, and just one clock thread remains: the earlier duck's thread
    // must not go on writing its own levels.
    EXPECT_NE(cue->duckToken(), firstToken);
    EXPECT_EQ(steps->clockThreadCount(), 1);
    EXPECT_FLOAT_EQ(cue->duckLevelEntry().level(), reached);
    heard.push_back(render().back());
    for (int i = 1; i < 100; ++i) {
        heard.push_back(step());
        EXPECT_FLOAT_EQ(cue->duckLevelEntry().level(), AudioCue::computeFade(reached, 1.0F, 1.0, 0.01 * i)) << "step " << i;
    }
    // The duration is up: the thread ends within a step of the end level.
    heard.push_back(step());
    // The hundredth step ends the thread without writing a level, so the one from 0.99 s stays. It
    // is within about 0.00004 of full level, hence the tolerance on the last sample below.
    EXPECT_FLOAT_EQ(cue->duckLevelEntry().level(), AudioCue::computeFade(reached, 1.0F, 1.0, 0.99));
    // No step of the output jumps by more than the steepest step of either curve.
    const float steepest = 0.5F * 0.75F * float(M_PI / 2.0 * 0.01);
    for (std::size_t i = 1; i < heard.size(); ++i) {
        EXPECT_LE(std::abs(heard[i] - heard[i - 1]), steepest + 1e-5F) << "cycle " << i;
    }
    EXPECT_NEAR(heard.back(), 0.5F, 1e-4F);
    EXPECT_TRUE(steps->waitUntilClockThreadsEnd());
    EXPECT_EQ(steps->clockThreadCount(), 0);
}

TEST_F(AudioCuePlayback, ADuckOfACueThatDoesNotPlayOrOverNoTimeTakesTheEndLevelAtOnce)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 4.0, 0.5F));
    auto cue = cueFor(QStringLiteral("tone.wav"));
    ASSERT_TRUE(loadAndWait(cue));
    cue->setDuckEndLevel(0.5F);
    cue->duckActionInTime(1.0);
    EXPECT_FLOAT_EQ(cue->duckLevelEntry().level(), 0.5F);
    // The duck level goes into the cue's main level even while the cue is not playing, and no
    // clock thread is started for it.
    EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 0), 0.5F);
    EXPECT_EQ(steps->clockThreadCount(), 0);

    goAt(cue);
    render();
    cue->setDuckEndLevel(0.25F);
    cue->duckActionInTime(0.0);
    ASSERT_TRUE(steps->settle());
    EXPECT_FLOAT_EQ(cue->duckLevelEntry().level(), 0.25F);
    // The mixer ramps to the new gain over one cycle.
    render();
    // 0.5 * 0.25: the new duck level replaces the earlier 0.5. If the two multiplied, 0.0625 would
    // be heard.
    EXPECT_FLOAT_EQ(render().back(), 0.125F);
    EXPECT_EQ(steps->clockThreadCount(), 0);
}

// loadActionAt() moves the position and leaves the live levels alone, while loadAt() also takes
// the cue back to its own levels. The live 0.5 survives the first and is gone after the second.
TEST_F(AudioCuePlayback, ALoadOnlyMovesALoadedCueWhenAskedToKeepItsLiveLevels)
{
    ASSERT_TRUE(framesFile(QStringLiteral("frames.wav"), 4.0));
    auto cue = cueFor(QStringLiteral("frames.wav"));
    list->setPlaybackPosition(cue);
    ASSERT_TRUE(loadAndWait(cue));
    const AudioLevelEntry live(0.5F, 0, 0, QStringLiteral("a fade"), AudioLevelEntry::relativeLevelKey());
    ASSERT_TRUE(cue->setLevelEntry(live));
    ASSERT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 0), 0.5F);
    cue->loadActionAt(1.0);
    EXPECT_NEAR(cue->audio()->currentFileTime(), 1.0, 1e-6);
    EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 0), 0.5F);
    cue->loadAt(2.0);
    EXPECT_NEAR(cue->audio()->currentFileTime(), 2.0, 1e-6);
    EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 0), 1.0F);
}

// The pause closes the log entry, and neither the resume nor the stop after it may add another.
TEST_F(AudioCuePlayback, APlaybackWritesOneMediaLogRowAtItsFirstPause)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 4.0, 0.5F));
    QSettings().setValue(QStringLiteral("LogMediaPlayback"), true);
    workspace->setFileURL(path(QStringLiteral("Show.tovra5")));
    auto cue = cueFor(QStringLiteral("tone.wav"));
    ASSERT_TRUE(loadAndWait(cue));
    goAt(cue);
    render();
    EXPECT_TRUE(cue->isLoggingMetadata());
    EXPECT_FALSE(cue->rateAdjustedThisPlayback());
    cue->pause();
    EXPECT_FALSE(cue->isLoggingMetadata());
    cue->resume();
    render();
    cue->stop();
    // The row has to be in the file before it is read below, so the logger is waited for first.
    workspace->mediaLogger()->waitUntilIdle();
    QSettings().remove(QStringLiteral("LogMediaPlayback"));

    QFile log(workspace->mediaLogger()->logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    // A first line and one row. A second row for the resumed part would make it three.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(1).contains("tone.wav")) << lines.at(1).toStdString();
}

TEST_F(AudioCuePlayback, APlaylistCrossfadeReversedHalfWayGoesOnFromTheLevelReached)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 4.0, 0.5F));
    auto cue = cueFor(QStringLiteral("tone.wav"));
    ASSERT_TRUE(loadAndWait(cue));
    // Builds a new crossfade on each call, so the way in and the way out do not share one. Both
    // run on `steps`.
    const auto crossfade = [this] { return crossfadetest::childCrossfade(AudioCue::matrixSize, steps); };
    cue->prepareToCrossfadeIn(crossfade());
    EXPECT_EQ(cue->crossfadeInFade()->ownerID(), QStringLiteral("crossfade_level"));
    // The crossfade runs on `steps` but starts with a GO stamped in the back end's host time, so
    // the two clocks are set equal beforehand.
    ASSERT_TRUE(steps->setHostTime(backend->hostTimeNow()));
    goAt(cue);
    ASSERT_TRUE(cue->crossfadeInFade()->isRunning());
    for (int i = 0; i < 50; ++i) {
        step();
    }
    const float reached = cue->levels()->volumeAtRow(0, 0);
    ASSERT_GT(reached, 0.2F);
    ASSERT_LT(reached, 0.8F);
    // The fade's user data follows the level it has reached, and the way out is expected to start
    // from this same value.
    EXPECT_FLOAT_EQ(cue->crossfadeInFade()->userData().toFloat(), reached);

    cue->prepareToCrossfadeOut(crossfade());
    // At the crossfades' own host time.
    cue->startCrossfadeOut(TimelineTime::timeWithSeconds(timeline.timeline, timeline.now(), steps->now(), {}));
    EXPECT_FALSE(cue->crossfadeInFade()->isRunning());
    EXPECT_TRUE(cue->crossfadeOutFade()->isRunning());
    EXPECT_DOUBLE_EQ(cue->crossfadeOutFade()->fadeValueEntryAtRow(0, 0).startValue(), double(reached));
    EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 0), reached);
    // The clock moves here only if the cue does not yet report that it is crossfading out, so
    // either state is accepted before the next step.
    EXPECT_TRUE(cue->isCrossfadingOut() || steps->advance(0.01));
    step();
    EXPECT_LT(cue->levels()->volumeAtRow(0, 0), reached);
    // Held on its own because the stop makes the cue drop its crossfades, and the fade is still to
    // be asked whether it ended.
    const std::shared_ptr<Fade> out = cue->crossfadeOutFade();
    cue->stop();
    EXPECT_FALSE(out->isRunning());
    // They were this run's: the next run has none unless it is given new ones.
    EXPECT_EQ(cue->crossfadeOutFade(), nullptr);
    EXPECT_EQ(cue->crossfadeInFade(), nullptr);
}

}  // namespace

namespace {

// A file changed on disk is read again; the cue's routing is the operator's and stays.
TEST_F(AudioCuePlayback, AFileChangedOnDiskIsReadAgainWithTheCuesOwnRouting)
{
    ASSERT_TRUE(constantFile(QStringLiteral("routed.wav"), 2.0, 0.5F));
    auto cue = cueFor(QStringLiteral("routed.wav"));
    auto levels = cue->levels()->copy();
    for (std::uint64_t column = 1; column <= 4; ++column) {
        // Opens only column 3, which is the device's output 2 counted from 0. This is no default
        // routing, so a reload that reset the levels would be heard on other outputs.
        levels->setInitialLevelEntry(
            AudioLevelEntry(column == 3 ? 1.0F : 0.0F, 1, column, std::nullopt, AudioLevelEntry::initialLevelKey()));
    }
    cue->setLevels(levels);
    // Each version of the file has its own level, 0.5, then 0.25, then 0.125, so the output tells
    // which version was read.
    ASSERT_TRUE(constantFile(QStringLiteral("routed.wav"), 2.0, 0.25F));
    cue->reloadFile();
    ASSERT_TRUE(loadAndWait(cue));
    goAt(cue);
    render();
    render();
    EXPECT_FLOAT_EQ(backend->sample(stageID, 0, cycle - 1), 0.0F);
    EXPECT_FLOAT_EQ(backend->sample(stageID, 2, cycle - 1), 0.25F);
    cue->hardStop();

    // Changed again while the cue stands loaded for its GO: reloading builds the stream
    // afresh, and the cue's levels must land on that stream, not on the one it replaced.
    ASSERT_TRUE(loadAndWait(cue));
    // Here reloadFile() is not called: the file watcher has to notice the change while the cue is
    // loaded.
    ASSERT_TRUE(replaceFileAsAnEditorSaves(*cue, QStringLiteral("routed.wav"), 2.0, 0.125F));
    goAt(cue);
    render();
    render();
    // All four outputs are checked, since levels that missed the new stream could let the tone
    // through where the routing is closed, or silence it on output 2.
    for (std::uint32_t output = 0; output < 4; ++output) {
        EXPECT_FLOAT_EQ(backend->sample(stageID, output, cycle - 1), output == 2 ? 0.125F : 0.0F) << "output " << output;
    }
    cue->hardStop();
}

}  // namespace
