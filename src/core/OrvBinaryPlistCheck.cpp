#include "core/OrvBinaryPlistCheck.h"

#include <optional>
#include <vector>

namespace {

constexpr std::uint64_t trailerSize = 32;
constexpr std::uint64_t headerSize = 8;

class Reader {
public:
    explicit Reader(const QByteArray& data)
        : m_bytes(reinterpret_cast<const unsigned char*>(data.constData())), m_size(static_cast<std::uint64_t>(data.size()))
    {
    }

    std::uint64_t size() const { return m_size; }
    unsigned char byte(std::uint64_t pos) const { return m_bytes[pos]; }

    // A big-endian unsigned number of n bytes (1 to 8) at pos, if it lies below the limit.
    std::optional<std::uint64_t> number(std::uint64_t pos, std::uint64_t n, std::uint64_t limit) const
    {
        if (n == 0 || n > 8 || pos > limit || limit - pos < n) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            value = (value << 8) | m_bytes[pos + i];
        }
        return value;
    }

private:
    const unsigned char* m_bytes;
    std::uint64_t m_size;
};

struct ObjectExtent {
    unsigned type = 0;                // the marker's high nibble
    std::uint64_t bodyStart = 0;      // first byte after the marker and its length
    std::uint64_t bodyLength = 0;
    std::uint64_t end = 0;            // first byte after the object
    std::uint64_t childrenStart = 0;  // position of its first object reference
    std::uint64_t childCount = 0;     // number of references that follow
};

}  // namespace

