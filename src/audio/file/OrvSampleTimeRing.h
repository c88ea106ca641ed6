#pragma once

#include "audio/engine/AudioBufferList.h"

#include <cstdint>
#include <vector>

// Frames addressed by sample time: the writer stores blocks at their times, the reader
// fetches any range the ring still holds. Not synchronised: the owner serialises stores
// against fetches. Nothing here allocates after construction.
class OrvSampleTimeRing {
public:
    OrvSampleTimeRing(std::uint32_t channels, std::uint32_t capacity);

    // Stores `frames` frames of the list's channels at that time. A store that does not
    // continue the held range starts the ring afresh.
    void store(const AudioBufferList* list, std::uint32_t frames, std::int64_t sampleTime);
    // Fills the list with the frames at that time; false, with silence written, when the
    // ring does not hold the whole range.
    bool fetch(AudioBufferList* list, std::uint32_t frames, std::int64_t sampleTime) const;
    std::int64_t startTime() const { return m_start; }
    std::int64_t endTime() const { return m_end; }
    std::uint32_t channels() const { return m_channels; }
    std::uint32_t capacity() const { return m_capacity; }

private:
    std::uint32_t m_channels;
    std::uint32_t m_capacity;
    std::vector<float> m_samples;  // channel-major: channel c at c * capacity
    std::int64_t m_start = 0;
    std::int64_t m_end = 0;
};
