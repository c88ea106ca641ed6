/*
 * Finds where playback stands in a list of slices, where it jumps next, and how the position and
 * counters change when playback advances. The frame and time functions locate the slice holding
 * the position, then share nextJumpFrom, startTimeAfterJump and advanceThroughSlices, the last of
 * these written once over two arithmetic types. An advance changes the caller's slice counters,
 * position and file plays in place, so those must be passed on unchanged to the next call. Lookups
 * take the first slice that ends after the position, which presumes slices in ascending order.
 */
#include "core/OrvSlice.h"

#include "core/OrvInt128.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// File plays left that let the list play again: 2 or more, or any negative count
// (as an unsigned number every negative count is larger than 1).
bool listPlaysAgain(std::int64_t filePlaysLeft)
{
    // The play under way is counted, so 1 means that this is the last one; -1 converts to the
    // largest unsigned value and passes.
    return static_cast<std::uint64_t>(filePlaysLeft) >= 2;
}

// Returns count when the list is empty or each slice is skipped, so callers must compare the
// result with count before indexing.
std::size_t firstPlayingIndex(std::size_t count, const OrvSlice* slices)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (slices[i].playCount != 0) {
            return i;
        }
    }
    return count;
}

// Steps 2 and 3 of finding the next jump, from the slice holding the position.
std::size_t nextJumpFrom(std::size_t i, std::size_t count, const OrvSlice* slices)
{
    for (; i < count; ++i) {
        // A slice jumps when it will loop (more than one play left, or a negative count) or when
        // it is on its last play and the next slice is skipped. With plays left of 1, 1, 3 the
        // answer is index 2, since running from one playing slice into its neighbour is no jump
        // here. The result count means that the next jump is the end of the list.
        const std::int64_t remaining = slices[i].remainingPlays;
        if (static_cast<std::uint64_t>(remaining) > 1) {
            return i;
        }
        if (remaining == 1 && i + 1 < count && slices[i + 1].playCount == 0) {
            return i;
        }
    }
    return count;
}

OrvMediaTime startTimeAfterJump(std::size_t jump, std::int64_t filePlaysLeft, std::size_t count,
                                const OrvSlice* slices)
{
    if (jump < count) {
        // More plays, or endless ones, lead back to the slice's own start. On the last play the
        // target is the next slice that plays; if none follows, control falls through to the
        // question of whether the whole list repeats.
        if (slices[jump].remainingPlays != 1) {
            return slices[jump].start;
        }
        for (std::size_t k = jump + 1; k < count; ++k) {
            if (slices[k].playCount != 0) {
                return slices[k].start;
            }
        }
    }
    if (listPlaysAgain(filePlaysLeft)) {
        return StartTimeOfSlices(count, slices);
    }
    return OrvMediaTime::invalid();
}

// The arithmetic of the advance, over sample frames or over media times. Frames are
// carried as 128-bit values so that no intermediate sum or product can overflow.
struct FrameArithmetic {
    using Value = OrvInt128;

    static Value start(const OrvSlice& slice) { return slice.startFrame; }
    static Value end(const OrvSlice& slice) { return slice.endFrame; }
    static Value zero() { return 0; }
    static bool usable(Value) { return true; }
    // For an endless slice the factor is negative and so is the product; the advance tests the
    // sign of the count before it uses the product.
    static Value times(Value value, OrvInt128 factor) { return value * factor; }
    // The smallest j >= 0 with length * (j + 1) > span; length > 0.
    static OrvInt128 wholeCount(Value span, Value length) { return span < 0 ? 0 : span / length; }
};

struct TimeArithmetic {
    using Value = OrvMediaTime;

    // Taken from the advance, so that the zero times compared and summed below are in its
    // timescale.
    std::int32_t timescale = 1;

    static Value start(const OrvSlice& slice) { return slice.start; }
    static Value end(const OrvSlice& slice) { return slice.end; }
    Value zero() const { return OrvMediaTime::zero(timescale); }
    static bool usable(const Value& value) { return value.isValid(); }
    // Only ever called with factors that came from wholeCount, which fit 64 bits.
    static Value times(const Value& value, OrvInt128 factor) { return value * orvSaturateInt64(factor); }

