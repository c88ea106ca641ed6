#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <optional>

// The OSC 1.0 payload encodings of strings, blobs and numbers, and their decoders. The
// decoders read received bytes: each is given the bytes it may look at and never reads
// past them.

namespace OrvOSCStringAdditions {
// The UTF-8 bytes up to the first zero character, then 1 to 4 zero bytes to a multiple
// of 4. (An OSC string cannot hold a zero byte; the text ends there.)
QByteArray oscStringData(const QString& text);
// The text of the OSC string at `bytes`, looking at no more than maxLength bytes; none
// without a zero byte among them or with invalid UTF-8 (bytesRead 0 then). bytesRead is
// the padded length, which can exceed maxLength when the padding is cut off.
std::optional<QString> stringWithOSCStringBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead);
// The same text by reference, for a decoder that copies it once into where it goes: a
// text kept for the next decode, valid at least until this thread's next call, or
// `scratch`. Null where stringWithOSCStringBytes answers none.
const QString* textWithOSCStringBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead, QString& scratch);
// Where the OSC string at `bytes` ends and whether it is plain ASCII (valid UTF-8 whose
// characters are the bytes themselves), found in one pass over no more than maxLength
// bytes. length is the count of bytes before the zero byte, -1 without one.
struct StringExtent {
    qsizetype length = -1;
    bool plainASCII = false;
};
StringExtent oscStringExtent(const char* bytes, qsizetype maxLength);
}  // namespace OrvOSCStringAdditions

// The bytes of one OSC string, sized before they are written so that an encoder can
// fill a buffer of the packet's final length: a text of plain ASCII (the common case of
// addresses and tags) is taken character by character, any other through its UTF-8
// form; both the same bytes oscStringData writes.
class OrvOSCStringBytes {
public:
    OrvOSCStringBytes() = default;
    explicit OrvOSCStringBytes(QStringView text);

    // With the 1 to 4 zero bytes.
    qsizetype paddedSize() const { return (m_length + 4) & ~qsizetype(3); }
    // Writes paddedSize() bytes; answers the end of them.
    char* write(char* out) const;

private:
    QStringView m_ascii;
    QByteArray m_utf8;
    qsizetype m_length = 0;
};

namespace OrvOSCBlobAdditions {
// The 4-byte big-endian count, the bytes, then zero bytes to a multiple of 4.
QByteArray oscBlobData(const QByteArray& data);
// The same bytes written into a buffer of at least oscBlobSize; answers their end.
qsizetype oscBlobSize(qsizetype dataSize);
char* writeOSCBlob(char* out, QByteArrayView data);
// The blob at `bytes`; none (bytesRead 0) when its count runs past maxLength. bytesRead
// is the padded length, which can exceed maxLength when the padding is cut off.
std::optional<QByteArray> dataWithOSCBlobBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead);
}  // namespace OrvOSCBlobAdditions

namespace OrvOSCNumberAdditions {
// The type id of a value, read in place: QVariant::metaType() is a call into Qt, and the
// encoder asks it of every argument more than once.
inline int typeIdOf(const QVariant& value) { return value.data_ptr().typeId(); }
// Whether a value is a number of an integer storage kind (booleans and characters
// included) or of a floating-point one.
constexpr bool isIntegerType(int typeId)
{
    switch (typeId) {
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
inline bool isIntegerNumber(const QVariant& value) { return isIntegerType(typeIdOf(value)); }
bool isFloatNumber(const QVariant& value);
// The 32-bit payload words, laid out in memory in big-endian byte order: the low 32 bits
// of the integer value, and the value as an IEEE single.
std::uint32_t oscIntValue(const QVariant& number);
std::uint32_t oscFloatValue(const QVariant& number);
// A signed 32-bit big-endian integer (an int QVariant) or an IEEE single (a float
// QVariant); an invalid QVariant with fewer than 4 bytes.
QVariant numberWithOSCIntBytes(const char* bytes, qsizetype maxLength);
QVariant numberWithOSCFloatBytes(const char* bytes, qsizetype maxLength);
}  // namespace OrvOSCNumberAdditions
