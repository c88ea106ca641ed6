/*
 * Prints Qt strings in quotes, byte arrays as spaced hex and variants with their type name; the
 * overloads sit in Qt's namespace so GoogleTest finds them by argument-dependent lookup.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <ostream>

// Readable GoogleTest failure messages for Qt values.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QByteArray& value, std::ostream* os) { *os << "QByteArray(" << value.toHex(' ').toStdString() << ')'; }
inline void PrintTo(const QVariant& value, std::ostream* os)
{
    *os << "QVariant(" << value.typeName() << ": " << value.toString().toStdString() << ')';
}
QT_END_NAMESPACE
