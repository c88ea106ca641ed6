#include "osc/OrvOSCEncoding.h"

#include <QStringDecoder>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Padded lengths are computed in 64 bits: a count read from the wire may be near 2^32.
constexpr std::int64_t paddedTo4(std::int64_t length) { return (length + 3) & ~std::int64_t(3); }

std::uint32_t readBigEndian32(const char* bytes)
{
    return qFromBigEndian<std::uint32_t>(bytes);
}

}  // namespace

QByteArray OrvOSCStringAdditions::oscStringData(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    const qsizetype length = static_cast<qsizetype>(paddedTo4(bytes.size() + 1));
    bytes.append(length - bytes.size(), '\0');
    return bytes;
}

std::optional<QString> OrvOSCStringAdditions::stringWithOSCStringBytes(const char* bytes, qsizetype maxLength, qsizetype* bytesRead)
{
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (bytes == nullptr || maxLength <= 0) {
        return std::nullopt;
    }
    const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(maxLength));
    if (zero == nullptr) {
        return std::nullopt;
    }
    const qsizetype length = static_cast<const char*>(zero) - bytes;
    // Keep a leading byte-order mark as a character: it is part of the text that was sent.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes, length));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    if (bytesRead != nullptr) {
        *bytesRead = static_cast<qsizetype>(paddedTo4(length + 1));
    }
    return text;
}

QByteArray OrvOSCBlobAdditions::oscBlobData(const QByteArray& data)
{
    QByteArray bytes;
    const qsizetype padded = static_cast<qsizetype>(paddedTo4(data.size()));
    bytes.reserve(4 + padded);
    char count[4];
    qToBigEndian<std::uint32_t>(static_cast<std::uint32_t>(data.size()), count);
    bytes.append(count, 4);
    bytes.append(data);
    bytes.append(padded - data.size(), '\0');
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
    const int type = number.metaType().id();
    const std::uint64_t bits = (type == QMetaType::ULongLong || type == QMetaType::ULong)
                                   ? number.toULongLong()
                                   : static_cast<std::uint64_t>(number.toLongLong());
    return qToBigEndian(static_cast<std::uint32_t>(bits));
}

std::uint32_t OrvOSCNumberAdditions::oscFloatValue(const QVariant& number)
{
    const double value = number.toDouble();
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
