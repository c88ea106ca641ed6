#pragma once

#include "fade/FadeLevelUtilities.h"
#include "fade/FadeTarget.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

class AudioLevelEntry;
class Fade;

// The two playlist crossfades of a cue that drives its main cell (audio and mic cues):
// the group hands the cue its fades (no copies) and they drive the cue's cell (0, 0)
// under the owner "crossfade_level". The last level either reached is kept with both,
// so a crossfade that reverses goes on from there instead of jumping.
//
// Fade clock threads report levels; everything else runs on the main thread. The
// fades and the level they keep are guarded by the cue's own lock, taken alone.
class CueCrossfades {
public:
    static const QString& owner();

    std::shared_ptr<Fade> in() const;
    std::shared_ptr<Fade> out() const;
    // Both, read together: in, then out.
    std::pair<std::shared_ptr<Fade>, std::shared_ptr<Fade>> both() const;
    // The fade-out runs and has begun.
    bool isCrossfadingOut() const;
    bool isCrossfadingIn() const;

    // Stops the fade it replaces; the given one drives `target` from 0 to 1 (in) or 1 to
    // 0 (out) along its shapes. Null drops it.
    void prepareIn(const std::shared_ptr<Fade>& fade, const std::weak_ptr<FadeTarget>& target,
                   const std::shared_ptr<const FadeLevelUtilities>& utilities);
    void prepareOut(const std::shared_ptr<Fade>& fade, const std::weak_ptr<FadeTarget>& target,
                    const std::shared_ptr<const FadeLevelUtilities>& utilities);
    // Whether a fade-in was prepared since the last call.
    bool takeInPrepared() { return std::exchange(m_inPrepared, false); }

    // Starts `fade` (one of the two) at the host time; when the other one runs, it stops
    // and the new one goes on from the level it reached.
    void start(const std::shared_ptr<Fade>& fade, std::uint64_t hostTime);
    // Halts both at the host time; a fade-in that was not running is dropped, one that
    // was is kept so resuming continues it.
    void pauseAt(std::uint64_t hostTime);
    // Stops and forgets both, without the stop of the target their end may ask for.
    void drop();
    // Stops and forgets both (the cue goes).
    void stopAll();
    // A level the cue applied: kept when it is the crossfades' own.
    void noteLevel(const AudioLevelEntry& entry);
    // A new load: the level an earlier run reached must not start the next reversal.
    void forgetReachedLevel();

private:
    void prepare(std::shared_ptr<Fade> CueCrossfades::*slot, const std::shared_ptr<Fade>& fade, double startValue, double endValue,
                 const std::weak_ptr<FadeTarget>& target, const std::shared_ptr<const FadeLevelUtilities>& utilities);

    mutable std::mutex m_lock;
    std::shared_ptr<Fade> m_in;
    std::shared_ptr<Fade> m_out;
    // Main thread.
    bool m_inPrepared = false;
};
