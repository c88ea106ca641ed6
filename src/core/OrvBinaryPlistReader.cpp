/*
 * Turns the bytes of a binary property list into a flat table of object records and answers typed
 * reads from it, without building a tree. fromData checks the trailer, the offset table and the
 * extent of each object once, and the later reads rely on those extents. Objects name each other
 * by index, and an index past the table reads as none. structureProblem walks the graph from the
 * top object for loops, depth and expanded size; it is a separate call that fromData does not
 * make. Lookups by key scan the dictionary or go through a KeyIndex built for it.
 */
#include "core/OrvBinaryPlistReader.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t trailerSize = 32;
// The length of the "bplist00" mark; neither an object nor the offset table may start before its
// end.
constexpr std::uint64_t headerSize = 8;

enum : std::uint8_t {
    typeSimple = 0x0,
    typeInteger = 0x1,
    typeReal = 0x2,
    typeDate = 0x3,
    typeData = 0x4,
    typeAscii = 0x5,
    typeUtf16 = 0x6,
    typeUid = 0x8,
    typeArray = 0xA,
    typeOrderedSet = 0xB,
    typeSet = 0xC,
    typeDictionary = 0xD,
};

// Relies on the four container types being consecutive, 0xA to 0xD.
bool isContainer(std::uint8_t type) { return type >= typeArray && type <= typeDictionary; }

// FNV-1a over the raw bytes. KeyIndex both places and seeks keys by it, so the two sides must hash
// the same bytes.
std::uint32_t hashOf(const unsigned char* bytes, std::size_t length)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

}  // namespace

// Reads the most significant byte first, so 0x01 0x2C gives 300. Nothing is checked here: the
// caller must know that the range lies inside the data, and with more than eight bytes the leading
// ones would be shifted out.
std::uint64_t OrvBinaryPlistReader::bigEndian(std::uint64_t position, unsigned size) const
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        value = (value << 8) | m_bytes[position + i];
    }
    return value;
}

