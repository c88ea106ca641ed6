#pragma once

#include "audio/engine/OrvAudioBufferList.h"

#include <cstdint>

// The time of one render block: the device's frame position of its first sample, the
// host time (monotonic nanoseconds) of that sample, and how many host nanoseconds one
// frame lasts in this cycle (the server's measured rate).
struct OrvAudioTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    double hostNanosPerFrame = 0;
};

// The render-thread calls through which devices, sends, sources and effect buses reach
// each other. Each slot holds its target and plain function pointers resolved when the
// slot is filled, so the render thread never looks anything up.
using OrvRenderMethod = std::int32_t (*)(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                         std::uint32_t bus, std::uint32_t frames, AudioBufferList* data);
// Pass one: render one block into the object's own buffer.
using OrvObjectRenderMethod = std::int32_t (*)(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                               std::uint32_t frames);
// Pass two: write the object's block, routed onto the feed, into the given list.
using OrvObjectMixMethod = std::int32_t (*)(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                            std::uint32_t frames, AudioBufferList* to);
using OrvIsRenderingMethod = bool (*)(void* target);

struct OrvRenderInfo {
    void* target = nullptr;
    OrvRenderMethod renderMethod = nullptr;
    OrvObjectRenderMethod objectRenderMethod = nullptr;
    OrvObjectMixMethod objectMixMethod = nullptr;
    std::uint32_t bus = 0;
    OrvIsRenderingMethod isRenderingMethod = nullptr;
};

// Calls a slot's render entry: the callback an output or effect chain is given.
inline std::int32_t OrvAudioCallback(const OrvRenderInfo* info, std::uint32_t* flags,
                                     const OrvAudioTimeStamp* timeStamp, std::uint32_t bus, std::uint32_t frames,
                                     AudioBufferList* data)
{
    return info->renderMethod(info->target, flags, timeStamp, bus, frames, data);
}
