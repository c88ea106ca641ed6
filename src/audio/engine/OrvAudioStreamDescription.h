#pragma once

#include <cstdint>

// The format of one audio stream as the engine processes it: 32-bit float samples at
// a sample rate, on a number of channels, one buffer per channel unless interleaved.
class OrvAudioStreamDescription {
public:
    OrvAudioStreamDescription() = default;
    OrvAudioStreamDescription(double sampleRate, std::uint32_t channels, bool interleaved = false)
        : m_sampleRate(sampleRate), m_channels(channels), m_interleaved(interleaved)
    {
    }

    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    std::uint32_t channels() const { return m_channels; }
    void setChannels(std::uint32_t channels) { m_channels = channels; }
    bool isInterleaved() const { return m_interleaved; }
    bool isNonInterleaved() const { return !m_interleaved; }
    std::uint32_t bitsPerChannel() const { return 32; }
    std::uint32_t bytesPerSample() const { return 4; }
    // Bytes of one frame in one buffer.
    std::uint32_t bytesPerFrame() const { return m_interleaved ? 4 * m_channels : 4; }

    bool operator==(const OrvAudioStreamDescription&) const = default;

private:
    double m_sampleRate = 0;
    std::uint32_t m_channels = 0;
    bool m_interleaved = false;
};
