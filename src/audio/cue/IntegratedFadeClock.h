#pragma once

#include "fade/FadeTarget.h"

#include <atomic>
#include <memory>
#include <mutex>

class AudioCue;

// The audio cue as its fades see it: the target of its integrated fade and its playlist
// crossfades, and the clock of its integrated fade while that is off. Fade clock
// threads reach the cue only through this link, which the cue cuts before it goes, so a
// fade that outlives the cue (or holds the link during a step) never touches a cue
// being destroyed, and never keeps one alive from its own thread.
class AudioCueFadeLink : public FadeTarget, public FadeClockProtocol {
public:
    explicit AudioCueFadeLink(AudioCue* cue) : m_cue(cue) {}

    // Main thread, from the cue's destructor: waits for a step in progress.
    void cut();

    bool canDoAbsoluteFade() const override { return true; }
    // Posted to the main thread by the fade's end.
    void stop() override;
    void getLevelEntry(FadeLevelEntry& entry) override;
    bool setLevelEntry(const FadeLevelEntry& entry) override;
    // The cue's own elapsed time: the source's file time.
    double elapsedTime() const override;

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
    AudioCue* m_cue;
};

// The clock of an audio cue's integrated fade: the playback position of the cue's
// source, so loops, slices and seeks move the fade with the audio. Read by the fade's
// clock thread; it holds the cue through the cue's fade link.
class IntegratedFadeClock : public FadeClockProtocol {
public:
    explicit IntegratedFadeClock(std::shared_ptr<AudioCueFadeLink> cue = nullptr) : m_cue(std::move(cue)) {}

    std::shared_ptr<AudioCueFadeLink> cue() const;
    void setCue(std::shared_ptr<AudioCueFadeLink> cue);
    bool lockToCue() const { return m_lockToCue.load(); }
    void setLockToCue(bool lock) { m_lockToCue.store(lock); }

    // Locked to the cue: its end time minus its start time; otherwise the file's length.
    double duration() const;
    // The source's file time, less its start time when locked to the cue.
    double elapsedTime() const override;

private:
    mutable std::mutex m_cueLock;
    std::shared_ptr<AudioCueFadeLink> m_cue;
    std::atomic<bool> m_lockToCue{false};
};
