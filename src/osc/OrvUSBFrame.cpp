/*
 * Writes frames and their text payloads as bytes and cuts frames out of a stream again. The
 * reader's feed loops over the bytes it is given: it gathers a header, asks the handler about the
 * frame, then collects or passes over the payload and goes back to waiting for a header. Its state
 * is kept between calls, so a frame may be split at any byte and one call may complete several
 * frames.
 */
#include "osc/OrvUSBFrame.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

void appendBigEndian(QByteArray& bytes, std::uint32_t value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

std::uint32_t readBigEndian(const char* bytes)
{
    return qFromBigEndian<std::uint32_t>(bytes);
}

}  // namespace

// Example: type 5353, tag 0 and textPayload("hi") give the hex words 00000001 000014E9 00000000
// 00000006, then the payload 00 00 00 02 68 69: 22 bytes in all.
QByteArray OrvUSBFrame::encode(std::uint32_t type, std::uint32_t tag, const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(qsizetype(headerSize) + payload.size());
    appendBigEndian(frame, version);
    appendBigEndian(frame, type);
    appendBigEndian(frame, tag);
    appendBigEndian(frame, std::uint32_t(payload.size()));
    frame.append(payload);
    return frame;
}

QByteArray OrvUSBFrame::textPayload(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    const qsizetype nul = utf8.indexOf('\0');
    if (nul >= 0) {
        utf8.truncate(nul);
    }
    QByteArray payload;
    payload.reserve(4 + utf8.size());
    appendBigEndian(payload, std::uint32_t(utf8.size()));
    payload.append(utf8);
    return payload;
}

std::optional<QString> OrvUSBFrame::readTextPayload(const QByteArray& payload)
{
    if (payload.size() < 4) {
        return std::nullopt;
    }
    const std::uint32_t count = readBigEndian(payload.constData());
    // The size is at least 4 here, so the subtraction cannot go below zero. With 10 bytes of
    // payload a count of 6 passes and 7 does not; bytes beyond the count are ignored.
    if (count > std::uint64_t(payload.size() - 4)) {
        return std::nullopt;
    }
    return QString::fromUtf8(payload.constData() + 4, qsizetype(count));
}

QString OrvUSBFrame::errorDomain()
{
    return QStringLiteral("OrvUSBChannelErrorDomain");
}

std::optional<OrvError> OrvUSBFrameReader::feed(const char* data, std::size_t size, Handler& handler)
{
    if (m_error) {
        return m_error;
    }
    std::size_t offset = 0;
    while (offset < size && !m_stopped) {
        const std::size_t available = size - offset;
        if (m_state == State::Header) {
            // With 10 header bytes held from earlier calls, at most 6 more are taken; the rest is
            // left for the payload.
            const std::size_t take = std::min(available, OrvUSBFrame::headerSize - m_headerFill);
            std::memcpy(m_header + m_headerFill, data + offset, take);
            m_headerFill += take;
            offset += take;
            if (m_headerFill < OrvUSBFrame::headerSize) {
                break;
            }
            m_headerFill = 0;
            const std::uint32_t frameVersion = readBigEndian(m_header);
            m_type = readBigEndian(m_header + 4);
            m_tag = readBigEndian(m_header + 8);
            m_remaining = readBigEndian(m_header + 12);
            if (frameVersion != OrvUSBFrame::version) {
                m_error = OrvError(OrvUSBFrame::errorDomain(), OrvUSBFrame::BadVersion,
                                   QStringLiteral("Frame of version %1").arg(frameVersion));
            } else if (m_remaining > OrvUSBFrame::maximumPayloadSize) {
                m_error = OrvError(OrvUSBFrame::errorDomain(), OrvUSBFrame::PayloadTooLarge,
                                   QStringLiteral("Frame payload of %1 bytes").arg(m_remaining));
            }
            if (m_error) {
                m_stopped = true;
                return m_error;
            }
            const bool accepted = handler.shouldAcceptFrame(m_type, m_tag, m_remaining);
            m_state = accepted ? State::Payload : State::Skip;
            m_payload.clear();
        } else {
            const std::size_t take = std::min<std::size_t>(available, m_remaining);
            if (m_state == State::Payload) {
                m_payload.append(data + offset, qsizetype(take));
            }
            offset += take;
            m_remaining -= std::uint32_t(take);
        }
        // Checked in the same pass as the header, so a frame with an empty payload is delivered
        // without waiting for more bytes. A stop() from shouldAcceptFrame keeps it from being
        // delivered.
        if (m_state != State::Header && m_remaining == 0 && !m_stopped) {
            const State finished = m_state;
            m_state = State::Header;
            if (finished == State::Payload) {
                const QByteArray payload = std::exchange(m_payload, QByteArray());
                handler.didReceiveFrame(m_type, m_tag, payload);
            }
        }
    }
    return std::nullopt;
}
