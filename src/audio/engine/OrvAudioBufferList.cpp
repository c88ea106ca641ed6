/*
 * Allocates, frees, copies, mixes and clears whole buffer lists. Copy and mix share
 * forEachBufferPair, which asks plan how many buffer pairs and frames fit; plan in turn relies on
 * OrvAudioBufferListCompatibleForCopy to refuse mismatched shapes. The bounds are therefore
 * settled before the first sample moves, and a refused request answers 0. A list's frame count is
 * that of its first buffer, so plan and the clear functions also look at each buffer's own
 * capacity.
 */
#include "audio/engine/OrvAudioBufferList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t bytesPerSample = sizeof(float);

// A list whose buffer records can be walked.
bool walkable(const AudioBufferList* list) { return list != nullptr && (list->buffers != nullptr || list->bufferCount == 0); }

// Counts a buffer without channels or data as 0 frames. One such buffer in the range stops a whole
// copy or mix, while a clear just skips it.
std::uint32_t framesOf(const AudioBuffer& buffer)
{
    if (buffer.channelCount == 0 || buffer.data == nullptr) {
        return 0;
    }
    return buffer.frameCapacity;
}

// The buffers a copy or mix walks, and the frames every one of them can take: a list
// whose later buffers are shorter than its first never makes a copy run past them.
struct Walk {
    std::uint32_t buffers = 0;
    std::uint32_t frames = 0;
};

// Shrinks the request to what every pair can take, so all channels advance by the same length.
// Asking for 512 frames from source offset 100 of 512-frame buffers leaves 412; if the second
// destination buffer holds only 256 frames, every pair then moves 256.
Walk plan(const AudioBufferList* source, std::uint32_t sourceOffset, const AudioBufferList* destination,
          std::uint32_t destinationOffset, std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
          std::uint32_t bufferCount, std::uint32_t frames)
{
    if (frames == 0
        || !OrvAudioBufferListCompatibleForCopy(source, destination, firstSourceBuffer, firstDestinationBuffer,
                                                bufferCount)) {
        return {};
    }
    const std::uint32_t sourceFrames = OrvAudioBufferListFrameCount(source);
    const std::uint32_t destinationFrames = OrvAudioBufferListFrameCount(destination);
    // An offset equal to the frame count passes and ends as 0 frames; a larger one would wrap the
    // unsigned subtractions below.
    if (sourceOffset > sourceFrames || destinationOffset > destinationFrames) {
        return {};
    }
    std::uint32_t n = std::min({frames, sourceFrames - sourceOffset, destinationFrames - destinationOffset});
    // For whole lists the compatibility check has already made both counts equal, so the minimum
    // is the full length. For a range, bufferCount is the smaller value, as both lists were
    // checked to hold it.
    std::uint32_t walked = std::min(source->bufferCount, destination->bufferCount);
    if (bufferCount > 0) {
        walked = std::min(walked, bufferCount);
    }
    for (std::uint32_t i = 0; i < walked && n > 0; ++i) {
        const std::uint32_t s = framesOf(source->buffers[firstSourceBuffer + i]);
        const std::uint32_t d = framesOf(destination->buffers[firstDestinationBuffer + i]);
        // The comparison comes first because a later buffer can be shorter than the offset even
        // though the first one is not.
        n = std::min(n, s > sourceOffset ? s - sourceOffset : 0);
        n = std::min(n, d > destinationOffset ? d - destinationOffset : 0);
    }
    if (n == 0) {
        return {};
    }
    return {walked, n};
}

}  // namespace

AudioBufferList* OrvAudioBufferListNew(std::uint32_t channels, std::uint32_t frames, bool interleaved)
{
    if (channels == 0 || frames == 0) {
        return nullptr;
    }
    const std::uint32_t buffers = interleaved ? 1 : channels;
    const std::uint32_t channelsPerBuffer = interleaved ? channels : 1;
    // Widened before multiplying, so that the product is not cut to 32 bits.
    const std::size_t samples = std::size_t(channelsPerBuffer) * frames;
    // The list and its buffer records in one block; the samples of each buffer apart.
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, sizeof(AudioBufferList) + sizeof(AudioBuffer) * buffers));
    if (list == nullptr) {
        return nullptr;
    }
    // The records begin directly behind the list header in the same block, so freeing the list
    // frees them too.
    list->buffers = reinterpret_cast<AudioBuffer*>(list + 1);
    // Set before the samples are allocated, so that a failure halfway can go through
    // OrvAudioBufferListDispose: records not yet reached still hold the null from calloc, which
    // free accepts.
    list->bufferCount = buffers;
    for (std::uint32_t i = 0; i < buffers; ++i) {
        auto* data = static_cast<float*>(std::calloc(samples, bytesPerSample));
        if (data == nullptr) {
            OrvAudioBufferListDispose(list);
            return nullptr;
        }
        list->buffers[i].channelCount = channelsPerBuffer;
        list->buffers[i].frameCapacity = frames;
        list->buffers[i].data = data;
    }
    return list;
}

