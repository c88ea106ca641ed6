#pragma once

#include "audio/engine/OrvAudioSource.h"

#include <atomic>
#include <mutex>

namespace tovratest {

// A source whose material is a known ramp: material frame k of channel c is
// value(k) + c, so a sample tells which frame of the material it is. Its readiness is
// switched by the test.
class TestToneSource : public OrvAudioSource {
public:
    explicit TestToneSource(std::uint32_t channels = 2, float level = 0) : m_channels(channels), m_level(level) {}

    // Frame k of the material: (k mod 4096 + 1) / 4096, exact in float; or the fixed level.
    float value(std::uint64_t frame) const
    {
        return m_level != 0 ? m_level : float(frame % 4096 + 1) / 4096.0f;
    }

    std::uint32_t streamChannels() const override { return m_channels; }
    bool isReadyToPlay() const override { return m_ready.load(); }
    void setReady(bool ready) { m_ready.store(ready); }
    std::uint64_t position() const { return m_position.load(); }
    double tailTime() const override { return m_tail > 0 ? m_tail : OrvAudioSource::tailTime(); }
    void setTail(double seconds) { m_tail = seconds; }
    // Moves the material to a frame, as a file source does when it seeks.
    void seek(std::uint64_t frame)
    {
        const std::lock_guard lock(renderMutex());
        setElapsedRenderFrames(frame);
        m_position.store(frame);
    }
    using OrvAudioSource::setEffectBus;
    using OrvAudioSource::setFinishedPlayingFile;

protected:
    void renderTo(AudioBufferList* list, const OrvAudioTimeStamp*, std::uint32_t, std::uint32_t frameCount,
                  std::uint64_t skipping, std::uint32_t offset, std::uint32_t*) override
    {
        std::uint64_t position = m_position.load() + skipping;
        for (std::uint32_t f = 0; f < frameCount; ++f, ++position) {
            for (std::uint32_t c = 0; c < list->bufferCount; ++c) {
                OrvAudioBufferSamples(list->buffers[c])[offset + f] = value(position) + (m_level != 0 ? 0 : float(c));
            }
        }
        m_position.store(position);
    }

private:
    std::uint32_t m_channels;
    float m_level;
    double m_tail = 0;
    std::atomic<bool> m_ready{true};
    std::atomic<std::uint64_t> m_position{0};
};

}  // namespace tovratest