    // Estimated in seconds, one less to stay below, then settled by exact comparison.
    static OrvInt128 wholeCount(const Value& span, const Value& length)
    {
        const double estimate = std::floor(span.seconds() / length.seconds()) - 1.0;
        std::int64_t j = 0;
        // 9.2e18 lies just below the largest 64-bit integer, about 9.223e18. Casting a larger
        // double would be undefined, so the count is capped; the cap also leaves room for j + 1
        // below.
        if (estimate >= 9.2e18) {
            j = int64Max - 1;
        } else if (estimate > 0.0) {
            j = static_cast<std::int64_t>(estimate);
        }
        // Rounding in the division can leave the estimate off either way, so the first loop steps
        // down while the product is too large and the second steps up to the exact count. For a
        // span of 2.5 s and a length of 1 s the estimate is 1 and the second loop raises it to 2.
        while (j > 0 && length * j > span) {
            --j;
        }
        // An overflowing product is the invalid time, which is later than any span.
        while (j < int64Max - 1 && length * (j + 1) <= span) {
            ++j;
        }
        return j;
    }
};

// Steps 2 and 3 of the advance, entered with the slice holding the position and a
// positive advance. A pass over the whole list repeats the same work each time it
// wraps, so after one pass from the list's start the remaining passes are counted
// instead of played, and a pass that consumed nothing ends the advance there.
template <typename Arithmetic, typename Value = typename Arithmetic::Value>
bool advanceThroughSlices(const Arithmetic& arithmetic, Value left, Value& position, Value& withoutInfiniteLoops,
                          Value& logicalElapsed, std::int64_t& filePlaysLeft, std::size_t i, std::size_t count,
                          OrvSlice* slices)
{
    const Value zero = arithmetic.zero();
    bool jumped = false;
    bool wrapped = false;
    Value leftAtWrap = zero;

    while (i < count && left > zero) {
        OrvSlice& slice = slices[i];
        const std::int64_t remaining = slice.remainingPlays;
        const Value start = Arithmetic::start(slice);
        Value logicalOffset = zero;
        // Stays true when the slice is finished or has nothing to play; set to false when the
        // advance ends inside it.
        bool passage = true;

        const Value length = Arithmetic::end(slice) - start;
        // A skipped slice and a slice with nothing to play are passed at once.
        if (remaining != 0 && Arithmetic::usable(length) && length > zero) {
            const Value offset = position - start;
            // Measured from the start of the current play, not from the position, so that whole
            // plays can be counted by division.
            const Value span = offset + left;
            if (!Arithmetic::usable(span)) {
                break;
            }
            const Value allPlays = Arithmetic::times(length, remaining);
            // Reaching the end exactly counts as finishing. With length 100, 3 plays left and an
            // offset of 50, an advance of 250 gives a span of 300: 250 is consumed and the slice
            // is passed.
            if (remaining > 0 && span >= allPlays) {
                Value consumed = allPlays - offset;
                // Only reachable with slices that are not consecutive; keeps the
                // advance from growing.
                if (consumed < zero) {
                    consumed = zero;
                } else if (consumed > left) {
                    consumed = left;
                }
                left = left - consumed;
                withoutInfiniteLoops = withoutInfiniteLoops + consumed;
            } else {
                // The advance ends in this slice. With length 100, 3 plays left, an offset of 50
                // and an advance of 120, the span is 170: one wrap, 2 plays left, and the position
                // 70 past the start.
                const OrvInt128 wraps = Arithmetic::wholeCount(span, length);
                const Value inside = span - Arithmetic::times(length, wraps);
                // Subtracting from a negative count keeps it negative, and saturation stops it
                // from wrapping round to a positive one, so an endless slice stays endless.
                slice.remainingPlays = orvSaturateInt64(OrvInt128(remaining) - wraps);
                slice.completedPlays = orvSaturateInt64(OrvInt128(slice.completedPlays) + wraps);
                position = start + inside;
                if (remaining > 0) {
                    withoutInfiniteLoops = withoutInfiniteLoops + left;
                } else {
                    // Time in an endless slice is left out of the running total. Only the offset
                    // within the current play is added to the logical time, which therefore falls
                    // back at each wrap.
                    logicalOffset = inside;
                }
                left = zero;
                jumped = jumped || wraps != 0;
                passage = false;
            }
        }

        if (passage) {
            ++i;
            jumped = true;
            if (i == count && listPlaysAgain(filePlaysLeft)) {
                // Skipped slices at the head of the list are stepped over. If none plays, i equals
                // count and the loop ends with the position untouched.
                i = firstPlayingIndex(count, slices);
                if (i < count) {
                    position = Arithmetic::start(slices[i]);
                }
                for (std::size_t k = 0; k < count; ++k) {
                    // Each pass starts with full play counts, including for slices whose count the
                    // caller changed during the pass before.
                    slices[k].remainingPlays = slices[k].playCount;
                    slices[k].completedPlays = 0;
                }
                const bool endless = filePlaysLeft < 0;
                if (endless) {
                    // An endless list has no meaningful total across passes, so the count starts
                    // again with each one.
                    withoutInfiniteLoops = zero;
                }
                filePlaysLeft = orvSaturateInt64(OrvInt128(filePlaysLeft) - 1);

                // The first wrap ends a pass that may have begun mid-list, so its consumption says
                // nothing about a full pass. From the second wrap on, the difference since the
                // last wrap is the cost of one whole pass.
                if (i < count && wrapped) {
                    const Value perPass = leftAtWrap - left;
                    if (!Arithmetic::usable(perPass) || !(perPass > zero)) {
                        // A pass that consumed nothing would repeat without end, so the rest of
                        // the advance is dropped.
                        left = zero;
                    } else {
                        // Further wraps the file plays allow; the pass after the last
                        // of them ends playback and is played out normally.
                        const OrvInt128 wrapsAllowed = endless ? OrvInt128(int64Max) : OrvInt128(filePlaysLeft) - 1;
                        // The file play count was already lowered for this wrap. With 5 plays
                        // left, 4 passes may be skipped, leaving 1 to be played out; with 350 left
                        // and 100 per pass, 3 are skipped and 50 remains.
                        OrvInt128 passes = std::min(Arithmetic::wholeCount(left, perPass), wrapsAllowed);
                        // An advance that ends exactly at the end of a pass stops at the end
                        // of the last slice that plays: slices passed at once after it (never
                        // played, or empty) are passed, and the list wrapped, only by a
                        // further advance. So that last pass is played out.
                        const OrvSlice& last = slices[count - 1];
                        const Value lastLength = Arithmetic::end(last) - Arithmetic::start(last);
                        const bool endsPassedAtOnce = last.playCount == 0 || !Arithmetic::usable(lastLength) || !(lastLength > zero);
                        // With 100 per pass and exactly 300 left, 3 passes become 2, and the loop
                        // plays the third so that the position rests at the end of its last
                        // playing slice.
                        if (passes > 0 && endsPassedAtOnce && !(Arithmetic::times(perPass, passes) < left)) {
                            passes = passes - 1;
                        }
                        if (passes > 0) {
                            const Value skipped = Arithmetic::times(perPass, passes);
                            left = left - skipped;
                            filePlaysLeft = orvSaturateInt64(OrvInt128(filePlaysLeft) - passes);
                            if (!endless) {
                                withoutInfiniteLoops = withoutInfiniteLoops + skipped;
                            }
                        }
                    }
                }
                wrapped = true;
                // Recorded after the skip, so that a later wrap measures one pass and not the
                // skipped ones too.
                leftAtWrap = left;
            } else {
                // Here slice still refers to the slice just passed, although i has moved on. Its
                // end becomes the position, which for consecutive slices is the start of the next.
                // A slice that played is left at 1, because 0 would mark it as skipped.
                position = Arithmetic::end(slice);
                if (slice.remainingPlays != 0) {
                    slice.remainingPlays = 1;
                }
            }
        }
        // Rebuilt on each turn, so an offset from an endless slice never builds up in the total.
        logicalElapsed = withoutInfiniteLoops + logicalOffset;
    }
    return jumped;
}

} // namespace

