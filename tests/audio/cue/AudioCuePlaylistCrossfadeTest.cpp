// Playlist crossfades as they sound: audio cues of a crossfading playlist rendered on the
// offline device, each child on an output of its own, every clock stepped together.

#include "AudioCuePlaybackSupport.h"
#include "PlaylistCrossfadeSupport.h"

#include "audio/patch/AudioLevelMatrix.h"
#include "cues/WaitCue.h"
#include "fade/Fade.h"

#include <cmath>

namespace {

using crossfadetest::falling;
using crossfadetest::rising;

constexpr float tone = 0.5F;

class PlaylistCrossfadeRender : public crossfadetest::PlaylistCrossfadeFixture<audiocuetest::PlaybackFixture> {
protected:
    // A child playing a constant tone of that length on the stage's output `output` only.
    std::shared_ptr<AudioCue> audioChild(const QString& name, double seconds, std::uint64_t output)
    {
        EXPECT_TRUE(constantFile(name, seconds, tone));
        auto cue = Cue::create<AudioCue>();
        cue->setFileTarget(OrvAlias::aliasWithPath(path(name)));
        playlist->addCue(cue);
        workspace->claimCue(cue);
        cue->setPlaybackTimeSource(steps);
        auto levels = cue->levels()->copy();
        for (std::uint64_t column = 1; column <= 4; ++column) {
            levels->setInitialLevelEntry(AudioLevelEntry(column == output ? 1.0F : 0.0F, 1, column, std::nullopt,
                                                         AudioLevelEntry::initialLevelKey()));
        }
        cue->setLevels(levels);
        cues.push_back(cue);
        return cue;
    }
    // The GO on the playlist, with every child loaded and ready, at the next cycle's start.
    void goWithChildrenReady()
    {
        for (const auto& cue : cues) {
            ASSERT_TRUE(loadAndWait(cue));
        }
        ASSERT_TRUE(steps->setHostTime(backend->hostTimeForFrame(backend->frameTime())));
        goAt(playlist);
        ASSERT_TRUE(playlist->isRunning());
    }
};

// Two 2 s cues, 1 s fades, offset -1 s: the first fades in over its first second, the
// second starts at 1 s, and the two cross over the next second along the S-curves; the
// first then stops, the second fades out over its last second.
TEST_F(PlaylistCrossfadeRender, TheCuesOverlapByTheCrossfadeAlongItsCurves)
{
    makePlaylist(1.0, -1.0);
    auto first = audioChild(QStringLiteral("first.wav"), 2.0, 1);
    auto second = audioChild(QStringLiteral("second.wav"), 2.0, 2);
    goWithChildrenReady();
    std::vector<std::pair<float, float>> heard = runUntil(3.2);
    ASSERT_EQ(heard.size(), 320U);
    struct Point {
        double at;
        double first;
        double second;
    };
    for (const Point& p : {Point{0.25, rising(0.25), 0.0}, Point{0.5, rising(0.5), 0.0}, Point{1.0, 1.0, 0.0},
                           Point{1.25, falling(0.25), rising(0.25)}, Point{1.5, 0.5, 0.5}, Point{1.75, falling(0.75), rising(0.75)},
                           Point{2.0, 0.0, 1.0}, Point{2.5, 0.0, falling(0.5)}, Point{2.75, 0.0, falling(0.75)}}) {
        const auto [a, b] = heard.at(std::size_t(std::lround(p.at * 100.0)) - 1);
        EXPECT_NEAR(a, tone * float(p.first), 2e-4F) << "first at " << p.at;
        EXPECT_NEAR(b, tone * float(p.second), 2e-4F) << "second at " << p.at;
    }
    // Both sound exactly through the crossfade.
    std::size_t together = 0;
    for (const auto& [a, b] : heard) {
        together += a > 0.0F && b > 0.0F ? 1 : 0;
    }
    EXPECT_EQ(together, 99U);
    // The first was stopped by its fade; the second ends with its file.
    EXPECT_FALSE(first->isRunning());
    EXPECT_FALSE(second->isRunning());
    EXPECT_EQ(heard.back().first, 0.0F);
    EXPECT_EQ(heard.back().second, 0.0F);
    EXPECT_TRUE(steps->waitUntilClockThreadsEnd());
    EXPECT_EQ(steps->clockThreadCount(), 0);
}

TEST_F(PlaylistCrossfadeRender, AStopDuringTheCrossfadeSilencesBothAndTheNextGoStartsAfresh)
{
    makePlaylist(1.0, -1.0);
    auto first = audioChild(QStringLiteral("first.wav"), 2.0, 1);
    auto second = audioChild(QStringLiteral("second.wav"), 2.0, 2);
    goWithChildrenReady();
    runUntil(1.5);
    ASSERT_TRUE(first->isRunning());
    ASSERT_TRUE(second->isRunning());
    playlist->stop();
    EXPECT_FALSE(first->isRunning());
    EXPECT_FALSE(second->isRunning());
    EXPECT_EQ(first->crossfadeOutFade(), nullptr);
    EXPECT_EQ(second->crossfadeInFade(), nullptr);
    // Nothing left to sound, to fade or to fire later.
    for (const auto& [a, b] : runUntil(3.0)) {
        EXPECT_EQ(a, 0.0F);
        EXPECT_EQ(b, 0.0F);
    }
    EXPECT_TRUE(steps->waitUntilClockThreadsEnd());
    EXPECT_EQ(steps->clockThreadCount(), 0);
    EXPECT_FALSE(first->isRunning());

    // The next GO plays the first cue from its fade-in, the second not yet.
    elapsed = 0;
    goWithChildrenReady();
    const std::vector<std::pair<float, float>> again = runUntil(0.5);
    EXPECT_NEAR(again.back().first, tone * float(rising(0.5)), 2e-4F);
    EXPECT_EQ(again.back().second, 0.0F);
    playlist->hardStop();
}

// A cue that cannot fade between two audio cues: the first still fades out as it starts,
// and the cue after it fades in.
TEST_F(PlaylistCrossfadeRender, ACueThatCannotFadeIsPassedThroughTheCrossfades)
{
    makePlaylist(1.0, -1.0);
    auto first = audioChild(QStringLiteral("first.wav"), 2.0, 1);
    auto wait = Cue::create<WaitCue>();
    wait->setDuration(2.0);
    playlist->addCue(wait);
    workspace->claimCue(wait);
    auto last = audioChild(QStringLiteral("last.wav"), 2.0, 2);
    goWithChildrenReady();
    // The wait takes its place like any child: it starts by the offset before the first
    // ends, and the last cue comes in by the offset before the wait's end, fading out
    // at its own end.
    std::vector<std::pair<float, float>> heard = runUntil(1.5);
    EXPECT_TRUE(wait->isRunning());
    const std::vector<std::pair<float, float>> rest = runUntil(3.5);
    heard.insert(heard.end(), rest.begin(), rest.end());
    struct Point {
        double at;
        double first;
        double last;
    };
    for (const Point& p : {Point{1.5, 0.5, 0.0}, Point{2.0, 0.0, 0.0}, Point{2.5, 0.0, rising(0.5)}, Point{3.0, 0.0, 1.0},
                           Point{3.5, 0.0, falling(0.5)}}) {
        const auto [a, b] = heard.at(std::size_t(std::lround(p.at * 100.0)) - 1);
        EXPECT_NEAR(a, tone * float(p.first), 2e-4F) << "first at " << p.at;
        EXPECT_NEAR(b, tone * float(p.last), 2e-4F) << "last at " << p.at;
    }
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(last->isRunning());
    playlist->hardStop();
}

// The file of a cue waiting for its crossfade-in changes on disk while the playlist runs:
// the file watcher has it read again, and it comes in with the new file, on its own output.
TEST_F(PlaylistCrossfadeRender, ACueWhoseFileChangesBeforeItsTurnComesInOnItsOwnOutput)
{
    makePlaylist(1.0, -1.0);
    auto first = audioChild(QStringLiteral("first.wav"), 2.0, 1);
    auto last = audioChild(QStringLiteral("last.wav"), 2.0, 2);
    goWithChildrenReady();
    std::vector<std::pair<float, float>> heard = runUntil(0.3);
    ASSERT_TRUE(replaceFileAsAnEditorSaves(*last, QStringLiteral("last.wav"), 2.0, tone / 2));
    const std::vector<std::pair<float, float>> rest = runUntil(2.0);
    heard.insert(heard.end(), rest.begin(), rest.end());
    for (const double at : {1.5, 2.0}) {
        const auto [a, b] = heard.at(std::size_t(std::lround(at * 100.0)) - 1);
        EXPECT_NEAR(a, tone * float(falling(at - 1.0)), 2e-4F) << "first at " << at;
        EXPECT_NEAR(b, tone / 2 * float(rising(at - 1.0)), 2e-4F) << "last at " << at;
    }
    playlist->hardStop();
}

// A cue that ended by itself keeps the fades of that run; with crossfade off the next
// run must not fade in with them.
TEST_F(PlaylistCrossfadeRender, AFadeInOfAnEarlierRunDoesNotBringInTheNextOne)
{
    makePlaylist(0.2, -0.2);
    auto cue = audioChild(QStringLiteral("short.wav"), 0.5, 1);
    goWithChildrenReady();
    runUntil(0.8);
    ASSERT_FALSE(cue->isRunning());
    ASSERT_NE(cue->crossfadeInFade(), nullptr);
    playlist->setPlaylistCrossfade(false);
    elapsed = 0;
    goWithChildrenReady();
    const std::vector<std::pair<float, float>> heard = runUntil(0.1);
    EXPECT_FLOAT_EQ(heard.front().first, tone);
    EXPECT_FALSE(cue->crossfadeInFade()->isRunning());
    playlist->hardStop();
}

}  // namespace
