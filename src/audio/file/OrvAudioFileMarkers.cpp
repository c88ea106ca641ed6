/*
 * Finds the marker positions and names stored in WAV and AIFF containers. The entry point checks
 * the 12-byte container header and hands the device, now at the first chunk, to the walker for
 * that family. Each walker reads an 8-byte chunk header, works out where the next chunk begins,
 * loads a body only when it can hold markers, and seeks on. RIFF numbers are little-endian and
 * AIFF ones big-endian, hence the two sets of byte readers.
 */
#include "audio/file/OrvAudioFileMarkers.h"

#include <QByteArray>

#include <algorithm>
#include <map>

namespace {

std::uint32_t le32(const char* p)
{
    // A plain char may be signed: a byte of 0x80 or more would then widen with its upper bits set
    // and spoil the other three.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

std::uint32_t be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[3]) | std::uint32_t(u[2]) << 8 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[0]) << 24;
}

std::uint16_t be16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint16_t(std::uint16_t(u[0]) << 8 | u[1]);
}

// Chunks larger than this are not marker chunks worth reading.
constexpr qint64 maximumMarkerChunk = 4 * 1024 * 1024;

// Reads a chunk body, refusing sizes the file cannot hold.
bool readBody(QIODevice& device, qint64 size, QByteArray& body)
{
    // Sizes arrive as 32-bit values widened to 64 bits, so a huge one stays positive and fails
    // against the bytes left instead of wrapping.
    if (size < 0 || size > maximumMarkerChunk || size > device.size() - device.pos()) {
        return false;
    }
    body = device.read(size);
    return body.size() == size;
}

QString textUpTo(const char* p, qint64 length)
{
    // Without a terminator the search stops at p + length, so the whole field is the name.
    const auto* end = std::find(p, p + length, '\0');
    return QString::fromUtf8(p, end - p);
}

std::vector<OrvAudioFileMarker> riffMarkers(QIODevice& device)
{
    // Points and labels are kept apart and joined by cue ID after the walk, because the label list
    // may come before or after the cue chunk.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> points;  // cue ID, frame
    std::map<std::uint32_t, QString> labels;
    char header[8];
    while (device.read(header, 8) == 8) {
        const QByteArray id(header, 4);
        const qint64 size = le32(header + 4);
        // Chunks are padded to an even size that the size field leaves out: a body of 5 bytes
        // starting at 20 puts the next header at 26.
        const qint64 next = device.pos() + size + (size & 1);
        if (id == "cue " || id == "LIST") {
            QByteArray body;
            if (!readBody(device, size, body)) {
                break;
            }
            if (id == "cue " && body.size() >= 4) {
                const std::uint32_t count = le32(body.constData());
                // The stored count is only a claim; the body decides. With 52 bytes two 24-byte
                // records fit (4 + 48), so a count of 3 still yields two points.
                for (std::uint32_t i = 0; i < count && 4 + (qint64(i) + 1) * 24 <= body.size(); ++i) {
                    const char* point = body.constData() + 4 + qint64(i) * 24;
                    points.emplace_back(le32(point), le32(point + 20));
                }
            } else if (id == "LIST" && body.startsWith("adtl")) {
                qint64 at = 4;
                while (at + 8 <= body.size()) {
                    const QByteArray sub = body.mid(at, 4);
                    const qint64 subSize = le32(body.constData() + at + 4);
                    // Leaves only this list: labels found so far stay, and the outer walk goes on
                    // to the next chunk.
                    if (subSize > body.size() - at - 8) {
                        break;
                    }
                    if (sub == "labl" && subSize >= 4) {
                        const char* data = body.constData() + at + 8;
                        labels[le32(data)] = textUpTo(data + 4, subSize - 4);
                    }
                    at += 8 + subSize + (subSize & 1);
                }
            }
        }
        // The seek is absolute, so it doesn't matter how much of the body was read. Landing
        // exactly on the end is allowed; the next header read then ends the loop.
        if (next > device.size() || !device.seek(next)) {
            break;
        }
    }
    std::vector<OrvAudioFileMarker> markers;
    for (const auto& [cue, frame] : points) {
        const auto label = labels.find(cue);
        markers.push_back({frame, label != labels.end() ? label->second : QString()});
    }
    return markers;
}

std::vector<OrvAudioFileMarker> aiffMarkers(QIODevice& device)
{
    std::vector<OrvAudioFileMarker> markers;
    char header[8];
    while (device.read(header, 8) == 8) {
        const QByteArray id(header, 4);
        const qint64 size = be32(header + 4);
        const qint64 next = device.pos() + size + (size & 1);
        if (id == "MARK") {
            QByteArray body;
            if (!readBody(device, size, body) || body.size() < 2) {
                break;
            }
            const std::uint16_t count = be16(body.constData());
            qint64 at = 2;
            for (std::uint16_t i = 0; i < count && at + 7 <= body.size(); ++i) {
                const std::uint32_t position = be32(body.constData() + at + 2);
                // Read as unsigned, so that names of 128 to 255 characters don't get a negative
                // length. The fixed part is 7 bytes: ID (2), position (4) and this length.
                const qint64 length = static_cast<unsigned char>(body[at + 6]);
                if (at + 7 + length > body.size()) {
                    break;
                }
                markers.push_back({position, QString::fromUtf8(body.constData() + at + 7, length)});
                // The name is a Pascal string padded to an even total length.
                at += 7 + length + ((length + 1) & 1);
            }
            // The walk ends with the first marker chunk; later chunks are not looked at.
            break;
        }
        if (next > device.size() || !device.seek(next)) {
            break;
        }
    }
    return markers;
}

}  // namespace

std::vector<OrvAudioFileMarker> OrvReadContainerMarkers(QIODevice& device)
{
    char header[12];
    // Starts from the beginning wherever the caller left the device. Bytes 4 to 7, the container's
    // own size, are not used, as the walkers measure against the device.
    if (!device.seek(0) || device.read(header, 12) != 12) {
        return {};
    }
    const QByteArray form(header, 4);
    const QByteArray type(header + 8, 4);
    if (form == "RIFF" && type == "WAVE") {
        return riffMarkers(device);
    }
    if (form == "FORM" && (type == "AIFF" || type == "AIFC")) {
        return aiffMarkers(device);
    }
    return {};
}
