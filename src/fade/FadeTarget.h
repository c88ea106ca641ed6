#pragma once

#include "fade/FadeLevelEntry.h"

#include <cstdint>

// What a fade drives: a cue, a live-state table, a patch, a map or a stage. Values
// arrive from fade clock threads and renderer threads, so a target guards itself.
class FadeTarget {
public:
    virtual ~FadeTarget() = default;
    // Whether the absolute fade modes and ownership make sense for this target.
    virtual bool canDoAbsoluteFade() const = 0;
    // Called (on the main thread) at the end of a fade that stops its target when done.
    virtual void stop() = 0;
    // Fills in the level (and owner) of the entry's row, column and key.
    virtual void getLevelEntry(FadeLevelEntry& entry) = 0;
    // Applies the value; false when the target refuses it.
    virtual bool setLevelEntry(const FadeLevelEntry& entry) = 0;
    // Around each pass over the cells, so a target can apply one pass as a batch.
    virtual void startFadeFrame() {}
    virtual void endFadeFrame() {}
};

// An outside source of a fade's elapsed time, such as a cue's playback position.
class FadeClockProtocol {
public:
    virtual ~FadeClockProtocol() = default;
    // Seconds since the fade's start as this clock sees it.
    virtual double elapsedTime() const = 0;
};

// A fade as a renderer sees it: it pulls the values for each output frame.
class FadeSource {
public:
    virtual ~FadeSource() = default;
    virtual bool isRunning() const = 0;
    virtual void updateValuesForHostTime(std::uint64_t hostTime) = 0;
};
