#include "AudioCuePlaybackSupport.h"

#include "audio/patch/AudioLevelMatrix.h"
#include "fade/Fade.h"
#include "support/LogCapture.h"

namespace {

class AudioCueIntegratedFade : public audiocuetest::PlaybackFixture {
protected:
    // The master gain a linear fade-out gives at that fraction of its run: a sticky
    // relative fade moves on the relative fader scale, from the place of unity to the
    // place of silence.
    static float gainAt(const AudioCue& cue, double fraction)
    {
        const auto utilities = cue.fadeUtilities();
        const double from = utilities->linearToSlider(1.0, false);
        const double to = utilities->linearToSlider(0.0, false);
        return float(utilities->sliderToLinear(from + (to - from) * fraction, false));
    }
    static void useLinearShapes(AudioCue& cue)
    {
        Fade shapes(AudioCue::matrixSize, AudioCue::matrixSize);
        FadeShape down = FadeShape::newDownShape();
        down.setType(FadeShape::Linear);
        shapes.shapes()->setDownShape(down);
        cue.setJustFadeShapes(std::shared_ptr<Fade>(shapes.copy()));
    }
    // A cue of a 41 s file playing 10 s to 40 s.
    std::shared_ptr<AudioCue> rangeCue()
    {
        EXPECT_TRUE(constantFile(QStringLiteral("long.wav"), 41.0, 0.5F));
        auto cue = cueFor(QStringLiteral("long.wav"));
        cue->setEndTime(40.0);
        cue->setStartTime(10.0);
        EXPECT_DOUBLE_EQ(*cue->startTime(), 10.0);
        EXPECT_DOUBLE_EQ(*cue->endTime(), 40.0);
        return cue;
    }
};

TEST_F(AudioCueIntegratedFade, AFadeLockedToTenToFortySecondsIsHalfWayAtTwentyFive)
{
    auto cue = rangeCue();
    cue->setDoFade(true);
    cue->setLockFadeToCue(true);
    useLinearShapes(*cue);
    ASSERT_TRUE(cue->fadeClock());
    EXPECT_DOUBLE_EQ(cue->fadeClock()->duration(), 30.0);
    EXPECT_DOUBLE_EQ(cue->fade()->duration(), 30.0);
    cue->fade()->setTimeSource(steps);

    list->setPlaybackPosition(cue);
    ASSERT_TRUE(loadAndWait(cue, 15.0));
    ASSERT_NEAR(cue->audio()->currentFileTime(), 25.0, 1e-6);
    EXPECT_NEAR(cue->fadeClock()->elapsedTime(), 15.0, 1e-6);
    // Half way down the fader.
    const float half = gainAt(*cue, 0.5);
    ASSERT_GT(half, gainAt(*cue, 0.6));
    ASSERT_LT(half, gainAt(*cue, 0.4));

    goAt(cue);
    ASSERT_TRUE(cue->fade()->isRunning());
    EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 0), half);
    render();
    // The fade's thread takes its first step at whatever file time it sees: on a busy
    // machine that can be after these two cycles, never later.
    const float afterTwoCycles = gainAt(*cue, (15.0 + 2.0 * cycle / rate) / 30.0);
    const float heard = render().back();
    EXPECT_LE(heard, 0.5F * half * (1.0F + 1e-6F));
    EXPECT_GE(heard, 0.5F * afterTwoCycles * (1.0F - 1e-6F));

    // The fade follows the file, not the clock: five seconds of audio later it stands at
    // two thirds of its curve, whatever time its thread saw pass.
    // Paced by the read-ahead: rendering offline outruns a filler that a busy machine
    // holds up, and what it could not read in time would play as silence.
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(waitUntilReady(*cue));
        render();
    }
    const double elapsed = cue->audio()->currentFileTime() - 10.0;
    ASSERT_NEAR(elapsed, 15.0 + 502.0 * cycle / rate, 1e-6);
    ASSERT_TRUE(steps->advance(0.01));
    // Within the curve's evaluation step.
    const float later = gainAt(*cue, elapsed / 30.0);
    EXPECT_NEAR(cue->levels()->volumeAtRow(0, 0), later, later * 1e-4F);
    render();
    EXPECT_NEAR(render().back(), 0.5F * later, later * 1e-4F);

    cue->stop();
    EXPECT_FALSE(cue->fade()->isRunning());
}

