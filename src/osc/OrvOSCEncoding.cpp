#include "osc/OrvOSCEncoding.h"

#include <QStringDecoder>
#include <QtEndian>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Padded lengths are computed in 64 bits: a count read from the wire may be near 2^32.
constexpr std::int64_t paddedTo4(std::int64_t length) { return (length + 3) & ~std::int64_t(3); }

std::uint32_t readBigEndian32(const char* bytes)
{
    return qFromBigEndian<std::uint32_t>(bytes);
}

// The short ASCII texts this thread decoded last. A console sends the same addresses and
// words again and again: a text met before is shared (one count) instead of allocated
// and widened once more. Shared text is copied on write, so no holder sees another's
// change; each thread has its own, so nothing here is locked. Two texts per slot, the
// one used longer ago giving way, so that a few texts a sender alternates between (a
// bundle's addresses, a message's words) do not keep evicting one another.
class RecentTexts {
public:
    static constexpr qsizetype longestKept = 64;

    // The kept text of the bytes, valid until this thread's next call; the empty text
    // and long ones are made in `scratch`.
    const QString& text(const char* bytes, qsizetype length, QString& scratch)
    {
        // The empty text needs no allocation, and an unused entry must never stand for it.
        if (length == 0 || length > longestKept) {
            scratch = QString::fromLatin1(bytes, length);
            return scratch;
        }
        Slot& slot = m_slots[hashOf(bytes, length) % m_slots.size()];
        for (std::size_t way = 0; way < slot.entries.size(); ++way) {
            if (slot.entries[way].holds(bytes, length)) {
                slot.newest = way;
                return slot.entries[way].text;
            }
        }
        slot.newest = 1 - slot.newest;
        Entry& entry = slot.entries[slot.newest];
        entry.text = QString::fromLatin1(bytes, length);
        std::memcpy(entry.bytes.data(), bytes, static_cast<std::size_t>(length));
        entry.length = length;
        return entry.text;
    }

private:
    // Only picks the slot; the bytes are compared in full. The last steps spread every
    // byte over the low bits the slot is taken from: texts that differ in one character
    // in the middle, like "/cue/3/level" and "/cue/4/level", must not share a slot.
    static std::size_t hashOf(const char* bytes, qsizetype length)
    {
        // The last word is read overlapping the one before it rather than copied out
        // byte by byte, which would stall the multiply on the copy.
        const auto load64 = [](const char* at) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            return word;
        };
        const auto load32 = [](const char* at) {
            std::uint32_t word = 0;
            std::memcpy(&word, at, sizeof word);
            return std::uint64_t(word);
        };
        std::uint64_t hash = static_cast<std::uint64_t>(length);
        if (length >= 8) {
            for (qsizetype at = 0; at + 8 < length; at += 8) {
                hash = (hash ^ load64(bytes + at)) * 0x9E3779B97F4A7C15ULL;
            }
            hash = (hash ^ load64(bytes + length - 8)) * 0x9E3779B97F4A7C15ULL;
        } else if (length >= 4) {
            hash = (hash ^ (load32(bytes) | load32(bytes + length - 4) << 32)) * 0x9E3779B97F4A7C15ULL;
        } else {
            const std::uint64_t word = std::uint64_t(static_cast<unsigned char>(bytes[0])) |
                                       std::uint64_t(static_cast<unsigned char>(bytes[length / 2])) << 8 |
                                       std::uint64_t(static_cast<unsigned char>(bytes[length - 1])) << 16;
            hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
        }
        hash ^= hash >> 32;
        hash *= 0xD6E8FEB86659FD93ULL;
        hash ^= hash >> 32;
        return static_cast<std::size_t>(hash);
    }

    struct Entry {
        bool holds(const char* textBytes, qsizetype textLength) const
        {
            return length == textLength && std::memcmp(bytes.data(), textBytes, static_cast<std::size_t>(textLength)) == 0;
        }
        qsizetype length = 0;
        std::array<char, longestKept> bytes{};
        QString text;
    };
    struct Slot {
        std::array<Entry, 2> entries;
        std::size_t newest = 0;
    };
    std::array<Slot, 64> m_slots;
};

}  // namespace

