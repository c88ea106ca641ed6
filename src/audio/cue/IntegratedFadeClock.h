#pragma once

#include "audio/cue/CueFadeLink.h"

#include <atomic>
#include <memory>
#include <mutex>

class AudioCue;

// The audio cue as its fades see it: its integrated fade and playlist crossfades, and the
// clock of its integrated fade while that is off.
class AudioCueFadeLink : public CueFadeLink<AudioCue> {
public:
    using CueFadeLink::CueFadeLink;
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
