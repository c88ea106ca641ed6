/*
 * Checks how playback moves through a list of slices, each played a set number of times, endlessly
 * or not at all, and how a position in such a list is queried. One table of cases drives both the
 * frame and the media time form of the advance: plain ranges become slices, the advances run in
 * turn on one carried state, and the outcome is compared in frames. An advance writes its counters
 * into the slices as well as into the state, so each run needs a freshly built list. Other tests
 * compare one long advance with many short ones, push counters to the 64-bit limits, and cover
 * other timescales, invalid times, empty lists and storage in a QVariant.
 */
#include "core/OrvSlice.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay outside the
// unnamed namespace below. Inside it, failure messages would lose the readable value/timescale
// form.
inline void PrintTo(const OrvMediaTime& t, std::ostream* os)
{
    *os << t.value << '/' << t.timescale << (t.isValid() ? "" : " (invalid)");
}

namespace {

// Frames at 48 kHz: the media times of a slice are its frames over 48000.
constexpr std::int32_t rate = 48000;

OrvMediaTime at(std::int64_t frame)
{
    return OrvMediaTime::make(frame, rate);
}

// A half-open range of frames with its play count: a positive count is the number of plays, 0
// means the slice is skipped, and a negative count means it repeats without end.
struct SliceRange {
    std::int64_t start;
    std::int64_t end;
    std::int64_t playCount;
};

// Fills the media times and the frame bounds from the same numbers, so the frame and time
// functions can be run on one list and must agree.
std::vector<OrvSlice> makeSlices(const std::vector<SliceRange>& ranges)
{
    std::vector<OrvSlice> slices;
    for (const SliceRange& range : ranges) {
        OrvSlice slice;
        slice.start = at(range.start);
        slice.end = at(range.end);
        slice.startFrame = range.start;
        slice.endFrame = range.end;
        slice.playCount = range.playCount;
        // The run-time counter starts at the play count, as if nothing had been played yet.
        // Advances change this counter, while playCount stays as the value to restore when the
        // list starts over.
        slice.remainingPlays = range.playCount;
        slice.completedPlays = 0;
        slices.push_back(slice);
    }
    return slices;
}

// Collects one value per slice in list order, so that a single comparison covers the whole list
// and a failure prints every counter.
std::vector<std::int64_t> remainingPlays(const std::vector<OrvSlice>& slices)
{
    std::vector<std::int64_t> result;
    for (const OrvSlice& slice : slices) {
        result.push_back(slice.remainingPlays);
    }
    return result;
}

std::vector<std::int64_t> completedPlays(const std::vector<OrvSlice>& slices)
{
    std::vector<std::int64_t> result;
    for (const OrvSlice& slice : slices) {
        result.push_back(slice.completedPlays);
    }
    return result;
}

// Playback state carried by a caller between advances, in frames.
struct FrameState {
    std::int64_t position = 0;
    // Grows with what is played outside endless repeats. It stands still while an endless slice
    // plays and starts again from 0 when an endlessly repeated file wraps.
    std::int64_t withoutInfiniteLoops = 0;
    std::int64_t logical = -7; // written only when the advance reaches the slices
    // Sums the requested advances, including those that do not move the position, so it can differ
    // from the frames really played.
    std::int64_t elapsed = 0;
    // Counts the current file play too, so 1 means the last one. A negative value means endless
    // plays and sinks by one with each wrap of the list.
    std::int64_t filePlaysLeft = 1;
};

// The same state as media times. The defaults match the frame version, so one table of expected
// values serves both.
struct TimeState {
    OrvMediaTime position = at(0);
    OrvMediaTime withoutInfiniteLoops = at(0);
    // No case expects -7 after an advance that reaches the slices, so finding it again shows that
    // the value was left unwritten.
    OrvMediaTime logical = at(-7);
    OrvMediaTime elapsed = at(0);
    std::int64_t filePlaysLeft = 1;
};

// One scenario: the list and state before the first advance, the advances, and what must be found
// after the last one. All numbers are frames, also for the media time test, which converts them.
struct AdvanceCase {
    const char* name;
    std::vector<SliceRange> slices;
    std::int64_t position;
    std::int64_t withoutInfiniteLoops;
    std::int64_t filePlaysLeft;
    // Applied one after another to the same state and slices, so a case can stop in the middle of
    // a play and go on from there.
    std::vector<std::int64_t> advances;
    // After the last advance:
    bool jumped;
    // With slices [0, 100), a skipped [100, 200) and [200, 300), an advance of 70 from 50 uses 50
    // frames to reach 100, jumps to 200 and plays the other 20, which gives 220.
    std::int64_t expectedPosition;
    // With [0, 100) played once before an endless [100, 200), the count stops at 100 however long
    // the endless slice runs. With counted file plays it goes on across the wrap: 310 frames
    // through two file plays of 300 give 310.
    std::int64_t expectedWithoutInfiniteLoops;
    // Inside an endless slice this is the count without endless loops plus the offset into the
    // slice. Starting from a count of 40, an advance of 130 brings the count to 140 and the
    // position to 130, 30 frames into the endless slice, so 170 is expected.
    std::int64_t expectedLogical;
    // Slices of 10 frames twice and 20 frames once make a pass of 40, so 1000 frames are 25 passes
    // and -1 becomes -26. A counted value stops at 1: five plays of 100 frames end after 500, and
    // the rest of the advance is not played.
    std::int64_t expectedFilePlaysLeft;
    // A slice of 100 frames with 3 plays has 1 left after 250 frames, and still 1 once it has been
    // played out. An endless slice counts down from -1, so ten repeats give -11. A wrap of the
    // list restores the play count.
    std::vector<std::int64_t> expectedRemaining;
    // Counts the jumps back to the start of the slice, not the plays: three plays contain two
    // jumps, so a list that ends there shows 2. A wrap of the list sets it back to 0.
    std::vector<std::int64_t> expectedCompleted;
};

// Both table tests read this list, so a new case here has to hold for frames and for media times
// alike.
const std::vector<AdvanceCase>& advanceCases()
{
    // Built once on first use. The cases with no length to play matter for termination: endless or
    // nearly endless file plays must not keep the advance looping. With a skipped slice followed
    // by an empty one, playback gives up after two wraps, so -1 becomes -3 and the position rests
    // at 100. An empty slice passed on the way ends with one remaining play and no completed ones,
    // although it began with three.
    static const std::vector<AdvanceCase> cases = {
        {"plays run down inside one advance", {{0, 100, 3}}, 0, 0, 1, {250},
         true, 50, 250, 250, 1, {1}, {2}},
        {"last play leaves the slice and playback ends", {{0, 100, 3}}, 0, 0, 1, {250, 60},
         true, 100, 300, 300, 1, {1}, {2}},
        {"two file plays wrap the list", {{0, 100, 3}}, 0, 0, 2, {250, 60},
         true, 10, 310, 310, 1, {3}, {0}},
        {"endless slice counts once entered", {{0, 100, 1}, {100, 200, -1}}, 0, 0, 1, {150, 1000},
         true, 150, 100, 150, 1, {1, -11}, {0, 10}},
        {"endless slice entered after earlier plays", {{0, 100, 1}, {100, 200, -1}}, 0, 40, 1, {130},
         true, 130, 140, 170, 1, {1, -1}, {0, 0}},
        {"skipped slice is passed at once", {{0, 100, 1}, {100, 200, 0}, {200, 300, 1}}, 50, 0, 1, {70},
         true, 220, 70, 70, 1, {1, 0, 1}, {0, 0, 0}},
        {"endless file plays restart the count", {{0, 100, 1}}, 90, 0, -1, {20, 100, 100},
         true, 10, 10, 10, -4, {1}, {0}},
        {"endless file plays across many wraps", {{0, 100, 1}}, 90, 0, -1, {1000},
         true, 90, 90, 90, -11, {1}, {0}},
        {"many wraps ending exactly at the list start", {{0, 10, 2}, {10, 30, 1}}, 0, 0, -1, {1000},
         true, 0, 0, 0, -26, {2, 1}, {0, 0}},
        {"file plays run out in a long advance", {{0, 100, 1}}, 0, 0, 5, {1000},
         true, 100, 500, 500, 1, {1}, {0}},
        {"advance of zero", {{0, 100, 3}}, 50, 5, 1, {0},
         false, 50, 5, -7, 1, {3}, {0}},
        {"negative advance", {{0, 100, 3}}, 50, 5, 1, {-20},
         false, 50, 5, -7, 1, {3}, {0}},
        {"position past the last slice", {{0, 100, 3}}, 100, 5, 2, {20},
         false, 100, 5, -7, 2, {3}, {0}},
        {"no wrap without a jump", {{0, 100, 3}}, 10, 0, 1, {20},
         false, 30, 20, 20, 1, {3}, {0}},
        // A slice without length has nothing to play and is passed like a spent one.
        {"zero-length slice is passed over", {{0, 100, 1}, {100, 100, 3}, {100, 200, 1}}, 50, 0, 1, {100},
         true, 150, 100, 100, 1, {1, 1, 1}, {0, 0, 0}},
        {"zero-length list with endless file plays stops", {{0, 100, 0}, {100, 100, 2}}, 50, 0, -1, {500},
         true, 100, 0, 0, -3, {0, 2}, {0, 0}},
        {"zero-length list with many file plays stops", {{0, 100, 0}, {100, 100, 2}}, 50, 0,
         std::numeric_limits<std::int64_t>::max(), {500},
         true, 100, 0, 0, std::numeric_limits<std::int64_t>::max() - 2, {0, 2}, {0, 0}},
        {"no slice plays", {{0, 100, 0}, {100, 200, 0}}, 0, 0, -1, {50},
         true, 100, 0, 0, -2, {0, 0}, {0, 0}},
    };
    return cases;
}

// Takes plain frames so that both forms of the advance share it. The checks are non-fatal, so one
// run reports all differences of a case. The elapsed total is left to the callers, because it
// follows from the advances and not from the expected values.
void expectState(const AdvanceCase& c, bool jumped, std::int64_t position, std::int64_t without, std::int64_t logical,
                 std::int64_t filePlaysLeft, const std::vector<OrvSlice>& slices)
{
    EXPECT_EQ(jumped, c.jumped);
    EXPECT_EQ(position, c.expectedPosition);
    EXPECT_EQ(without, c.expectedWithoutInfiniteLoops);
    EXPECT_EQ(logical, c.expectedLogical);
    EXPECT_EQ(filePlaysLeft, c.expectedFilePlaysLeft);
    EXPECT_EQ(remainingPlays(slices), c.expectedRemaining);
    EXPECT_EQ(completedPlays(slices), c.expectedCompleted);
}

std::int64_t sum(const std::vector<std::int64_t>& values)
{
    std::int64_t total = 0;
    for (std::int64_t value : values) {
        total += value;
    }
    return total;
}

} // namespace

