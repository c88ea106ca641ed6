#pragma once

#include "audio/engine/OrvAudioBufferList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The crosspoint routing of a device's feed onto its outputs and of a source's
// channels onto the feed: every output is the sum of the inputs times the main,
// input, output and crosspoint gains. Gains are set from the main thread and picked
// up by the next block; they take effect at the block start (no ramps), and crosspoint
// delays are kept but not applied. Process writes every output channel.
//
// Results: 0, −2 for a channel out of range.
class OrvAudioRoutingMatrix {
public:
    OrvAudioRoutingMatrix(std::uint32_t inputs, std::uint32_t outputs, std::uint32_t blockSize);

    std::uint32_t inputChannels() const { return m_inputs; }
    std::uint32_t outputChannels() const { return m_outputs; }
    std::uint32_t blockSize() const { return m_blockSize; }

    int setMainGain(float gain);
    int setInputGain(std::uint32_t input, float gain);
    int setOutputGain(std::uint32_t output, float gain);
    int setCrosspoint(std::uint32_t input, std::uint32_t output, std::int32_t delay, float gain);
    std::uint16_t crosspointDelay(std::uint32_t input, std::uint32_t output) const;
    float crosspointGain(std::uint32_t input, std::uint32_t output) const;
    int advanceSettings();

    // Render thread: one block of the block size (or fewer frames when the lists hold
    // fewer). Takes the gain lock with try-lock and keeps the last gains when it fails.
    int process(const AudioBufferList* input, AudioBufferList* output);

    float mainRMSLevel() const { return m_mainRMS.load(std::memory_order_relaxed); }
    float postAveragePowerLevel(std::uint32_t output) const;
    float peakLevelForMetering(std::uint32_t output) const;

private:
    void refreshEffectiveGains();

    std::uint32_t m_inputs;
    std::uint32_t m_outputs;
    std::uint32_t m_blockSize;

    mutable std::mutex m_lock;  // the targets
    float m_main = 0;
    std::unique_ptr<float[]> m_inputGains;
    std::unique_ptr<float[]> m_outputGains;
    std::unique_ptr<float[]> m_crosspoints;  // output-major: o × inputs + i
    std::unique_ptr<std::int16_t[]> m_delays;
    bool m_changed = true;

    // Render side: the product of all four gains per cell.
    std::unique_ptr<float[]> m_effective;
    std::unique_ptr<std::atomic<float>[]> m_power;
    std::unique_ptr<std::atomic<float>[]> m_peak;
    std::atomic<float> m_mainRMS{0};
};
