#include "audio/engine/OrvAudioBufferList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t bytesPerSample = sizeof(float);

std::uint32_t framesOf(const AudioBuffer& buffer)
{
    if (buffer.mNumberChannels == 0 || buffer.mData == nullptr) {
        return 0;
    }
    return buffer.mDataByteSize / buffer.mNumberChannels / bytesPerSample;
}

// The buffers a copy or mix walks, and the frames every one of them can take: a list
// whose later buffers are shorter than its first never makes a copy run past them.
struct Walk {
    std::uint32_t buffers = 0;
    std::uint32_t frames = 0;
};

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
    if (sourceOffset > sourceFrames || destinationOffset > destinationFrames) {
        return {};
    }
    std::uint32_t n = std::min({frames, sourceFrames - sourceOffset, destinationFrames - destinationOffset});
    std::uint32_t walked = std::min(source->mNumberBuffers, destination->mNumberBuffers);
    if (bufferCount > 0) {
        walked = std::min(walked, bufferCount);
    }
    for (std::uint32_t i = 0; i < walked && n > 0; ++i) {
        const std::uint32_t s = framesOf(source->mBuffers[firstSourceBuffer + i]);
        const std::uint32_t d = framesOf(destination->mBuffers[firstDestinationBuffer + i]);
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
    const std::size_t bytes = std::size_t(channelsPerBuffer) * frames * bytesPerSample;
    if (bytes > UINT32_MAX) {
        return nullptr;
    }
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, OrvAudioBufferListByteSize(buffers)));
    if (list == nullptr) {
        return nullptr;
    }
    list->mNumberBuffers = buffers;
    for (std::uint32_t i = 0; i < buffers; ++i) {
        void* data = std::calloc(1, bytes);
        if (data == nullptr) {
            OrvAudioBufferListDispose(list);
            return nullptr;
        }
        list->mBuffers[i].mNumberChannels = channelsPerBuffer;
        list->mBuffers[i].mDataByteSize = static_cast<std::uint32_t>(bytes);
        list->mBuffers[i].mData = data;
    }
    return list;
}

void OrvAudioBufferListDispose(AudioBufferList* list)
{
    if (list == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        std::free(list->mBuffers[i].mData);
    }
    std::free(list);
}

bool OrvAudioBufferListCompatibleForCopy(const AudioBufferList* source, const AudioBufferList* destination,
                                         std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                         std::uint32_t bufferCount)
{
    if (source == nullptr || destination == nullptr) {
        return false;
    }
    if (bufferCount == 0) {
        if (source->mNumberBuffers != destination->mNumberBuffers) {
            return false;
        }
        for (std::uint32_t i = 0; i < source->mNumberBuffers; ++i) {
            if (source->mBuffers[i].mNumberChannels != destination->mBuffers[i].mNumberChannels) {
                return false;
            }
        }
        // Whole lists copy from their first buffers.
        return firstSourceBuffer == 0 && firstDestinationBuffer == 0;
    }
    if (std::uint64_t(firstSourceBuffer) + bufferCount > source->mNumberBuffers
        || std::uint64_t(firstDestinationBuffer) + bufferCount > destination->mNumberBuffers) {
        return false;
    }
    for (std::uint32_t i = 0; i < source->mNumberBuffers; ++i) {
        if (source->mBuffers[i].mNumberChannels != 1) {
            return false;
        }
    }
    for (std::uint32_t i = 0; i < destination->mNumberBuffers; ++i) {
        if (destination->mBuffers[i].mNumberChannels != 1) {
            return false;
        }
    }
    return true;
}

std::uint32_t OrvAudioBufferListCopy(const AudioBufferList* source, std::uint32_t sourceOffset,
                                     AudioBufferList* destination, std::uint32_t destinationOffset,
                                     std::uint32_t frames)
{
    return OrvAudioBufferListCopyChannels(source, sourceOffset, destination, destinationOffset, 0, 0, 0, frames);
}

