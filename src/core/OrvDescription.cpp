/*
 * Turns a value into readable text by testing its type in a fixed order: invalid, text, boolean,
 * number, list, map, bytes, then whatever converts to a string. Lists and maps call back into the
 * same function one level deeper, so nesting shows as indentation. The caller places the first
 * line; a container indents only its entries and its closing bracket.
 */
#include "core/OrvDescription.h"

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

QString OrvDescription::indentText(int indent)
{
    return QStringLiteral("    ").repeated(qMax(indent, 0));
}

QString OrvDescription::nullText()
{
    return QStringLiteral("(null)");
}

bool OrvDescription::isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

QString OrvDescription::forObject(const QString& text, int)
{
    return text;
}

QString OrvDescription::forObject(const QVariant& value, int indent)
{
    if (!value.isValid()) {
        return nullText();
    }
    const int typeId = value.typeId();
    if (typeId == QMetaType::QString) {
        return value.toString();
    }
    // Must come before isNumber, which accepts booleans too: QVariant would write them as "true"
    // or "false".
    if (typeId == QMetaType::Bool) {
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (isNumber(value)) {
        return value.toString();
    }
    const QString outer = indentText(indent);
    const QString inner = indentText(indent + 1);
    if (typeId == QMetaType::QVariantList || typeId == QMetaType::QStringList) {
        const QVariantList list = value.toList();
        QString text = QStringLiteral("(\n");
        // At indent 0 the numbers 1 and 2 give "(", "    1,", "    2" and ")" on four lines; the
        // last entry has no comma.
        for (qsizetype i = 0; i < list.size(); ++i) {
            text += inner + forObject(list.at(i), indent + 1);
            text += (i + 1 < list.size()) ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        return text + outer + QStringLiteral(")");
    }
    if (typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantHash) {
        // Converting a hash to a map also sorts it by key, so equal contents read the same.
        const QVariantMap map = value.toMap();
        QString text = QStringLiteral("{\n");
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // One arg call fills all three places in a single pass, so a "%1" inside a key or
            // value stays as it is.
            text += QStringLiteral("%1%2 = %3;\n").arg(inner, it.key(), forObject(it.value(), indent + 1));
        }
        return text + outer + QStringLiteral("}");
    }
    if (typeId == QMetaType::QByteArray) {
        // Bytes in groups of four, as the stored files' data values read in logs.
        const QByteArray hex = value.toByteArray().toHex();
        QString text = QStringLiteral("<");
        // Eight hex digits are four bytes: the bytes 1 to 6 read "<01020304 0506>".
        for (qsizetype i = 0; i < hex.size(); i += 8) {
            if (i > 0) {
                text += QLatin1Char(' ');
            }
            text += QString::fromLatin1(hex.mid(i, 8));
        }
        return text + QStringLiteral(">");
    }
    if (value.canConvert<QString>()) {
        return value.toString();
    }
    return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
}
