// Feeds arbitrary audio to the LTC decoder: the first byte picks the sample rate, the
// rest are 16-bit samples in blocks whose lengths the data choose, as a device would
// hand them over. Every frame told must hold a label the BCD fields can give.
#include "timecode/OrvLTCDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void checkFrame(void*, const OrvLTCDecodedFrame& frame)
{
    // The widest the BCD fields reach: a units digit of four bits (up to 15, unchecked
    // on the wire) and a tens digit of two or three.
    if (frame.frames > 45 || frame.seconds > 85 || frame.minutes > 85 || frame.hours > 45) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    static const double rates[] = {8000, 22050, 44100, 48000, 96000, 192000};
    OrvLTCDecoder decoder(rates[data[0] % 6]);
    std::vector<float> samples;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[i] | (data[i + 1] << 8)));
        samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    double sampleTime = 0;
    std::size_t at = 0;
    std::size_t block = 1 + data[0] % 512;
    while (at < samples.size()) {
        const std::size_t count = std::min(block, samples.size() - at);
        decoder.decode(samples.data() + at, count, 1, sampleTime, &checkFrame, nullptr);
        at += count;
        sampleTime += static_cast<double>(count);
        block = 1 + (block * 7 + 13) % 1024;
    }
    return 0;
}