std::optional<OrvBinaryPlistReader> OrvBinaryPlistReader::fromData(const QByteArray& data, QString* problem)
{
    auto fail = [problem](const QString& message) -> std::optional<OrvBinaryPlistReader> {
        if (problem != nullptr) {
            *problem = message;
        }
        return std::nullopt;
    };
    const auto size = static_cast<std::uint64_t>(data.size());
    if (size < headerSize + trailerSize || !data.startsWith("bplist00")) {
        return fail(QStringLiteral("not a binary property list"));
    }
    // Offsets and counts are kept in 32 bits.
    if (size > 0xFFFFFFFFu) {
        return fail(QStringLiteral("larger than 4 GiB"));
    }
    OrvBinaryPlistReader reader;
    reader.m_data = data;
    // Taken from the reader's own m_data, which keeps the buffer alive. Nothing may write to
    // m_data afterwards, since a detach would leave this pointer on the old buffer.
    reader.m_bytes = reinterpret_cast<const unsigned char*>(reader.m_data.constData());
    const std::uint64_t trailer = size - trailerSize;
    const unsigned offsetSize = reader.m_bytes[trailer + 6];
    const unsigned refSize = reader.m_bytes[trailer + 7];
    const std::uint64_t objectCount = reader.bigEndian(trailer + 8, 8);
    const std::uint64_t topObject = reader.bigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = reader.bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) {
        return fail(QStringLiteral("invalid integer sizes in the trailer"));
    }
    if (objectCount == 0 || topObject >= objectCount) {
        return fail(QStringLiteral("invalid object count or top object"));
    }
    // Dividing the room instead of multiplying the count keeps a huge 64-bit count from wrapping
    // round. With 10 bytes of table and 4-byte offsets there is room for 2 objects, so a count of
    // 3 is refused.
    if (tableOffset < headerSize || tableOffset > trailer || (trailer - tableOffset) / offsetSize < objectCount) {
        return fail(QStringLiteral("offset table outside the data"));
    }
    reader.m_refSize = static_cast<std::uint8_t>(refSize);
    reader.m_top = static_cast<Ref>(topObject);
    // The table holds a byte at least per object, so the count is below 2^32.
    reader.m_objects.resize(objectCount);
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t offset = reader.bigEndian(tableOffset + i * offsetSize, offsetSize);
        // Objects lie between the header and the offset table, so the table's start, not the end
        // of the data, bounds the reads below.
        if (offset < headerSize || offset >= tableOffset) {
            return fail(QStringLiteral("object %1 lies outside the object area").arg(i));
        }
        const unsigned char marker = reader.m_bytes[offset];
        // The marker's high half is the type and its low half a size or short count: 0x53 is an
        // ASCII text of three bytes.
        const std::uint8_t type = marker >> 4;
        const std::uint8_t info = marker & 0x0F;
        std::uint64_t headerLength = 1;
        std::uint64_t count = info;
        // A low half of 15 means that the count follows as an integer object of its own. The bytes
        // 0x5F 0x10 0x14 start a text of 20 bytes, with n = 1 and a header of 3 bytes. UIDs are
        // left out because their low half is a size, and the types below typeData carry no count.
        if (info == 0x0F && type >= typeData && type != typeUid) {
            if (offset + 1 >= tableOffset) {
                return fail(QStringLiteral("object %1 is truncated").arg(i));
            }
            const unsigned char countMarker = reader.m_bytes[offset + 1];
            if ((countMarker >> 4) != typeInteger || (countMarker & 0x0F) > 3) {
                return fail(QStringLiteral("object %1 has an invalid length").arg(i));
            }
            const unsigned n = 1u << (countMarker & 0x0F);
            if (offset + 2 > tableOffset || tableOffset - (offset + 2) < n) {
                return fail(QStringLiteral("object %1 is truncated").arg(i));
            }
            count = reader.bigEndian(offset + 2, n);
            headerLength = 2 + n;
        }
        const std::uint64_t room = tableOffset - offset;
        if (headerLength > room) {
            return fail(QStringLiteral("object %1 is truncated").arg(i));
        }
        const std::uint64_t available = room - headerLength;
        std::uint64_t bodyLength = 0;
        switch (type) {
        case typeSimple:
            if (info != 0x0 && info != 0x8 && info != 0x9 && info != 0xF) {
                return fail(QStringLiteral("object %1 has an unknown marker").arg(i));
            }
            break;
        case typeInteger:
            if (info > 4) {
                return fail(QStringLiteral("object %1 is an integer of invalid size").arg(i));
            }
            // The low half is an exponent: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
            bodyLength = std::uint64_t{1} << info;
            break;
        case typeReal:
            if (info != 2 && info != 3) {
                return fail(QStringLiteral("object %1 is a real of invalid size").arg(i));
            }
            bodyLength = std::uint64_t{1} << info;
            break;
        case typeDate:
            if (info != 3) {
                return fail(QStringLiteral("object %1 is a date of invalid size").arg(i));
            }
            bodyLength = 8;
            break;
        case typeData:
        case typeAscii:
            bodyLength = count;
            break;
        case typeUtf16:
            // Compared by division before the doubling below, so that a count near 2^64 cannot
            // wrap to a small length and pass.
            if (count > available / 2) {
                return fail(QStringLiteral("object %1 is truncated").arg(i));
            }
            bodyLength = count * 2;
            break;
        case typeUid:
            if (info > 7) {
                return fail(QStringLiteral("object %1 is a UID of invalid size").arg(i));
            }
            // A UID stores its size less one: 0x80 has one byte, 0x83 four.
            bodyLength = info + 1;
            break;
        case typeArray:
        case typeOrderedSet:
        case typeSet:
        case typeDictionary: {
            // A dictionary holds two references per entry, a key and a value; the other containers
            // hold one.
            const std::uint64_t references = type == typeDictionary ? 2 : 1;
            if (count > available / refSize / references) {
                return fail(QStringLiteral("object %1 is truncated").arg(i));
            }
            bodyLength = count * refSize * references;
            break;
        }
        default:
            return fail(QStringLiteral("object %1 has an unknown marker").arg(i));
        }
        if (bodyLength > available) {
            return fail(QStringLiteral("object %1 is truncated").arg(i));
        }
        Object& object = reader.m_objects[i];
        // Both numbers fit 32 bits by now: the data is at most 4 GiB, and a count that passed the
        // checks above is no larger than the room its body has.
        object.body = static_cast<std::uint32_t>(offset + headerLength);
        object.count = static_cast<std::uint32_t>(count);
        object.type = type;
        object.info = info;
    }
    return reader;
}

