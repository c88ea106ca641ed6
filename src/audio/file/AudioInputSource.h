#pragma once

#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvRenderInfo.h"

#include <QString>

#include <cstdint>
#include <optional>

// A live input that keeps its frames in a ring addressed by sample time: an audio
// device's inputs, or the audio of an NDI source. Use is counted: the input runs while
// it is engaged at least once.
//
// registerRenderInfo fills the record's renderMethod, which fetches `frames` frames
// starting at the time stamp's sample time (in the input's own sample times) and
// answers statusRangeUnavailable, with silence written, when the ring does not hold
// them; and isRenderingMethod (may stay empty), whether the input still delivers.
class AudioInputSource {
public:
    static constexpr std::int32_t statusRangeUnavailable = -1;

    virtual ~AudioInputSource() = default;
    virtual std::optional<OrvAudioStreamDescription> inputFormat() const = 0;
    virtual bool isEngaged() const = 0;
    virtual void engage() = 0;
    virtual void disengage() = 0;
    virtual QString name() const = 0;
    virtual std::uint32_t inputBufferSizeFrames() const = 0;
    virtual void setInputBufferSizeFrames(std::uint32_t frames) = 0;
    // The newest sample time whose frames may be fetched.
    virtual double currentSampleTime() = 0;
    // The host time the frame at a sample time was captured at, where the input knows
    // it from its device's clock. A reader that polls otherwise takes its own clock at the
    // moment it looked, which is late by however long the device or the reader was held up.
    virtual std::optional<std::uint64_t> hostTimeAtSampleTime(double /*sampleTime*/) { return std::nullopt; }
    virtual void registerRenderInfo(OrvRenderInfo* info) = 0;
};
