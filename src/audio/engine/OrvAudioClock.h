#pragma once

#include <cstdint>

// A position in media time: value frames (or ticks) at timescale per second.
struct OrvAudioMediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    double seconds() const { return timescale > 0 ? double(value) / double(timescale) : 0.0; }
};

// Anything a source can follow or lead: other sources, video, a timecode reader. The
// follower calls it on its render thread, so every answer must come without blocking,
// allocating or locking.
class OrvAudioClock {
public:
    virtual ~OrvAudioClock() = default;
    virtual double playbackRate() const { return 1; }
    // Wall-clock seconds per second of material the clock has played.
    virtual double rateScalar() const = 0;
    // Whether the clock has a position to follow; a clock without one can only be led.
    virtual bool providesElapsedTime() const { return true; }
    virtual OrvAudioMediaTime elapsedTime() const = 0;
    virtual bool isPlaying() const = 0;
};
