// Mic cues in a crossfading playlist, as they sound on the offline device: each child on
// an output of its own, every clock stepped together.
#include "MicCueTestSupport.h"
#include "PlaylistCrossfadeSupport.h"

#include "cues/GroupCue.h"
#include "fade/Fade.h"

namespace {

using namespace mictest;

using crossfadetest::falling;
using crossfadetest::rising;

class MicCueCrossfade : public crossfadetest::PlaylistCrossfadeFixture<MicCueFixture> {
protected:
    // A child of that length that carries input 1 at unity to the stage's output `output`.
    std::shared_ptr<MicCue> micChild(double seconds, std::uint64_t output)
    {
        auto cue = Cue::create<MicCue>();
        playlist->addCue(cue);
        workspace->claimCue(cue);
        cue->setPlaybackTimeSource(steps);
        cue->setDuration(seconds);
        auto matrix = cue->levels()->copy();
        matrix->setAllInitialLevelsToSilent();
        for (const auto& [row, column] : {std::pair{0U, 0U}, std::pair{0U, unsigned(output)}, std::pair{1U, 0U}, std::pair{1U, unsigned(output)}}) {
            AudioLevelEntry entry = matrix->initialLevelEntryAtRow(row, column);
            entry.setLevel(1.0F);
            matrix->setInitialLevelEntry(entry);
        }
        cue->setLevels(matrix);
        mics.push_back(cue);
        return cue;
    }
    void go()
    {
        ASSERT_TRUE(steps->setHostTime(backend->hostTimeForFrame(backend->frameTime())));
        goAt(playlist);
        ASSERT_TRUE(playlist->isRunning());
    }
};

// Two 2 s mic cues, 1 s fades, offset −1 s: the first fades in over its first second, the
// second comes in at 1 s as the first goes out along the S-curves, the first stops, and
// the second fades out over its last second.
TEST_F(MicCueCrossfade, TheLiveInputsOfTwoCuesCrossOverAlongTheCurves)
{
    makePlaylist(1.0, -1.0);
    auto first = micChild(2.0, 1);
    auto second = micChild(2.0, 2);
    go();
    const std::vector<std::pair<float, float>> heard = runUntil(2.5);
    struct Point {
        double at;
        double first;
        double second;
    };
    for (const Point& p : {Point{0.25, rising(0.25), 0.0}, Point{0.5, rising(0.5), 0.0}, Point{1.0, 1.0, 0.0},
                           Point{1.25, falling(0.25), rising(0.25)}, Point{1.5, 0.5, 0.5}, Point{1.75, falling(0.75), rising(0.75)},
                           Point{2.0, 0.0, 1.0}, Point{2.5, 0.0, falling(0.5)}}) {
        const auto [a, b] = heard.at(std::size_t(std::lround(p.at * 100.0)) - 1);
        EXPECT_NEAR(a, micLevel * float(p.first), 2e-4F) << "first at " << p.at;
        EXPECT_NEAR(b, micLevel * float(p.second), 2e-4F) << "second at " << p.at;
    }
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(second->isRunning());
    EXPECT_EQ(first->crossfadeOutFade(), nullptr);
    playlist->hardStop();
    EXPECT_TRUE(steps->waitUntilClockThreadsEnd());
    EXPECT_EQ(steps->clockThreadCount(), 0);
}

// A crossfade that reverses half way goes on from the level the cue had reached: each
// level the crossfades set is kept with both fades.
TEST_F(MicCueFixture, AReversedCrossfadeGoesOnFromTheLevelReached)
{
    auto cue = micCue();
    const auto crossfade = [this] { return crossfadetest::childCrossfade(MicCue::matrixSize, steps); };
    cue->prepareToCrossfadeIn(crossfade());
    EXPECT_EQ(cue->crossfadeInFade()->ownerID(), QStringLiteral("crossfade_level"));
    ASSERT_TRUE(steps->setHostTime(backend->hostTimeNow()));
    goAndSettle(cue);
    ASSERT_TRUE(cue->crossfadeInFade()->isRunning());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(steps->advance(0.01));
        render();
    }
    const float reached = cue->levels()->volumeAtRow(0, 0);
    ASSERT_GT(reached, 0.2F * minusSix);
    ASSERT_LT(reached, 0.8F * minusSix);
    EXPECT_NEAR(heard(2), micLevel * reached, 1e-4F);

    cue->prepareToCrossfadeOut(crossfade());
    cue->startCrossfadeOut(TimelineTime::timeWithSeconds(timeline.timeline, timeline.now(), steps->now(), {}));
    EXPECT_FALSE(cue->crossfadeInFade()->isRunning());
    ASSERT_TRUE(cue->crossfadeOutFade()->isRunning());
    EXPECT_NEAR(cue->crossfadeOutFade()->fadeValueEntryAtRow(0, 0).startValue(), double(reached / minusSix), 1e-5);
    ASSERT_TRUE(steps->advance(0.01));
    render();
    EXPECT_TRUE(cue->isCrossfadingOut());
    EXPECT_LT(cue->levels()->volumeAtRow(0, 0), reached);
    const std::shared_ptr<Fade> out = cue->crossfadeOutFade();
    cue->stop();
    EXPECT_FALSE(out->isRunning());
    // They were this run's: the next run has none unless it is given new ones.
    EXPECT_EQ(cue->crossfadeOutFade(), nullptr);
    EXPECT_EQ(cue->crossfadeInFade(), nullptr);
    ASSERT_TRUE(steps->settle());
}

}  // namespace