void OrvAudioBufferListDispose(AudioBufferList* list)
{
    if (list == nullptr) {
        return;
    }
    // The samples go first, since the pointers to them live in the block freed last. Each data
    // pointer must still be the one OrvAudioBufferListNew stored.
    for (std::size_t i = 0; i < list->bufferCount; ++i) {
        std::free(list->buffers[i].data);
    }
    std::free(list);
}

bool OrvAudioBufferListCompatibleForCopy(const AudioBufferList* source, const AudioBufferList* destination,
                                         std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                         std::uint32_t bufferCount)
{
    if (!walkable(source) || !walkable(destination)) {
        return false;
    }
    // Channel counts are compared position by position: buffers of 2 and 1 channels do not match
    // buffers of 1 and 2, though both lists have 3 channels. Two empty lists match.
    if (bufferCount == 0) {
        if (source->bufferCount != destination->bufferCount) {
            return false;
        }
        for (std::size_t i = 0; i < source->bufferCount; ++i) {
            if (source->buffers[i].channelCount != destination->buffers[i].channelCount) {
                return false;
            }
        }
        // Whole lists copy from their first buffers.
        return firstSourceBuffer == 0 && firstDestinationBuffer == 0;
    }
    // Summed in 64 bits so that a huge first index cannot wrap past the test. First buffer 2 with
    // a count of 2 needs a list of at least 4.
    if (std::uint64_t(firstSourceBuffer) + bufferCount > source->bufferCount
        || std::uint64_t(firstDestinationBuffer) + bufferCount > destination->bufferCount) {
        return false;
    }
    // Looks at the whole list, not just the range, so an interleaved buffer outside the range
    // refuses the copy as well.
    for (std::size_t i = 0; i < source->bufferCount; ++i) {
        if (source->buffers[i].channelCount != 1) {
            return false;
        }
    }
    for (std::size_t i = 0; i < destination->bufferCount; ++i) {
        if (destination->buffers[i].channelCount != 1) {
            return false;
        }
    }
    return true;
}

std::uint32_t OrvAudioBufferListCopy(const AudioBufferList* source, std::uint32_t sourceOffset,
                                     AudioBufferList* destination, std::uint32_t destinationOffset,
                                     std::uint32_t frames)
{
    // The three zeros select whole lists from their first buffers, so both lists need the same
    // shape.
    return OrvAudioBufferListCopyChannels(source, sourceOffset, destination, destinationOffset, 0, 0, 0, frames);
}

namespace {

// Runs the operation on every buffer pair of the walk with the samples of the range:
// offsets and length count frames, so an interleaved buffer gives c samples per frame.
template <typename Operation>
std::uint32_t forEachBufferPair(const AudioBufferList* source, std::uint32_t sourceOffset,
                                AudioBufferList* destination, std::uint32_t destinationOffset,
                                std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                std::uint32_t bufferCount, std::uint32_t frames, Operation operation)
{
    const Walk walk = plan(source, sourceOffset, destination, destinationOffset, firstSourceBuffer,
                           firstDestinationBuffer, bufferCount, frames);
    for (std::uint32_t i = 0; i < walk.buffers; ++i) {
        const AudioBuffer& from = source->buffers[firstSourceBuffer + i];
        AudioBuffer& to = destination->buffers[firstDestinationBuffer + i];
        // One channel count serves both sides because plan refuses pairs that differ. In a
        // two-channel buffer, offset 10 starts at sample 20 and 64 frames are 128 samples.
        const std::size_t c = from.channelCount;
        operation(OrvAudioBufferSamples(from) + sourceOffset * c, OrvAudioBufferSamples(to) + destinationOffset * c,
                  walk.frames * c);
    }
    return walk.frames;
}

}  // namespace

