#pragma once

#include "midi/OrvMIDIMessage.h"
#include "timeline/OrvTimecode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// MIDI timecode on the wire: quarter-frame messages (0xF1 0nnn dddd, piece n carrying
// four bits of the label) and the full-frame system exclusive message
// (F0 7F 7F 01 01 hh mm ss ff F7), whose hours byte and piece 7 carry the rate code:
// 0 for 24, 1 for 25, 2 for 30 drop, 3 for 30 fps.
namespace OrvMIDITimecode {

inline constexpr std::uint8_t quarterFrameStatus = 0xF1;

// The rate base of piece 7 (0x70 + rate code × 2) of a frame-rate index; -1 for the
// indices MIDI timecode cannot carry.
int rateBaseForFramerateIndex(int index);
// The rate code (0-3) of a frame-rate index, -1 when there is none.
int rateCodeForFramerateIndex(int index);
// A quarter of a frame in nanoseconds, by frame-rate index; -1 for the others.
std::int64_t quarterFrameNanosecondsForFramerateIndex(int index);

// The data bytes of the eight pieces of a timecode's label, in piece order; none at a
// rate MIDI timecode cannot carry.
std::optional<std::array<std::uint8_t, 8>> quarterFrameDataBytes(const OrvTimecode& timecode);

// The eight quarter frames of the timecode, message i stamped hostTime + i × duration,
// and the timecode itself moved on by two frames. None (and the timecode unchanged) at
// a rate MIDI timecode cannot carry.
std::optional<std::array<OrvMIDIMessage, 8>> eightQuarterFrameMessages(OrvTimecode& timecode, std::uint64_t hostTime,
                                                                        std::uint64_t quarterFrameDuration);

// The full-frame message of the label; empty at a rate MIDI timecode cannot carry.
std::vector<std::uint8_t> fullFrameMessage(const OrvTimecode& timecode);

// The frame rate of a rate code: 24, 25, 30 drop or 30 fps (non-drop, film speed).
OrvFramerate framerateForRateCode(int code);

}  // namespace OrvMIDITimecode

// Reads MIDI timecode out of a byte stream of any shape: running messages, real-time
// bytes in between, other system exclusive messages, cut anywhere. A timecode is told
// when the eight quarter frames of one label have arrived in order (forwards 0 to 7 or
// backwards 7 to 0), and at every full frame. Plain C++, one thread at a time; a system
// exclusive message longer than any timecode message is skipped, never buffered.
class OrvMTCParser {
public:
    struct Event {
        enum class Kind { QuarterFrames, FullFrame };
        Kind kind = Kind::QuarterFrames;
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int frames = 0;
        int rateCode = 0;
        bool backward = false;
        // Quarter frames: when the piece that began the label arrived (piece 0
        // forwards, piece 7 backwards); full frame: when it arrived.
        std::uint64_t hostTime = 0;
    };
    using EventSink = void (*)(void* context, const Event& event);

    // Quarter frames seen (whole labels or not), for telling a running stream.
    std::uint64_t quarterFramesSeen() const { return m_quarterFramesSeen; }

    void parse(const std::uint8_t* bytes, std::size_t count, std::uint64_t hostTime, EventSink sink, void* context);
    void reset();

    static OrvTimecode timecodeForEvent(const Event& event);

private:
    void quarterFrame(std::uint8_t data, std::uint64_t hostTime, EventSink sink, void* context);
    void endSysEx(std::uint64_t hostTime, EventSink sink, void* context);

    static constexpr std::size_t sysExCapacity = 16;

    // 0 no message under way; 0xF1 waiting for the quarter frame's data byte.
    std::uint8_t m_pending = 0;
    bool m_inSysEx = false;
    bool m_sysExOverflow = false;
    std::array<std::uint8_t, sysExCapacity> m_sysEx{};
    std::size_t m_sysExLength = 0;

    std::array<std::uint8_t, 8> m_nibbles{};
    int m_lastPiece = -1;
    int m_piecesInOrder = 0;
    bool m_backward = false;
    std::uint64_t m_labelStartHostTime = 0;
    std::uint64_t m_quarterFramesSeen = 0;
};
