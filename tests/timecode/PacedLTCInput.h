#pragma once

#include "audio/file/AudioInputSource.h"
#include "core/OrvHostClock.h"
#include "timecode/OrvAudioLTCProvider.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tovratest {

// A live input of the test's own, as a device would fill it: a thread writes a block of
// 256 frames whenever the host clock says one has passed, into a ring addressed by
// sample time. What it writes is LTC from a provider on one channel (silence on the
// others), silence, or a sine tone, as the test switches it.
class PacedLTCInput : public AudioInputSource {
public:
    enum class Signal { LTC, Silence, Sine };

    static constexpr std::uint32_t block = 256;

    PacedLTCInput(std::uint32_t channels, std::uint32_t ltcChannel, double sampleRate = 48000, double seconds = 40)
        : m_channels(channels), m_ltcChannel(ltcChannel), m_sampleRate(sampleRate),
          m_ring(static_cast<std::size_t>(seconds * sampleRate) * channels)
    {
        m_provider.setSampleRate(sampleRate);
    }
    ~PacedLTCInput() override { stopDevice(); }

    // Starts the device's thread; the first block is written at once.
    void startDevice()
    {
        m_running.store(true);
        m_thread = std::thread([this] { run(); });
    }
    void stopDevice()
    {
        m_running.store(false);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void setSignal(Signal signal) { m_signal.store(signal); }
    // Taken up at the next block.
    void setTimecode(const OrvTimecode& timecode)
    {
        const std::lock_guard lock(m_mutex);
        m_pendingTimecode = timecode;
    }
    // The timecode that the next block written starts with.
    // Moves the signal on by frames where the writer is when it next writes, however
    // far it got meanwhile.
    void skipFrames(std::int64_t frames)
    {
        const std::lock_guard lock(m_mutex);
        m_pendingSkip += frames;
    }
    OrvTimecode timecode()
    {
        const std::lock_guard lock(m_mutex);
        return m_provider.timecode();
    }
    // The position being sent at a host time that has already been written.
    std::optional<OrvTimecode> timecodeAtHostTime(std::uint64_t hostTime)
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_history.rbegin(); it != m_history.rend(); ++it) {
            if (it->hostTime <= hostTime) {
                if (!it->sounding) {
                    return std::nullopt;
                }
                OrvTimecode at = it->start;
                at.setSecondsFromZero(at.secondsFromZero() + double(hostTime - it->hostTime) / 1e9);
                return at;
            }
        }
        return std::nullopt;
    }
    std::uint64_t fetches() const { return m_fetches.load(); }
    int engagedCount() const { return m_engaged.load(); }

    // As a device's live input: the format is known only while it is open.
    std::optional<OrvAudioStreamDescription> inputFormat() const override
    {
        if (m_engaged.load() <= 0) {
            return std::nullopt;
        }
        return OrvAudioStreamDescription(m_sampleRate, m_channels);
    }
    bool isEngaged() const override { return m_engaged.load() > 0; }
    void engage() override { ++m_engaged; }
    void disengage() override { --m_engaged; }
    QString name() const override { return QStringLiteral("Paced LTC input"); }
    std::uint32_t inputBufferSizeFrames() const override { return block; }
    void setInputBufferSizeFrames(std::uint32_t) override {}
    double currentSampleTime() override { return static_cast<double>(m_written.load()); }
    // As a device's clock: every sample time has its due host time, however late the
    // writer got to it on a busy machine.
    std::optional<std::uint64_t> hostTimeAtSampleTime(double sampleTime) override
    {
        const std::uint64_t start = m_start.load();
        if (start == 0) {
            return std::nullopt;
        }
        return start + static_cast<std::uint64_t>(std::max(0.0, sampleTime) * 1e9 / m_sampleRate);
    }
    void registerRenderInfo(OrvRenderInfo* info) override
    {
        info->target = this;
        info->renderMethod = &PacedLTCInput::fetch;
    }