TEST(OrvSliceAdvance, FramesFollowTheLoopModel)
{
    for (const AdvanceCase& c : advanceCases()) {
        SCOPED_TRACE(c.name);
        // A new list for each case, since the advance changes the counters in it and the table
        // itself is shared and constant.
        std::vector<OrvSlice> slices = makeSlices(c.slices);
        FrameState s;
        s.position = c.position;
        s.withoutInfiniteLoops = c.withoutInfiniteLoops;
        s.filePlaysLeft = c.filePlaysLeft;
        bool jumped = false;
        for (std::int64_t advance : c.advances) {
            // Only the result of the last advance is kept. In the case of 250 and then 60 frames,
            // the first call's result is overwritten.
            jumped = AdvanceFrame(advance, s.position, s.withoutInfiniteLoops, s.logical, s.elapsed, s.filePlaysLeft,
                                  slices.size(), slices.data());
        }
        expectState(c, jumped, s.position, s.withoutInfiniteLoops, s.logical, s.filePlaysLeft, slices);
        // Holds for the cases that return false as well: an advance of -20 lowers the total by 20,
        // and 20 frames requested behind the last slice still add 20.
        EXPECT_EQ(s.elapsed, sum(c.advances));
    }
}

TEST(OrvSliceAdvance, MediaTimesFollowTheSameModel)
{
    for (const AdvanceCase& c : advanceCases()) {
        SCOPED_TRACE(c.name);
        std::vector<OrvSlice> slices = makeSlices(c.slices);
        TimeState s;
        s.position = at(c.position);
        s.withoutInfiniteLoops = at(c.withoutInfiniteLoops);
        s.filePlaysLeft = c.filePlaysLeft;
        bool jumped = false;
        for (std::int64_t advance : c.advances) {
            jumped = AdvanceTime(s.position, s.withoutInfiniteLoops, s.logical, s.elapsed, s.filePlaysLeft,
                                 slices.size(), at(advance), slices.data());
        }
        // Turns a media time back into frames at 48 kHz, whatever timescale the result carries, so
        // it can be compared with the table. An invalid time fails the check first.
        const auto frames = [](const OrvMediaTime& t) {
            EXPECT_TRUE(t.isValid());
            return (t - at(0)).value * rate / (t - at(0)).timescale;
        };
        expectState(c, jumped, frames(s.position), frames(s.withoutInfiniteLoops), frames(s.logical), s.filePlaysLeft,
                    slices);
        EXPECT_EQ(s.elapsed, at(sum(c.advances)));
    }
}