QString OrvBinaryPlistCheck::problemWith(const QByteArray& data)
{
    const Reader reader(data);
    if (reader.size() < headerSize + trailerSize || !data.startsWith("bplist00")) {
        return QStringLiteral("not a binary property list");
    }
    const std::uint64_t trailer = reader.size() - trailerSize;
    const std::uint64_t offsetSize = reader.byte(trailer + 6);
    const std::uint64_t refSize = reader.byte(trailer + 7);
    const std::uint64_t objectCount = *reader.number(trailer + 8, 8, reader.size());
    const std::uint64_t topObject = *reader.number(trailer + 16, 8, reader.size());
    const std::uint64_t tableOffset = *reader.number(trailer + 24, 8, reader.size());
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) {
        return QStringLiteral("invalid integer sizes in the trailer");
    }
    if (objectCount == 0 || topObject >= objectCount) {
        return QStringLiteral("invalid object count or top object");
    }
    if (tableOffset < headerSize || tableOffset > trailer || (trailer - tableOffset) / offsetSize < objectCount) {
        return QStringLiteral("offset table outside the data");
    }

    std::vector<ObjectExtent> extents(objectCount);
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t offset = *reader.number(tableOffset + i * offsetSize, offsetSize, trailer);
        if (offset < headerSize || offset >= tableOffset) {
            return QStringLiteral("object %1 lies outside the object area").arg(i);
        }
        const unsigned char marker = reader.byte(offset);
        const unsigned type = marker >> 4;
        const unsigned info = marker & 0x0F;
        std::uint64_t headerLength = 1;
        std::uint64_t count = info;
        if (info == 0x0F && type >= 0x4 && type != 0x8) {
            if (offset + 1 >= tableOffset) {
                return QStringLiteral("object %1 is truncated").arg(i);
            }
            const unsigned char countMarker = reader.byte(offset + 1);
            const std::uint64_t n = std::uint64_t{1} << (countMarker & 0x0F);
            if ((countMarker >> 4) != 0x1 || (countMarker & 0x0F) > 3) {
                return QStringLiteral("object %1 has an invalid length").arg(i);
            }
            const std::optional<std::uint64_t> value = reader.number(offset + 2, n, tableOffset);
            if (!value) {
                return QStringLiteral("object %1 is truncated").arg(i);
            }
            count = *value;
            headerLength = 2 + n;
        }
        const std::uint64_t room = tableOffset - offset;
        if (headerLength > room) {
            return QStringLiteral("object %1 is truncated").arg(i);
        }
        const std::uint64_t available = room - headerLength;
        std::uint64_t bodyLength = 0;
        ObjectExtent& extent = extents[i];
        switch (type) {
        case 0x0:
            if (info != 0x0 && info != 0x8 && info != 0x9 && info != 0xF) {
                return QStringLiteral("object %1 has an unknown marker").arg(i);
            }
            break;
        case 0x1:
            if (info > 4) {
                return QStringLiteral("object %1 is an integer of invalid size").arg(i);
            }
            bodyLength = std::uint64_t{1} << info;
            break;
        case 0x2:
            if (info != 2 && info != 3) {
                return QStringLiteral("object %1 is a real of invalid size").arg(i);
            }
            bodyLength = std::uint64_t{1} << info;
            break;
        case 0x3:
            if (info != 3) {
                return QStringLiteral("object %1 is a date of invalid size").arg(i);
            }
            bodyLength = 8;
            break;
        case 0x4:
        case 0x5:
            bodyLength = count;
            break;
        case 0x6:
            if (count > available / 2) {
                return QStringLiteral("object %1 is truncated").arg(i);
            }
            bodyLength = count * 2;
            break;
        case 0x8:
            if (info > 7) {
                return QStringLiteral("object %1 is a UID of invalid size").arg(i);
            }
            bodyLength = info + 1;
            break;
        case 0xA:
        case 0xB:
        case 0xC:
        case 0xD: {
            const std::uint64_t references = type == 0xD ? 2 : 1;
            if (count > available / refSize / references) {
                return QStringLiteral("object %1 is truncated").arg(i);
            }
            bodyLength = count * refSize * references;
            extent.childrenStart = offset + headerLength;
            extent.childCount = count * references;
            break;
        }
        default:
            return QStringLiteral("object %1 has an unknown marker").arg(i);
        }
        if (bodyLength > available) {
            return QStringLiteral("object %1 is truncated").arg(i);
        }
        extent.type = type;
        extent.bodyStart = offset + headerLength;
        extent.bodyLength = bodyLength;
        extent.end = offset + headerLength + bodyLength;
    }

    // Dictionary keys must be texts without a zero character: the parser asserts on them.
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const ObjectExtent& extent = extents[i];
        if (extent.type != 0xD) {
            continue;
        }
        const std::uint64_t keys = extent.childCount / 2;
        for (std::uint64_t k = 0; k < keys; ++k) {
            const std::uint64_t key = *reader.number(extent.childrenStart + k * refSize, refSize, tableOffset);
            if (key >= objectCount) {
                return QStringLiteral("object %1 refers to a missing object").arg(i);
            }
            const ObjectExtent& text = extents[key];
            if (text.type != 0x5 && text.type != 0x6) {
                return QStringLiteral("dictionary %1 has a key that is not a text").arg(i);
            }
            const std::uint64_t unit = text.type == 0x6 ? 2 : 1;
            for (std::uint64_t pos = text.bodyStart; pos + unit <= text.bodyStart + text.bodyLength; pos += unit) {
                if (reader.byte(pos) == 0 && (unit == 1 || reader.byte(pos + 1) == 0)) {
                    return QStringLiteral("dictionary %1 has a key with a zero character").arg(i);
                }
            }
        }
    }

    // Walk what the parser would walk, from the top object, without recursion.
    enum : unsigned char { Unvisited, OnPath, Done };
    std::vector<unsigned char> state(objectCount, Unvisited);
    std::vector<std::uint64_t> expanded(objectCount, 0);
    struct Frame {
        std::uint64_t object;
        std::uint64_t nextChild;
    };
    std::vector<Frame> path;
    path.push_back({topObject, 0});
    state[topObject] = OnPath;
    auto childAt = [&](std::uint64_t object, std::uint64_t index) {
        return *reader.number(extents[object].childrenStart + index * refSize, refSize, tableOffset);
    };
    while (!path.empty()) {
        Frame& frame = path.back();
        const ObjectExtent& extent = extents[frame.object];
        if (frame.nextChild < extent.childCount) {
            const std::uint64_t child = childAt(frame.object, frame.nextChild++);
            if (child >= objectCount) {
                return QStringLiteral("object %1 refers to a missing object").arg(frame.object);
            }
            if (state[child] == OnPath) {
                return QStringLiteral("object %1 contains itself").arg(child);
            }
            if (state[child] == Unvisited) {
                if (path.size() >= static_cast<std::size_t>(maximumDepth)) {
                    return QStringLiteral("objects nested more than %1 deep").arg(maximumDepth);
                }
                state[child] = OnPath;
                path.push_back({child, 0});
            }
            continue;
        }
        std::uint64_t total = 1;
        for (std::uint64_t c = 0; c < extent.childCount; ++c) {
            total += expanded[childAt(frame.object, c)];
            if (total > maximumExpandedObjects) {
                return QStringLiteral("more than %1 objects").arg(maximumExpandedObjects);
            }
        }
        expanded[frame.object] = total;
        state[frame.object] = Done;
        path.pop_back();
    }
    return {};
}