QVariant valueWithSlice(const OrvSlice& slice)
{
    return QVariant::fromValue(slice);
}

std::optional<OrvSlice> sliceValue(const QVariant& value)
{
    // The stored type must match exactly; no conversion is tried.
    if (value.metaType() != QMetaType::fromType<OrvSlice>()) {
        return std::nullopt;
    }
    return value.value<OrvSlice>();
}

// The end frame is exclusive: with slices 0 to 100 and 100 to 200, frame 100 belongs to index 1. A
// frame before the first slice gives 0, one past the last gives count, and skipped slices are
// found like others.
std::size_t SliceIndexForFrame(std::int64_t frame, std::size_t count, const OrvSlice* slices)
{
    if (slices == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (slices[i].endFrame > frame) {
            return i;
        }
    }
    return count;
}

std::int64_t FramesUntilEndOfSlice(std::int64_t frame, std::size_t count, const OrvSlice* slices)
{
    if (slices == nullptr || count == 0) {
        return 0;
    }
    // Past the list the last slice is used, so the answer turns negative: frame 120 against an end
    // of 100 gives -20.
    const std::size_t i = std::min(SliceIndexForFrame(frame, count, slices), count - 1);
    return orvSaturateInt64(OrvInt128(slices[i].endFrame) - frame);
}

