/*
 * Keeps the newest samples of each channel in a circular buffer whose slot is the sample time
 * modulo the capacity. Storing moves the held range forward, and fetching copies from it only when
 * the whole request lies inside.
 */
#include "audio/file/OrvSampleTimeRing.h"

#include "audio/engine/OrvAudioBufferList.h"

#include <algorithm>

// A capacity of at least 1 keeps the modulo below from dividing by zero.
OrvSampleTimeRing::OrvSampleTimeRing(std::uint32_t channels, std::uint32_t capacity)
    : m_channels(channels), m_capacity(std::max(capacity, 1u)), m_samples(std::size_t(channels) * m_capacity, 0.0f)
{
}

void OrvSampleTimeRing::store(const AudioBufferList* list, std::uint32_t frames, std::int64_t sampleTime)
{
    if (frames == 0 || list == nullptr) {
        return;
    }
    // A gap, an overlap or an empty ring restarts the range at this block.
    if (sampleTime != m_end || m_end == m_start) {
        m_start = sampleTime;
        m_end = sampleTime;
    }
    // Only the newest `capacity` frames can be held.
    const std::uint32_t skip = frames > m_capacity ? frames - m_capacity : 0;
    // With a capacity of 8, storing 10 frames at time 100 skips 2, starts in slot 102 % 8 = 6 and
    // leaves the range 102 to 110.
    for (std::uint32_t c = 0; c < m_channels; ++c) {
        float* ring = m_samples.data() + std::size_t(c) * m_capacity;
        std::vector<float>::size_type at = std::size_t((sampleTime + skip) % m_capacity);
        for (std::uint32_t f = skip; f < frames; ++f) {
            float value = 0;
            SNQAudioBufferListReadRawSamples(list, &value, c, f, 1);
            ring[at] = value;
            at = at + 1 == m_capacity ? 0 : at + 1;
        }
    }
    m_end = sampleTime + frames;
    m_start = std::max(m_start, m_end - std::int64_t(m_capacity));
}

bool OrvSampleTimeRing::fetch(AudioBufferList* list, std::uint32_t frames, std::int64_t sampleTime) const
{
    if (sampleTime < m_start || sampleTime + std::int64_t(frames) > m_end || sampleTime < 0) {
        OrvAudioBufferListClear(list, 0, frames);
        return false;
    }
    // A shorter list takes only what fits.
    const std::uint32_t listFrames = std::min(frames, OrvAudioBufferListFrameCount(list));
    std::size_t channel = 0;
    for (std::size_t b = 0; b < list->bufferCount; ++b) {
        AudioBuffer& buffer = list->buffers[b];
        for (std::uint32_t k = 0; k < buffer.channelCount; ++k, ++channel) {
            // List channels beyond the ring's are filled with silence.
            const float* ring = channel < m_channels ? m_samples.data() + channel * m_capacity : nullptr;
            std::size_t at = std::size_t(sampleTime % m_capacity);
            for (std::uint32_t f = 0; f < listFrames; ++f) {
                buffer.data[std::size_t(f) * buffer.channelCount + k] = ring != nullptr ? ring[at] : 0.0f;
                at = at + 1 == m_capacity ? 0 : at + 1;
            }
        }
    }
    return true;
}
