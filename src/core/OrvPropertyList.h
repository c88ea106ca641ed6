#pragma once

#include "core/OrvError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// Plain property lists (not keyed archives) in their binary form, as the pasteboard
// carries dictionaries between processes. Only the kinds a property list holds are
// written and read: dictionaries with string keys, arrays, strings, booleans, integers,
// reals and data. Data from the pasteboard is outside input: anything malformed,
// oversized or of another kind gives an error, never a crash.
class OrvPropertyList {
public:
    // Larger data is refused before it is parsed.
    static constexpr qsizetype maximumDataSize = 64 * 1024 * 1024;

    static QString errorDomain();

    // The binary property list of the value; an error when some value in it is of a
    // kind a property list cannot hold.
    static OrvResult<QByteArray> binaryData(const QVariant& value);

    // The value of a binary property list: QVariantMap, QVariantList, QString, bool,
    // qlonglong, double or QByteArray.
    static OrvResult<QVariant> fromData(const QByteArray& data);
};
