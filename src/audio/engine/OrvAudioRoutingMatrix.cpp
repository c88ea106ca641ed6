/*
 * Mixes a set of input channels into output channels through a gain matrix and measures the
 * result. Setters store gains under m_lock and raise m_changed; the products are worked out later,
 * by process or advanceSettings, into m_effective, which is what the mixing loop reads. Levels
 * leave through relaxed atomics, so meters can be read without the lock.
 */
#include "audio/engine/OrvAudioRoutingMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Channel k of a list, counted across its buffers; null when the list has fewer.
float* channelSamples(const AudioBufferList* list, std::uint32_t channel, std::uint32_t* stride)
{
    // Works for interleaved and separate buffers alike. With two stereo buffers, channel 3 fails
    // the first test, becomes 1, and is found in the second buffer at offset 1 with a stride of 2.
    for (std::uint32_t b = 0; b < list->mNumberBuffers; ++b) {
        const AudioBuffer& buffer = list->mBuffers[b];
        if (channel < buffer.mNumberChannels) {
            *stride = buffer.mNumberChannels;
            return OrvAudioBufferSamples(buffer) + channel;
        }
        channel -= buffer.mNumberChannels;
    }
    return nullptr;
}

}  // namespace

// The trailing parentheses zero every array, so all crosspoints start at 0 and the matrix is
// silent until some are set. Widening to size_t before multiplying keeps the cell count from
// overflowing 32 bits.
OrvAudioRoutingMatrix::OrvAudioRoutingMatrix(std::uint32_t inputs, std::uint32_t outputs, std::uint32_t blockSize)
    : m_inputs(inputs),
      m_outputs(outputs),
      m_blockSize(blockSize),
      m_inputGains(new float[inputs]()),
      m_outputGains(new float[outputs]()),
      m_crosspoints(new float[std::size_t(inputs) * outputs]()),
      m_delays(new std::int16_t[std::size_t(inputs) * outputs]()),
      m_effective(new float[std::size_t(inputs) * outputs]()),
      m_power(new std::atomic<float>[outputs]()),
      m_peak(new std::atomic<float>[outputs]())
{
}

int OrvAudioRoutingMatrix::setMainGain(float gain)
{
    const std::lock_guard lock(m_lock);
    m_main = gain;
    m_changed = true;
    return 0;
}

int OrvAudioRoutingMatrix::setInputGain(std::uint32_t input, float gain)
{
    // The setters report an index out of range as -2 and change nothing; the getters answer 0
    // instead.
    if (input >= m_inputs) {
        return -2;
    }
    const std::lock_guard lock(m_lock);
    m_inputGains[input] = gain;
    m_changed = true;
    return 0;
}

int OrvAudioRoutingMatrix::setOutputGain(std::uint32_t output, float gain)
{
    if (output >= m_outputs) {
        return -2;
    }
    const std::lock_guard lock(m_lock);
    m_outputGains[output] = gain;
    m_changed = true;
    return 0;
}

int OrvAudioRoutingMatrix::setCrosspoint(std::uint32_t input, std::uint32_t output, std::int32_t delay, float gain)
{
    if (input >= m_inputs || output >= m_outputs) {
        return -2;
    }
    const std::lock_guard lock(m_lock);
    // Cells are stored output by output: with 4 inputs, input 1 to output 2 is cell 2 * 4 + 1 = 9.
    // The other matrix accesses must use the same order.
    const std::size_t cell = std::size_t(output) * m_inputs + input;
    m_crosspoints[cell] = gain;
    // Clamping makes the value fit 16 signed bits, so -5 is stored as 0 and 40000 as 32767, and
    // the unsigned getter returns it unchanged.
    m_delays[cell] = static_cast<std::int16_t>(std::clamp(delay, 0, 32767));
    m_changed = true;
    return 0;
}

std::uint16_t OrvAudioRoutingMatrix::crosspointDelay(std::uint32_t input, std::uint32_t output) const
{
    if (input >= m_inputs || output >= m_outputs) {
        return 0;
    }
    const std::lock_guard lock(m_lock);
    return static_cast<std::uint16_t>(m_delays[std::size_t(output) * m_inputs + input]);
}

