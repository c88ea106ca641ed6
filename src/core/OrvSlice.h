#pragma once

#include "core/OrvMediaTime.h"

#include <QMetaType>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <optional>

// One stretch of a media file in a play list of slices. The functions below hold no
// state: the caller owns the array and the counters and serialises access.
//
// Play counts: n >= 1 plays n times, 0 skips the slice, a negative count plays
// without end until devamped. The file play count (the count of file plays left,
// kept by the caller) works the same for the whole list and counts down on each
// wrap of the list.
//
// A slice whose end is not after its start (zero length) has nothing to play: the
// advance passes over it like a slice whose plays ran out, consuming none of the
// advance. A list whose playing slices all have zero length ends an advance at its
// start instead of wrapping for ever.
struct OrvSlice {
    OrvMediaTime start;
    OrvMediaTime end;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::int64_t playCount = 0;
    // Plays left, the current one included; negative without end, 0 skipped.
    std::int64_t remainingPlays = 0;
    // Wraps from the slice's end back to its start.
    std::int64_t completedPlays = 0;
};

Q_DECLARE_METATYPE(OrvSlice)

// The boxed form for storage in collections.
QVariant valueWithSlice(const OrvSlice& slice);
// None when the value does not hold a slice.
std::optional<OrvSlice> sliceValue(const QVariant& value);

// Frame family: positions in sample frames. A null `slices` counts as an empty list.
// The "until" answers of an empty list are 0.
std::size_t SliceIndexForFrame(std::int64_t frame, std::size_t count, const OrvSlice* slices);
std::int64_t FramesUntilEndOfSlice(std::int64_t frame, std::size_t count, const OrvSlice* slices);
std::size_t IndexOfNextJumpForFrame(std::int64_t frame, std::size_t count, const OrvSlice* slices);
std::int64_t FramesUntilJump(std::int64_t frame, std::size_t count, const OrvSlice* slices);
// The invalid time when playback ends at the next jump.
OrvMediaTime StartTimeOfNextJumpForFrame(std::int64_t frame, std::int64_t filePlaysLeft, std::size_t count,
                                         const OrvSlice* slices);
// -1.0 when playback ends at the next jump.
double StartTimeOfNextJumpForFrameInSeconds(std::int64_t frame, std::int64_t filePlaysLeft, std::size_t count,
                                            const OrvSlice* slices);
std::int64_t StartFrameOfSlices(std::size_t count, const OrvSlice* slices);
// Answers whether a jump happened: a wrap inside a slice, a passage to the next
// slice or a wrap of the whole list.
bool AdvanceFrame(std::int64_t advance, std::int64_t& position, std::int64_t& elapsedWithoutInfiniteLoops,
                  std::int64_t& logicalElapsed, std::int64_t& elapsed, std::int64_t& filePlaysLeft, std::size_t count,
                  OrvSlice* slices);

// Time family: positions as media times.
std::size_t SliceIndexForTime(std::size_t count, const OrvSlice* slices, const OrvMediaTime& time);
OrvMediaTime TimeUntilEndOfSlice(std::size_t count, const OrvSlice* slices, const OrvMediaTime& time);
std::size_t IndexOfNextJumpForTime(std::size_t count, const OrvSlice* slices, const OrvMediaTime& time);
OrvMediaTime StartTimeOfNextJumpForTime(std::int64_t filePlaysLeft, std::size_t count, const OrvSlice* slices,
                                        const OrvMediaTime& time);
OrvMediaTime StartTimeOfSlices(std::size_t count, const OrvSlice* slices);
OrvMediaTime EndTimeOfSlices(std::size_t count, const OrvSlice* slices);
double EndTimeOfSlicesInSeconds(std::size_t count, const OrvSlice* slices);
// An invalid advance or position changes nothing and answers false.
bool AdvanceTime(OrvMediaTime& position, OrvMediaTime& elapsedWithoutInfiniteLoops, OrvMediaTime& logicalElapsed,
                 OrvMediaTime& elapsed, std::int64_t& filePlaysLeft, std::size_t count, const OrvMediaTime& advance,
                 OrvSlice* slices);

// Loop predicates.
bool HasInfiniteLoops(std::int64_t filePlayCount, std::size_t count, const OrvSlice* slices);
// Judged by the run-time counter, not the play count.
bool IsInfiniteLoopingSlice(const OrvSlice& slice);
