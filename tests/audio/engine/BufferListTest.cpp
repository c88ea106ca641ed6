/*
 * Checks the frame arithmetic of the audio buffer lists and of the ring buffer that is filled from
 * and emptied into them. A list is either split, with one mono buffer per channel, or interleaved,
 * with one buffer of whole frames. Test values are derived from buffer and frame, so after a copy
 * or mix a sample shows where it came from. Copy, mix, clear and ring transfers return the frames
 * they moved, clamped to what is there, and an offset past the end gives 0.
 */
#include "audio/engine/OrvAudioBufferList.h"
#include "audio/engine/OrvAudioRingBuffer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ListDeleter {
    void operator()(AudioBufferList* list) const { OrvAudioBufferListDispose(list); }
};
using List = std::unique_ptr<AudioBufferList, ListDeleter>;

List make(std::uint32_t channels, std::uint32_t frames, bool interleaved = false)
{
    return List(OrvAudioBufferListNew(channels, frames, interleaved));
}

// The index counts samples, not frames: in an interleaved buffer, channel k of frame f is at f ×
// channelCount + k.
float& at(AudioBufferList* list, std::uint32_t buffer, std::uint32_t sample)
{
    return OrvAudioBufferSamples(list->buffers[buffer])[sample];
}

// Frame f of buffer b holds 100 × b + f + 1 (every channel of an interleaved frame alike).
void fill(AudioBufferList* list)
{
    for (std::uint32_t b = 0; b < list->bufferCount; ++b) {
        const std::uint32_t c = list->buffers[b].channelCount;
        for (std::uint32_t s = 0; s < OrvAudioBufferListFrameCount(list) * c; ++s) {
            // Integer division turns the sample index into its frame: in a stereo buffer samples 4
            // and 5 both belong to frame 2 and hold 3. The + 1 keeps frame 0 distinct from cleared
            // memory.
            at(list, b, s) = float(100 * b + s / c + 1);
        }
    }
}

TEST(AudioBufferList, ShapesAndCounts)
{
    EXPECT_EQ(OrvAudioBufferListNew(0, 16, false), nullptr);
    EXPECT_EQ(OrvAudioBufferListNew(2, 0, true), nullptr);
    OrvAudioBufferListDispose(nullptr);

    const List interleaved = make(3, 16, true);
    ASSERT_NE(interleaved, nullptr);
    EXPECT_EQ(interleaved->bufferCount, 1u);
    EXPECT_EQ(interleaved->buffers[0].channelCount, 3u);
    EXPECT_EQ(interleaved->buffers[0].frameCapacity, 16u);
    EXPECT_EQ(OrvAudioBufferListFrameCount(interleaved.get()), 16u);
    EXPECT_EQ(OrvAudioBufferListChannelCount(interleaved.get()), 3u);

    const List split = make(3, 16);
    EXPECT_EQ(split->bufferCount, 3u);
    EXPECT_EQ(split->buffers[2].frameCapacity, 16u);
    // A new list starts silent; the copy tests below rely on this when they check that untouched
    // frames are 0.
    EXPECT_EQ(at(split.get(), 2, 15), 0.0f);
    EXPECT_EQ(OrvAudioBufferListChannelCount(split.get()), 3u);
    EXPECT_EQ(OrvAudioBufferListFrameCount(nullptr), 0u);
    EXPECT_EQ(OrvAudioBufferListChannelCount(nullptr), 0u);

    OrvAudioBufferListSetFrameCount(split.get(), 8);
    EXPECT_EQ(OrvAudioBufferListFrameCount(split.get()), 8u);
}

