#pragma once

#include "audio/engine/AudioBufferList.h"

#include <cstdint>

// How the render thread reaches a frame producer (a reader, a region buffer, a meta
// buffer) without a virtual call: the target and plain functions resolved when the
// record is filled.
using OrvReadFramesMethod = std::uint32_t (*)(void* target, std::uint32_t frames, AudioBufferList* list,
                                              std::uint32_t offset);
using OrvIsFinishedMethod = bool (*)(void* target);

struct OrvReadFramesInfo {
    void* target = nullptr;
    OrvReadFramesMethod readFrames = nullptr;
    OrvIsFinishedMethod isFinished = nullptr;
};
