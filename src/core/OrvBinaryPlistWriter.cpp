/*
 * Builds a property list in flat arrays and serialises it in one run. Each scalar maker appends
 * its object's finished file bytes to m_bytes, and finishScalar then keeps them as a new record or
 * cuts them off again and returns the equal earlier node. Containers get a record at once and are
 * filled afterwards through append and set, which store node numbers only. binaryData numbers what
 * the root reaches, then writes those objects, the offset table and the trailer, leaving the tree
 * unchanged. Node numbers index m_records, so they mean something only to the tree that made them.
 */
#include "core/OrvBinaryPlistWriter.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t unnumbered = 0xFFFFFFFFu;

// Integer objects come in power-of-two widths only, so 0x10000 takes four bytes here although
// three would hold it.
int bytesFor(std::uint64_t value)
{
    if (value <= 0xFF) {
        return 1;
    }
    if (value <= 0xFFFF) {
        return 2;
    }
    if (value <= 0xFFFFFFFF) {
        return 4;
    }
    return 8;
}

// References and offsets may be of any width from one to eight bytes; the narrowest
// keeps large files small (three bytes cover sixteen million objects).
int narrowestBytesFor(std::uint64_t value)
{
    int size = 1;
    // The size < 8 test comes first because a shift by 64 bits would be undefined. 65535 gives 2,
    // 65536 gives 3.
    while (size < 8 && (value >> (size * 8)) != 0) {
        ++size;
    }
    return size;
}

// Bytes of the value above `size` are dropped, so callers pick a size that holds it.
void appendBigEndian(std::string& out, std::uint64_t value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// An integer object: 1, 2, 4 or 8 bytes. Values with the top bit set are negative
// numbers in two's complement, which take the full 8 bytes.
void appendInteger(std::string& out, std::uint64_t value)
{
    const int size = bytesFor(value);
    // The low nibble is the base-two logarithm of the width: 1, 2, 4, 8 become 0, 1, 2, 3. 300 is
    // written as 11 01 2C.
    out.push_back(static_cast<char>(0x10 | std::countr_zero(static_cast<unsigned>(size))));
    appendBigEndian(out, value, size);
}

void appendMarker(std::string& out, unsigned type, std::uint64_t count)
{
    // A low nibble of 0x0F announces that the count follows as an integer object, so 14 is the
    // largest count held in the marker itself. A text of 14 bytes starts with 5E, one of 15 with
    // 5F 10 0F.
    if (count < 0x0F) {
        out.push_back(static_cast<char>((type << 4) | count));
        return;
    }
    out.push_back(static_cast<char>((type << 4) | 0x0F));
    appendInteger(out, count);
}

void appendText(std::string& out, const char* text, std::size_t length)
{
    const std::string_view bytes(text, length);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // An empty text counts as ASCII and becomes the single byte 50, so no empty UTF-16 text is
    // written.
    if (ascii) {
        appendMarker(out, 0x5, length);
        out.append(bytes);
        return;
    }
    const QString unicode = QString::fromUtf8(text, static_cast<qsizetype>(length));
    // The count is in UTF-16 units, not bytes: "é" is two bytes of UTF-8 but gives 61 00 E9.
    appendMarker(out, 0x6, static_cast<std::uint64_t>(unicode.size()));
    for (const QChar unit : unicode) {
        appendBigEndian(out, unit.unicode(), 2);
    }
}

}  // namespace

void OrvBinaryPlistTree::growScalars()
{
    // The size stays a power of two, which lets `hash & mask` stand in for a remainder.
    std::vector<Slot> slots(m_scalars.empty() ? 1024 : m_scalars.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : m_scalars) {
        if (slot.used) {
            std::size_t i = slot.hash & mask;
            // The stored scalars already differ from each other, so the first free slot will do
            // and nothing is compared.
            while (slots[i].used) {
                i = (i + 1) & mask;
            }
            slots[i] = slot;
        }
    }
    m_scalars = std::move(slots);
}

OrvBinaryPlistTree::Node OrvBinaryPlistTree::finishScalar(std::size_t start)
{
    // The table stays at most half full, so every probe below meets an empty slot and ends.
    // Growing has to come before the probe, since it moves the slots; it also makes the first
    // table.
    if ((m_scalarCount + 1) * 2 > m_scalars.size()) {
        growScalars();
    }
    const std::string_view bytes(m_bytes.data() + start, m_bytes.size() - start);
    const std::uint64_t hash = std::hash<std::string_view>()(bytes);
    const std::size_t mask = m_scalars.size() - 1;
    std::size_t i = hash & mask;
    for (; m_scalars[i].used; i = (i + 1) & mask) {
        // The compared bytes include the marker, so integer 1, real 1.0 and true remain separate
        // nodes.
        if (m_scalars[i].hash == hash && bytesOf(m_scalars[i].node) == bytes) {
            // The new bytes are the tail of m_bytes, so cutting back to `start` removes the
            // duplicate and nothing else.
            m_bytes.resize(start);
            return m_scalars[i].node;
        }
    }
    const Node node = static_cast<Node>(m_records.size());
    m_records.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(bytes.size())});
    m_scalars[i] = {hash, node, true};
    ++m_scalarCount;
    return node;
}

