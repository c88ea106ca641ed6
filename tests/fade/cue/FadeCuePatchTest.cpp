// Fade cues on an audio output patch: the patch's live routing moves along the fade and is
// checked on what the offline device puts out.
#include "CueTestSupport.h"
#include "OutputPatchFixture.h"

#include "fade/FadeTimeSource.h"
#include "fade/cue/FadeCue.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

namespace {

FadeValueEntry cellTo(std::uint64_t row, std::uint64_t column, double level)
{
    FadeValueEntry cell(row, column);
    cell.setEndValue(level);
    cell.setLive(true);
    return cell;
}

class FadeCuePatch : public patchtest::OutputPatchTest {
protected:
    void SetUp() override
    {
        OutputPatchTest::SetUp();
        registerFadeCueClasses();
        makePlayingPatch();
        workspace.settings.insert(patch->uniqueID(), patch);
    }
    void TearDown() override
    {
        cues.clear();
        OutputPatchTest::TearDown();
    }
    std::shared_ptr<FadeCue> fadeCueOnPatch()
    {
        auto cue = Cue::create<FadeCue>();
        cue->setWorkspace(&workspace);
        cue->setFadeTimeSource(fadeClock);
        cue->setTargetMode(1);
        EXPECT_TRUE(cue->setPatchTargetID(patch->uniqueID()));
        cues.push_back(cue);
        return cue;
    }
    TimelineTime now() const { return TimelineTime({}, 0.0, fadeClock->now(), {}); }
    void waitUntilDone(const FadeCue& cue)
    {
        tovratest::runEventLoopUntil([&] { return !cue.isActionRunning(); }, std::chrono::seconds(5));
        EXPECT_FALSE(cue.isActionRunning());
    }

    cuetest::TestWorkspace workspace;
    std::shared_ptr<FadeManualTimeSource> fadeClock = std::make_shared<FadeManualTimeSource>();
    std::vector<std::shared_ptr<FadeCue>> cues;
};

TEST_F(FadeCuePatch, TheLevelsOnTheDeviceFollowTheCurveAndTheStoredRoutingStays)
{
    auto cue = fadeCueOnPatch();
    EXPECT_EQ(cue->patchTargetID(), patch->uniqueID());
    EXPECT_EQ(std::dynamic_pointer_cast<AudioOutputPatch>(cue->settingsTarget()), patch);
    EXPECT_FLOAT_EQ(settled(0), 1.0F);

    // The main level to silence over 2 s: halfway along the S-curve in fader travel after
    // 1 s, silence at the end; device output 2 on its own to -12 dB.
    cue->setDuration(2.0);
    cue->setFadeValueEntry(cellTo(0, 0, 0.0));
    cue->setFadeValueEntry(cellTo(0, 2, db(-12)));
    cue->startAction(now());
    ASSERT_TRUE(cue->isActionRunning());
    ASSERT_TRUE(fadeClock->advance(1.0));
    const OrvAudioUtilities standard;
    EXPECT_NEAR(settled(0), standard.sliderToLinear(0.5, true), 1e-4);
    EXPECT_LT(settled(1), settled(0)) << "output 2 falls by its own level as well";
    ASSERT_TRUE(fadeClock->advance(1.0));
    EXPECT_EQ(settled(0), 0.0F);
    waitUntilDone(*cue);

    // What the user stored is untouched: the routing zone brings it back.
    ASSERT_NE(patch->levels(), nullptr);
    EXPECT_NEAR(patch->levels()->levelEntryAtRow(0, 0, AudioLevelEntry::initialLevelKey())->level(), 1.0F, 1e-6F);
    patch->resetZone(QStringLiteral("routing"));
    EXPECT_FLOAT_EQ(settled(0), 1.0F);
    EXPECT_FLOAT_EQ(settled(1), 1.0F);
}

TEST_F(FadeCuePatch, ARelativeFadeOfThePatchScalesWhatIsThereAndStopsNothing)
{
    patch->setInitialLiveLevel(db(-6), 0, 1);
    auto cue = fadeCueOnPatch();
    cue->setLevelsMode(1);
    cue->setStopTargetWhenDone(true);
    cue->setDuration(1.0);
    cue->setFadeValueEntry(cellTo(0, 1, db(-6)));
    cue->startAction(now());
    ASSERT_TRUE(fadeClock->advance(1.0));
    EXPECT_NEAR(settled(0), db(-12), 1e-3);
    waitUntilDone(*cue);
    tovratest::drainEventLoop();
    EXPECT_NEAR(settled(0), db(-12), 1e-3) << "a patch has nothing to stop";
}

TEST_F(FadeCuePatch, NamesTargetsAndWarningsFollowThePatch)
{
    auto cue = fadeCueOnPatch();
    EXPECT_TRUE(cue->canTargetSettingsObject(*patch));
    EXPECT_EQ(cue->defaultName(), QStringLiteral("fade audio patch"));
    patch->setName(QStringLiteral("Mains"));
    EXPECT_EQ(cue->defaultName(), QStringLiteral("fade Mains"));
    EXPECT_EQ(cue->icon(), QStringLiteral("fade-patch"));

    // Nothing set to fade yet: the warning points at the levels.
    const QList<TovraWarningPtr> warnings = cue->allWarnings();
    const auto nothing = std::find_if(warnings.cbegin(), warnings.cend(), [](const TovraWarningPtr& w) { return w->code() == 137; });
    ASSERT_NE(nothing, warnings.cend());
    EXPECT_EQ((*nothing)->userInfo(), QVariant(QStringLiteral("fadecue.levels")));

    // An unknown ID changes nothing; "none" clears; in cue-target mode the ID reads empty.
    EXPECT_FALSE(cue->setPatchTargetID(QStringLiteral("no such patch")));
    EXPECT_EQ(cue->patchTargetID(), patch->uniqueID());
    cue->setTargetMode(0);
    EXPECT_EQ(cue->patchTargetID(), QString());
    cue->setTargetMode(1);
    EXPECT_TRUE(cue->setPatchTargetID(QStringLiteral("none")));
    EXPECT_EQ(cue->patchTargetID(), QString());
    EXPECT_EQ(cue->defaultName(), QString());
}

}  // namespace
