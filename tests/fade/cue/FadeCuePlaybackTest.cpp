// Fade cues in a workspace, started by a GO on audio cues that play through their patch.
#include "AudioCuePlaybackSupport.h"

#include "fade/cue/FadeCue.h"

namespace {

class FadeCuePlayback : public audiocuetest::PlaybackFixture {
protected:
    void SetUp() override
    {
        PlaybackFixture::SetUp();
        registerFadeCueClasses();
    }
    std::shared_ptr<FadeCue> fadeCueOn(const CuePtr& target)
    {
        auto cue = Cue::create<FadeCue>();
        list->addCue(cue);
        workspace->claimCue(cue);
        cue->setFadeTimeSource(clock);
        cue->setCueTarget(target);
        return cue;
    }
    // A cue of an 8 s file at a constant 0.5, started by a GO and heard for one cycle.
    std::shared_ptr<AudioCue> playingTone()
    {
        EXPECT_TRUE(constantFile(QStringLiteral("tone.wav"), 8.0, 0.5F));
        auto cue = cueFor(QStringLiteral("tone.wav"));
        EXPECT_TRUE(loadAndWait(cue));
        goAt(cue);
        render();
        return cue;
    }
    // The fade's clock that many seconds after the last GO; then one cycle.
    float at(double seconds)
    {
        EXPECT_TRUE(clock->setHostTime(goHostTime + std::uint64_t(seconds * 1e9)));
        render();
        return render().back();
    }

    std::shared_ptr<FadeManualTimeSource> clock = std::make_shared<FadeManualTimeSource>();
};

TEST_F(FadeCuePlayback, AGoOnAFadeCueFadesThePlayingCueStopsItAndTheNextGoHasItsOwnLevel)
{
    auto audio = playingTone();
    ASSERT_TRUE(audio->isRunning());
    EXPECT_FLOAT_EQ(render().back(), 0.5F);

    auto fade = fadeCueOn(audio);
    fade->setDuration(2.0);
    fade->setStopTargetWhenDone(true);
    FadeValueEntry cell(0, 0);
    cell.setLive(true);
    cell.setEndValue(0.0);
    fade->setFadeValueEntry(cell);
    EXPECT_EQ(fade->defaultName(), QStringLiteral("fade and stop ") + audio->displayName());
    goAt(fade);
    ASSERT_TRUE(fade->isActionRunning());
    // The default S-curve is halfway in fader travel after half the time.
    const OrvAudioUtilitiesPtr scale = workspace->audioCueSettings().audioUtilities();
    EXPECT_NEAR(at(1.0), 0.5 * scale->sliderToLinear(0.5, true), 1e-5);
    EXPECT_FLOAT_EQ(at(2.0), 0.0F);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !audio->isRunning() && !fade->isActionRunning(); }, std::chrono::seconds(5)));

    ASSERT_TRUE(loadAndWait(audio));
    goAt(audio);
    render();
    EXPECT_FLOAT_EQ(render().back(), 0.5F);
}

TEST_F(FadeCuePlayback, AnAuditionedFadeLeavesACueThatPlaysForRealAlone)
{
    auto audio = playingTone();
    ASSERT_TRUE(audio->isRunning());
    auto fade = fadeCueOn(audio);
    FadeValueEntry cell(0, 0);
    cell.setLive(true);
    fade->setFadeValueEntry(cell);
    goHostTime = backend->hostTimeNow();
    fade->startAction(TimelineTime({}, 0.0, goHostTime, {{QStringLiteral("auditioning"), true}}));
    EXPECT_FALSE(fade->isActionRunning());
    EXPECT_FLOAT_EQ(at(3.0), 0.5F);
}

}  // namespace
