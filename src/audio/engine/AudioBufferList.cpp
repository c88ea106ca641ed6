/*
 * Reads, writes and zeroes single channels of a buffer list in either layout, and builds lists
 * over memory of their own. The three channel functions first turn a list-wide channel number into
 * a buffer and an offset through locate, then step through that buffer with its channel count as
 * stride, bounded by its frame capacity. When the lookup fails they return without touching a
 * sample. AudioBufferListStorage lays out one vector and points its buffer records into it, so its
 * list works with the same functions.
 */
#include "audio/engine/AudioBufferList.h"

#include <algorithm>

namespace {

// Where a channel lives: its buffer and its position in that buffer's interleave.
struct ChannelLocation {
    const AudioBuffer* buffer = nullptr;
    std::size_t offset = 0;
};

// Sums channel counts until the running total passes the channel. With buffers of 2, 1 and 2
// channels, channel 3 moves first from 0 to 2 to 3 and lands at offset 0 of the third buffer. The
// result points into the list's own records, so it must not outlive them.
ChannelLocation locate(const AudioBufferList* list, std::size_t channel)
{
    if (list == nullptr || list->buffers == nullptr) {
        return {};
    }
    std::size_t first = 0;
    for (std::size_t b = 0; b < list->bufferCount; ++b) {
        const AudioBuffer& buffer = list->buffers[b];
        if (channel < first + buffer.channelCount) {
            if (buffer.data == nullptr) {
                return {};
            }
            return {&buffer, channel - first};
        }
        first += buffer.channelCount;
    }
    return {};
}

}  // namespace

void SNQAudioBufferListReadRawSamples(const AudioBufferList* list, float* destination, std::size_t channel,
                                      std::size_t firstFrame, std::size_t count)
{
    const ChannelLocation where = locate(list, channel);
    if (where.buffer == nullptr || destination == nullptr) {
        return;
    }
    const std::size_t capacity = where.buffer->frameCapacity;
    // Testing firstFrame before subtracting keeps the unsigned difference from wrapping. With a
    // capacity of 512, a start at 500 and a count of 64, 12 samples are copied and the remaining
    // 52 are zeroed below.
    const std::size_t available = firstFrame < capacity ? std::min(count, capacity - firstFrame) : 0;
    const std::size_t stride = where.buffer->channelCount;
    const float* source = where.buffer->data + where.offset + firstFrame * stride;
    if (stride == 1) {
        std::copy_n(source, available, destination);
    } else {
        for (std::size_t k = 0; k < available; ++k) {
            destination[k] = source[k * stride];
        }
    }
    std::fill(destination + available, destination + count, 0.0F);
}

void SNQAudioBufferListWriteRawSamples(const float* source, AudioBufferList* list, std::size_t channel,
                                       std::size_t count)
{
    const ChannelLocation where = locate(list, channel);
    if (where.buffer == nullptr || source == nullptr) {
        return;
    }
    // Source frames past the capacity are dropped, and a write shorter than the capacity leaves
    // the channel's later frames as they were.
    const std::size_t frames = std::min<std::size_t>(count, where.buffer->frameCapacity);
    const std::size_t stride = where.buffer->channelCount;
    float* destination = where.buffer->data + where.offset;
    if (stride == 1) {
        std::copy_n(source, frames, destination);
    } else {
        for (std::size_t k = 0; k < frames; ++k) {
            destination[k * stride] = source[k];
        }
    }
}

void SNQAudioBufferListClearChannel(AudioBufferList* list, std::size_t channel, std::size_t count)
{
    const ChannelLocation where = locate(list, channel);
    if (where.buffer == nullptr) {
        return;
    }
    const std::size_t frames = std::min<std::size_t>(count, where.buffer->frameCapacity);
    const std::size_t stride = where.buffer->channelCount;
    float* destination = where.buffer->data + where.offset;
    for (std::size_t k = 0; k < frames; ++k) {
        destination[k * stride] = 0.0F;
    }
}

AudioBufferListStorage::AudioBufferListStorage(std::size_t channels, std::size_t frames, bool interleaved)
    : m_channels(channels), m_frames(frames), m_interleaved(interleaved), m_samples(channels * frames, 0.0F)
{
    if (interleaved) {
        m_buffers.push_back({static_cast<std::uint32_t>(channels), static_cast<std::uint32_t>(frames),
                             m_samples.data()});
    } else {
        for (std::size_t c = 0; c < channels; ++c) {
            m_buffers.push_back({1, static_cast<std::uint32_t>(frames), m_samples.data() + c * frames});
        }
    }
    // Taken only after the last push_back, because a growing vector moves its records and would
    // leave the list pointing at freed memory.
    m_list = {m_buffers.data(), m_buffers.size()};
}

float& AudioBufferListStorage::sample(std::size_t channel, std::size_t frame)
{
    // No bounds check. With 2 channels of 4 frames, channel 1 at frame 2 is index 5 interleaved
    // and index 6 otherwise.
    return m_interleaved ? m_samples[frame * m_channels + channel] : m_samples[channel * m_frames + frame];
}

float AudioBufferListStorage::sample(std::size_t channel, std::size_t frame) const
{
    return m_interleaved ? m_samples[frame * m_channels + channel] : m_samples[channel * m_frames + frame];
}