TEST_F(AudioCueIntegratedFade, TheClockSpansTheCueOrTheWholeFile)
{
    auto cue = rangeCue();
    list->setPlaybackPosition(cue);
    ASSERT_TRUE(loadAndWait(cue, 15.0));
    struct Case {
        bool lock;
        double duration;
        double elapsed;
    };
    for (const auto& [lock, duration, elapsed] : std::vector<Case>{{true, 30.0, 15.0}, {false, 41.0, 25.0}}) {
        cue->setDoFade(true);
        cue->setLockFadeToCue(lock);
        ASSERT_TRUE(cue->fadeClock()) << lock;
        EXPECT_EQ(cue->fadeClock()->lockToCue(), lock);
        EXPECT_NEAR(cue->fadeClock()->duration(), duration, 1e-6) << lock;
        EXPECT_NEAR(cue->fade()->duration(), duration, 1e-6) << lock;
        EXPECT_NEAR(cue->fadeClock()->elapsedTime(), elapsed, 1e-6) << lock;
        EXPECT_EQ(cue->fade()->clock(), std::static_pointer_cast<FadeClockProtocol>(cue->fadeClock())) << lock;
    }
}

TEST_F(AudioCueIntegratedFade, TheFadeIsAStickyRelativeFadeOutOfTheMasterInFaderUnits)
{
    auto cue = rangeCue();
    cue->setDoFade(true);
    const std::shared_ptr<IntegratedFadeClock> first = cue->fadeClock();
    ASSERT_TRUE(first);
    const std::shared_ptr<Fade> fade = cue->fade();
    EXPECT_EQ(fade->fadeType(), 1);
    EXPECT_EQ(fade->fadeMode(), Fade::StickyRelative);
    EXPECT_EQ(fade->ownerID(), cue->uniqueID());
    EXPECT_FALSE(fade->livePreview());
    EXPECT_EQ(fade->shapes()->domain().mode(), FadeDomain::SliderMode);
    EXPECT_EQ(fade->target(), std::static_pointer_cast<FadeTarget>(cue->fadeLink()));
    const FadeValueEntry master = fade->fadeValueEntryAtRow(0, 0);
    EXPECT_TRUE(master.live());
    EXPECT_DOUBLE_EQ(master.startValue(), 1.0);
    EXPECT_DOUBLE_EQ(master.endValue(), 0.0);
    EXPECT_FALSE(cue->integratedFadeIsUpShape());

    // Off: the cue itself is the clock, over the whole file; on again: a new clock.
    cue->setDoFade(false);
    EXPECT_FALSE(cue->fadeClock());
    EXPECT_EQ(cue->fade()->clock(), std::static_pointer_cast<FadeClockProtocol>(cue->fadeLink()));
    EXPECT_NEAR(cue->fade()->duration(), 41.0, 1e-6);
    cue->setDoFade(std::nullopt);
    EXPECT_FALSE(cue->doFade());
    cue->setDoFade(true);
    ASSERT_TRUE(cue->fadeClock());
    EXPECT_NE(cue->fadeClock(), first);

    // Pasted shapes (from a fade of no duration) change the shapes only.
    useLinearShapes(*cue);
    EXPECT_EQ(cue->fade()->shapes()->downShape().type(), FadeShape::Linear);
    EXPECT_NEAR(cue->fade()->duration(), 41.0, 1e-6);
    EXPECT_EQ(cue->fade()->clock(), std::static_pointer_cast<FadeClockProtocol>(cue->fadeClock()));

    tovratest::LogCapture log;
    const std::shared_ptr<Fade> kept = cue->fade();
    cue->flashFade(nullptr);
    EXPECT_EQ(cue->fade(), kept);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: flashFade: fade was nil")));
}

}  // namespace
