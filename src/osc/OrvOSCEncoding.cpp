#include "osc/OrvOSCEncoding.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Padded lengths are computed in 64 bits: a count read from the wire may be near 2^32.
constexpr std::int64_t paddedTo4(std::int64_t length) { return (length + 3) & ~std::int64_t(3); }

std::uint32_t readBigEndian32(const char* bytes)
{
    return qFromBigEndian<std::uint32_t>(bytes);
}

// Texts up to this many bytes are kept for the next decode (addresses, a console's words);
// longer ones are rare and made each time.
constexpr qsizetype longestKept = 64;
constexpr std::size_t keptWords = longestKept / 8;
using KeptWords = std::array<std::uint64_t, keptWords>;

// One pass over the bytes of an OSC string, eight at a time: where its terminator is,
// whether the bytes before it are plain ASCII, and the first of them as words (zero past
// the text) with a hash of them, so that a kept text is found without reading the bytes
// again.
struct TextScan {
    // None (-1): no zero byte among the bytes that may be read.
    qsizetype length = -1;
    bool plainASCII = false;
    // Its high bits pick a slot: every bit of every word reaches them, so texts that differ
    // in one character in the middle, like "/cue/3/level" and "/cue/4/level", do not share
    // one.
    std::uint64_t hash = 0;
    // Only the words of the text are written: clearing the rest costs more than a scan.
    KeptWords words;

    bool keepable() const { return length > 0 && length <= longestKept; }
    std::size_t wordCount() const { return static_cast<std::size_t>((length + 7) / 8); }
    template <int Bits>
    std::size_t slot() const
    {
        return static_cast<std::size_t>(hash >> (64 - Bits));
    }
};

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;
constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ULL;

// The high bit of every zero byte of the word; the lowest is always a zero byte (a
// borrow only flags bytes above one).
constexpr std::uint64_t zeroBytesOf(std::uint64_t word) { return (word - ones) & ~word & highs; }

// Inlined into the string decoder: most texts are a word or two, and the call and the
// result's copy would cost as much as the scan.
[[gnu::always_inline]] inline TextScan scanText(const char* bytes, qsizetype maxLength)
{
    TextScan scan;
    std::uint64_t high = 0;
    std::uint64_t hash = 0;
    std::uint64_t word = 0;
    std::uint64_t zeros = 0;
    qsizetype at = 0;
    std::size_t index = 0;
    for (;; at += 8, ++index) {
        const qsizetype available = maxLength - at;
        if (available >= 8) {
            std::memcpy(&word, bytes + at, sizeof word);
            word = qFromLittleEndian(word);
            zeros = zeroBytesOf(word);
        } else {
            word = 0;
            for (qsizetype i = 0; i < available; ++i) {
                word |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
            }
            // The bytes past the end are no terminator.
            zeros = zeroBytesOf(word) & ((std::uint64_t(1) << (8 * available)) - 1);
            if (zeros == 0) {
                return scan;
            }
        }
        if (zeros != 0) {
            break;
        }
        high |= word;
        hash = (hash ^ word) * multiplier;
        if (index < keptWords) {
            scan.words[index] = word;
        }
    }
    // The bytes before the terminator only.
    word &= ~zeros & (zeros - 1);
    scan.length = at + std::countr_zero(zeros) / 8;
    high |= word;
    hash = (hash ^ word) * multiplier;
    if (index < keptWords) {
        scan.words[index] = word;
    }
    scan.plainASCII = (high & highs) == 0;
    scan.hash = hash;
    return scan;
}

// The bytes of a kept text, compared word by word with a scanned one.
struct KeptBytes {
    KeptBytes() = default;
    explicit KeptBytes(const TextScan& scan) { take(scan); }
    void take(const TextScan& scan)
    {
        length = scan.length;
        std::copy_n(scan.words.cbegin(), scan.wordCount(), words.begin());
    }
    bool holds(const TextScan& scan) const
    {
        if (length != scan.length) {
            return false;
        }
        const std::size_t count = scan.wordCount();
        for (std::size_t i = 0; i < count; ++i) {
            if (words[i] != scan.words[i]) {
                return false;
            }
        }
        return true;
    }
    qsizetype length = 0;
    KeptWords words{};
};