// The index is not checked: callers keep it below the container's count, or below twice the count
// for a dictionary. One- and two-byte references are read directly and give what the general loop
// would.
OrvBinaryPlistReader::Ref OrvBinaryPlistReader::reference(const Object& container, std::uint64_t index) const
{
    const unsigned char* at = m_bytes + container.body + index * m_refSize;
    std::uint64_t ref = 0;
    switch (m_refSize) {
    case 1:
        ref = at[0];
        break;
    case 2:
        ref = (std::uint64_t{at[0]} << 8) | at[1];
        break;
    default:
        for (unsigned i = 0; i < m_refSize; ++i) {
            ref = (ref << 8) | at[i];
        }
        break;
    }
    // References are not checked while the table is read, so this is where a bad one turns into
    // none; a caller must test for that before using it as an index.
    return ref < m_objects.size() ? static_cast<Ref>(ref) : none;
}

// Works in two passes. The first looks at the keys of every dictionary in the table, even one that
// the top object does not reach; the second walks depth first from the top object with its own
// stack, so deep nesting cannot exhaust the call stack. The answer is the first problem met, or a
// null string.
QString OrvBinaryPlistReader::structureProblem(int maximumDepth, std::uint64_t maximumExpandedObjects) const
{
    const std::uint64_t objectCount = m_objects.size();
    auto childCount = [](const Object& object) -> std::uint64_t {
        if (!isContainer(object.type)) {
            return 0;
        }
        // Keys count as children too, so a dictionary of 3 entries has 6. The product is taken in
        // 64 bits, as twice a 32-bit count may not fit in 32.
        return object.type == typeDictionary ? std::uint64_t{object.count} * 2 : object.count;
    };
    // Dictionary keys must be texts without a zero character. An archive's dictionaries
    // share their key objects, so each key is looked at once.
    std::vector<unsigned char> goodKey(objectCount, 0);
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const Object& dict = m_objects[i];
        if (dict.type != typeDictionary) {
            continue;
        }
        for (std::uint64_t k = 0; k < dict.count; ++k) {
            const Ref key = reference(dict, k);
            if (key == none) {
                return QStringLiteral("object %1 refers to a missing object").arg(i);
            }
            if (goodKey[key] != 0) {
                continue;
            }
            const Object& text = m_objects[key];
            if (text.type != typeAscii && text.type != typeUtf16) {
                return QStringLiteral("dictionary %1 has a key that is not a text").arg(i);
            }
            const std::uint64_t unit = text.type == typeUtf16 ? 2 : 1;
            const std::uint64_t end = text.body + text.count * unit;
            for (std::uint64_t pos = text.body; pos + unit <= end; pos += unit) {
                // In UTF-16 only a unit with both bytes zero counts, as ordinary Latin letters
                // have a zero high byte.
                if (m_bytes[pos] == 0 && (unit == 1 || m_bytes[pos + 1] == 0)) {
                    return QStringLiteral("dictionary %1 has a key with a zero character").arg(i);
                }
            }
            goodKey[key] = 1;
        }
    }
    // What the parser reads, from the top object, without recursion.
    auto unreadable = [this](const Object& object) {
        switch (object.type) {
        case typeSimple:
            return object.info == 0x0 || object.info == 0xF;
        case typeOrderedSet:
            return true;
        case typeUtf16:
            return object.count == 0;
        case typeUid:
            // The value matters, not the width: a five-byte UID holding 7 passes, one holding 2^32
            // does not. Up to four bytes any value fits.
            return object.info >= 4 && bigEndian(object.body, object.info + 1u) > 0xFFFFFFFFu;
        default:
            return false;
        }
    };
    // OnPath marks the ancestors of the object being looked at, Done an object whose expanded size
    // is known.
    enum : unsigned char { Unvisited, OnPath, Done };
    std::vector<unsigned char> state(objectCount, Unvisited);
    std::vector<std::uint64_t> expanded(objectCount, 0);
    struct Frame {
        Ref object;
        // Where to go on once the child before it is finished.
        std::uint64_t nextChild;
    };
    std::vector<Frame> path;
    if (unreadable(m_objects[m_top])) {
        return QStringLiteral("object %1 is of a kind that cannot be read").arg(m_top);
    }
    path.push_back({m_top, 0});
    state[m_top] = OnPath;
    while (!path.empty()) {
        Frame& frame = path.back();
        const Object& object = m_objects[frame.object];
        const std::uint64_t children = childCount(object);
        if (frame.nextChild < children) {
            const Ref child = reference(object, frame.nextChild++);
            if (child == none) {
                return QStringLiteral("object %1 refers to a missing object").arg(frame.object);
            }
            // Only a child that is still open on the path closes a loop. Meeting a Done object
            // again is ordinary sharing.
            if (state[child] == OnPath) {
                return QStringLiteral("object %1 contains itself").arg(child);
            }
            // A shared object is walked once and its stored total is reused, which keeps the work
            // in step with the number of references, however large the expanded tree is.
            if (state[child] == Unvisited) {
                if (unreadable(m_objects[child])) {
                    return QStringLiteral("object %1 is of a kind that cannot be read").arg(child);
                }
                // The path already holds the child's ancestors, so with a limit of 512 the object
                // at level 512 may have no unvisited child.
                if (path.size() >= static_cast<std::size_t>(maximumDepth)) {
                    return QStringLiteral("objects nested more than %1 deep").arg(maximumDepth);
                }
                state[child] = OnPath;
                // Growing the path can move its frames, so `frame` must not be used after this;
                // the loop takes it afresh.
                path.push_back({child, 0});
            }
            continue;
        }
        // Reached when all children are done, so their totals are final and their references known
        // to be good. An array that holds the same three-number array twice counts 1 + 4 + 4 = 9,
        // although only five objects are stored.
        std::uint64_t total = 1;
        for (std::uint64_t c = 0; c < children; ++c) {
            total += expanded[reference(object, c)];
            // Tested after each addition, so the sum stops just past the limit instead of growing
            // with the remaining references.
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

// Null and fill markers answer Other, as does an ordered set, while a plain set reads as an array.
// The typed getters answer an empty or zero value for a wrong kind, so only this call tells a
// stored 0 from a missing number.
OrvBinaryPlistReader::Kind OrvBinaryPlistReader::kind(Ref ref) const
{
    const Object* object = this->object(ref);
    if (object == nullptr) {
        return Kind::Other;
    }
    switch (object->type) {
    case typeSimple:
        return object->info == 0x8 || object->info == 0x9 ? Kind::Boolean : Kind::Other;
    case typeInteger:
        return Kind::Integer;
    case typeReal:
        return Kind::Real;
    case typeDate:
        return Kind::Date;
    case typeData:
        return Kind::Data;
    case typeAscii:
    case typeUtf16:
        return Kind::Text;
    case typeUid:
        return Kind::Uid;
    case typeArray:
    case typeSet:
        return Kind::Array;
    case typeDictionary:
        return Kind::Dictionary;
    default:
        return Kind::Other;
    }
}

bool OrvBinaryPlistReader::boolean(Ref ref) const
{
    const Object* object = this->object(ref);
    return object != nullptr && object->type == typeSimple && object->info == 0x9;
}

// The bits come back without sign extension: a one-byte 0xFF gives 255, and an eight-byte -1 gives
// 2^64 - 1, which the caller has to convert to a signed type.
std::uint64_t OrvBinaryPlistReader::integer(Ref ref) const
{
    const Object* object = this->object(ref);
    if (object == nullptr || object->type != typeInteger) {
        return 0;
    }
    const unsigned size = 1u << object->info;
    // A sixteen-byte integer keeps its low eight bytes.
    return size > 8 ? bigEndian(object->body + (size - 8), 8) : bigEndian(object->body, size);
}

// Dates are answered as their raw stored number. fromData admits only eight-byte dates, so they
// take the double branch below.
double OrvBinaryPlistReader::real(Ref ref) const
{
    const Object* object = this->object(ref);
    if (object == nullptr || (object->type != typeReal && object->type != typeDate)) {
        return 0;
    }
    if (object->info == 2) {
        return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(object->body, 4))));
    }
    return std::bit_cast<double>(bigEndian(object->body, 8));
}

