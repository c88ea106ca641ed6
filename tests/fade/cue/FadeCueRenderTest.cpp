// Fade cues on playing audio cues, checked on what the offline device puts out.
#include "FadeCueTestSupport.h"

#include "audio/effects/OrvEffect.h"
#include "audio/effects/OrvLv2World.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <cmath>

using namespace fadecuetest;

namespace {

// Runs fade cues against audio cues that play a constant signal, a sine or a plug-in chain, and
// checks the rendered samples and the cue's state. A test loads and starts a target, points a fade
// at it, starts the fade, moves the fade clock by hand and only then renders, so the samples show
// the gain at that moment. With a constant signal the last sample divided by the signal level is
// the gain. Effects that arrive through the event loop, such as the action's end, need that loop
// run before they are checked.
constexpr float level = 0.5F;
const QString ampUri = QStringLiteral("http://lv2plug.in/plugins/eg-amp");
// Parameters are addressed by a number derived from the plug-in's symbol. The tests use gain + 1
// as an ID the plug-in lacks.
const std::uint32_t gain = OrvEffect::parameterIDForSymbol(QStringLiteral("gain"));

// Counts the stops a fade sends to its target.
class StopCountingAudioCue : public AudioCue {
public:
    // Counts and then forwards, so the target still stops as an ordinary audio cue would.
    void stopAction() override
    {
        ++stops;
        AudioCue::stopAction();
    }
    int stops = 0;
};

// Gives back a copy with both the up and the down shape set to the type. The fade passed in is
// const, so the result takes effect only once it is handed to setFade.
std::shared_ptr<Fade> withShapes(const Fade& fade, std::int64_t type)
{
    std::shared_ptr<Fade> copy(fade.copy());
    for (auto [get, set] : {std::pair{&FadeShapesFunction::upShape, &FadeShapesFunction::setUpShape},
                            std::pair{&FadeShapesFunction::downShape, &FadeShapesFunction::setDownShape}}) {
        // A local copy: without the setter call that follows, the new type would be lost.
        FadeShape shape = ((*copy->shapes()).*get)();
        shape.setType(type);
        ((*copy->shapes()).*set)(shape);
    }
    return copy;
}

}  // namespace

class FadeCueRender : public FadeCueFixture {
public:
    // Runs once before the first test of the suite, so the plug-in search path is in place before
    // any test asks for the amplifier.
    static void SetUpTestSuite() { OrvLv2World::setSharedSearchPath(QStringLiteral(TOVRA_TEST_LV2_PATH)); }

protected:
    // A playing cue of a steady signal, so every sample shows the gain.
    template <typename C = AudioCue>
    std::shared_ptr<C> playingSteadyCue()
    {
        // Numbered by the cues held so far, so a second cue in the same test writes steady1.wav
        // instead of overwriting the file the first one is playing.
        const QString name = QStringLiteral("steady%1.wav").arg(cues.size());
        EXPECT_TRUE(tovratest::writeFloatWav(path(name), 48000, 2, 48000 * 8, [](std::int64_t, int) { return level; }));
        auto cue = std::make_shared<C>();
        cue->initDefaults();
        cue->setWorkspace(&workspace);
        cue->setFileTarget(OrvAlias::aliasWithPath(path(name)));
        // The fixture's list shares ownership. A test that wants the cue destroyed must drop this
        // entry as well as its own pointer.
        cues.push_back(cue);
        EXPECT_TRUE(loadAndWait(*cue));
        start(*cue);
        return cue;
    }
    // The gain the last rendered samples show.
    float renderedGain()
    {
        // Only the last sample counts, so a change of gain still settling early in the block does
        // not disturb the result. A sample of 0.25 on the 0.5 signal reads as a gain of 0.5.
        const std::vector<float> out = render(2048);
        return out.back() / level;
    }
    // Turns a place in fader travel, 0 for silence and 1 for unity, into linear gain. The flag
    // selects the absolute scale; relative fades pass false.
    double absoluteAt(double position) const { return scale->sliderToLinear(position, true); }
    // A loaded cue of a steady mono signal through the amplifier plug-in at 0 dB.
    std::shared_ptr<AudioCue> loadedAmpCue()
    {
        EXPECT_TRUE(tovratest::writeFloatWav(path(QStringLiteral("mono.wav")), 48000, 1, 48000 * 6, [](std::int64_t, int) { return level; }));
        auto target = cueOnDevice(QStringLiteral("mono.wav"));
        auto amp = OrvEffect::effectWithDescription(OrvAudioComponentDescription(ampUri));
        // A fatal assertion cannot be used in a function that returns a value, so a missing
        // plug-in is recorded as a failure and null returned. Callers must check for null before
        // using the cue.
        if (!amp || amp->componentIsMissing()) {
            ADD_FAILURE() << "the amplifier plug-in is missing";
            return nullptr;
        }
        amp->setValue(0.0F, gain);
        target->setEffects({amp});
        EXPECT_TRUE(loadAndWait(*target));
        // Done after loading, so that liveEffects() holds the running plug-in. The cue is not
        // started here; tests that need sound start it themselves.
        target->setCurrentEffects();
        return target;
    }
};