OrvBinaryPlistTree::Node OrvBinaryPlistTree::boolean(bool value)
{
    const std::size_t start = m_bytes.size();
    m_bytes.push_back(static_cast<char>(value ? 0x09 : 0x08));
    return finishScalar(start);
}

OrvBinaryPlistTree::Node OrvBinaryPlistTree::integer(std::uint64_t value)
{
    const std::size_t start = m_bytes.size();
    appendInteger(m_bytes, value);
    return finishScalar(start);
}

// Reals are a double of eight bytes.
OrvBinaryPlistTree::Node OrvBinaryPlistTree::real(double value)
{
    const std::size_t start = m_bytes.size();
    m_bytes.push_back(static_cast<char>(0x23));
    // The exact bits are stored, so 0.0 and -0.0 are two nodes.
    appendBigEndian(m_bytes, std::bit_cast<std::uint64_t>(value), 8);
    return finishScalar(start);
}

OrvBinaryPlistTree::Node OrvBinaryPlistTree::uid(std::uint64_t value)
{
    constexpr Node none = 0xFFFFFFFFu;
    // A known UID is answered without encoding or hashing; `none` marks values below the vector's
    // size that have not been made.
    if (value < m_uids.size() && m_uids[value] != none) {
        return m_uids[value];
    }
    const std::size_t start = m_bytes.size();
    const int size = bytesFor(value);
    // Here the low nibble is the width minus one, not its logarithm as for integers: 300 gives 81
    // 01 2C.
    m_bytes.push_back(static_cast<char>(0x80 | (size - 1)));
    appendBigEndian(m_bytes, value, size);
    const Node node = finishScalar(start);
    // Archives number their objects densely from zero; a stray large value is not indexed.
    if (value < m_records.size() + 1024) {
        if (value >= m_uids.size()) {
            // At least doubling keeps a dense run of UIDs from resizing at each new value.
            m_uids.resize(std::max<std::size_t>(value + 1, m_uids.size() * 2), none);
        }
        m_uids[value] = node;
    }
    return node;
}

OrvBinaryPlistTree::Node OrvBinaryPlistTree::textOfUtf8(std::string_view utf8)
{
    const std::size_t start = m_bytes.size();
    // Without a zero byte, find gives npos and the whole size is the smaller.
    appendText(m_bytes, utf8.data(), std::min(utf8.size(), utf8.find('\0')));
    return finishScalar(start);
}

OrvBinaryPlistTree::Node OrvBinaryPlistTree::text(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    return textOfUtf8({utf8.constData(), static_cast<std::size_t>(utf8.size())});
}

// Small blobs of the same bytes recur across cues (levels, patches), so they are uniqued
// like the other scalars.
OrvBinaryPlistTree::Node OrvBinaryPlistTree::data(const QByteArray& value)
{
    const std::size_t start = m_bytes.size();
    appendMarker(m_bytes, 0x4, static_cast<std::uint64_t>(value.size()));
    m_bytes.append(value.constData(), static_cast<std::size_t>(value.size()));
    return finishScalar(start);
}

std::optional<OrvBinaryPlistTree::Node> OrvBinaryPlistTree::scalar(const QVariant& value)
{
    // The exact stored type decides, not what the value could convert to; an invalid variant falls
    // to the default.
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return boolean(value.toBool());
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // -1 becomes eight bytes of FF.
        return integer(static_cast<std::uint64_t>(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        const auto max = static_cast<qulonglong>(std::numeric_limits<qint64>::max());
        // Unclamped, a number with the top bit set would have the same bytes as a negative one.
        return integer(number > max ? max : number);
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return real(value.toDouble());
    case QMetaType::QString:
        return text(value.toString());
    case QMetaType::QByteArray:
        return data(value.toByteArray());
    default:
        return std::nullopt;
    }
}

// Containers are not uniqued, as their contents are still to come: two empty arrays are two nodes.
OrvBinaryPlistTree::Node OrvBinaryPlistTree::container(unsigned type)
{
    const Node node = static_cast<Node>(m_records.size());
    m_records.push_back({static_cast<std::uint32_t>(m_containers.size()), containerFlag});
    m_containers.push_back({type, {}});
    return node;
}

OrvBinaryPlistTree::Node OrvBinaryPlistTree::array() { return container(0xA); }
OrvBinaryPlistTree::Node OrvBinaryPlistTree::dictionary() { return container(0xD); }

void OrvBinaryPlistTree::append(Node array, Node item) { m_containers[m_records[array].offset].items.push_back(item); }

void OrvBinaryPlistTree::set(Node dictionary, std::string_view key, Node value) { setKeyNode(dictionary, textOfUtf8(key), value); }

void OrvBinaryPlistTree::setKeyNode(Node dictionary, Node keyText, Node value)
{
    std::vector<Node>& items = m_containers[m_records[dictionary].offset].items;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        // Equal texts are one node, so comparing numbers compares keys. The search is linear in
        // the dictionary's entries.
        if (items[i] == keyText) {
            items[i + 1] = value;
            return;
        }
    }
    items.push_back(keyText);
    items.push_back(value);
}