std::uint32_t OrvAudioBufferListCopyChannels(const AudioBufferList* source, std::uint32_t sourceOffset,
                                             AudioBufferList* destination, std::uint32_t destinationOffset,
                                             std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                             std::uint32_t bufferCount, std::uint32_t frames)
{
    const Walk walk = plan(source, sourceOffset, destination, destinationOffset, firstSourceBuffer,
                           firstDestinationBuffer, bufferCount, frames);
    for (std::uint32_t i = 0; i < walk.buffers; ++i) {
        const AudioBuffer& from = source->mBuffers[firstSourceBuffer + i];
        AudioBuffer& to = destination->mBuffers[firstDestinationBuffer + i];
        const std::size_t c = from.mNumberChannels;
        std::memmove(OrvAudioBufferSamples(to) + destinationOffset * c, OrvAudioBufferSamples(from) + sourceOffset * c,
                     walk.frames * c * bytesPerSample);
    }
    return walk.frames;
}

std::uint32_t OrvAudioBufferListMix(const AudioBufferList* source, std::uint32_t sourceOffset,
                                    AudioBufferList* destination, std::uint32_t destinationOffset,
                                    std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                    std::uint32_t bufferCount, std::uint32_t frames)
{
    const Walk walk = plan(source, sourceOffset, destination, destinationOffset, firstSourceBuffer,
                           firstDestinationBuffer, bufferCount, frames);
    for (std::uint32_t i = 0; i < walk.buffers; ++i) {
        const AudioBuffer& from = source->mBuffers[firstSourceBuffer + i];
        AudioBuffer& to = destination->mBuffers[firstDestinationBuffer + i];
        // Frames, not samples: an interleaved buffer holds c samples per frame.
        const std::size_t c = from.mNumberChannels;
        const float* in = OrvAudioBufferSamples(from) + sourceOffset * c;
        float* out = OrvAudioBufferSamples(to) + destinationOffset * c;
        const std::size_t samples = walk.frames * c;
        for (std::size_t k = 0; k < samples; ++k) {
            out[k] += in[k];
        }
    }
    return walk.frames;
}

std::uint32_t OrvAudioBufferListFrameCount(const AudioBufferList* list)
{
    if (list == nullptr || list->mNumberBuffers == 0 || list->mBuffers[0].mNumberChannels == 0) {
        return 0;
    }
    return list->mBuffers[0].mDataByteSize / list->mBuffers[0].mNumberChannels / bytesPerSample;
}

std::uint32_t OrvAudioBufferListClear(AudioBufferList* list, std::uint32_t firstFrame, std::uint32_t frames)
{
    if (list == nullptr) {
        return 0;
    }
    const std::uint32_t count = OrvAudioBufferListFrameCount(list);
    if (firstFrame > count) {
        return 0;
    }
    const std::uint32_t n = std::min(frames, count - firstFrame);
    for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        AudioBuffer& buffer = list->mBuffers[i];
        const std::uint32_t own = framesOf(buffer);
        if (firstFrame >= own) {
            continue;
        }
        const std::size_t c = buffer.mNumberChannels;
        const std::size_t cleared = std::min(n, own - firstFrame);
        std::memset(OrvAudioBufferSamples(buffer) + firstFrame * c, 0, cleared * c * bytesPerSample);
    }
    return n;
}

void OrvAudioBufferListClearWholeBuffer(AudioBufferList* list)
{
    if (list == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        if (list->mBuffers[i].mData != nullptr) {
            std::memset(list->mBuffers[i].mData, 0, list->mBuffers[i].mDataByteSize);
        }
    }
}

void OrvAudioBufferListSetFrameCount(AudioBufferList* list, std::uint32_t frames)
{
    if (list == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        list->mBuffers[i].mDataByteSize = list->mBuffers[i].mNumberChannels * frames * bytesPerSample;
    }
}

std::uint32_t OrvAudioBufferListChannelCount(const AudioBufferList* list)
{
    if (list == nullptr) {
        return 0;
    }
    std::uint32_t channels = 0;
    for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        channels += list->mBuffers[i].mNumberChannels;
    }
    return channels;
}