TEST_F(FadeCueRender, AFadeToSilenceIsHalfwayAlongItsCurveAfterHalfItsTime)
{
    // Halfway in fader travel from unity down to silence: the S-curve and the straight
    // line sit at the middle; the parametric curve of intensity 1 falls as 1 - cos.
    const std::vector<std::pair<std::int64_t, double>> curves{{1, 0.5}, {3, 0.5}, {2, std::cos(M_PI / 4)}};
    for (const auto& [type, position] : curves) {
        SCOPED_TRACE(type);
        auto target = playingSteadyCue();
        EXPECT_NEAR(renderedGain(), 1.0F, 1e-6F);
        auto cue = fadeCueOn(target);
        cue->setFade(withShapes(*cue->fade(), type));
        cue->setDuration(2.0);
        cue->setFadeValueEntry(cellTo(0, 0, 0.0));
        cue->startAction(now());
        EXPECT_TRUE(cue->isActionRunning());
        ASSERT_TRUE(clock->advance(1.0));
        EXPECT_NEAR(renderedGain(), absoluteAt(position), 1e-4);
        EXPECT_NEAR(cue->percentActionComplete(), 0.5F, 1e-6F);
        ASSERT_TRUE(clock->advance(1.0));
        // Compared exactly: the end must be true zero, not a very small gain left over from the
        // curve.
        EXPECT_EQ(renderedGain(), 0.0F);
        // The result of the wait is not used; a timeout shows up in the check after it.
        tovratest::runEventLoopUntil([&] { return !cue->isActionRunning(); }, std::chrono::seconds(5));
        EXPECT_FALSE(cue->isActionRunning());
        // The target would otherwise play on into the next round and add its signal to the output
        // measured there. The short render lets the stop reach the device.
        target->audio()->hardStop();
        render(512);
    }
}

TEST_F(FadeCueRender, AFadeStopsItsTargetOnlyWhenAsked)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        auto target = playingSteadyCue<StopCountingAudioCue>();
        auto cue = fadeCueOn(target);
        cue->setDuration(1.0);
        cue->setStopTargetWhenDone(stop);
        cue->setFadeValueEntry(cellTo(0, 0, 0.25));
        cue->startAction(now());
        ASSERT_TRUE(clock->advance(1.0));
        EXPECT_NEAR(renderedGain(), 0.25F, 1e-5F);
        tovratest::runEventLoopUntil([&] { return !cue->isActionRunning(); }, std::chrono::seconds(5));
        // Once the action has ended, whatever is still queued is delivered too, so a late or
        // second stop would be counted.
        tovratest::drainEventLoop();
        EXPECT_EQ(target->stops, stop ? 1 : 0);

        target->audio()->hardStop();
        render(512);
    }
}

