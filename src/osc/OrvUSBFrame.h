#pragma once

#include "core/OrvError.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// The frames of a USB channel to a mobile device: a header of four big-endian 32-bit
// numbers (version, frame type, tag, payload size) and the payload. Both ends speak it.
namespace OrvUSBFrame {

constexpr std::uint32_t version = 1;
constexpr std::size_t headerSize = 16;
// One OSC message in its text form.
constexpr std::uint32_t textFrameType = 5353;

// A channel carries single OSC messages, so no honest frame comes near this; a larger
// declared size ends the channel instead of buffering or waiting for it.
constexpr std::uint32_t maximumPayloadSize = 4u * 1024u * 1024u;

QByteArray encode(std::uint32_t type, std::uint32_t tag, const QByteArray& payload);

// The payload of a text frame: the byte count and the UTF-8 text up to its first NUL.
QByteArray textPayload(const QString& text);
// The text of a text frame's payload; none when the payload has no count or the count
// is larger than the bytes that follow it.
std::optional<QString> readTextPayload(const QByteArray& payload);

QString errorDomain();
enum ErrorCode { BadVersion = 1, PayloadTooLarge = 2, ConnectionEnded = 3, SendFailed = 4 };

}  // namespace OrvUSBFrame

// Cuts a byte stream into frames as its bytes arrive. The handler decides per header
// whether the payload is wanted; unwanted payloads are passed over without being kept.
class OrvUSBFrameReader {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual bool shouldAcceptFrame(std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize) = 0;
        virtual void didReceiveFrame(std::uint32_t type, std::uint32_t tag, const QByteArray& payload) = 0;
    };

    // Reads what the bytes complete. Stops early, keeping nothing, when the stream breaks
    // (a frame of another version, a payload above the maximum): the error is returned and
    // every later call answers it again. Also stops when stop() is called from the
    // handler.
    std::optional<OrvError> feed(const char* data, std::size_t size, Handler& handler);
    void stop() { m_stopped = true; }
    bool stopped() const { return m_stopped; }

private:
    enum class State { Header, Payload, Skip };

    State m_state = State::Header;
    char m_header[OrvUSBFrame::headerSize] = {};
    std::size_t m_headerFill = 0;
    std::uint32_t m_type = 0;
    std::uint32_t m_tag = 0;
    std::uint32_t m_remaining = 0;
    QByteArray m_payload;
    std::optional<OrvError> m_error;
    bool m_stopped = false;
};
