#pragma once

#include "fade/FadeTarget.h"

#include <mutex>

// A cue as its fades see it (audio and mic cues): the target of its crossfades (and an
// audio cue's integrated fade), and a clock of the cue's own elapsed time. Fade clock
// threads reach the cue only through this link, which the cue cuts before it goes, so a
// fade that outlives the cue (or holds the link during a step) never touches a cue
// being destroyed, and never keeps one alive from its own thread.
//
// The cue answers getLevelEntry, setLevelEntry, noteCrossfadeLevel (of every entry it
// applied), stop and elapsedTime.
template <typename CueType>
class CueFadeLink : public FadeTarget, public FadeClockProtocol {
public:
    explicit CueFadeLink(CueType* cue) : m_cue(cue) {}

    // Main thread, from the cue's destructor: waits for a step in progress.
    void cut()
    {
        std::lock_guard lock(m_lock);
        m_cue = nullptr;
    }

    bool canDoAbsoluteFade() const override { return true; }
    // Posted to the main thread by the fade's end.
    void stop() override
    {
        // Main thread, as the cut: the cue cannot go while it is told, and its stop joins
        // fade threads that may be waiting for this link.
        CueType* cue = nullptr;
        {
            std::lock_guard lock(m_lock);
            cue = m_cue;
        }
        if (cue != nullptr) {
            cue->stop();
        }
    }
    void getLevelEntry(FadeLevelEntry& entry) override
    {
        withCue([&entry](CueType& cue) { cue.getLevelEntry(entry); });
    }
    bool setLevelEntry(const FadeLevelEntry& entry) override
    {
        bool applied = false;
        withCue([&](CueType& cue) {
            applied = cue.setLevelEntry(entry);
            if (applied) {
                cue.noteCrossfadeLevel(entry);
            }
        });
        return applied;
    }
    double elapsedTime() const override
    {
        double elapsed = 0.0;
        withCue([&elapsed](CueType& cue) { elapsed = cue.elapsedTime(); });
        return elapsed;
    }

    // Runs `work` with the cue while it is there; false once the link is cut.
    template <typename Work>
    bool withCue(Work&& work) const
    {
        std::lock_guard lock(m_lock);
        if (m_cue == nullptr) {
            return false;
        }
        work(*m_cue);
        return true;
    }

private:
    // Recursive: a step may reach the cue again through the same link.
    mutable std::recursive_mutex m_lock;
    CueType* m_cue;
};