OrvOSCStringBytes::OrvOSCStringBytes(QStringView text)
{
    const char16_t* chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype ascii = 0;
    // Characters 1 to 0x7F are their own UTF-8 byte; the text ends at a zero character.
    while (ascii < size && static_cast<unsigned>(chars[ascii]) - 1U < 0x7FU) {
        ++ascii;
    }
    if (ascii == size || chars[ascii] == 0) {
        m_ascii = text.first(ascii);
        m_length = ascii;
        return;
    }
    m_utf8 = text.toUtf8();
    const qsizetype zero = m_utf8.indexOf('\0');
    if (zero >= 0) {
        m_utf8.truncate(zero);
    }
    m_length = m_utf8.size();
}

char* OrvOSCStringBytes::write(char* out) const
{
    const qsizetype padded = paddedSize();
    // The last word first: the text's bytes cover all of it but the padding.
    std::memset(out + padded - 4, 0, 4);
    if (m_utf8.isNull()) {
        const char16_t* chars = m_ascii.utf16();
        for (qsizetype i = 0; i < m_length; ++i) {
            out[i] = static_cast<char>(chars[i]);
        }
    } else {
        std::memcpy(out, m_utf8.constData(), static_cast<std::size_t>(m_length));
    }
    return out + padded;
}

QByteArray OrvOSCStringAdditions::oscStringData(const QString& text)
{
    const OrvOSCStringBytes bytes(text);
    QByteArray data(bytes.paddedSize(), Qt::Uninitialized);
    bytes.write(data.data());
    return data;
}

bool OrvOSCStringAdditions::isPlainASCII(QByteArrayView bytes)
{
    // Eight bytes at a time: addresses and tags are a few words long, and this runs on
    // every one of them.
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    std::uint64_t high = 0;
    for (; left >= 8; at += 8, left -= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        high |= word;
    }
    for (; left > 0; ++at, --left) {
        high |= static_cast<unsigned char>(*at);
    }
    return (high & 0x8080808080808080ULL) == 0;
}

std::optional<QString> OrvOSCStringAdditions::stringWithOSCStringBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead)
{
    QString scratch;
    const QString* text = textWithOSCStringBytes(bytes, maxLength, bytesRead, scratch);
    if (text == nullptr) {
        return std::nullopt;
    }
    return *text;
}

const QString* OrvOSCStringAdditions::textWithOSCStringBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead, QString& scratch)
{
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (bytes == nullptr || maxLength <= 0) {
        return nullptr;
    }
    const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(maxLength));
    if (zero == nullptr) {
        return nullptr;
    }
    const qsizetype length = static_cast<const char*>(zero) - bytes;
    if (bytesRead != nullptr) {
        *bytesRead = static_cast<qsizetype>(paddedTo4(length + 1));
    }
    // By far the most common text, and one that needs no decoder.
    if (isPlainASCII(QByteArrayView(bytes, length))) {
        thread_local RecentTexts recent;
        return &recent.text(bytes, length, scratch);
    }
    // Keep a leading byte-order mark as a character: it is part of the text that was sent.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    scratch = decoder.decode(QByteArrayView(bytes, length));
    if (decoder.hasError()) {
        if (bytesRead != nullptr) {
            *bytesRead = 0;
        }
        return nullptr;
    }
    return &scratch;
}

qsizetype OrvOSCBlobAdditions::oscBlobSize(qsizetype dataSize) { return 4 + static_cast<qsizetype>(paddedTo4(dataSize)); }

char* OrvOSCBlobAdditions::writeOSCBlob(char* out, QByteArrayView data)
{
    const qsizetype size = data.size();
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(size), out);
    if (size == 0) {
        return out + 4;
    }
    const qsizetype padded = static_cast<qsizetype>(paddedTo4(size));
    std::memset(out + padded, 0, 4);  // the last word of the payload, before the bytes cover most of it
    std::memcpy(out + 4, data.data(), static_cast<std::size_t>(size));
    return out + 4 + padded;
}

QByteArray OrvOSCBlobAdditions::oscBlobData(const QByteArray& data)
{
    QByteArray bytes(oscBlobSize(data.size()), Qt::Uninitialized);
    writeOSCBlob(bytes.data(), data);
    return bytes;
}

