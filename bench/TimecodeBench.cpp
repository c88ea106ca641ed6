// Reading LTC: our decoder beside libltc's on the same signal (a minute of 25 fps
// timecode from libltc's encoder at 48 kHz), both fed in blocks of 256 samples as a
// capture device hands them over. The figure is how many times faster than real time
// each decodes ("realtime"), with the frames each read right out of the 1,500 sent.
#include "LTCReference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr double sampleRate = 48000;
constexpr int frameCount = 1500;
constexpr std::size_t block = 256;

const tovratest::CodecRate& rate25() { return tovratest::codecRates[1]; }

OrvTimecode signalStart() { return OrvTimecode(rate25().framerate(), false, 1, 0, 0, 0, 0); }

const std::vector<float>& signal()
{
    static const std::vector<float> samples = tovratest::referenceEncode(rate25(), signalStart(), frameCount, sampleRate);
    return samples;
}

// The frames sent that `read` holds, each counted once, wherever the reading began.
int framesRight(const std::vector<tovratest::Label>& read)
{
    const std::vector<tovratest::Label> sent = tovratest::labelsFrom(signalStart(), frameCount);
    std::vector<bool> seen(sent.size());
    int right = 0;
    std::size_t from = 0;
    for (const tovratest::Label& label : read) {
        const auto at = std::find(sent.begin() + std::ptrdiff_t(from), sent.end(), label);
        if (at != sent.end() && !seen[std::size_t(at - sent.begin())]) {
            seen[std::size_t(at - sent.begin())] = true;
            from = std::size_t(at - sent.begin());
            ++right;
        }
    }
    return right;
}

void report(benchmark::State& state, const std::vector<tovratest::Label>& read)
{
    const double seconds = double(signal().size()) / sampleRate;
    state.counters["realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames_right"] = framesRight(read);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(signal().size()));
}

void BM_LtcDecode_Ours(benchmark::State& state)
{
    const std::vector<float>& samples = signal();
    std::vector<tovratest::Label> read;
    read.reserve(frameCount);
    const auto sink = [](void* context, const OrvLTCDecodedFrame& frame) {
        static_cast<std::vector<tovratest::Label>*>(context)->push_back({frame.hours, frame.minutes, frame.seconds, frame.frames});
    };
    for (auto _ : state) {
        read.clear();
        OrvLTCDecoder decoder(sampleRate);
        for (std::size_t at = 0; at < samples.size(); at += block) {
            decoder.decode(samples.data() + at, std::min(block, samples.size() - at), 1, double(at), sink, &read);
        }
        benchmark::DoNotOptimize(read.data());
    }
    report(state, read);
}
BENCHMARK(BM_LtcDecode_Ours)->Unit(benchmark::kMillisecond);

void BM_LtcDecode_Libltc(benchmark::State& state)
{
    const std::vector<float>& samples = signal();
    std::vector<tovratest::Label> read;
    read.reserve(frameCount);
    for (auto _ : state) {
        read.clear();
        LTCDecoder* decoder = ltc_decoder_create(int(sampleRate / 25.0), 64);
        for (std::size_t at = 0; at < samples.size(); at += block) {
            // libltc only reads the samples, through a pointer that is not const.
            ltc_decoder_write_float(decoder, const_cast<float*>(samples.data() + at), std::min(block, samples.size() - at), ltc_off_t(at));
            LTCFrameExt frame{};
            while (ltc_decoder_read(decoder, &frame) != 0) {
                SMPTETimecode time{};
                ltc_frame_to_time(&time, &frame.ltc, 0);
                read.push_back({time.hours, time.mins, time.secs, time.frame});
            }
        }
        ltc_decoder_free(decoder);
        benchmark::DoNotOptimize(read.data());
    }
    report(state, read);
}
BENCHMARK(BM_LtcDecode_Libltc)->Unit(benchmark::kMillisecond);

}  // namespace
