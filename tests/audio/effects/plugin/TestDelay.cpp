// A test plug-in: delays its mono input by a whole number of frames and reports that
// delay as its latency.
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The port pointers refer to buffers of the host, set through connect() before run() reads them.
// The ring starts as zeros, so the first frames of a delayed output are silent.
struct Delay {
    const float* delay = nullptr;
    float* latency = nullptr;
    const float* input = nullptr;
    float* output = nullptr;
    std::vector<float> ring = std::vector<float>(4096, 0.0F);
    std::size_t position = 0;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new Delay;
}

void connect(LV2_Handle handle, uint32_t port, void* data)
{
    auto* self = static_cast<Delay*>(handle);
    switch (port) {
    case 0: self->delay = static_cast<const float*>(data); break;
    case 1: self->latency = static_cast<float*>(data); break;
    case 2: self->input = static_cast<const float*>(data); break;
    case 3: self->output = static_cast<float*>(data); break;
    default: break;
    }
}

void run(LV2_Handle handle, uint32_t frames)
{
    auto* self = static_cast<Delay*>(handle);
    float wanted = *self->delay;
    if (wanted < 0) {
        wanted = 0;
    }
    // The cap keeps the delay well below the 4096 samples of the ring, so the read position never
    // wraps onto newer samples.
    if (wanted > 1024) {
        wanted = 1024;
    }
    // The cast drops the fraction, and the latency port gets the shortened value: 2.9 gives a
    // delay and a latency of 2.
    const auto delay = static_cast<std::size_t>(wanted);
    *self->latency = static_cast<float>(delay);
    const std::size_t size = self->ring.size();
    for (uint32_t f = 0; f < frames; ++f) {
        self->ring[self->position] = self->input[f];
        // Adding size first keeps the unsigned subtraction from wrapping: position 10 with delay
        // 100 reads index 4006. The input is stored before this read, so delay 0 returns the
        // current sample.
        self->output[f] = self->ring[(self->position + size - delay) % size];
        self->position = (self->position + 1) % size;
    }
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<Delay*>(handle);
}

const LV2_Descriptor descriptor = {
    "http://tovra.org/test-plugins/delay", instantiate, connect, nullptr, run, nullptr, cleanup, nullptr,
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    // Hosts ask for rising indices until they get null.
    return index == 0 ? &descriptor : nullptr;
}
