/*
 * Builds MIDI timecode messages and reads them back. The builders look up the frame-rate index in
 * one table and give up when it is not there. The parser is a state machine over single bytes:
 * parse sorts them into system exclusive and quarter-frame data, quarterFrame and endSysEx make
 * events of these, and the sink is called from within parse. The parser's state outlasts a call,
 * so a message may be split between two calls, and reset drops whatever was half read.
 */
#include "midi/OrvMIDITimecode.h"

namespace {

// The duration is a quarter of a frame cut to whole nanoseconds: at 24 fps 1,000,000,000 / 96 =
// 10,416,666.67 becomes 10,416,666.
struct MTCRate {
    int index;
    int rateCode;
    std::int64_t quarterFrameNanoseconds;
};

// The nominal quarter frames; video speed stretches them by 1001/1000 (24.975 as the
// table of the format has it).
constexpr MTCRate mtcRates[] = {
    {0, 0, 10'416'666}, {1, 1, 10'000'000}, {2, 2, 8'333'333}, {3, 3, 8'333'333},
    {4, 3, 8'341'666},  {5, 2, 8'341'666},  {11, 0, 10'427'083}, {12, 1, 10'009'999},
};

const MTCRate* rateForIndex(int index)
{
    for (const MTCRate& rate : mtcRates) {
        if (rate.index == index) {
            return &rate;
        }
    }
    return nullptr;
}

}  // namespace

namespace OrvMIDITimecode {

int rateCodeForFramerateIndex(int index)
{
    const MTCRate* rate = rateForIndex(index);
    return rate == nullptr ? -1 : rate->rateCode;
}

int rateBaseForFramerateIndex(int index)
{
    const int code = rateCodeForFramerateIndex(index);
    // The rate code sits one bit up, above the top bit of the hours: code 3 gives 0x76, and hours
    // from 16 on make it 0x77.
    return code < 0 ? -1 : 0x70 + code * 2;
}

std::int64_t quarterFrameNanosecondsForFramerateIndex(int index)
{
    const MTCRate* rate = rateForIndex(index);
    return rate == nullptr ? -1 : rate->quarterFrameNanoseconds;
}

std::optional<std::array<std::uint8_t, 8>> quarterFrameDataBytes(const OrvTimecode& timecode)
{
    const int base = rateBaseForFramerateIndex(timecode.framerate().index());
    if (base < 0) {
        return std::nullopt;
    }
    const int frames = timecode.frames();
    const int seconds = timecode.seconds();
    const int minutes = timecode.minutes();
    const int hours = timecode.hours();
    // The high four bits number the piece, the low four carry the value, low half first. Frame 29
    // (0x1D) goes out as 0x0D and 0x11; hour 23 (0x17) at 25 fps as 0x67 and 0x73.
    return std::array<std::uint8_t, 8>{
        static_cast<std::uint8_t>(0x00 + (frames & 0x0F)),  static_cast<std::uint8_t>(0x10 + (frames >> 4)),
        static_cast<std::uint8_t>(0x20 + (seconds & 0x0F)), static_cast<std::uint8_t>(0x30 + (seconds >> 4)),
        static_cast<std::uint8_t>(0x40 + (minutes & 0x0F)), static_cast<std::uint8_t>(0x50 + (minutes >> 4)),
        static_cast<std::uint8_t>(0x60 + (hours & 0x0F)),   static_cast<std::uint8_t>(base + ((hours >> 4) & 0x0F)),
    };
}

std::optional<std::array<OrvMIDIMessage, 8>> eightQuarterFrameMessages(OrvTimecode& timecode, std::uint64_t hostTime,
                                                                        std::uint64_t quarterFrameDuration)
{
    const auto data = quarterFrameDataBytes(timecode);
    if (!data) {
        return std::nullopt;
    }
    std::array<OrvMIDIMessage, 8> messages;
    for (std::size_t i = 0; i < 8; ++i) {
        messages[i].timestamp = hostTime + i * quarterFrameDuration;
        messages[i].bytes = {quarterFrameStatus, (*data)[i]};
    }
    // Eight quarter frames last two whole frames, so repeated calls yield consecutive labels.
    // Going through the count from zero carries into seconds, minutes and hours.
    timecode.setFramesFromZero(timecode.framesFromZero() + 2);
    return messages;
}

std::vector<std::uint8_t> fullFrameMessage(const OrvTimecode& timecode)
{
    const int code = rateCodeForFramerateIndex(timecode.framerate().index());
    if (code < 0) {
        return {};
    }
    // The rate code takes bits 5 and 6 of the hours byte, the hour the five below: hour 10 with
    // code 3 is 0x6A.
    return {0xF0,
            0x7F,
            0x7F,
            0x01,
            0x01,
            static_cast<std::uint8_t>((code << 5) | (timecode.hours() & 0x1F)),
            static_cast<std::uint8_t>(timecode.minutes()),
            static_cast<std::uint8_t>(timecode.seconds()),
            static_cast<std::uint8_t>(timecode.frames()),
            0xF7};
}

OrvFramerate framerateForRateCode(int code)
{
    switch (code) {
    case 0:
        return OrvFramerate::framerateWith24fps();
    case 1:
        return OrvFramerate::framerateWith25fps();
    case 2:
        return OrvFramerate::framerateWith30drop();
    default:
        return OrvFramerate::framerateWith30nondrop();
    }
}

}  // namespace OrvMIDITimecode

// m_quarterFramesSeen runs on, so a reader comparing it with an earlier count stays in step. The
// old nibbles may stay too, since a label is told only after all eight have been written again.
void OrvMTCParser::reset()
{
    m_pending = 0;
    m_inSysEx = false;
    m_sysExOverflow = false;
    m_sysExLength = 0;
    m_lastPiece = -1;
    m_piecesInOrder = 0;
    m_backward = false;
}

