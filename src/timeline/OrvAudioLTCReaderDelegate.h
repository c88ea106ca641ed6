#pragma once

#include "timeline/OrvTimecode.h"

#include <cstdint>

// What an LTC reader tells the timeline that follows it, from the reader's own serial
// queue.
class OrvAudioLTCReaderDelegate {
public:
    virtual ~OrvAudioLTCReaderDelegate() = default;

    // The timecode read at the given host time.
    virtual void ltcReaderDidSetStartTime(const OrvTimecode& timecode, std::uint64_t hostTime) = 0;
    virtual void ltcReaderDidStart() = 0;
    virtual void ltcReaderDidStop() = 0;
    virtual void ltcReaderDidChangeRate(double rate) = 0;
    virtual void ltcReaderDidArm() = 0;
    virtual void ltcReaderDidDisarm() = 0;
};