TEST_F(FadeCueRender, ARelativeFadeMultipliesARunningAbsoluteFade)
{
    auto target = playingSteadyCue();
    auto absolute = fadeCueOn(target);
    absolute->setDuration(2.0);
    absolute->setFade(withShapes(*absolute->fade(), 3));
    absolute->setFadeValueEntry(cellTo(0, 0, 0.1));
    auto relative = fadeCueOn(target);
    relative->setLevelsMode(1);
    relative->setDuration(2.0);
    relative->setFade(withShapes(*relative->fade(), 3));
    // About 0.501 in linear gain.
    const double sixDown = scale->dbToLinear(-6.0);
    relative->setFadeValueEntry(cellTo(0, 0, sixDown));

    absolute->startAction(now());
    relative->startAction(now());
    ASSERT_TRUE(clock->advance(1.0));
    const double absoluteHalf = absoluteAt((1.0 + scale->linearToSlider(0.1, true)) / 2);
    // On the relative scale unity sits at position 0, so half the way is simply half the end
    // position. The absolute fade starts at position 1 and has to be averaged with its end.
    const double relativeHalf = scale->sliderToLinear(scale->linearToSlider(sixDown, false) / 2, false);
    EXPECT_NEAR(renderedGain(), absoluteHalf * relativeHalf, 1e-4);
    ASSERT_TRUE(clock->advance(1.0));
    // 0.1 times 0.501, about 0.050.
    EXPECT_NEAR(renderedGain(), 0.1 * sixDown, 1e-5);

    // Started again, the relative fade is another contribution on top of the first.
    relative->stop();
    // Loads the cue back to time 0, so the second run goes through its full two seconds.
    relative->actionLoadAt(0, {});
    relative->startAction(now());
    ASSERT_TRUE(clock->advance(2.0));
    // Both relative runs count: 0.1 * 0.501 * 0.501, about 0.025.
    EXPECT_NEAR(renderedGain(), 0.1 * sixDown * sixDown, 1e-5);
}

TEST_F(FadeCueRender, ARateFadeChangesThePitch)
{
    ASSERT_TRUE(tovratest::writeSineWav(path(QStringLiteral("sine.wav")), 48000, 6.0, 1000.0));
    auto target = cueOnDevice(QStringLiteral("sine.wav"));
    ASSERT_TRUE(loadAndWait(*target));
    // The live chain, the rate settings and the live state on the source, as loading the
    // cue puts them.
    target->setCurrentEffects();
    start(*target);
    EXPECT_NEAR(tovratest::peakFrequency(render(8192), 48000, 500, 3000), 1000.0, 5.0);

    auto cue = fadeCueOn(target);
    cue->setDuration(1.0);
    cue->setDoRate(true);
    cue->setRate(1.5);
    // No level cell is set, so the rate alone has to count as something to fade.
    EXPECT_TRUE(cue->anythingIsSetToFade());
    cue->startAction(now());
    ASSERT_TRUE(clock->advance(1.0));
    tovratest::drainEventLoop();
    EXPECT_DOUBLE_EQ(target->audioEffectState()->valueForKey(QStringLiteral("rate")), 1.5);
    // Thrown away, so that the block measured next holds no sound from before the rate change. At
    // 1.5 times the speed the 1000 Hz tone is heard at 1500 Hz.
    render(4096);
    EXPECT_NEAR(tovratest::peakFrequency(render(8192), 48000, 500, 3000), 1500.0, 8.0);
}

TEST_F(FadeCueRender, AnEffectParameterFadeMovesThePluginAndSkipsParametersItLacks)
{
    auto target = loadedAmpCue();
    ASSERT_TRUE(target);
    start(*target);
    render(2048);
    ASSERT_EQ(target->liveEffects().size(), 1);

    auto cue = fadeCueOn(target);
    cue->setDuration(1.0);
    cue->setEffectParameter(0, gain, -20.0);
    // Neither a parameter the plug-in lacks nor an effect beyond the chain reaches any
    // other parameter: both are left out and the cue says its effects do not match.
    {
        tovratest::LogCapture log;
        cue->setEffectParameter(0, gain + 1, 3.0);
        // The chain holds one effect, so index 4 lies beyond it.
        cue->setEffectParameter(4, gain, 3.0);
        EXPECT_TRUE(log.contains(QStringLiteral(
            "Error: Target cue's audio effects did not match Fade cue's list of audio effects when refreshing fade parameters.")));
    }
    const auto warnings = cue->allWarnings();
    EXPECT_TRUE(std::any_of(warnings.cbegin(), warnings.cend(), [](const TovraWarningPtr& w) { return w->code() == 138; }));
    EXPECT_EQ(cue->audioEffectsFade()->entries().size(), 2U);  // the rate cell and the gain

    cue->startAction(now());
    ASSERT_TRUE(clock->advance(0.5));
    tovratest::drainEventLoop();
    // The parameter moves in its own unit: halfway from 0 to -20 dB is -10 dB, not the middle in
    // linear gain.
    EXPECT_NEAR(target->liveEffects().first()->valueForParameter(gain), -10.0F, 0.01F);
    ASSERT_TRUE(clock->advance(0.5));
    tovratest::drainEventLoop();
    EXPECT_FLOAT_EQ(target->liveEffects().first()->valueForParameter(gain), -20.0F);
    const std::vector<float> out = render(4096);
    // -20 dB is a factor of 0.1, which leaves 0.05 of the 0.5 signal.
    EXPECT_NEAR(out.back(), level * 0.1F, 0.002F);
}

