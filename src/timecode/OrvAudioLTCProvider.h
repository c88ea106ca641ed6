#pragma once

#include "audio/engine/AudioBufferList.h"
#include "timeline/OrvTimecode.h"

#include <atomic>
#include <cstdint>

// Renders the biphase-mark LTC signal of a running timecode into one channel of a
// buffer list, sample by sample, moving the timecode on as it goes. Bit boundaries
// follow the timecode's ticks, so a bit lasts a whole or a fractional number of
// samples as the rates require, and a timecode set between two renders is followed from
// the next one with the polarity carried over.
//
// One thread renders at a time (the owner's render lock); nothing here allocates. The
// position reached is also published as a tick count that any thread may read.
class OrvAudioLTCProvider {
public:
    static constexpr float outputLevel = 0.8f;
    // Bits 64-79 of every frame, bit 0 sent first.
    static constexpr std::uint16_t syncWord = 0xBFFC;

    // 01:00:00:00 at 24 fps, 48 kHz.
    OrvAudioLTCProvider();

    // Writes `frames` samples from frame `firstFrame` on. Every buffer of the list is
    // cleared for that range first, on every path, so the list never keeps what it held
    // before; a channel the list does not have (or a negative one) only moves the
    // timecode on. Answers the frames.
    std::uint32_t readFrames(std::uint32_t frames, std::int32_t channel, AudioBufferList* list,
                             std::uint32_t firstFrame = 0);
    // Moves the timecode on by that many samples without sounding them.
    void skipFrames(std::uint64_t frames);

    const OrvTimecode& timecode() const { return m_timecode; }
    // Also takes up the bit under way at the new position (its value and how far into
    // it the position is); the polarity carries on. Set the sample rate first.
    void setTimecode(const OrvTimecode& timecode);
    // The ticks reached, from any thread.
    std::int64_t publishedTicks() const { return m_publishedTicks.load(std::memory_order_acquire); }

    double sampleRate() const { return m_sampleRate; }
    // Only finite rates above 0.
    void setSampleRate(double sampleRate);
    bool timecodeOverridden() const { return m_timecodeOverridden.load(); }
    void setTimecodeOverridden(bool overridden) { m_timecodeOverridden.store(overridden); }

    int signalSign() const { return m_signalSign; }
    void setSignalSign(int sign) { m_signalSign = sign < 0 ? -1 : 1; }
    int thisBit() const { return m_thisBit; }
    int sampleNumberWithinThisBit() const { return m_sampleNumberWithinThisBit; }
    int lastBitNumber() const { return m_lastBitNumber; }

private:
    void advanceTicks(double ticks);

    std::atomic<bool> m_timecodeOverridden{false};
    int m_signalSign = 1;
    int m_thisBit = 0;
    int m_sampleNumberWithinThisBit = 0;
    int m_lastBitNumber = 0;
    double m_sampleRate = 48000;
    OrvTimecode m_timecode;
    // Fractions of a tick left over by rates that do not divide 48 MHz.
    double m_tickRemainder = 0;
    std::atomic<std::int64_t> m_publishedTicks{0};
};