TEST(AudioBufferList, CompatibilityForCopy)
{
    const List two = make(2, 8);
    const List three = make(3, 8);
    const List stereo = make(2, 8, true);
    // The last three arguments are the first source buffer, the first destination buffer and the
    // number of buffers, where 0 asks for whole lists. Two buffers against three then fail, while
    // a range of two fits at destination 0 or 1 but not at 2, as 2 + 2 exceeds 3.
    EXPECT_FALSE(OrvAudioBufferListCompatibleForCopy(two.get(), three.get(), 0, 0, 0));
    EXPECT_TRUE(OrvAudioBufferListCompatibleForCopy(two.get(), three.get(), 0, 0, 2));
    EXPECT_TRUE(OrvAudioBufferListCompatibleForCopy(two.get(), three.get(), 0, 1, 2));
    EXPECT_FALSE(OrvAudioBufferListCompatibleForCopy(two.get(), three.get(), 0, 2, 2));  // past the end
    EXPECT_FALSE(OrvAudioBufferListCompatibleForCopy(stereo.get(), three.get(), 0, 0, 1));  // not mono
    EXPECT_FALSE(OrvAudioBufferListCompatibleForCopy(two.get(), stereo.get(), 0, 0, 0));   // shapes differ
    EXPECT_FALSE(OrvAudioBufferListCompatibleForCopy(nullptr, two.get(), 0, 0, 0));
    // Whole lists copy from their first buffers only.
    EXPECT_FALSE(OrvAudioBufferListCompatibleForCopy(three.get(), three.get(), 1, 0, 0));
}

TEST(AudioBufferList, CopyRangesAndClamps)
{
    const List source = make(2, 512);
    fill(source.get());
    const List small = make(2, 256);
    EXPECT_EQ(OrvAudioBufferListCopy(source.get(), 0, small.get(), 0, 512), 256u);
    EXPECT_EQ(at(small.get(), 1, 255), 101.0f + 255);

    EXPECT_EQ(OrvAudioBufferListCopy(source.get(), 0, small.get(), 256, 10), 0u);  // offset == frames
    EXPECT_EQ(OrvAudioBufferListCopy(source.get(), 0, small.get(), 300, 10), 0u);  // offset beyond
    EXPECT_EQ(OrvAudioBufferListCopy(source.get(), 600, small.get(), 0, 10), 0u);
    EXPECT_EQ(OrvAudioBufferListCopy(source.get(), 0, small.get(), 0, 0), 0u);

    // The tail of the source limits the copy.
    const List target = make(2, 512);
    // 512 - 500 leaves 12 frames. The last one copied is source frame 511, which holds 512, and
    // the frame after it keeps its 0.
    EXPECT_EQ(OrvAudioBufferListCopy(source.get(), 500, target.get(), 0, 100), 12u);
    EXPECT_EQ(at(target.get(), 0, 11), 512.0f);
    EXPECT_EQ(at(target.get(), 0, 12), 0.0f);

    // Channel ranges: source buffer 1 into destination buffer 2.
    const List three = make(3, 512);
    // Source frames 4 to 6 of buffer 1 hold 105 to 107 and land on frames 2 to 4 of buffer 2.
    // Frame 5 and buffer 0 stay untouched.
    EXPECT_EQ(OrvAudioBufferListCopyChannels(source.get(), 4, three.get(), 2, 1, 2, 1, 3), 3u);
    EXPECT_EQ(at(three.get(), 2, 2), 105.0f);
    EXPECT_EQ(at(three.get(), 2, 4), 107.0f);
    EXPECT_EQ(at(three.get(), 2, 5), 0.0f);
    EXPECT_EQ(at(three.get(), 0, 2), 0.0f);

    // Interleaved frames copy every channel.
    const List left = make(2, 8, true);
    const List right = make(2, 8, true);
    fill(left.get());
    // The target has 8 - 5 = 3 frames left. Its frame 5 is samples 10 and 11 and receives source
    // frame 2, so both channels read 3; sample 15 belongs to frame 7 and receives source frame 4.
    EXPECT_EQ(OrvAudioBufferListCopy(left.get(), 2, right.get(), 5, 8), 3u);
    EXPECT_EQ(at(right.get(), 0, 10), 3.0f);
    EXPECT_EQ(at(right.get(), 0, 11), 3.0f);
    EXPECT_EQ(at(right.get(), 0, 15), 5.0f);
}