std::uint64_t OrvBinaryPlistReader::uid(Ref ref) const
{
    const Object* object = this->object(ref);
    return object != nullptr && object->type == typeUid ? bigEndian(object->body, object->info + 1u) : 0;
}

QString OrvBinaryPlistReader::text(Ref ref) const
{
    const Object* object = this->object(ref);
    if (object == nullptr) {
        return {};
    }
    if (object->type == typeAscii) {
        const char* bytes = reinterpret_cast<const char*>(m_bytes + object->body);
        // The text ends at the first zero byte, even when the stored count goes further.
        const void* zero = std::memchr(bytes, 0, object->count);
        const qsizetype length = zero != nullptr ? static_cast<const char*>(zero) - bytes : static_cast<qsizetype>(object->count);
        return QString::fromUtf8(bytes, length);
    }
    if (object->type != typeUtf16) {
        return {};
    }
    // Big-endian units; a lead surrogate waits for a trail one, and one that does not
    // come is dropped (a second lead drops both).
    QString result;
    // Enough in any case, since each unit adds at most one character.
    result.reserve(object->count);
    bool leadWaiting = false;
    char16_t lead = 0;
    for (std::uint32_t i = 0; i < object->count; ++i) {
        const auto unit = static_cast<char16_t>(bigEndian(object->body + std::uint64_t{i} * 2, 2));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            leadWaiting = !leadWaiting;
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (leadWaiting) {
                leadWaiting = false;
                result.append(QChar(lead));
                result.append(QChar(unit));
            }
        } else {
            result.append(QChar(unit));
        }
    }
    return result;
}