OrvTimecode OrvMTCParser::timecodeForEvent(const Event& event)
{
    return OrvTimecode(OrvMIDITimecode::framerateForRateCode(event.rateCode), false, event.hours, event.minutes,
                       event.seconds, event.frames, 0);
}

void OrvMTCParser::parse(const std::uint8_t* bytes, std::size_t count, std::uint64_t hostTime, EventSink sink,
                         void* context)
{
    if (bytes == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte >= 0xF8) {
            continue;  // real-time bytes may stand anywhere, even inside other messages
        }
        // Also starts over when an earlier system exclusive message was never ended.
        if (byte == 0xF0) {
            m_inSysEx = true;
            m_sysExOverflow = false;
            m_sysExLength = 0;
            m_pending = 0;
            continue;
        }
        if (byte == 0xF7) {
            if (m_inSysEx) {
                endSysEx(hostTime, sink, context);
            }
            m_inSysEx = false;
            m_pending = 0;
            continue;
        }
        if (byte >= 0x80) {
            // Any other status ends an unterminated system exclusive message unread.
            m_inSysEx = false;
            // Statuses other than the quarter frame clear m_pending, so the data bytes that follow
            // them are passed over.
            m_pending = byte == OrvMIDITimecode::quarterFrameStatus ? byte : 0;
            continue;
        }
        if (m_inSysEx) {
            if (m_sysExLength < m_sysEx.size()) {
                m_sysEx[m_sysExLength++] = byte;
            } else {
                // The flag makes endSysEx reject the message, whose first 16 bytes alone could not
                // tell that more came.
                m_sysExOverflow = true;
            }
        } else if (m_pending == OrvMIDITimecode::quarterFrameStatus) {
            quarterFrame(byte, hostTime, sink, context);
            // One status byte covers one data byte; further data is ignored until the next 0xF1.
            m_pending = 0;
        }
    }
}

// Counts pieces that follow each other in one direction. Only piece 0 can begin a forward label
// and only piece 7 a backward one, and each also ends a label of the other direction; the step
// from the previous piece tells which is meant. So 7 after 6 completes a forward label, while 7
// after 0 begins a backward one.
void OrvMTCParser::quarterFrame(std::uint8_t data, std::uint64_t hostTime, EventSink sink, void* context)
{
    ++m_quarterFramesSeen;
    const int piece = data >> 4;
    const bool forwardStep = m_lastPiece >= 0 && piece == (m_lastPiece + 1) % 8;
    const bool backwardStep = m_lastPiece >= 0 && piece == (m_lastPiece + 7) % 8;
    // The data byte is below 0x80 here, so the piece is 0 to 7 and fits the array.
    m_nibbles[static_cast<std::size_t>(piece)] = data & 0x0F;
    if (piece == 0 && !backwardStep) {
        m_backward = false;
        m_piecesInOrder = 1;
        m_labelStartHostTime = hostTime;
    } else if (piece == 7 && !forwardStep) {
        m_backward = true;
        m_piecesInOrder = 1;
        m_labelStartHostTime = hostTime;
    } else if (m_piecesInOrder > 0 && ((forwardStep && !m_backward) || (backwardStep && m_backward))) {
        ++m_piecesInOrder;
    } else {
        // A gap, a repeat or a turn in mid-label spoils it; nothing is told until a new label
        // begins.
        m_piecesInOrder = 0;
    }
    m_lastPiece = piece;
    if (m_piecesInOrder < 8) {
        return;
    }
    m_piecesInOrder = 0;
    Event event;
    event.kind = Event::Kind::QuarterFrames;
    // The masks keep just the bits a field uses, so the rate bits stay out of the hours. With
    // nibbles 7 and 3 in pieces 6 and 7, the hour is 7 + 16 = 23 and the rate code 1.
    event.frames = m_nibbles[0] | ((m_nibbles[1] & 0x1) << 4);
    event.seconds = m_nibbles[2] | ((m_nibbles[3] & 0x3) << 4);
    event.minutes = m_nibbles[4] | ((m_nibbles[5] & 0x3) << 4);
    event.hours = m_nibbles[6] | ((m_nibbles[7] & 0x1) << 4);
    event.rateCode = (m_nibbles[7] >> 1) & 0x3;
    event.backward = m_backward;
    event.hostTime = m_labelStartHostTime;
    if (sink != nullptr) {
        sink(context, event);
    }
}

void OrvMTCParser::endSysEx(std::uint64_t hostTime, EventSink sink, void* context)
{
    // 7F <device> 01 01 hh mm ss ff
    if (m_sysExOverflow || m_sysExLength != 8 || m_sysEx[0] != 0x7F || m_sysEx[2] != 0x01 || m_sysEx[3] != 0x01) {
        // The length leaves out F0 and F7, which are not stored. The device byte, m_sysEx[1], is
        // not looked at, so a full frame for one device counts like one for all.
        return;
    }
    Event event;
    event.kind = Event::Kind::FullFrame;
    event.rateCode = (m_sysEx[4] >> 5) & 0x3;
    event.hours = m_sysEx[4] & 0x1F;
    event.minutes = m_sysEx[5];
    event.seconds = m_sysEx[6];
    event.frames = m_sysEx[7];
    event.hostTime = hostTime;
    // A full frame is a locate: the quarter frames start over.
    m_piecesInOrder = 0;
    m_lastPiece = -1;
    if (sink != nullptr) {
        sink(context, event);
    }
}