// Advancing in one step or in many small ones reaches the same place: counting
// repeated passes of the list instead of playing them must not change the result.
TEST(OrvSliceAdvance, OneLongAdvanceEqualsManySmallOnes)
{
    // The first list lasts 30 + 30 + 15 = 75 frames per pass, so 40 file plays cover 3000 frames
    // and 6 cover 450, both less than the 10007 requested. The last three cases stop exactly on a
    // pass: 600 is 10 passes of 60, 6000 is 100 of them, and 750 is 10 passes of 75.
    const struct {
        const char* name;
        std::vector<SliceRange> slices;
        std::int64_t filePlaysLeft;
        std::int64_t total;
    } cases[] = {
        {"endless file plays", {{0, 30, 2}, {30, 40, 0}, {40, 55, 1}}, -1, 10'007},
        {"counted file plays", {{0, 30, 2}, {30, 40, 0}, {40, 55, 1}}, 40, 10'007},
        {"file plays run out", {{0, 30, 2}, {30, 40, 0}, {40, 55, 1}}, 6, 10'007},
        {"endless slice after a pass", {{0, 30, 1}, {30, 47, -1}}, 3, 5'003},
        {"list starting late", {{10, 30, 0}, {30, 61, 3}}, -1, 9'999},
        // Ending exactly at the end of a pass, before slices that never play: playback
        // stops at the end of the last slice that plays, and the list has not wrapped.
        {"pass boundary before a slice that never plays", {{0, 30, 2}, {30, 40, 0}}, 40, 600},
        {"pass boundary, endless file plays", {{0, 30, 2}, {30, 40, 0}}, -1, 6'000},
        {"pass boundary before two such slices", {{0, 30, 2}, {30, 40, 0}, {40, 55, 1}, {55, 60, 0}, {60, 61, 0}}, 40, 750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OrvSlice> once = makeSlices(c.slices);
        std::vector<OrvSlice> stepped = makeSlices(c.slices);
        FrameState a;
        FrameState b;
        // Playback has to begin at the first slice that plays. For the list starting late that is
        // frame 30, because [10, 30) is skipped.
        a.position = b.position = StartFrameOfSlices(once.size(), once.data());
        a.filePlaysLeft = b.filePlaysLeft = c.filePlaysLeft;

        // With endless file plays, 10007 frames are 133 passes of 75 and 32 frames more. That
        // leads 2 frames into the second play of [0, 30), with one play remaining.
        AdvanceFrame(c.total, a.position, a.withoutInfiniteLoops, a.logical, a.elapsed, a.filePlaysLeft, once.size(),
                     once.data());
        for (std::int64_t done = 0; done < c.total; done += 7) {
            // The last step is cut to what is left so that both runs cover the same total: 10007
            // frames are 1429 steps of 7 and one of 4.
            AdvanceFrame(std::min<std::int64_t>(7, c.total - done), b.position, b.withoutInfiniteLoops, b.logical,
                         b.elapsed, b.filePlaysLeft, stepped.size(), stepped.data());
        }
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.withoutInfiniteLoops, b.withoutInfiniteLoops);
        EXPECT_EQ(a.logical, b.logical);
        EXPECT_EQ(a.filePlaysLeft, b.filePlaysLeft);
        EXPECT_EQ(remainingPlays(once), remainingPlays(stepped));
        // completedPlays is left out: a slice whose plays run out inside one advance
        // is left without counting the wraps it went through on the way.
    }
}

TEST(OrvSliceAdvance, MediaTimesOfOtherTimescalesAreExact)
{
    // An endless third of a second, advanced by a whole second: three exact wraps.
    std::vector<OrvSlice> slices(1);
    slices[0].start = OrvMediaTime::make(0, 3);
    slices[0].end = OrvMediaTime::make(1, 3);
    // A third of a second is 16000 frames at 48 kHz, so the frame bound agrees with the media
    // time.
    slices[0].endFrame = 16000;
    slices[0].playCount = slices[0].remainingPlays = -1;
    TimeState s;
    EXPECT_TRUE(AdvanceTime(s.position, s.withoutInfiniteLoops, s.logical, s.elapsed, s.filePlaysLeft, 1,
                            OrvMediaTime::make(1, 1), slices.data()));
    EXPECT_EQ(s.position, OrvMediaTime::zero());
    EXPECT_EQ(slices[0].completedPlays, 3);
    EXPECT_EQ(slices[0].remainingPlays, -4);

    // Video frame steps of 1/30 s through slices kept in 1/600 s.
    std::vector<OrvSlice> video = makeSlices({{0, 0, 2}});
    video[0].start = OrvMediaTime::make(0, 600);
    // The frame bounds of this slice remain 0, so the expected wrap can come only from the media
    // times.
    video[0].end = OrvMediaTime::make(100, 600);
    TimeState v;
    for (int frame = 0; frame < 7; ++frame) {
        AdvanceTime(v.position, v.withoutInfiniteLoops, v.logical, v.elapsed, v.filePlaysLeft, 1,
                    OrvMediaTime::make(1, 30), video.data());
    }
    // Seven steps of 1/30 s are 140/600 s. The slice is 100/600 s long, so one jump back leaves
    // 40/600.
    EXPECT_EQ(v.position, OrvMediaTime::make(40, 600));
    EXPECT_EQ(video[0].completedPlays, 1);
}

TEST(OrvSliceAdvance, InvalidMediaTimesChangeNothing)
{
    std::vector<OrvSlice> slices = makeSlices({{0, 100, 2}});
    TimeState s;
    // Unlike a valid advance that moves nothing, an invalid one must not enter the elapsed total
    // either. The second call checks the same for an invalid position with a valid advance.
    EXPECT_FALSE(AdvanceTime(s.position, s.withoutInfiniteLoops, s.logical, s.elapsed, s.filePlaysLeft, 1,
                             OrvMediaTime::invalid(), slices.data()));
    EXPECT_EQ(s.elapsed, at(0));
    s.position = OrvMediaTime::invalid();
    EXPECT_FALSE(AdvanceTime(s.position, s.withoutInfiniteLoops, s.logical, s.elapsed, s.filePlaysLeft, 1, at(10),
                             slices.data()));
    EXPECT_EQ(s.elapsed, at(0));
    EXPECT_EQ(remainingPlays(slices), std::vector<std::int64_t>{2});
}

TEST(OrvSliceAdvance, ExtremeCountsDoNotOverflow)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();

    std::vector<OrvSlice> huge = makeSlices({{0, max, 3}});
    FrameState s;
    // Both totals start five below the limit, so adding the advance would overflow. They are
    // expected to stay at the maximum instead.
    s.elapsed = max - 5;
    s.withoutInfiniteLoops = max - 5;
    // The advance is exactly as long as the slice, so it ends one play and lands on the start of
    // the next, at position 0.
    EXPECT_TRUE(AdvanceFrame(max, s.position, s.withoutInfiniteLoops, s.logical, s.elapsed, s.filePlaysLeft, 1,
                             huge.data()));
    EXPECT_EQ(s.position, 0);
    EXPECT_EQ(huge[0].completedPlays, 1);
    EXPECT_EQ(s.elapsed, max);
    EXPECT_EQ(s.withoutInfiniteLoops, max);

    std::vector<OrvSlice> endless = makeSlices({{0, 1, -1}});
    // An endless slice counts downwards, and this is the lowest value. A further decrement has to
    // leave it there, since a wrap to a positive number would turn the slice into a counted one.
    endless[0].remainingPlays = min;
    FrameState e;
    EXPECT_TRUE(AdvanceFrame(1000, e.position, e.withoutInfiniteLoops, e.logical, e.elapsed, e.filePlaysLeft, 1,
                             endless.data()));
    EXPECT_EQ(endless[0].remainingPlays, min);
    EXPECT_EQ(endless[0].completedPlays, 1000);

    std::vector<OrvSlice> wrapping = makeSlices({{0, 1, 1}});
    FrameState w;
    w.filePlaysLeft = min;
    // A list of one frame makes every frame of the advance a full pass. Playing the passes one by
    // one would not end in any usable time, so they have to be counted by division.
    EXPECT_TRUE(AdvanceFrame(max, w.position, w.withoutInfiniteLoops, w.logical, w.elapsed, w.filePlaysLeft, 1,
                             wrapping.data()));
    EXPECT_EQ(w.filePlaysLeft, min);
    EXPECT_EQ(w.position, 0);
}

namespace {

// A [0, 100) plays 2, B [100, 200) plays 1, C [200, 300) is skipped, D [300, 400) plays 1.
std::vector<OrvSlice> queryList()
{
    return makeSlices({{0, 100, 2}, {100, 200, 1}, {200, 300, 0}, {300, 400, 1}});
}

} // namespace

TEST(OrvSliceQueries, SlicesAndJumpsForAPosition)
{
    const std::vector<OrvSlice> slices = queryList();
    // The slice index is the first slice whose end lies behind the frame, so 100 already belongs
    // to B and -5 to A. The jump index names the slice after which playback does not simply run
    // on: A repeats, and B is followed by the skipped C. D is last, so the jump index is the list
    // size, 4, and the distance runs to the end of the list. Behind the end that distance turns
    // negative.
    const struct {
        std::int64_t frame;
        std::size_t slice;
        std::int64_t untilEnd;
        std::size_t jump;
        std::int64_t untilJump;
    } cases[] = {
        {-5, 0, 105, 0, 105},
        {0, 0, 100, 0, 100},
        {99, 0, 1, 0, 1},
        {100, 1, 100, 1, 100},
        {150, 1, 50, 1, 50},
        {350, 3, 50, 4, 50},
        {400, 4, 0, 4, 0},
        {450, 4, -50, 4, -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(SliceIndexForFrame(c.frame, slices.size(), slices.data()), c.slice);
        EXPECT_EQ(FramesUntilEndOfSlice(c.frame, slices.size(), slices.data()), c.untilEnd);
        EXPECT_EQ(IndexOfNextJumpForFrame(c.frame, slices.size(), slices.data()), c.jump);
        EXPECT_EQ(FramesUntilJump(c.frame, slices.size(), slices.data()), c.untilJump);

        const OrvMediaTime time = at(c.frame);
        EXPECT_EQ(SliceIndexForTime(slices.size(), slices.data(), time), c.slice);
        EXPECT_EQ(TimeUntilEndOfSlice(slices.size(), slices.data(), time), at(c.untilEnd));
        EXPECT_EQ(IndexOfNextJumpForTime(slices.size(), slices.data(), time), c.jump);
    }
    // Another timescale: 1/480 s is frame 100.
    EXPECT_EQ(SliceIndexForTime(slices.size(), slices.data(), OrvMediaTime::make(1, 480)), 1u);
}

TEST(OrvSliceQueries, WherePlaybackContinuesAfterTheJump)
{
    std::vector<OrvSlice> slices = queryList();
    // An invalid time stands for no continuation. The variant in seconds reports the same as -1.
    const OrvMediaTime ends = OrvMediaTime::invalid();
    const struct {
        std::int64_t frame;
        std::int64_t filePlaysLeft;
        OrvMediaTime start;
    } cases[] = {
        {50, 1, at(0)},   // A loops
        {150, 1, at(300)}, // B plays out, C is skipped
        {350, 1, ends},
        {350, 2, at(0)},
        {350, -1, at(0)},
        {400, 1, ends},
        {400, 0, ends},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        SCOPED_TRACE(c.filePlaysLeft);
        // A jump inside the list wins over the file plays. From D there is none, so the list
        // starts over if another file play is left, as with 2 or -1, and ends with 1.
        EXPECT_EQ(StartTimeOfNextJumpForFrame(c.frame, c.filePlaysLeft, slices.size(), slices.data()), c.start);
        EXPECT_EQ(StartTimeOfNextJumpForTime(c.filePlaysLeft, slices.size(), slices.data(), at(c.frame)), c.start);
        EXPECT_DOUBLE_EQ(StartTimeOfNextJumpForFrameInSeconds(c.frame, c.filePlaysLeft, slices.size(), slices.data()),
                         c.start.isValid() ? c.start.seconds() : -1.0);
    }

    // The list's playing range skips slices that never play.
    EXPECT_EQ(StartFrameOfSlices(slices.size(), slices.data()), 0);
    EXPECT_EQ(StartTimeOfSlices(slices.size(), slices.data()), at(0));
    EXPECT_EQ(EndTimeOfSlices(slices.size(), slices.data()), at(400));
    // Only playCount changes here, the remaining plays of A and D stay above 0. The range shrinks
    // to B, [100, 200), so it follows from the play counts.
    slices[0].playCount = 0;
    slices[3].playCount = 0;
    EXPECT_EQ(StartFrameOfSlices(slices.size(), slices.data()), 100);
    EXPECT_EQ(StartTimeOfSlices(slices.size(), slices.data()), at(100));
    EXPECT_EQ(EndTimeOfSlices(slices.size(), slices.data()), at(200));
    EXPECT_DOUBLE_EQ(EndTimeOfSlicesInSeconds(slices.size(), slices.data()), 200.0 / rate);
    // With no slice left that plays, the range collapses to zero rather than to the bounds of a
    // skipped slice.
    slices[1].playCount = 0;
    EXPECT_EQ(StartFrameOfSlices(slices.size(), slices.data()), 0);
    EXPECT_EQ(StartTimeOfSlices(slices.size(), slices.data()), OrvMediaTime::zero());
    EXPECT_EQ(EndTimeOfSlices(slices.size(), slices.data()), OrvMediaTime::zero());
}

TEST(OrvSliceQueries, EmptyListsAnswerZeroOrEnd)
{
    const OrvSlice* none = nullptr;
    // A null list counts as empty even when the size says 5, so the pointer has to be checked
    // before any slice is read.
    for (std::size_t count : {std::size_t{0}, std::size_t{5}}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(SliceIndexForFrame(10, count, none), 0u);
        EXPECT_EQ(FramesUntilEndOfSlice(10, count, none), 0);
        EXPECT_EQ(IndexOfNextJumpForFrame(10, count, none), 0u);
        EXPECT_EQ(FramesUntilJump(10, count, none), 0);
        EXPECT_FALSE(StartTimeOfNextJumpForFrame(10, 1, count, none).isValid());
        // With a second file play left, even an empty list names time zero as the place to
        // continue, while the last file play gives an invalid time.
        EXPECT_EQ(StartTimeOfNextJumpForFrame(10, 2, count, none), OrvMediaTime::zero());
        EXPECT_EQ(StartFrameOfSlices(count, none), 0);
        EXPECT_EQ(TimeUntilEndOfSlice(count, none, at(10)), OrvMediaTime::zero());
        EXPECT_EQ(StartTimeOfSlices(count, none), OrvMediaTime::zero());
        EXPECT_EQ(EndTimeOfSlices(count, none), OrvMediaTime::zero());
        EXPECT_EQ(EndTimeOfSlicesInSeconds(count, none), 0.0);
        EXPECT_FALSE(HasInfiniteLoops(1, count, none));
        FrameState s;
        EXPECT_FALSE(AdvanceFrame(10, s.position, s.withoutInfiniteLoops, s.logical, s.elapsed, s.filePlaysLeft, count,
                                  nullptr));
    }
}

TEST(OrvSliceQueries, LoopPredicates)
{
    std::vector<OrvSlice> slices = makeSlices({{0, 100, 1}, {100, 200, 0}});
    EXPECT_FALSE(HasInfiniteLoops(1, slices.size(), slices.data()));
    EXPECT_TRUE(HasInfiniteLoops(-1, slices.size(), slices.data()));
    // The play count alone makes the list endless here, although the remaining plays of this slice
    // are still 0.
    slices[1].playCount = -1;
    EXPECT_TRUE(HasInfiniteLoops(1, slices.size(), slices.data()));

    // The run-time counter decides, not the play count.
    EXPECT_FALSE(IsInfiniteLoopingSlice(slices[1]));
    slices[0].remainingPlays = -3;
    EXPECT_TRUE(IsInfiniteLoopingSlice(slices[0]));
}

TEST(OrvSliceBoxing, RoundTripsThroughAVariant)
{
    OrvSlice slice = makeSlices({{480, 960, -1}})[0];
    // The counters differ from the freshly built ones, so a round trip that rebuilt them from
    // playCount would be noticed.
    slice.remainingPlays = -4;
    slice.completedPlays = 3;
    const QVariant boxed = valueWithSlice(slice);
    const std::optional<OrvSlice> back = sliceValue(boxed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->start, slice.start);
    EXPECT_EQ(back->end, slice.end);
    EXPECT_EQ(back->startFrame, 480);
    EXPECT_EQ(back->endFrame, 960);
    EXPECT_EQ(back->playCount, -1);
    EXPECT_EQ(back->remainingPlays, -4);
    EXPECT_EQ(back->completedPlays, 3);

    // A variant holding another type, or nothing, must give no slice instead of a default one.
    EXPECT_FALSE(sliceValue(QVariant(42)).has_value());
    EXPECT_FALSE(sliceValue(QVariant()).has_value());
}
