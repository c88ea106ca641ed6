#pragma once

#include <cstdint>
#include <memory>

class OrvAudioLTCReaderDelegate;

// The part of a MIDI timecode reader (one MIDI source decoded to timecode) that a
// timeline drives. It tells the timeline what an LTC reader tells it: where the
// timecode was at a host time, starts, stops and jumps; so a timeline chases both the
// same way. The MIDI subsystem implements it.
class OrvMTCReaderInterface {
public:
    virtual ~OrvMTCReaderInterface() = default;

    virtual bool startReading() = 0;
    virtual bool stopReading() = 0;
    // The MIDI source endpoint.
    virtual void setSource(std::uint32_t endpoint) = 0;
    // The platform SMPTE type the timecode is expected at.
    virtual void setSmpteFormat(std::uint32_t format) = 0;
    // How long MIDI timecode may pause before the reader calls it stopped.
    virtual void setFreewheelTime(double seconds) = 0;
    // Told weakly: the reader never keeps its timeline alive.
    virtual void setDelegate(std::weak_ptr<OrvAudioLTCReaderDelegate> delegate) = 0;
    virtual void arm() = 0;
    virtual void disarm() = 0;
};