TEST_F(FadeCueRender, ALiveEditOfAnEffectParameterSetsWhatTheCueFadesToAndLeavesTheTargetAlone)
{
    auto target = loadedAmpCue();
    ASSERT_TRUE(target);
    ASSERT_EQ(target->liveEffects().size(), 1);
    const std::shared_ptr<OrvEffect> live = target->liveEffects().first();
    ASSERT_TRUE(live->isInitialized());

    auto cue = fadeCueOn(target);
    // Attached before the first edit, so that the empty list checked later shows the edit recorded
    // no key.
    const auto recorded = RecordedKeys::attach(*cue, workspace);
    // Takes plain variants so that values of the wrong type can be sent as well, such as a number
    // for the effect's ID.
    const auto liveEdit = [](const QVariant& effect, const QVariant& key, const QVariant& value) {
        return QVariantMap{{QStringLiteral("audioEffect"), QVariantMap{{QStringLiteral("effectID"), effect}, {QStringLiteral("parameterKey"), key},
                                                                       {QStringLiteral("parameterValue"), value}}}};
    };
    // The parameter key may come as its number's text.
    cue->updateWithTransitionalState(liveEdit(live->identifier(), QString::number(gain), -12.0));
    // Looks the cell up afresh on each call, with the parameter's ID as row, so it also shows what
    // a refresh has put there.
    const auto gainCell = [&] { return cue->audioEffectsFade()->fadeValueEntryAtRow(gain, 1); };
    EXPECT_EQ(gainCell().endValue(), -12.0);
    EXPECT_TRUE(gainCell().live());
    EXPECT_FLOAT_EQ(live->valueForParameter(gain), 0.0F);
    EXPECT_TRUE(recorded->keys.isEmpty());
    // Kept by the cue, so a refresh puts it again.
    cue->refreshFadeParameters();
    EXPECT_EQ(gainCell().endValue(), -12.0);

    const std::size_t cells = cue->audioEffectsFade()->entries().size();
    // Refused in turn: an unknown effect, a parameter the plug-in lacks, a negative key, a value
    // that is no number and an effect ID that is no text. None may add a cell or change the gain
    // already set.
    for (const QVariantMap& refused : {liveEdit(QStringLiteral("no-such-effect"), gain, 3.0), liveEdit(live->identifier(), gain + 1, 3.0),
                                       liveEdit(live->identifier(), -1, 3.0), liveEdit(live->identifier(), gain, QStringLiteral("loud")),
                                       liveEdit(7, gain, 3.0)}) {
        cue->updateWithTransitionalState(refused);
    }
    EXPECT_EQ(cue->audioEffectsFade()->entries().size(), cells);
    EXPECT_EQ(gainCell().endValue(), -12.0);

    cue->setDuration(1.0);
    // Only running the fade moves the plug-in, from the 0 dB the edit left alone to the edited -12
    // dB.
    cue->startAction(now());
    ASSERT_TRUE(clock->advance(1.0));
    tovratest::drainEventLoop();
    EXPECT_FLOAT_EQ(live->valueForParameter(gain), -12.0F);
    cue->stop();
    target->audio()->hardStop();
}

