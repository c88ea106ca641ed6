#pragma once

#include <cstddef>
#include <cstdint>

// One LTC frame as it came off the wire: the label of its BCD digits, the flags of its
// data word, and where it ended.
struct OrvLTCDecodedFrame {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;
    // Bit 10 of the word.
    bool dropFrameFlag = false;
    // Played backwards: the sync word came before the data.
    bool reverse = false;
    // The 64 data bits in sending order (bit 0 first), whatever the direction.
    std::uint64_t word = 0;
    // The sample time of the transition that completed the frame.
    double sampleTime = 0;
};

// The biphase-mark decoder of linear timecode: finds the signal's transitions with a
// hysteresis around zero, tells half bits from whole bits by the time between them, and
// completes a frame whenever the last 80 bits hold a sync word with the 64 data bits
// before it (forwards) or after it (backwards).
//
// Plain C++ with no allocation and no locking, so a render or capture thread may run
// it; one thread at a time.
class OrvLTCDecoder {
public:
    static constexpr float hysteresis = 0.03f;
    // Time between transitions (ms) that counts as a half bit, and as a whole bit.
    static constexpr double shortestHalfBitMs = 0.13;
    static constexpr double longestHalfBitMs = 0.35;
    static constexpr double longestBitMs = 0.6;
    // The sync word as the shift register holds it after a forward frame, and the low
    // 16 bits of the data register after a backward one.
    static constexpr std::uint16_t syncWord = 0xBFFC;
    static constexpr std::uint16_t reverseSyncWord = 0x3FFD;

    // Told of each completed frame, on the decoding thread.
    using FrameSink = void (*)(void* context, const OrvLTCDecodedFrame& frame);

    struct BlockResult {
        // The largest sample value of the block (0 at most for a silent one).
        float peak = 0;
        // Transitions seen in the block.
        std::uint32_t transitions = 0;
        std::uint32_t frames = 0;
    };

    explicit OrvLTCDecoder(double sampleRate = 48000) : m_sampleRate(sampleRate) {}

    double sampleRate() const { return m_sampleRate; }
    // Rates that are not finite and above 0 are refused: intervals divide by it.
    void setSampleRate(double sampleRate);
    // Forgets the bits and the polarity, as after a stop.
    void reset();
    // Clears the bits only (the signal went away for a while).
    void clearBits();

    // Decodes `count` samples `stride` floats apart, the first at `firstSampleTime`.
    BlockResult decode(const float* samples, std::size_t count, std::size_t stride, double firstSampleTime,
                       FrameSink sink, void* context);

    // The BCD label of a data word (bit 0 sent first).
    static void labelForWord(std::uint64_t word, OrvLTCDecodedFrame& frame);

private:
    void shiftIn(bool one);
    bool completeFrame(double sampleTime, FrameSink sink, void* context);

    double m_sampleRate;
    // 0 until the first sample beyond the hysteresis gives the polarity.
    float m_lastValueSign = 0.0f;
    bool m_midOne = false;
    double m_sampleTimeAtLastTransition = 0;
    std::uint64_t m_bitsData = 0;
    std::uint16_t m_bitsSync = 0;
    // Bits shifted in since the last reset or frame: a frame needs 80 of them.
    std::uint32_t m_bitCount = 0;
};