QByteArray OrvBinaryPlistReader::data(Ref ref) const
{
    const Object* object = this->object(ref);
    if (object == nullptr || object->type != typeData) {
        return {};
    }
    // Copies the bytes, so the result does not depend on the reader's buffer.
    return QByteArray(reinterpret_cast<const char*>(m_bytes + object->body), static_cast<qsizetype>(object->count));
}

// For a dictionary this is the number of entries, not of references. An ordered set answers 0,
// because its kind is Other.
std::uint32_t OrvBinaryPlistReader::count(Ref ref) const
{
    const Object* object = this->object(ref);
    return object != nullptr && (kind(ref) == Kind::Array || kind(ref) == Kind::Dictionary) ? object->count : 0;
}

// None can mean a wrong kind, an index past the end or a stored reference to a missing object.
OrvBinaryPlistReader::Ref OrvBinaryPlistReader::item(Ref array, std::uint32_t index) const
{
    const Object* object = this->object(array);
    if (object == nullptr || kind(array) != Kind::Array || index >= object->count) {
        return none;
    }
    return reference(*object, index);
}

OrvBinaryPlistReader::Ref OrvBinaryPlistReader::keyAt(Ref dictionary, std::uint32_t index) const
{
    const Object* object = this->object(dictionary);
    if (object == nullptr || object->type != typeDictionary || index >= object->count) {
        return none;
    }
    return reference(*object, index);
}

// All key references come first and the value references follow in the same order: with 3 entries,
// the value of entry 1 is reference 4. The sum is made in 64 bits so that it cannot wrap.
OrvBinaryPlistReader::Ref OrvBinaryPlistReader::valueAt(Ref dictionary, std::uint32_t index) const
{
    const Object* object = this->object(dictionary);
    if (object == nullptr || object->type != typeDictionary || index >= object->count) {
        return none;
    }
    return reference(*object, std::uint64_t{object->count} + index);
}

// An ASCII key is compared byte by byte without building a string, which keeps a scan over many
// keys cheap.
bool OrvBinaryPlistReader::keyIs(Ref key, std::string_view asciiKey) const
{
    const Object* object = this->object(key);
    if (object == nullptr) {
        return false;
    }
    if (object->type == typeAscii) {
        return object->count == asciiKey.size() && std::memcmp(m_bytes + object->body, asciiKey.data(), asciiKey.size()) == 0;
    }
    // The count may exceed the key's length and still match, because text() drops unpaired
    // surrogates; a shorter one cannot match, so no string is built for it.
    return object->type == typeUtf16 && object->count >= asciiKey.size() && text(key) == QLatin1String(asciiKey.data(), static_cast<qsizetype>(asciiKey.size()));
}

// Takes time in proportion to the entries. Among equal keys the first wins, a rule that KeyIndex
// keeps as well.
OrvBinaryPlistReader::Ref OrvBinaryPlistReader::value(Ref dictionary, std::string_view asciiKey) const
{
    const Object* object = this->object(dictionary);
    if (object == nullptr || object->type != typeDictionary) {
        return none;
    }
    for (std::uint32_t i = 0; i < object->count; ++i) {
        if (keyIs(reference(*object, i), asciiKey)) {
            return reference(*object, std::uint64_t{object->count} + i);
        }
    }
    return none;
}

