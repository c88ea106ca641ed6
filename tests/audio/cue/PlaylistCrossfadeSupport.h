// A crossfading playlist on the offline device, for any render fixture that has the
// workspace's main list, the stepped clocks and the stage's outputs: audio and mic cues
// alike are heard through it.
#pragma once

#include "cues/GroupCue.h"
#include "fade/Fade.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace crossfadetest {

// The S-curves of the playlist's fades, x the fraction of the fade's time.
inline double rising(double x) { return 0.5 - 0.5 * std::cos(M_PI * std::clamp(x, 0.0, 1.0)); }
inline double falling(double x) { return 1.0 - rising(x); }

// A crossfade as a playlist hands it to a child: 1 s, sticky-relative, on `clock`.
inline std::shared_ptr<Fade> childCrossfade(std::size_t matrixSize, const std::shared_ptr<FadeTimeSource>& clock)
{
    auto fade = std::make_shared<Fade>(matrixSize, matrixSize);
    fade->setTimeSource(clock);
    fade->setFadeMode(Fade::StickyRelative);
    fade->setDuration(1.0);
    return fade;
}

template <class Fixture>
class PlaylistCrossfadeFixture : public Fixture {
protected:
    // A crossfading playlist of the main list: fades of `fade` seconds, starting `offset`
    // seconds from each child's end, timed on the test's host clock.
    void makePlaylist(double fade, double offset)
    {
        playlist = Cue::create<GroupCue>();
        playlist->setGroupMode(GroupCue::ModePlaylist);
        this->list->addCue(playlist);
        this->workspace->claimCue(playlist);
        playlist->setPlaylistCrossfade(true);
        playlist->setPlaylistOutFadeDuration(fade);
        playlist->setPlaylistInFadeDuration(fade);
        playlist->setPlaylistOffsetTime(offset);
        playlist->playlistOutFade()->setTimeSource(this->steps);
        playlist->playlistInFade()->setTimeSource(this->steps);
    }
    // 10 ms of the fade clocks and the application timeline, then the cycle they govern;
    // answers the last sample of the stage's first two outputs.
    std::pair<float, float> tick()
    {
        EXPECT_TRUE(this->steps->advance(0.01));
        this->timeline.advance(0.01);
        const std::vector<float> first = this->render(0, 0);
        return {first.back(), this->backend->sample(this->stageID, 1, this->cycle - 1)};
    }
    // Ticks until `seconds` after the GO; the outputs heard at each tick.
    std::vector<std::pair<float, float>> runUntil(double seconds)
    {
        std::vector<std::pair<float, float>> heard;
        while (elapsed < int(std::lround(seconds * 100.0))) {
            heard.push_back(tick());
            ++elapsed;
        }
        return heard;
    }

    std::shared_ptr<GroupCue> playlist;
    int elapsed = 0;
};

}  // namespace crossfadetest