TEST_F(FadeCueRender, AFadeWhoseTargetGoesOrIsReplacedEndsCleanly)
{
    auto target = playingSteadyCue();
    auto cue = fadeCueOn(target);
    cue->setDuration(2.0);
    cue->setFadeValueEntry(cellTo(0, 0, 0.0));
    cue->startAction(now());
    ASSERT_TRUE(clock->advance(0.5));

    // Retargeted while it runs: the old target keeps the level it had, nothing runs on.
    auto other = playingSteadyCue();
    // Taken before the retargeting, while both cues play, as the level that must hold afterwards.
    // The new target is at unity and the old one partly faded, so a change in either would show.
    const float reached = renderedGain();
    cue->setCueTarget(other);
    // Checked without running the event loop: retargeting ends the action within the call.
    EXPECT_FALSE(cue->isActionRunning());
    ASSERT_TRUE(clock->advance(0.5));
    EXPECT_NEAR(renderedGain(), reached, 1e-6F);

    // Deleted while it runs: the fade finds nothing to write and ends.
    cue->startAction(now());
    ASSERT_TRUE(clock->advance(0.5));
    other->audio()->hardStop();
    render(512);
    // The replacement was added last, so this drops the list's share and the reset drops the
    // test's. The null cueTarget() below shows that the fade does not keep its target alive.
    cues.pop_back();
    other.reset();
    // Moves the clock once more so that the fade comes to write and finds its target gone.
    ASSERT_TRUE(clock->advance(0.1));
    tovratest::runEventLoopUntil([&] { return !cue->isActionRunning(); }, std::chrono::seconds(5));
    EXPECT_FALSE(cue->isActionRunning());
    EXPECT_EQ(cue->cueTarget(), nullptr);
    // The cue then says it has no target.
    const auto warnings = cue->allWarnings();
    EXPECT_TRUE(std::any_of(warnings.cbegin(), warnings.cend(), [](const TovraWarningPtr& w) { return w->code() == 75; }));
}

TEST_F(FadeCueRender, PauseKeepsThePlaceAndTheStartAndAPanicFreezesThenStops)
{
    auto target = playingSteadyCue();
    auto cue = fadeCueOn(target);
    cue->setDuration(2.0);
    cue->setFade(withShapes(*cue->fade(), 3));
    cue->setFadeValueEntry(cellTo(0, 0, 0.0));
    cue->startAction(now());
    ASSERT_TRUE(clock->advance(1.0));
    const float half = renderedGain();
    cue->pauseAction(now());
    EXPECT_FALSE(cue->fade()->isRunning());
    ASSERT_TRUE(clock->advance(5.0));
    EXPECT_EQ(renderedGain(), half);
    // Resumed, it goes on from where it was, not from the paused level as a new start.
    cue->startAction(now());
    ASSERT_TRUE(clock->advance(0.5));
    // 1.5 of the 2 seconds have run, which leaves a quarter of the travel. A new start from the
    // paused half would stand at 0.375 instead.
    EXPECT_NEAR(renderedGain(), absoluteAt(0.25), 1e-4);

    // A panic stops the audio fades at once and the cue after the panic time.
    cue->panicActionInTime(0.2);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return cue->isActionPanicking(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(clock->advance(0.5));
    // Had the fade gone on, this half second would have completed it and the output would be
    // silent.
    EXPECT_NEAR(renderedGain(), absoluteAt(0.25), 1e-4);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !cue->isActionPanicking(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(cue->isActionRunning());

    // Not running, or for no time at all, a panic stops the cue at once.
    cue->panicActionInTime(0.2);
    EXPECT_FALSE(cue->isActionPanicking());
    EXPECT_FALSE(cue->isActionRunning());
}

TEST_F(FadeCueRender, WithLivePreviewOnAnEditShowsOnTheTargetAtOnce)
{
    auto target = playingSteadyCue();
    auto cue = fadeCueOn(target);
    cue->setFadeValueEntry(cellTo(0, 0, 0.5));
    EXPECT_NEAR(renderedGain(), 1.0F, 1e-6F);

    bool enabled = true;
    // The lookup refers to the local flag, so it has to be cleared before the test returns.
    FadeCueLivePreviewLookup::set([&enabled](const CueWorkspace&) { return enabled; });
    // Another workspace's setting is not this cue's.
    int other = 0;
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraFadeCueUpdateLivePreview"), &other);
    EXPECT_FALSE(cue->fade()->livePreview());
    // The cue takes up the setting when the notification names its own workspace; changing the
    // flag alone does not reach it.
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraFadeCueUpdateLivePreview"), static_cast<const void*>(cue->workspace()));
    EXPECT_TRUE(cue->fade()->livePreview());
    cue->setFadeValueEntry(cellTo(0, 0, 0.25));
    // Neither a start nor a step of the clock comes before this: the edit itself sets the target's
    // gain.
    EXPECT_NEAR(renderedGain(), 0.25F, 1e-5F);
    EXPECT_FALSE(cue->isActionRunning());

    enabled = false;
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraFadeCueUpdateLivePreview"), static_cast<const void*>(cue->workspace()));
    EXPECT_FALSE(cue->fade()->livePreview());
    FadeCueLivePreviewLookup::set({});
    target->audio()->hardStop();
    render(512);
}
