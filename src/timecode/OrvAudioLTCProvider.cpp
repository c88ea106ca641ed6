/*
 * Turns a running timecode into a two-level signal by asking, for each sample, which of the
 * frame's 80 bits the timecode stands in. readFrames() flips the sign at bit boundaries and in the
 * middle of 1 bits, then moves the timecode on by one sample's ticks. The sign, current bit and
 * sample count outlive a call, so consecutive renders join without a break. Setting a timecode
 * rebuilds the bit state but keeps the sign, and other threads see only the tick count stored at
 * the end of an operation.
 */
#include "timecode/OrvAudioLTCProvider.h"

#include "audio/engine/OrvAudioBufferList.h"

#include <cmath>

OrvAudioLTCProvider::OrvAudioLTCProvider()
    : m_timecode(OrvFramerate::framerateWith24fps(), false, 1, 0, 0, 0, 0)
{
    m_publishedTicks.store(m_timecode.commonTicksFromZero());
}

void OrvAudioLTCProvider::setTimecode(const OrvTimecode& timecode)
{
    m_timecode = timecode;
    // The leftover fraction belonged to the old position and would shift the new one.
    m_tickRemainder = 0;
    // The bit under way at the new position is taken from the new word, so the first
    // bit sent is right, not whatever the last render left; the polarity carries on.
    const std::int64_t ticksPerBit = m_timecode.framerate().commonTicksPerBit();
    if (ticksPerBit > 0) {
        const int bit = m_timecode.bits();
        const std::uint64_t word = m_timecode.LTCRepresentation();
        m_lastBitNumber = bit;
        // Bits 0 to 63 come from the word and the rest from syncWord: bit 66 reads its bit 2,
        // which is 1.
        m_thisBit = bit < 64 ? static_cast<int>((word >> bit) & 1u) : static_cast<int>((syncWord >> (bit - 64)) & 1u);
        const double ticksPerSample = static_cast<double>(OrvFramerate::commonTicksPerSecond) / m_sampleRate;
        // % keeps the sign of a negative position, so the length is added and the remainder taken
        // again: -1 with 10 ticks a bit gives 9.
        const std::int64_t intoBit = ((m_timecode.commonTicksFromZero() % ticksPerBit) + ticksPerBit) % ticksPerBit;
        m_sampleNumberWithinThisBit = static_cast<int>(static_cast<double>(intoBit) / ticksPerSample);
    }
    m_publishedTicks.store(m_timecode.commonTicksFromZero(), std::memory_order_release);
}

void OrvAudioLTCProvider::setSampleRate(double sampleRate)
{
    if (std::isfinite(sampleRate) && sampleRate > 0) {
        m_sampleRate = sampleRate;
    }
}

void OrvAudioLTCProvider::advanceTicks(double ticks)
{
    // The timecode takes whole ticks only. At 1088.4 ticks a call, the first two move 1088 each
    // and the third 1089, keeping 0.2, so no drift builds up.
    const double whole = std::floor(ticks + m_tickRemainder);
    m_tickRemainder = ticks + m_tickRemainder - whole;
    m_timecode.setCommonTicksFromZero(m_timecode.commonTicksFromZero() + static_cast<std::int64_t>(whole));
}

void OrvAudioLTCProvider::skipFrames(std::uint64_t frames)
{
    advanceTicks(static_cast<double>(frames) * (static_cast<double>(OrvFramerate::commonTicksPerSecond) / m_sampleRate));
    m_publishedTicks.store(m_timecode.commonTicksFromZero(), std::memory_order_release);
}

std::uint32_t OrvAudioLTCProvider::readFrames(std::uint32_t frames, std::int32_t channel, AudioBufferList* list,
                                              std::uint32_t firstFrame)
{
    if (frames == 0) {
        return 0;
    }
    const double ticksPerSample = static_cast<double>(OrvFramerate::commonTicksPerSecond) / m_sampleRate;
    OrvAudioBufferListClear(list, firstFrame, frames);

    // The buffer and the place in it that hold the channel.
    AudioBuffer* buffer = nullptr;
    std::uint32_t channelInBuffer = 0;
    if (list != nullptr && channel >= 0) {
        // Counts the channel down across the buffers: with two buffers of 2 channels, channel 3
        // leaves 1, the second channel of the second buffer.
        auto remainder = static_cast<std::uint32_t>(channel);
        for (std::size_t b = 0; b < list->bufferCount; ++b) {
            AudioBuffer& candidate = list->buffers[b];
            if (remainder < candidate.channelCount) {
                buffer = &candidate;
                channelInBuffer = remainder;
                break;
            }
            remainder -= candidate.channelCount;
        }
    }
    const std::int64_t ticksPerBit = m_timecode.framerate().commonTicksPerBit();
    if (buffer == nullptr || buffer->data == nullptr || ticksPerBit <= 0) {
        // With nowhere to write, time still passes, so the timecode stays in step with the samples
        // asked for.
        advanceTicks(static_cast<double>(frames) * ticksPerSample);
        m_publishedTicks.store(m_timecode.commonTicksFromZero(), std::memory_order_release);
        return frames;
    }

    // Half a bit in samples, rounded down: 25000 ticks a bit at 1000 ticks a sample gives 12.
    const int middle = static_cast<int>(static_cast<double>(ticksPerBit) / (2.0 * ticksPerSample));
    const bool overridden = m_timecodeOverridden.load();
    std::uint64_t word = m_timecode.LTCRepresentation();
    const std::uint32_t stride = buffer->channelCount;
    // Writing stops at the buffer's capacity: from frame 500, 100 frames in a buffer of 512 end at
    // 512. The loop still runs to 600 to keep the time.
    const std::uint32_t end = firstFrame + frames > buffer->frameCapacity
        ? (firstFrame < buffer->frameCapacity ? buffer->frameCapacity : firstFrame)
        : firstFrame + frames;
    for (std::uint32_t f = firstFrame; f < firstFrame + frames; ++f) {
        const int bit = m_timecode.bits();
        if (bit != m_lastBitNumber) {
            // Every bit starts with a flip, whatever its value; a 1 gets a second one in its
            // middle, and a 0 holds its level.
            m_signalSign = -m_signalSign;
            m_sampleNumberWithinThisBit = 0;
            m_lastBitNumber = bit;
            if (bit == 0) {
                // Bit 0 opens a new frame, whose digits differ from those of the word read before.
                word = m_timecode.LTCRepresentation();
            }
            m_thisBit = bit < 64 ? static_cast<int>((word >> bit) & 1u)
                                 : static_cast<int>((syncWord >> (bit - 64)) & 1u);
        }
        if (m_thisBit == 1 && m_sampleNumberWithinThisBit == middle) {
            m_signalSign = -m_signalSign;
        }
        // An override mutes the output only; sign, bit and timecode run on, so the signal resumes
        // at the right place.
        if (!overridden && f < end) {
            buffer->data[static_cast<std::size_t>(f) * stride + channelInBuffer] =
                static_cast<float>(m_signalSign) * outputLevel;
        }
        ++m_sampleNumberWithinThisBit;
        advanceTicks(ticksPerSample);
    }
    // Stored once after the loop, so readers see the position at the end of a block and not each
    // sample.
    m_publishedTicks.store(m_timecode.commonTicksFromZero(), std::memory_order_release);
    return frames;
}