private:
    struct Written {
        std::uint64_t hostTime = 0;
        OrvTimecode start;
        bool sounding = false;
    };

    static std::int32_t fetch(void* target, std::uint32_t*, const OrvAudioTimeStamp* timeStamp, std::uint32_t,
                              std::uint32_t frames, AudioBufferList* data)
    {
        auto* self = static_cast<PacedLTCInput*>(target);
        ++self->m_fetches;
        const auto first = static_cast<std::uint64_t>(timeStamp->sampleTime);
        const std::uint64_t frameCount = self->m_ring.size() / self->m_channels;
        if (first + frames > self->m_written.load() || first + frames > frameCount) {
            OrvAudioBufferListClear(data, 0, frames);
            return statusRangeUnavailable;
        }
        for (std::uint32_t c = 0; c < self->m_channels && c < data->bufferCount; ++c) {
            float* out = OrvAudioBufferSamples(data->buffers[c]);
            for (std::uint32_t f = 0; f < frames; ++f) {
                out[f] = self->m_ring[(first + f) * self->m_channels + c];
            }
        }
        return 0;
    }

    void writeBlock(std::uint64_t hostTime)
    {
        const std::uint64_t at = m_written.load();
        if ((at + block) * m_channels > m_ring.size()) {
            return;
        }
        std::vector<float> mono(block, 0.0f);
        {
            const std::lock_guard lock(m_mutex);
            if (m_pendingTimecode) {
                m_provider.setTimecode(*m_pendingTimecode);
                m_pendingTimecode.reset();
            }
            const Signal signal = m_signal.load();
            m_history.push_back({hostTime, m_provider.timecode(), signal == Signal::LTC});
            if (signal == Signal::LTC) {
                std::uint32_t done = 0;
                if (m_pendingSkip != 0) {
                    // The skip falls between two frames, as a cut in the source material
                    // would: one sample at a time up to where the next frame starts.
                    const std::int64_t frame = m_provider.timecode().framesFromZero();
                    while (done < block && m_provider.timecode().framesFromZero() == frame) {
                        AudioBuffer one{1, 1, mono.data() + done};
                        AudioBufferList list{&one, 1};
                        m_provider.readFrames(1, 0, &list);
                        ++done;
                    }
                    if (done < block) {
                        OrvTimecode moved = m_provider.timecode();
                        moved.setFramesFromZero(moved.framesFromZero() + m_pendingSkip);
                        m_provider.setTimecode(moved);
                        m_pendingSkip = 0;
                    }
                }
                AudioBuffer buffer{1, block - done, mono.data() + done};
                AudioBufferList list{&buffer, 1};
                m_provider.readFrames(block - done, 0, &list);
            } else if (signal == Signal::Sine) {
                for (std::uint32_t f = 0; f < block; ++f) {
                    mono[f] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * double(at + f) / m_sampleRate));
                }
            }
        }
        for (std::uint32_t f = 0; f < block; ++f) {
            m_ring[(at + f) * m_channels + m_ltcChannel] = mono[f];
        }
        m_written.store(at + block);
    }

    void run()
    {
        const std::uint64_t start = OrvHostClock::now();
        m_start.store(start - static_cast<std::uint64_t>(double(m_written.load()) * 1e9 / m_sampleRate));
        std::uint64_t blocks = 0;
        while (m_running.load()) {
            const std::uint64_t due = start + static_cast<std::uint64_t>(double(blocks) * block * 1e9 / m_sampleRate);
            const std::uint64_t now = OrvHostClock::now();
            if (now >= due) {
                // The block's first sample is heard at its due time.
                writeBlock(due);
                ++blocks;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::uint64_t>(due - now, 1'000'000)));
        }
    }

    std::uint32_t m_channels;
    std::uint32_t m_ltcChannel;
    double m_sampleRate;
    std::vector<float> m_ring;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<Signal> m_signal{Signal::LTC};
    std::mutex m_mutex;
    OrvAudioLTCProvider m_provider;
    std::optional<OrvTimecode> m_pendingTimecode;
    std::int64_t m_pendingSkip = 0;
    std::vector<Written> m_history;
    std::atomic<std::uint64_t> m_fetches{0};
    std::atomic<int> m_engaged{0};
    std::atomic<bool> m_running{false};
    std::atomic<std::uint64_t> m_start{0};
    std::thread m_thread;
};

}  // namespace tovratest
