/*
 * Builds a class's property table by copying the base table and laying the class's own entries
 * over it, and turns loosely typed values into the exact types the setters take. Lookups hand out
 * pointers into the table's own hash, so such a pointer is good only while the table lives
 * unchanged. The numeric conversions share one gate, isNumber, and answer none instead of a
 * substitute when a value does not fit.
 */
#include "cues/CueProperty.h"

#include "core/OrvNull.h"

#include <cmath>
#include <limits>

CuePropertyTable::CuePropertyTable(const CuePropertyTable* base, std::initializer_list<CueProperty> own)
    : CuePropertyTable(base, std::vector<CueProperty>(own))
{
}

CuePropertyTable::CuePropertyTable(const CuePropertyTable* base, std::vector<CueProperty> own)
{
    if (base != nullptr) {
        m_properties = base->m_properties;
        m_stateKeys = base->m_stateKeys;
        m_transientStateKeys = base->m_transientStateKeys;
    }
    for (CueProperty& property : own) {
        // A key the base already lists keeps its place, so an overriding entry neither moves it
        // nor lists it twice.
        if (property.stateKey && !m_stateKeys.contains(property.key)) {
            m_stateKeys.append(property.key);
        }
        if (property.stateKey && property.transient) {
            m_transientStateKeys.insert(property.key);
        }
        // Copied out so that the key given to insert does not refer into the entry handed over
        // beside it. Inserting under an existing key replaces the base's entry.
        const QString key = property.key;
        m_properties.insert(key, std::move(property));
    }
}

const CueProperty* CuePropertyTable::find(const QString& key) const
{
    const auto found = m_properties.constFind(key);
    return found == m_properties.constEnd() ? nullptr : &*found;
}

namespace CueValue {

// Booleans count as numbers, so true converts to 1. Texts do not, although QVariant itself would
// parse "5".
bool isNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

std::optional<double> toDouble(const QVariant& value)
{
    if (!isNumber(value)) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<int> toInt(const QVariant& value)
{
    if (!isNumber(value)) {
        return std::nullopt;
    }
    const int id = value.metaType().id();
    // Unsigned types are compared unsigned: read as signed, the largest 64-bit value would turn
    // into -1 and pass the range test.
    if (id == QMetaType::ULongLong || id == QMetaType::ULong || id == QMetaType::UInt) {
        const qulonglong number = value.toULongLong();
        if (number > static_cast<qulonglong>(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return static_cast<int>(number);
    }
    if (id == QMetaType::Double || id == QMetaType::Float) {
        const double number = value.toDouble();
        // Truncates toward zero as a number's integer value does; NaN fails both tests.
        if (!(number > -2147483649.0 && number < 2147483648.0)) {
            return std::nullopt;
        }
        // The bounds lie one beyond int on both sides, so 2147483647.9 passes and becomes
        // 2147483647. Casting anything further out would be undefined.
        return static_cast<int>(number);
    }
    const qlonglong number = value.toLongLong();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

std::optional<bool> toBool(const QVariant& value)
{
    if (!isNumber(value)) {
        return std::nullopt;
    }
    if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float) {
        const double number = value.toDouble();
        // NaN differs from 0 and would otherwise read as true; an infinity does read as true.
        if (std::isnan(number)) {
            return std::nullopt;
        }
        return number != 0.0;
    }
    return value.toLongLong() != 0 || value.toULongLong() != 0;
}

std::optional<QString> toString(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

}  // namespace CueValue