// The short ASCII texts received so far, kept for the life of the process and handed out
// as literals are: a copy shares the characters without a count, so a text met before
// costs no allocation and no atomic count, neither when it is decoded nor wherever the
// message takes it. Found without a lock (a kept text never changes or goes away); added
// under one. Bounded: once full, texts are made as before.
class KeptTexts {
public:
    static constexpr std::size_t capacity = 2048;

    // A text of fewer than 8 bytes, its one word given: the scan's hash of it is the
    // same, so it is found where find would find it.
    const QString* findShort(std::uint64_t word, qsizetype length) const
    {
        for (std::size_t slot = (word * multiplier) >> (64 - slotBits);; slot = (slot + 1) & slotMask) {
            const Entry* entry = m_slots[slot].load(std::memory_order_acquire);
            if (entry == nullptr) {
                return nullptr;
            }
            if (entry->length == length && entry->words[0] == word) {
                return &entry->text;
            }
        }
    }

    const QString* find(const TextScan& scan) const
    {
        for (std::size_t slot = scan.slot<slotBits>();; slot = (slot + 1) & slotMask) {
            const Entry* entry = m_slots[slot].load(std::memory_order_acquire);
            if (entry == nullptr) {
                return nullptr;
            }
            if (entry->holds(scan)) {
                return &entry->text;
            }
        }
    }

    // The kept text of the bytes, added when there is room; null when full.
    const QString* add(const char* bytes, const TextScan& scan)
    {
        std::lock_guard lock(m_addLock);
        std::size_t slot = scan.slot<slotBits>();
        for (;; slot = (slot + 1) & slotMask) {
            const Entry* entry = m_slots[slot].load(std::memory_order_relaxed);
            if (entry == nullptr) {
                break;
            }
            if (entry->holds(scan)) {
                return &entry->text;
            }
        }
        if (m_count == capacity) {
            return nullptr;
        }
        auto* characters = new char16_t[static_cast<std::size_t>(scan.length)];
        for (qsizetype i = 0; i < scan.length; ++i) {
            characters[i] = static_cast<unsigned char>(bytes[i]);
        }
        auto* entry = new Entry{KeptBytes(scan), QString::fromRawData(reinterpret_cast<const QChar*>(characters), scan.length)};
        ++m_count;
        m_slots[slot].store(entry, std::memory_order_release);
        return &entry->text;
    }

private:
    struct Entry : KeptBytes {
        QString text;
    };
    // Twice the texts, so that a search meets an empty slot soon.
    static constexpr int slotBits = 12;
    static constexpr std::size_t slotCount = std::size_t(1) << slotBits;
    static constexpr std::size_t slotMask = slotCount - 1;
    static_assert(slotCount >= 2 * capacity);
    std::array<std::atomic<const Entry*>, slotCount> m_slots{};
    std::mutex m_addLock;
    std::size_t m_count = 0;
};

// Once every kept place is taken: the short ASCII texts this thread decoded last, shared
// (one count) instead of allocated and widened once more. Shared text is copied on write,
// so no holder sees another's change; each thread has its own, so nothing here is locked.
// Two texts per slot, the one used longer ago giving way, so that a few texts a sender
// alternates between (a bundle's addresses, a message's words) do not keep evicting one
// another.
class RecentTexts {
public:
    // The kept text of the bytes, valid until this thread's next call.
    const QString& text(const char* bytes, const TextScan& scan)
    {
        Slot& slot = m_slots[scan.slot<slotBits>()];
        for (std::size_t way = 0; way < slot.entries.size(); ++way) {
            if (slot.entries[way].holds(scan)) {
                slot.newest = way;
                return slot.entries[way].text;
            }
        }
        slot.newest = 1 - slot.newest;
        Entry& entry = slot.entries[slot.newest];
        entry.text = QString::fromLatin1(bytes, scan.length);
        entry.take(scan);
        return entry.text;
    }

private:
    struct Entry : KeptBytes {
        QString text;
    };
    struct Slot {
        std::array<Entry, 2> entries;
        std::size_t newest = 0;
    };
    static constexpr int slotBits = 6;
    std::array<Slot, std::size_t(1) << slotBits> m_slots;
};