float OrvAudioRoutingMatrix::crosspointGain(std::uint32_t input, std::uint32_t output) const
{
    if (input >= m_inputs || output >= m_outputs) {
        return 0;
    }
    const std::lock_guard lock(m_lock);
    return m_crosspoints[std::size_t(output) * m_inputs + input];
}

int OrvAudioRoutingMatrix::advanceSettings()
{
    // Applies pending gains at once instead of leaving them to the next process call.
    const std::lock_guard lock(m_lock);
    refreshEffectiveGains();
    return 0;
}

void OrvAudioRoutingMatrix::refreshEffectiveGains()
{
    // Takes no lock itself; both callers hold m_lock, which protects the gains and m_changed.
    for (std::uint32_t o = 0; o < m_outputs; ++o) {
        for (std::uint32_t i = 0; i < m_inputs; ++i) {
            const std::size_t cell = std::size_t(o) * m_inputs + i;
            // The four gains multiply: main 0.5, output 1, input 0.8 and crosspoint 0.5 give 0.2,
            // and a zero in any one mutes the cell.
            m_effective[cell] = m_main * m_outputGains[o] * m_inputGains[i] * m_crosspoints[cell];
        }
    }
    m_changed = false;
}

int OrvAudioRoutingMatrix::process(const AudioBufferList* input, AudioBufferList* output)
{
    // Mixing must not wait for a thread that is changing gains. If the lock is taken, this block
    // uses the previous products, and m_changed stays set so that a later block picks up the
    // change.
    if (m_lock.try_lock()) {
        if (m_changed) {
            refreshEffectiveGains();
        }
        m_lock.unlock();
    }
    // The shortest of the three lengths wins, so neither list is overrun; output frames past it
    // are left as they were.
    const std::uint32_t frames = std::min({m_blockSize, OrvAudioBufferListFrameCount(input),
                                           OrvAudioBufferListFrameCount(output)});
    double totalPower = 0;
    for (std::uint32_t o = 0; o < m_outputs; ++o) {
        std::uint32_t outStride = 1;
        float* out = channelSamples(output, o, &outStride);
        if (out == nullptr) {
            break;
        }
        for (std::uint32_t f = 0; f < frames; ++f) {
            // Inputs are added onto the output, so old samples must be cleared first; this also
            // makes an output without active inputs silent.
            out[f * outStride] = 0;
        }
        for (std::uint32_t i = 0; i < m_inputs; ++i) {
            const float gain = m_effective[std::size_t(o) * m_inputs + i];
            if (gain == 0) {
                continue;
            }
            std::uint32_t inStride = 1;
            const float* in = channelSamples(input, i, &inStride);
            // Channels are looked up in rising order, so once one is missing the later ones are
            // too.
            if (in == nullptr) {
                break;
            }
            for (std::uint32_t f = 0; f < frames; ++f) {
                out[f * outStride] += in[f * inStride] * gain;
            }
        }
        // Both levels cover this block alone, after all gains. Samples 0.5 and -0.5 give a peak of
        // 0.5 and a root mean square of sqrt(0.5 / 2) = 0.5.
        float peak = 0;
        double power = 0;
        for (std::uint32_t f = 0; f < frames; ++f) {
            const float v = out[f * outStride];
            peak = std::max(peak, std::fabs(v));
            power += double(v) * v;
        }
        totalPower += power;
        m_peak[o].store(peak, std::memory_order_relaxed);
        m_power[o].store(frames > 0 ? static_cast<float>(std::sqrt(power / frames)) : 0.0f,
                         std::memory_order_relaxed);
    }
    // The main level averages over every output: if a second output is silent, the same two frames
    // give sqrt(0.5 / 4), about 0.35. The zero test avoids dividing by 0 for an empty block.
    const double samples = double(frames) * m_outputs;
    m_mainRMS.store(samples > 0 ? static_cast<float>(std::sqrt(totalPower / samples)) : 0.0f,
                    std::memory_order_relaxed);
    return 0;
}

float OrvAudioRoutingMatrix::postAveragePowerLevel(std::uint32_t output) const
{
    return output < m_outputs ? m_power[output].load(std::memory_order_relaxed) : 0.0f;
}

float OrvAudioRoutingMatrix::peakLevelForMetering(std::uint32_t output) const
{
    return output < m_outputs ? m_peak[output].load(std::memory_order_relaxed) : 0.0f;
}
