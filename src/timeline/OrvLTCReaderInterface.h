#pragma once

#include <cstdint>
#include <memory>

class OrvAudioLTCReaderDelegate;

// The part of an LTC reader (one channel of an audio input device decoded to
// timecode) that a timeline drives. The reader itself implements it.
class OrvLTCReaderInterface {
public:
    virtual ~OrvLTCReaderInterface() = default;

    // True when reading (also when it already was) / when stopped.
    virtual bool startReading() = 0;
    virtual bool stopReading() = 0;

    virtual void setAudioDevice(std::uint32_t deviceID) = 0;
    virtual void setAudioChannel(std::uint32_t channel) = 0;
    // The platform SMPTE type the timecode is expected at.
    virtual void setSmpteFormat(std::uint32_t format) = 0;
    virtual void setExpectingVideoSpeed(bool videoSpeed) = 0;
    virtual void setFreewheelTime(double seconds) = 0;
    // Told weakly: the reader never keeps its timeline alive.
    virtual void setDelegate(std::weak_ptr<OrvAudioLTCReaderDelegate> delegate) = 0;

    virtual void arm() = 0;
    virtual void disarm() = 0;

    // Linear peak level of the last level window; 0 without signal.
    virtual float peakLevel() const = 0;
    virtual bool nonTimecodeDetected() const = 0;
    virtual bool interferenceDetected() const = 0;
    virtual bool wrongFramerateDetected() const = 0;
    // Highest over lowest level while interference is reported, else 0.
    virtual float interferenceRatio() const = 0;
    // The input has no channel of the configured number: nothing is read.
    virtual bool noSuchChannelDetected() const { return false; }
};