// Constant-initialised, so that no first-use check stands before every search, and never
// destroyed (its destructor does nothing): the texts handed out point into it.
constinit KeptTexts keptTexts;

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

OrvOSCStringAdditions::StringExtent OrvOSCStringAdditions::oscStringExtent(const char* bytes, qsizetype maxLength)
{
    if (bytes == nullptr || maxLength <= 0) {
        return {};
    }
    // Tags fit in a word or two; no text is kept, so nothing but the end and the kind is
    // needed of them.
    std::uint64_t high = 0;
    for (qsizetype at = 0; at + 8 <= maxLength && at < 16; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        word = qFromLittleEndian(word);
        if (const std::uint64_t zeros = zeroBytesOf(word); zeros != 0) {
            return {at + std::countr_zero(zeros) / 8, ((high | (word & ~zeros & (zeros - 1))) & highs) == 0};
        }
        high |= word;
    }
    const TextScan scan = scanText(bytes, maxLength);
    return {scan.length, scan.length >= 0 && scan.plainASCII};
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

namespace {

// The text of a scanned string that is not kept yet, or never is. Apart from the search
// for a kept one, so that the common path stays small.
[[gnu::noinline]] const QString* textNotKept(const char* bytes, const TextScan& scan, qsizetype* bytesRead, QString& scratch)
{
    const qsizetype length = scan.length;
    // By far the most common text, and one that needs no decoder.
    if (scan.plainASCII) {
        // The empty text needs no allocation, and long ones are rare.
        if (!scan.keepable()) {
            scratch = QString::fromLatin1(bytes, length);
            return &scratch;
        }
        if (const QString* text = keptTexts.add(bytes, scan)) {
            return text;
        }
        thread_local RecentTexts recent;
        return &recent.text(bytes, scan);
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

}  // namespace

namespace {

[[gnu::noinline]] const QString* textOfScannedBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead, QString& scratch)
{
    const TextScan scan = scanText(bytes, maxLength);
    if (scan.length < 0) {
        if (bytesRead != nullptr) {
            *bytesRead = 0;
        }
        return nullptr;
    }
    if (bytesRead != nullptr) {
        *bytesRead = static_cast<qsizetype>(paddedTo4(scan.length + 1));
    }
    if (scan.plainASCII && scan.keepable()) {
        if (const QString* text = keptTexts.find(scan)) {
            return text;
        }
    }
    return textNotKept(bytes, scan, bytesRead, scratch);
}

}  // namespace

const QString* OrvOSCStringAdditions::textWithOSCStringBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead, QString& scratch)
{
    if (bytes == nullptr || maxLength <= 0) {
        if (bytesRead != nullptr) {
            *bytesRead = 0;
        }
        return nullptr;
    }
    // Most words a console sends, and many a show's cue numbers, end within the first
    // eight bytes: such a kept one is found from that word alone.
    if (maxLength >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        word = qFromLittleEndian(word);
        const std::uint64_t zeros = zeroBytesOf(word);
        if (zeros != 0) {
            word &= ~zeros & (zeros - 1);
            const qsizetype length = std::countr_zero(zeros) / 8;
            if (length > 0 && (word & highs) == 0) {
                if (const QString* text = keptTexts.findShort(word, length)) {
                    if (bytesRead != nullptr) {
                        *bytesRead = static_cast<qsizetype>(paddedTo4(length + 1));
                    }
                    return text;
                }
            }
        }
    }
    return textOfScannedBytes(bytes, maxLength, bytesRead, scratch);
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

bool OrvOSCNumberAdditions::isFloatNumber(const QVariant& value)
{
    const int type = typeIdOf(value);
    return type == QMetaType::Float || type == QMetaType::Double;
}

std::uint32_t OrvOSCNumberAdditions::oscIntValue(const QVariant& number)
{
    // Read straight out of the variant for the integer kinds: a conversion through the
    // meta-type system costs more than the rest of the encoding of the argument.
    const void* data = number.constData();
    std::uint64_t bits = 0;
    switch (typeIdOf(number)) {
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
    const int type = typeIdOf(number);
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
