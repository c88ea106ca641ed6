// Every sound passes through crosspoint mixers on the render thread: a device's mix bus
// of 64 cue outputs onto 16 device outputs at 256 frames is a common large case. The
// figure is the mixer's frames per second beside a naive triple loop over the same
// gains, in the same run.
#include "audio/engine/SNQMatrix.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr std::size_t inputs = 64;
constexpr std::size_t outputs = 16;
constexpr std::size_t frames = 256;

float gainOf(std::size_t input, std::size_t output)
{
    return 0.25F + 0.5F * static_cast<float>((input * 7 + output * 13) % 17) / 17.0F;
}

void fillInputs(AudioBufferListStorage& block)
{
    for (std::size_t i = 0; i < inputs; ++i) {
        for (std::size_t k = 0; k < frames; ++k) {
            block.sample(i, k) = static_cast<float>((i * 31 + k * 17) % 101) / 101.0F - 0.5F;
        }
    }
}

void BM_SondrelMix64x16(benchmark::State& state)
{
    const bool ramping = state.range(0) != 0;
    Sondrel mixer(inputs, outputs, frames);
    SNQMatrix* matrix = mixer.matrix();
    SNQMatrixSetMainGain(matrix, 1.0F);
    for (std::size_t i = 0; i < inputs; ++i) {
        SNQMatrixSetInputGain(matrix, i, 1.0F);
        for (std::size_t o = 0; o < outputs; ++o) {
            SNQMatrixSetCrosspoint(matrix, i, o, 0, gainOf(i, o));
        }
    }
    for (std::size_t o = 0; o < outputs; ++o) {
        SNQMatrixSetOutputGain(matrix, o, 1.0F);
    }
    SNQMatrixAdvanceSettings(matrix);
    AudioBufferListStorage in(inputs, frames);
    AudioBufferListStorage out(outputs, frames);
    fillInputs(in);
    float main = 1.0F;
    for (auto _ : state) {
        if (ramping) {
            // A fade moving the main level: every contributing cell ramps.
            main = main > 0.5F ? main - 0.001F : 1.0F;
            SNQMatrixSetMainGain(matrix, main);
        }
        SNQMatrixProcess(matrix, in.list(), out.list());
        benchmark::DoNotOptimize(out.sample(0, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
    state.SetLabel(ramping ? "ramping main gain" : "steady gains");
}
BENCHMARK(BM_SondrelMix64x16)->Arg(0)->Arg(1);

// The reference: frame by frame, output by output, input by input.
void BM_NaiveTripleLoopMix64x16(benchmark::State& state)
{
    std::vector<float> gains(inputs * outputs);
    for (std::size_t o = 0; o < outputs; ++o) {
        for (std::size_t i = 0; i < inputs; ++i) {
            gains[o * inputs + i] = gainOf(i, o);
        }
    }
    AudioBufferListStorage block(inputs, frames);
    fillInputs(block);
    // Plain arrays, so that only the loop order and the arithmetic differ.
    std::vector<float> in(inputs * frames);
    for (std::size_t i = 0; i < inputs; ++i) {
        for (std::size_t k = 0; k < frames; ++k) {
            in[i * frames + k] = block.sample(i, k);
        }
    }
    std::vector<float> out(outputs * frames);
    for (auto _ : state) {
        for (std::size_t k = 0; k < frames; ++k) {
            for (std::size_t o = 0; o < outputs; ++o) {
                float sum = 0.0F;
                for (std::size_t i = 0; i < inputs; ++i) {
                    sum += in[i * frames + k] * gains[o * inputs + i];
                }
                out[o * frames + k] = sum;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_NaiveTripleLoopMix64x16);

}  // namespace
