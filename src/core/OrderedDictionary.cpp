/*
 * Stores a text-keyed ordered dictionary in a keyed archive and rebuilds it from one. Encoding
 * writes two parts, the values as a map and the key order as a list, because the map alone would
 * come back sorted by key. Decoding reads both parts and checks them against each other key by
 * key, so a reader gets a consistent dictionary, or std::nullopt with the error set on the coder.
 */
#include "core/OrderedDictionary.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

namespace {

const QString kDictionaryKey = QStringLiteral("dictionary");
const QString kArrayKey = QStringLiteral("array");

} // namespace

template <>
QString OrderedDictionary<QString, QVariant>::archiveClassName()
{
    return QStringLiteral("OrderedDictionary");
}

template <>
QSet<QString> OrderedDictionary<QString, QVariant>::decodingClasses()
{
    return {QStringLiteral("NSString"), QStringLiteral("NSDictionary"), QStringLiteral("NSArray")};
}

template <>
void OrderedDictionary<QString, QVariant>::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    QVariantMap values;
    for (const auto& [key, value] : m_dictionary) {
        values.insert(key, value);
    }
    coder.encodeObject(values, kDictionaryKey);
    coder.encodeObject(QStringList(m_array), kArrayKey);
}

template <>
std::optional<OrderedDictionary<QString, QVariant>> OrderedDictionary<QString, QVariant>::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> allowed = decodingClasses();
    const QVariant values = coder.decodeObjectOfClasses(allowed, kDictionaryKey);
    const QVariant order = coder.decodeObjectOfClasses(allowed, kArrayKey);
    // A decode failure must end here: the coder already holds its error, and an invalid value
    // would pass below as an empty dictionary.
    if (coder.hasError()) {
        return std::nullopt;
    }
    auto refuse = [&coder](const QString& problem) -> std::optional<OrderedDictionary> {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("ordered dictionary is malformed: %1").arg(problem));
        return std::nullopt;
    };
    // An archive without either part is an empty dictionary; any other shape must pair
    // up exactly, or lookups by position and by key would disagree.
    if (values.isValid() && values.metaType() != QMetaType::fromType<QVariantMap>()) {
        return refuse(QStringLiteral("'dictionary' is not a dictionary"));
    }
    if (order.isValid() && order.metaType() != QMetaType::fromType<QVariantList>()) {
        return refuse(QStringLiteral("'array' is not a list"));
    }
    const QVariantMap map = values.toMap();
    const QVariantList keys = order.toList();
    // With equal counts, known keys and no repeats, the list must hold each key of the map once.
    // For the keys a, a and a map of a and b the counts agree at 2, and the duplicate check
    // refuses the second a.
    if (keys.size() != map.size()) {
        return refuse(QStringLiteral("'array' holds %1 keys for %2 values").arg(keys.size()).arg(map.size()));
    }
    OrderedDictionary result(keys.size());
    for (const QVariant& key : keys) {
        if (key.metaType() != QMetaType::fromType<QString>()) {
            return refuse(QStringLiteral("a key in 'array' is not a string"));
        }
        const QString text = key.toString();
        const auto found = map.constFind(text);
        if (found == map.constEnd()) {
            return refuse(QStringLiteral("the key '%1' has no value").arg(text));
        }
        if (result.m_dictionary.contains(text)) {
            return refuse(QStringLiteral("the key '%1' is listed twice").arg(text));
        }
        result.m_dictionary.emplace(text, *found);
        result.m_array.append(text);
    }
    return result;
}
