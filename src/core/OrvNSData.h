#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Helpers between data and text.
namespace OrvNSData {

// The bytes of Base64 text in the standard alphabet with "=" padding, read as the
// content of a data element of an XML property list: space, tab, carriage return and
// line feed anywhere are skipped. Anything else outside the alphabet, padding that is
// not at the end or not 0 to 2 "=" long, or a length (without white space) that is not
// a multiple of four yields none. Empty text is empty data.
std::optional<QByteArray> dataWithBase64String(const QString& text);

// The data read as UTF-8 text up to its first zero byte (all of it when it has none);
// invalid or truncated UTF-8 yields none.
std::optional<QString> UTF8String(const QByteArray& data);

}  // namespace OrvNSData
