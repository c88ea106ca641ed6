// Voices per core: looping in-memory stereo sources, each routed 2 in × 16 out onto a
// 16-channel device feed, rendered by the offline device at 48 kHz in 256-frame cycles.
// "cycle_share" is the part of one cycle's time (5.33 ms) a render takes; the voices
// one core carries within half a cycle follow as voices × 0.5 / cycle_share.
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvAudioSource.h"
#include "audio/engine/OrvOfflineAudioBackend.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double sampleRate = 48000;
constexpr std::uint32_t cycleFrames = 256;
constexpr std::uint32_t outputs = 16;

// One second of stereo material held in memory, played in a loop.
class LoopingSource : public OrvAudioSource {
public:
    // Keeps a reference, so the vector must outlive the source; every voice of a run reads the
    // same one.
    explicit LoopingSource(const std::vector<float>& material) : m_material(material) {}

protected:
    // Splits the interleaved material into one buffer per channel, starting at `offset`, and
    // carries the play position over to the next call.
    void renderTo(AudioBufferList* list, const OrvAudioTimeStamp*, std::uint32_t, std::uint32_t frameCount,
                  std::uint64_t skipping, std::uint32_t offset, std::uint32_t*) override
    {
        const std::size_t length = m_material.size() / 2;
        // Skipped frames move the loop on as if they had been played.
        m_position = (m_position + skipping) % length;
        // Both channels start from the same `m_position`, which moves only after the loop, so left
        // and right stay on the same frame.
        for (std::uint32_t c = 0; c < 2 && c < list->bufferCount; ++c) {
            float* out = list->buffers[c].data + offset;
            std::size_t at = m_position;
            for (std::uint32_t f = 0; f < frameCount; ++f) {
                out[f] = m_material[2 * at + c];
                at = at + 1 == length ? 0 : at + 1;
            }
        }
        // With 48000 frames of material, a 256-frame render from 47872 writes the last 128 frames,
        // then the first 128, and leaves the position at 128.
        m_position = (m_position + frameCount) % length;
    }

private:
    const std::vector<float>& m_material;
    std::size_t m_position = 0;
};

void BM_VoicesThroughTwoBySixteenRouting(benchmark::State& state)
{
    const auto voices = static_cast<std::size_t>(state.range(0));
    auto backend = std::make_shared<OrvOfflineAudioBackend>(sampleRate, cycleFrames);
    const std::uint32_t id = backend->addDevice(QStringLiteral("Bench"), outputs);
    OrvAudioDevice::setBackend(backend);
    {
        auto device = OrvAudioDevice::create(id);
        device->setFeedChannels(outputs);
        device->engage();
        device->setEffectBusses({});

        std::vector<float> material(std::size_t(sampleRate) * 2);
        for (std::size_t k = 0; k < material.size(); ++k) {
            material[k] = 0.1f * float(std::sin(double(k) * 0.01));
        }
        // Declared after `material`, so the sources are destroyed before the samples they refer
        // to.
        std::vector<std::unique_ptr<LoopingSource>> sources;
        for (std::size_t v = 0; v < voices; ++v) {
            auto source = std::make_unique<LoopingSource>(material);
            source->setDevice(device);
            source->setIsLoaded(true);
            // Channels count from 1 here. All 32 crosspoints get a non-zero gain, so no route is
            // silent.
            for (std::uint32_t c = 1; c <= 2; ++c) {
                for (std::uint32_t o = 1; o <= outputs; ++o) {
                    source->setVolume(0.25f, c, o);
                }
            }
            source->flashAllVolumes();
            source->play();
            sources.push_back(std::move(source));
        }
        // One render before timing starts keeps first-cycle work out of the figure.
        backend->render();

        for (auto _ : state) {
            backend->render();
        }
        const double cycleSeconds = cycleFrames / sampleRate;
        // The rate is audio seconds per measured second, and the inversion turns it into a share:
        // 1000 renders (5.33 s of audio) taking 0.533 s give 0.1.
        state.counters["cycle_share"] = benchmark::Counter(
            double(state.iterations()) * cycleSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["voices"] = double(voices);
        // At a share of 0.1, 64 voices give 64 × 0.5 / 0.1 = 320.
        state.counters["voices_at_half_cycle"] = benchmark::Counter(
            double(voices) * 0.5 * double(state.iterations()) * cycleSeconds, benchmark::Counter::kIsRate);
        // Sources let go of the device while it and the backend still exist.
        for (auto& source : sources) {
            source->setDevice(nullptr);
        }
    }
    // The inner block has ended by now, so the local device handle and the sources are gone before
    // the backend is withdrawn.
    OrvAudioDevice::setBackend(nullptr);
}

}  // namespace

BENCHMARK(BM_VoicesThroughTwoBySixteenRouting)->Arg(16)->Arg(64)->Arg(256)->Arg(500)->Unit(benchmark::kMicrosecond);