// Encoders name the same few keys on every object: their texts' nodes are kept by key.
void OrvBinaryPlistTree::set(Node dictionary, const QString& key, Node value)
{
    auto found = m_keys.constFind(key);
    if (found == m_keys.constEnd()) {
        const QByteArray utf8 = key.toUtf8();
        found = m_keys.insert(key, textOfUtf8({utf8.constData(), static_cast<std::size_t>(utf8.size())}));
    }
    setKeyNode(dictionary, *found, value);
}

// Fills `index` with each node's object number and `order` with the reverse mapping, recursing
// once per level of nesting. A dictionary {k: [k]} numbers the dictionary 0, k 1 and the array 2.
void OrvBinaryPlistTree::number(Node node, std::vector<std::uint32_t>& index, std::vector<Node>& order) const
{
    if (index[node] != unnumbered) {
        return;
    }
    // Set before descending, so a shared node is numbered once and a container that reaches itself
    // ends the recursion.
    index[node] = static_cast<std::uint32_t>(order.size());
    order.push_back(node);
    if (!isContainer(node)) {
        return;
    }
    for (const Node item : m_containers[m_records[node].offset].items) {
        number(item, index, order);
    }
}

QByteArray OrvBinaryPlistTree::binaryData(Node root) const
{
    // Nodes the root does not reach stay unnumbered and are not written.
    std::vector<std::uint32_t> index(m_records.size(), unnumbered);
    std::vector<Node> order;
    order.reserve(m_records.size());
    number(root, index, order);

    const std::uint64_t count = order.size();
    // The largest reference is count - 1, so 256 objects still fit one-byte references.
    const int refSize = narrowestBytesFor(count == 0 ? 0 : count - 1);
    // The estimate only sizes the reservation; the output does not depend on it.
    std::size_t estimate = 8 + 32 + count * 8;
    for (const Node node : order) {
        estimate += isContainer(node) ? 9 + m_containers[m_records[node].offset].items.size() * refSize : bytesOf(node).size();
    }
    std::string out;
    out.reserve(estimate);
    out = "bplist00";
    std::vector<std::uint64_t> offsets;
    offsets.reserve(count);
    for (const Node node : order) {
        // Offsets count from the start of the header, so the first is 8.
        offsets.push_back(out.size());
        if (!isContainer(node)) {
            out.append(bytesOf(node));
            continue;
        }
        const Container& container = m_containers[m_records[node].offset];
        if (container.type == 0xD) {
            // A dictionary's keys, then its values.
            appendMarker(out, 0xD, container.items.size() / 2);
            // Items lie as k1 v1 k2 v2 and go out as k1 k2 v1 v2, so even and odd positions take a
            // pass each.
            for (std::size_t i = 0; i < container.items.size(); i += 2) {
                appendBigEndian(out, index[container.items[i]], refSize);
            }
            for (std::size_t i = 1; i < container.items.size(); i += 2) {
                appendBigEndian(out, index[container.items[i]], refSize);
            }
            continue;
        }
        appendMarker(out, container.type, container.items.size());
        for (const Node item : container.items) {
            appendBigEndian(out, index[item], refSize);
        }
    }
    const std::uint64_t tableOffset = out.size();
    // Offsets only rise, so the last one sets the width for all.
    const int offsetSize = narrowestBytesFor(offsets.empty() ? 0 : offsets.back());
    for (const std::uint64_t offset : offsets) {
        appendBigEndian(out, offset, offsetSize);
    }
    // The trailer is 32 bytes at the very end, where readers look for it: six zeros, two widths
    // and three eight-byte numbers.
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(refSize));
    appendBigEndian(out, count, 8);
    // The top object is 0 because number() meets the root first.
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}