std::size_t IndexOfNextJumpForFrame(std::int64_t frame, std::size_t count, const OrvSlice* slices)
{
    if (slices == nullptr) {
        return 0;
    }
    return nextJumpFrom(SliceIndexForFrame(frame, count, slices), count, slices);
}

std::int64_t FramesUntilJump(std::int64_t frame, std::size_t count, const OrvSlice* slices)
{
    if (slices == nullptr || count == 0) {
        return 0;
    }
    // When no jump lies ahead the index is count, and the distance runs to the end of the last
    // slice.
    const std::size_t i = std::min(IndexOfNextJumpForFrame(frame, count, slices), count - 1);
    return orvSaturateInt64(OrvInt128(slices[i].endFrame) - frame);
}

OrvMediaTime StartTimeOfNextJumpForFrame(std::int64_t frame, std::int64_t filePlaysLeft, std::size_t count,
                                         const OrvSlice* slices)
{
    if (slices == nullptr) {
        // With a count of 0 the helper reads no slice: it answers the zero time if the list plays
        // again and the invalid time otherwise.
        count = 0;
    }
    return startTimeAfterJump(IndexOfNextJumpForFrame(frame, count, slices), filePlaysLeft, count, slices);
}

double StartTimeOfNextJumpForFrameInSeconds(std::int64_t frame, std::int64_t filePlaysLeft, std::size_t count,
                                            const OrvSlice* slices)
{
    const OrvMediaTime time = StartTimeOfNextJumpForFrame(frame, filePlaysLeft, count, slices);
    return time.isValid() ? time.seconds() : -1.0;
}

std::int64_t StartFrameOfSlices(std::size_t count, const OrvSlice* slices)
{
    if (slices == nullptr) {
        return 0;
    }
    const std::size_t i = firstPlayingIndex(count, slices);
    return i < count ? slices[i].startFrame : 0;
}

bool AdvanceFrame(std::int64_t advance, std::int64_t& position, std::int64_t& elapsedWithoutInfiniteLoops,
                  std::int64_t& logicalElapsed, std::int64_t& elapsed, std::int64_t& filePlaysLeft, std::size_t count,
                  OrvSlice* slices)
{
    if (slices == nullptr) {
        count = 0;
    }
    // Added before the early return, so elapsed follows the raw advance even when the position is
    // past the list or the advance is not positive; the other counters then stay as they were.
    elapsed = orvSaturateInt64(OrvInt128(elapsed) + advance);
    const std::size_t i = SliceIndexForFrame(position, count, slices);
    if (i >= count || advance <= 0) {
        return false;
    }

    // Wide copies keep intermediate sums exact; saturation is applied once, on the way back to the
    // caller.
    OrvInt128 widePosition = position;
    OrvInt128 wideWithout = elapsedWithoutInfiniteLoops;
    OrvInt128 wideLogical = logicalElapsed;
    const bool jumped = advanceThroughSlices(FrameArithmetic{}, OrvInt128(advance), widePosition, wideWithout,
                                             wideLogical, filePlaysLeft, i, count, slices);
    position = orvSaturateInt64(widePosition);
    elapsedWithoutInfiniteLoops = orvSaturateInt64(wideWithout);
    logicalElapsed = orvSaturateInt64(wideLogical);
    return jumped;
}