std::uint32_t OrvAudioBufferListCopyChannels(const AudioBufferList* source, std::uint32_t sourceOffset,
                                             AudioBufferList* destination, std::uint32_t destinationOffset,
                                             std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                             std::uint32_t bufferCount, std::uint32_t frames)
{
    return forEachBufferPair(source, sourceOffset, destination, destinationOffset, firstSourceBuffer,
                             firstDestinationBuffer, bufferCount, frames,
                             [](const float* in, float* out, std::size_t samples) {
                                 // memmove allows the two ranges to overlap within a buffer, as
                                 // when a list is copied onto itself to shift its frames.
                                 std::memmove(out, in, samples * bytesPerSample);
                             });
}

std::uint32_t OrvAudioBufferListMix(const AudioBufferList* source, std::uint32_t sourceOffset,
                                    AudioBufferList* destination, std::uint32_t destinationOffset,
                                    std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                    std::uint32_t bufferCount, std::uint32_t frames)
{
    return forEachBufferPair(source, sourceOffset, destination, destinationOffset, firstSourceBuffer,
                             firstDestinationBuffer, bufferCount, frames,
                             [](const float* in, float* out, std::size_t samples) {
                                 for (std::size_t k = 0; k < samples; ++k) {
                                     // Sums are not limited, so they can leave the range of the
                                     // inputs. The destination has to hold defined samples
                                     // beforehand.
                                     out[k] += in[k];
                                 }
                             });
}

std::uint32_t OrvAudioBufferListFrameCount(const AudioBufferList* list)
{
    // Only the first buffer decides: if it has no channels the answer is 0, whatever the later
    // ones hold.
    if (list == nullptr || list->buffers == nullptr || list->bufferCount == 0 || list->buffers[0].channelCount == 0) {
        return 0;
    }
    return list->buffers[0].frameCapacity;
}

std::uint32_t OrvAudioBufferListClear(AudioBufferList* list, std::uint32_t firstFrame, std::uint32_t frames)
{
    if (!walkable(list)) {
        return 0;
    }
    const std::uint32_t count = OrvAudioBufferListFrameCount(list);
    if (firstFrame > count) {
        return 0;
    }
    // Bounded by the first buffer, and below by each buffer's own end. For buffers of 512 and 300
    // frames, clearing 512 frames from 256 gives n = 256: the first loses 256 frames, the second
    // 44, and the answer is 256.
    const std::uint32_t n = std::min(frames, count - firstFrame);
    for (std::size_t i = 0; i < list->bufferCount; ++i) {
        AudioBuffer& buffer = list->buffers[i];
        const std::uint32_t own = framesOf(buffer);
        // Also keeps own - firstFrame from wrapping, and passes over buffers without data or
        // channels, whose own count is 0.
        if (firstFrame >= own) {
            continue;
        }
        const std::size_t c = buffer.channelCount;
        const std::size_t cleared = std::min(n, own - firstFrame);
        std::memset(OrvAudioBufferSamples(buffer) + firstFrame * c, 0, cleared * c * bytesPerSample);
    }
    return n;
}

void OrvAudioBufferListClearWholeBuffer(AudioBufferList* list)
{
    if (!walkable(list)) {
        return;
    }
    for (std::size_t i = 0; i < list->bufferCount; ++i) {
        const AudioBuffer& buffer = list->buffers[i];
        if (buffer.data != nullptr) {
            // Uses each buffer's own capacity, so later buffers longer than the first are cleared
            // to their end. After OrvAudioBufferListSetFrameCount has shortened a list, the
            // samples beyond the new count keep their values.
            std::memset(buffer.data, 0, std::size_t(buffer.frameCapacity) * buffer.channelCount * bytesPerSample);
        }
    }
}

void OrvAudioBufferListSetFrameCount(AudioBufferList* list, std::uint32_t frames)
{
    if (!walkable(list)) {
        return;
    }
    for (std::size_t i = 0; i < list->bufferCount; ++i) {
        // Changes only the records. The other functions take frameCapacity as the length of the
        // memory, so the caller must stay within the allocated frames.
        list->buffers[i].frameCapacity = frames;
    }
}

std::uint32_t OrvAudioBufferListChannelCount(const AudioBufferList* list)
{
    if (!walkable(list)) {
        return 0;
    }
    std::uint32_t channels = 0;
    for (std::size_t i = 0; i < list->bufferCount; ++i) {
        // Adds channels, not buffers: one two-channel buffer and one single-channel buffer give 3.
        // Buffers with null data count too.
        channels += list->buffers[i].channelCount;
    }
    return channels;
}