OrvBinaryPlistReader::Ref OrvBinaryPlistReader::value(Ref dictionary, QStringView key) const
{
    const Object* object = this->object(dictionary);
    if (object == nullptr || object->type != typeDictionary) {
        return none;
    }
    for (std::uint32_t i = 0; i < object->count; ++i) {
        const Ref entryKey = reference(*object, i);
        // The kind is tested because text() answers a null string for other objects, which would
        // compare equal to an empty key.
        if (kind(entryKey) == Kind::Text && text(entryKey) == key) {
            return reference(*object, std::uint64_t{object->count} + i);
        }
    }
    return none;
}

// Prepares lookups in one dictionary. When hashing does not pay or cannot be used, m_hashed stays
// false and value() falls back to the scan, so the answers are the same either way. The reader is
// not kept, so value() must be given the same one.
void OrvBinaryPlistReader::KeyIndex::build(const OrvBinaryPlistReader& reader, Ref dictionary)
{
    m_dictionary = dictionary;
    m_hashed = false;
    const Object* dict = reader.object(dictionary);
    constexpr std::uint32_t fewEntries = 8;
    // Beyond this a table would cost more memory than the search it saves.
    constexpr std::uint32_t manyEntries = 1u << 24;
    if (dict == nullptr || dict->type != typeDictionary || dict->count <= fewEntries || dict->count > manyEntries) {
        return;
    }
    // A power of two, so that the mask can replace a division, and at least twice the entries: 9
    // entries get 32 slots. At least half the slots thus stay empty, and a probe always meets one
    // and ends.
    std::uint32_t size = 16;
    while (size < dict->count * 2) {
        size *= 2;
    }
    m_slots.assign(size, 0);
    m_mask = size - 1;
    for (std::uint32_t entry = 0; entry < dict->count; ++entry) {
        const Object* key = reader.object(reader.reference(*dict, entry));
        // The table compares raw ASCII bytes, so a single UTF-16 or missing key sends the whole
        // dictionary back to the scan.
        if (key == nullptr || key->type != typeAscii) {
            return;
        }
        const unsigned char* bytes = reader.m_bytes + key->body;
        std::uint32_t slot = hashOf(bytes, key->count) & m_mask;
        bool duplicate = false;
        while (m_slots[slot] != 0 && !duplicate) {
            const Object* other = reader.object(reader.reference(*dict, m_slots[slot] - 1));
            // Hashes are not stored, so a taken slot is compared by its bytes; a different key
            // there only moves the probe on to the next slot.
            duplicate = other->count == key->count && std::memcmp(reader.m_bytes + other->body, bytes, key->count) == 0;
            slot = (slot + 1) & m_mask;
        }
        // The first of equal keys is the one found.
        if (!duplicate) {
            // Stored one higher than the entry's index, because 0 marks an empty slot.
            m_slots[slot] = entry + 1;
        }
    }
    // Set last, so that a table left half filled by the return above is never consulted.
    m_hashed = true;
}

OrvBinaryPlistReader::Ref OrvBinaryPlistReader::KeyIndex::value(const OrvBinaryPlistReader& reader, std::string_view asciiKey) const
{
    if (!m_hashed) {
        return reader.value(m_dictionary, asciiKey);
    }
    // Needs no checks of its own: the table is marked as hashed only after build() has seen that
    // this is a dictionary and that each of its keys exists.
    const Object& dict = reader.m_objects[m_dictionary];
    const auto* bytes = reinterpret_cast<const unsigned char*>(asciiKey.data());
    // Follows the same probe order as build(), so an empty slot proves that the key is absent.
    for (std::uint32_t slot = hashOf(bytes, asciiKey.size()) & m_mask; m_slots[slot] != 0; slot = (slot + 1) & m_mask) {
        const std::uint32_t entry = m_slots[slot] - 1;
        const Object& key = reader.m_objects[reader.reference(dict, entry)];
        if (key.count == asciiKey.size() && std::memcmp(reader.m_bytes + key.body, bytes, asciiKey.size()) == 0) {
            return reader.reference(dict, std::uint64_t{dict.count} + entry);
        }
    }
    return none;
}