TEST(AudioBufferList, MixAddsFramesOfInterleavedBuffersWhole)
{
    // Interleaved stereo: frame f is two samples. A mix of 3 frames from frame 2 must
    // add six samples at sample 4, not three samples at sample 2.
    const List source = make(2, 8, true);
    const List destination = make(2, 8, true);
    fill(source.get());
    // A non-zero background shows that mixing adds to the destination, where a copy would replace
    // it.
    for (std::uint32_t s = 0; s < 16; ++s) {
        at(destination.get(), 0, s) = 1000;
    }
    EXPECT_EQ(OrvAudioBufferListMix(source.get(), 2, destination.get(), 1, 0, 0, 0, 3), 3u);
    // Source frames 2 to 4 hold 3, 4 and 5 and go to destination frames 1 to 3, which are samples
    // 2 to 7.
    const float expected[16] = {1000, 1000, 1003, 1003, 1004, 1004, 1005, 1005,
                                1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    for (std::uint32_t s = 0; s < 16; ++s) {
        EXPECT_EQ(at(destination.get(), 0, s), expected[s]) << "sample " << s;
    }
}

TEST(AudioBufferList, MixReportsTheFramesItMoved)
{
    const List source = make(2, 256);
    const List destination = make(2, 128);
    fill(source.get());
    fill(destination.get());
    // 128 - 100 leaves 28 frames, so destination frame 127 receives source frame 27: 228 + 128 =
    // 356. Frame 99 lies before the range and keeps 200.
    EXPECT_EQ(OrvAudioBufferListMix(source.get(), 0, destination.get(), 100, 0, 0, 0, 256), 28u);
    EXPECT_EQ(at(destination.get(), 1, 127), (101.0f + 127) + (101.0f + 27));
    EXPECT_EQ(at(destination.get(), 1, 99), 101.0f + 99);

    // A buffer shorter than the first one limits the frames every buffer moves.
    const List ragged = make(2, 64);
    ragged->buffers[1].frameCapacity = 10;
    const List into = make(2, 64);
    EXPECT_EQ(OrvAudioBufferListMix(ragged.get(), 0, into.get(), 0, 0, 0, 0, 64), 10u);
    EXPECT_EQ(OrvAudioBufferListMix(source.get(), 0, destination.get(), 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(OrvAudioBufferListMix(source.get(), 300, destination.get(), 0, 0, 0, 0, 5), 0u);
}

TEST(AudioBufferList, Clear)
{
    const List list = make(2, 16);
    fill(list.get());
    EXPECT_EQ(OrvAudioBufferListClear(list.get(), 17, 4), 0u);
    EXPECT_EQ(at(list.get(), 0, 15), 16.0f);
    EXPECT_EQ(OrvAudioBufferListClear(list.get(), 14, 10), 2u);
    EXPECT_EQ(at(list.get(), 1, 13), 114.0f);
    EXPECT_EQ(at(list.get(), 1, 14), 0.0f);
    EXPECT_EQ(at(list.get(), 1, 15), 0.0f);
    EXPECT_EQ(OrvAudioBufferListClear(nullptr, 0, 4), 0u);
    OrvAudioBufferListClearWholeBuffer(list.get());
    EXPECT_EQ(at(list.get(), 0, 0), 0.0f);
    OrvAudioBufferListClearWholeBuffer(nullptr);
}

// ---------------------------------------------------------------- rings

struct RingDeleter {
    void operator()(OrvAudioRingBuffer* ring) const { OrvAudioRingBufferDispose(ring); }
};
using Ring = std::unique_ptr<OrvAudioRingBuffer, RingDeleter>;

TEST(AudioRingBuffer, HoldsItsCapacityAndWraps)
{
    EXPECT_EQ(OrvAudioRingBufferNew(0, 4, false), nullptr);
    EXPECT_EQ(OrvAudioRingBufferNew(2, 0, false), nullptr);
    OrvAudioRingBufferDispose(nullptr);

    const Ring ring(OrvAudioRingBufferNew(2, 4, false));
    ASSERT_NE(ring, nullptr);
    // The storage has one slot more than the capacity of 4. Keeping one slot free lets equal read
    // and write indices mean empty, and not full.
    EXPECT_EQ(ring->size, 5u);
    EXPECT_EQ(OrvAudioRingBufferRemainingCapacity(ring.get()), 4u);

    const List in = make(2, 8);
    fill(in.get());
    // The names take the ring's side: ReadFromABL moves frames from the list into the ring, and
    // WriteToABL takes them out again.
    EXPECT_EQ(OrvAudioRingBufferReadFromABL(ring.get(), in.get(), 0, 4), 4u);
    EXPECT_EQ(OrvAudioRingBufferRemainingCapacity(ring.get()), 0u);
    EXPECT_EQ(OrvAudioRingBufferReadFromABL(ring.get(), in.get(), 4, 1), 0u);

    const List out = make(2, 8);
    EXPECT_EQ(OrvAudioRingBufferWriteToABL(ring.get(), out.get(), 0, 3), 3u);
    EXPECT_EQ(at(out.get(), 1, 2), 103.0f);
    // Three more in: the write index wraps past the end of the storage.
    EXPECT_EQ(OrvAudioRingBufferReadFromABL(ring.get(), in.get(), 4, 3), 3u);
    // 4 frames and then 3 put the write index at 7 mod 5 = 2. The read index is at 3 after three
    // frames taken out, so 2 - 3 + 5 = 4 frames are held.
    EXPECT_EQ(ring->writeIndex.load(), 2u);
    EXPECT_EQ(OrvAudioRingBufferCount(ring.get()), 4u);
    // The list has room for 5 more frames but the ring holds 4, so 4 is the result. They must come
    // out in the order they went in, across the wrap.
    EXPECT_EQ(OrvAudioRingBufferWriteToABL(ring.get(), out.get(), 3, 8), 4u);
    const float expected[] = {1, 2, 3, 4, 5, 6, 7};
    for (std::uint32_t f = 0; f < 7; ++f) {
        EXPECT_EQ(at(out.get(), 0, f), expected[f]) << "frame " << f;
    }
    EXPECT_EQ(OrvAudioRingBufferCount(ring.get()), 0u);
}

TEST(AudioRingBuffer, DropsOnlyWhatItHoldsAndRefusesOffsetsPastTheList)
{
    const Ring ring(OrvAudioRingBufferNew(1, 16, false));
    const List in = make(1, 8);
    fill(in.get());
    EXPECT_EQ(OrvAudioRingBufferReadFromABL(ring.get(), in.get(), 0, 8), 8u);
    EXPECT_EQ(OrvAudioRingBufferDrop(ring.get(), 20), 8u);
    EXPECT_EQ(OrvAudioRingBufferDrop(ring.get(), 1), 0u);
    EXPECT_EQ(OrvAudioRingBufferDrop(nullptr, 1), 0u);
    EXPECT_EQ(OrvAudioRingBufferCount(nullptr), 0u);

    // An offset past the list's frames takes nothing (it would count frames below zero).
    EXPECT_EQ(OrvAudioRingBufferReadFromABL(ring.get(), in.get(), 9, 4), 0u);
    EXPECT_EQ(OrvAudioRingBufferCount(ring.get()), 0u);
    const List out = make(1, 8);
    EXPECT_EQ(OrvAudioRingBufferReadFromABL(ring.get(), in.get(), 0, 4), 4u);
    EXPECT_EQ(OrvAudioRingBufferWriteToABL(ring.get(), out.get(), 12, 4), 0u);
    // A refused transfer must not consume anything: the 4 frames stay in the ring.
    EXPECT_EQ(OrvAudioRingBufferCount(ring.get()), 4u);
}

}  // namespace