std::optional<QByteArray> OrvOSCBlobAdditions::dataWithOSCBlobBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead)
{
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (bytes == nullptr || maxLength < 4) {
        return std::nullopt;
    }
    const std::int64_t count = readBigEndian32(bytes);
    if (4 + count > static_cast<std::int64_t>(maxLength)) {
        return std::nullopt;
    }
    if (bytesRead != nullptr) {
        *bytesRead = static_cast<qsizetype>(paddedTo4(4 + count));
    }
    return QByteArray(bytes + 4, static_cast<qsizetype>(count));
}

bool OrvOSCNumberAdditions::isIntegerNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool OrvOSCNumberAdditions::isFloatNumber(const QVariant& value)
{
    const int type = value.metaType().id();
    return type == QMetaType::Float || type == QMetaType::Double;
}

std::uint32_t OrvOSCNumberAdditions::oscIntValue(const QVariant& number)
{
    // Read straight out of the variant for the integer kinds: a conversion through the
    // meta-type system costs more than the rest of the encoding of the argument.
    const void* data = number.constData();
    std::uint64_t bits = 0;
    switch (number.metaType().id()) {
    case QMetaType::Bool:
        bits = *static_cast<const bool*>(data) ? 1 : 0;
        break;
    case QMetaType::Char:
        bits = static_cast<std::uint64_t>(static_cast<qlonglong>(*static_cast<const char*>(data)));
        break;
    case QMetaType::SChar:
        bits = static_cast<std::uint64_t>(static_cast<qlonglong>(*static_cast<const signed char*>(data)));
        break;
    case QMetaType::UChar:
        bits = *static_cast<const unsigned char*>(data);
        break;
    case QMetaType::Short:
        bits = static_cast<std::uint64_t>(static_cast<qlonglong>(*static_cast<const short*>(data)));
        break;
    case QMetaType::UShort:
        bits = *static_cast<const unsigned short*>(data);
        break;
    case QMetaType::Int:
        bits = static_cast<std::uint64_t>(static_cast<qlonglong>(*static_cast<const int*>(data)));
        break;
    case QMetaType::UInt:
        bits = *static_cast<const unsigned int*>(data);
        break;
    case QMetaType::Long:
        bits = static_cast<std::uint64_t>(static_cast<qlonglong>(*static_cast<const long*>(data)));
        break;
    case QMetaType::ULong:
        bits = *static_cast<const unsigned long*>(data);
        break;
    case QMetaType::LongLong:
        bits = static_cast<std::uint64_t>(*static_cast<const qlonglong*>(data));
        break;
    case QMetaType::ULongLong:
        bits = *static_cast<const qulonglong*>(data);
        break;
    default:
        bits = static_cast<std::uint64_t>(number.toLongLong());
        break;
    }
    return qToBigEndian(static_cast<std::uint32_t>(bits));
}

std::uint32_t OrvOSCNumberAdditions::oscFloatValue(const QVariant& number)
{
    const int type = number.metaType().id();
    double value = 0;
    if (type == QMetaType::Float) {
        value = *static_cast<const float*>(number.constData());
    } else if (type == QMetaType::Double) {
        value = *static_cast<const double*>(number.constData());
    } else {
        value = number.toDouble();
    }
    float single = 0;
    // A double beyond the range of a single becomes an infinity, as IEEE rounding gives;
    // the plain conversion would be undefined.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        single = std::signbit(value) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    } else {
        single = static_cast<float>(value);
    }
    return qToBigEndian(std::bit_cast<std::uint32_t>(single));
}

QVariant OrvOSCNumberAdditions::numberWithOSCIntBytes(const char* bytes, qsizetype maxLength)
{
    if (bytes == nullptr || maxLength < 4) {
        return {};
    }
    return QVariant(static_cast<int>(static_cast<std::int32_t>(readBigEndian32(bytes))));
}

QVariant OrvOSCNumberAdditions::numberWithOSCFloatBytes(const char* bytes, qsizetype maxLength)
{
    if (bytes == nullptr || maxLength < 4) {
        return {};
    }
    return QVariant(std::bit_cast<float>(readBigEndian32(bytes)));
}
