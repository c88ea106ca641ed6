#include "timecode/OrvLTCDecoder.h"

#include <cmath>

void OrvLTCDecoder::setSampleRate(double sampleRate)
{
    if (std::isfinite(sampleRate) && sampleRate > 0) {
        m_sampleRate = sampleRate;
    }
}

void OrvLTCDecoder::reset()
{
    m_lastValueSign = 0.0f;
    m_sampleTimeAtLastTransition = 0;
    clearBits();
}

void OrvLTCDecoder::clearBits()
{
    m_midOne = false;
    m_bitsData = 0;
    m_bitsSync = 0;
    m_bitCount = 0;
}

void OrvLTCDecoder::labelForWord(std::uint64_t word, OrvLTCDecodedFrame& frame)
{
    const auto bits = [word](int first, int count) {
        return static_cast<std::uint8_t>((word >> first) & ((1u << count) - 1u));
    };
    frame.frames = static_cast<std::uint8_t>(bits(0, 4) + 10 * bits(8, 2));
    frame.seconds = static_cast<std::uint8_t>(bits(16, 4) + 10 * bits(24, 3));
    frame.minutes = static_cast<std::uint8_t>(bits(32, 4) + 10 * bits(40, 3));
    frame.hours = static_cast<std::uint8_t>(bits(48, 4) + 10 * bits(56, 2));
    frame.dropFrameFlag = ((word >> 10) & 1u) != 0;
}

void OrvLTCDecoder::shiftIn(bool one)
{
    // The 80 bits in order of arrival: the data register holds the oldest 64 (bit 0 the
    // oldest), the sync register the newest 16 (bit 15 the newest).
    m_bitsData = (m_bitsData >> 1) | (static_cast<std::uint64_t>(m_bitsSync & 1u) << 63);
    m_bitsSync = static_cast<std::uint16_t>((m_bitsSync >> 1) | (one ? 0x8000u : 0u));
    if (m_bitCount < 80) {
        ++m_bitCount;
    }
}

bool OrvLTCDecoder::completeFrame(double sampleTime, FrameSink sink, void* context)
{
    if (m_bitCount < 80) {
        return false;
    }
    OrvLTCDecodedFrame frame;
    if (m_bitsSync == syncWord) {
        frame.word = m_bitsData;
    } else if ((m_bitsData & 0xFFFFu) == reverseSyncWord) {
        // Backwards the data arrive last bit first after the sync word: arrival position
        // p (0 oldest .. 79 newest) holds data bit 79 - p.
        std::uint64_t word = 0;
        for (int bit = 0; bit < 64; ++bit) {
            const int position = 79 - bit;
            const bool set = position < 64 ? ((m_bitsData >> position) & 1u) != 0
                                           : ((m_bitsSync >> (position - 64)) & 1u) != 0;
            word |= static_cast<std::uint64_t>(set) << bit;
        }
        frame.word = word;
        frame.reverse = true;
    } else {
        return false;
    }
    labelForWord(frame.word, frame);
    frame.sampleTime = sampleTime;
    m_bitCount = 0;
    if (sink != nullptr) {
        sink(context, frame);
    }
    return true;
}

OrvLTCDecoder::BlockResult OrvLTCDecoder::decode(const float* samples, std::size_t count, std::size_t stride,
                                                 double firstSampleTime, FrameSink sink, void* context)
{
    BlockResult result;
    if (samples == nullptr || stride == 0) {
        return result;
    }
    const double msPerSample = 1000.0 / m_sampleRate;
    for (std::size_t i = 0; i < count; ++i) {
        const float value = samples[i * stride];
        if (value > result.peak) {
            result.peak = value;
        }
        if (m_lastValueSign == 0.0f) {
            // The first edge out of silence (or the first sample) starts a bit: it is
            // only recorded, so the bit after it is measured from the right place.
            if (value > hysteresis || value < -hysteresis) {
                m_lastValueSign = value > 0 ? 1.0f : -1.0f;
                m_sampleTimeAtLastTransition = firstSampleTime + static_cast<double>(i);
            }
            continue;
        }
        // Not a number compares false and so is never a transition.
        if (!(value * m_lastValueSign < -hysteresis)) {
            continue;
        }
        ++result.transitions;
        const double t = firstSampleTime + static_cast<double>(i);
        const double interval = (t - m_sampleTimeAtLastTransition) * msPerSample;
        if (interval > shortestHalfBitMs && interval < longestBitMs) {
            if (interval < longestHalfBitMs) {
                if (m_midOne) {
                    shiftIn(true);
                }
                m_midOne = !m_midOne;
                if (!m_midOne && completeFrame(t, sink, context)) {
                    ++result.frames;
                }
            } else {
                shiftIn(false);
                m_midOne = false;
                if (completeFrame(t, sink, context)) {
                    ++result.frames;
                }
            }
        }
        m_sampleTimeAtLastTransition = t;
        m_lastValueSign = -m_lastValueSign;
    }
    return result;
}