std::size_t SliceIndexForTime(std::size_t count, const OrvSlice* slices, const OrvMediaTime& time)
{
    if (slices == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (slices[i].end > time) {
            return i;
        }
    }
    return count;
}

// As in the frame family, a time past the list is measured from the last slice's end and comes out
// negative.
OrvMediaTime TimeUntilEndOfSlice(std::size_t count, const OrvSlice* slices, const OrvMediaTime& time)
{
    if (slices == nullptr || count == 0) {
        return OrvMediaTime::zero();
    }
    const std::size_t i = std::min(SliceIndexForTime(count, slices, time), count - 1);
    return slices[i].end - time;
}

std::size_t IndexOfNextJumpForTime(std::size_t count, const OrvSlice* slices, const OrvMediaTime& time)
{
    if (slices == nullptr) {
        return 0;
    }
    return nextJumpFrom(SliceIndexForTime(count, slices, time), count, slices);
}

OrvMediaTime StartTimeOfNextJumpForTime(std::int64_t filePlaysLeft, std::size_t count, const OrvSlice* slices,
                                        const OrvMediaTime& time)
{
    if (slices == nullptr) {
        count = 0;
    }
    return startTimeAfterJump(IndexOfNextJumpForTime(count, slices, time), filePlaysLeft, count, slices);
}

OrvMediaTime StartTimeOfSlices(std::size_t count, const OrvSlice* slices)
{
    if (slices == nullptr) {
        return OrvMediaTime::zero();
    }
    const std::size_t i = firstPlayingIndex(count, slices);
    return i < count ? slices[i].start : OrvMediaTime::zero();
}

OrvMediaTime EndTimeOfSlices(std::size_t count, const OrvSlice* slices)
{
    if (slices == nullptr) {
        return OrvMediaTime::zero();
    }
    // The test precedes the decrement, so the unsigned index covers count - 1 down to 0 and an
    // empty list ends at once.
    for (std::size_t i = count; i-- > 0;) {
        if (slices[i].playCount != 0) {
            return slices[i].end;
        }
    }
    return OrvMediaTime::zero();
}

double EndTimeOfSlicesInSeconds(std::size_t count, const OrvSlice* slices)
{
    return EndTimeOfSlices(count, slices).seconds();
}

bool AdvanceTime(OrvMediaTime& position, OrvMediaTime& elapsedWithoutInfiniteLoops, OrvMediaTime& logicalElapsed,
                 OrvMediaTime& elapsed, std::int64_t& filePlaysLeft, std::size_t count, const OrvMediaTime& advance,
                 OrvSlice* slices)
{
    if (!advance.isValid() || !position.isValid()) {
        return false;
    }
    if (slices == nullptr) {
        count = 0;
    }
    elapsed = elapsed + advance;
    // The zero time and the arithmetic both use the advance's timescale. Unlike the frame version,
    // the caller's times are updated directly, with no wider copies.
    const OrvMediaTime zero = OrvMediaTime::zero(advance.timescale);
    const std::size_t i = SliceIndexForTime(count, slices, position);
    if (i >= count || advance <= zero) {
        return false;
    }
    return advanceThroughSlices(TimeArithmetic{advance.timescale}, advance, position, elapsedWithoutInfiniteLoops,
                                logicalElapsed, filePlaysLeft, i, count, slices);
}

bool HasInfiniteLoops(std::int64_t filePlayCount, std::size_t count, const OrvSlice* slices)
{
    if (filePlayCount < 0) {
        return true;
    }
    if (slices == nullptr) {
        return false;
    }
    // Reads the configured play count, so a slice whose plays left have been made finite still
    // counts here.
    return std::any_of(slices, slices + count, [](const OrvSlice& slice) { return slice.playCount < 0; });
}

bool IsInfiniteLoopingSlice(const OrvSlice& slice)
{
    return slice.remainingPlays < 0;
}
