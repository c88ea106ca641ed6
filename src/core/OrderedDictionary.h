#pragma once

#include "core/OrvDescription.h"
#include "log/TLog.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// A map that keeps its keys in an order of its own: the order of first insertion
// unless a value is explicitly stored at the end or at a position, or the keys are
// sorted. Lookups by key stay constant-time; positions cost a walk of the key list.
//
// The "no key" of the callers is a null QString (or a null pointer for pointer keys):
// it stores, removes and finds nothing and is logged. Lookups answer std::nullopt
// when there is no value, so a stored invalid QVariant stays distinguishable from an
// absent one. Copies are independent containers that share the values themselves
// (QVariant is implicitly shared, pointer values point at the same objects).
//
// Not thread-safe: used from one thread at a time or under its owner's lock.
template <typename Key = QString, typename Value = QVariant>
class OrderedDictionary {
public:
    using KeyList = QList<Key>;
    using KeyLess = std::function<bool(const Key&, const Key&)>;

    OrderedDictionary() = default;
    explicit OrderedDictionary(qsizetype capacity)
    {
        if (capacity > 0) {
            m_dictionary.reserve(static_cast<std::size_t>(capacity));
            m_array.reserve(capacity);
        }
    }

    // A new key goes to the end; an existing key keeps its position.
    void setObject(const Value& value, const Key& key)
    {
        if (isNullKey(key)) {
            logNullKeyStore(value);
            return;
        }
        auto [it, inserted] = m_dictionary.insert_or_assign(key, value);
        (void)it;
        if (inserted) {
            m_array.append(key);
        }
    }

    // The key moves to the end, whether it was present or not.
    void setObjectAtEnd(const Value& value, const Key& key)
    {
        if (isNullKey(key)) {
            logNullKeyStore(value);
            return;
        }
        removeFromOrder(key);
        m_dictionary.insert_or_assign(key, value);
        m_array.append(key);
    }

    // The key goes to the index, counted without the key itself when it was present.
    // An index outside 0...count (after that removal) is refused and changes nothing.
    void insertObject(const Value& value, const Key& key, qsizetype index)
    {
        if (isNullKey(key)) {
            logNullKeyStore(value);
            return;
        }
        const qsizetype countWithoutKey = m_dictionary.contains(key) ? count() - 1 : count();
        if (index < 0 || index > countWithoutKey) {
            TLog::error(QStringLiteral("Error: OrderedDictionary index %1 beyond bounds 0...%2 when trying to insert: %3")
                            .arg(index)
                            .arg(countWithoutKey)
                            .arg(OrvDescription::forObject(value)));
            return;
        }
        removeFromOrder(key);
        m_dictionary.insert_or_assign(key, value);
        m_array.insert(index, key);
    }

    // A value stores it as setObject does; no value removes the key.
    void setObjectForKeyedSubscript(const std::optional<Value>& value, const Key& key)
    {
        if (value) {
            setObject(*value, key);
        } else {
            removeObject(key);
        }
    }

    void removeObject(const Key& key)
    {
        if (isNullKey(key)) {
            TLog::error(QStringLiteral("Error: OrderedDictionary given a nil key when trying to remove an object"));
            return;
        }
        if (m_dictionary.erase(key) > 0) {
            m_array.removeOne(key);
        }
    }

    void removeAllObjects()
    {
        m_dictionary.clear();
        m_array.clear();
    }

    qsizetype count() const { return m_array.size(); }
    bool isEmpty() const { return m_array.isEmpty(); }

    std::optional<Value> objectForKey(const Key& key) const
    {
        if (isNullKey(key)) {
            TLog::error(QStringLiteral("Error: OrderedDictionary given a nil key when trying to retrieve an object"));
            return std::nullopt;
        }
        const auto it = m_dictionary.find(key);
        if (it == m_dictionary.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    // The key at a position below count. Any other position is logged and answers a
    // default key (a null QString for text keys).
    Key keyAtIndex(qsizetype index) const
    {
        if (index < 0 || index >= count()) {
            logIndexOutOfBounds(index);
            return Key();
        }
        return m_array.at(index);
    }

    // The value at a position below count; any other position as for keyAtIndex.
    Value objectAtIndex(qsizetype index) const
    {
        if (index < 0 || index >= count()) {
            logIndexOutOfBounds(index);
            return Value();
        }
        return m_dictionary.at(m_array.at(index));
    }

    // Constant-time membership: asking indexOfKey for it walks the key order.
    bool containsKey(const Key& key) const { return !isNullKey(key) && m_dictionary.contains(key); }

    // -1 when the key is not there.
    qsizetype indexOfKey(const Key& key) const
    {
        if (isNullKey(key)) {
            return -1;
        }
        return m_array.indexOf(key);
    }

    // The positions, ascending, whose values equal the given one.
    QList<qsizetype> indexesOfObject(const Value& value) const
    {
        QList<qsizetype> indexes;
        for (qsizetype i = 0; i < m_array.size(); ++i) {
            if (m_dictionary.at(m_array.at(i)) == value) {
                indexes.append(i);
            }
        }
        return indexes;
    }

    // The key order itself; iterate it forwards or backwards (rbegin/rend) to walk
    // the keys in order.
    const KeyList& allKeys() const { return m_array; }

    QList<Value> allValues() const
    {
        QList<Value> values;
        values.reserve(m_array.size());
        for (const Key& key : m_array) {
            values.append(m_dictionary.at(key));
        }
        return values;
    }

    std::optional<Key> firstKey() const
    {
        if (m_array.isEmpty()) {
            return std::nullopt;
        }
        return m_array.first();
    }
    std::optional<Key> lastKey() const
    {
        if (m_array.isEmpty()) {
            return std::nullopt;
        }
        return m_array.last();
    }
    std::optional<Value> firstValue() const
    {
        if (m_array.isEmpty()) {
            return std::nullopt;
        }
        return m_dictionary.at(m_array.first());
    }
    std::optional<Value> lastValue() const
    {
        if (m_array.isEmpty()) {
            return std::nullopt;
        }
        return m_dictionary.at(m_array.last());
    }

    // Reorders the keys by the comparator ("less than"); keys that compare equal keep
    // their relative order.
    void sortKeys(const KeyLess& less)
    {
        if (less) {
            std::stable_sort(m_array.begin(), m_array.end(), less);
        }
    }

    // "{", one "key = value;" line a key in order, "}", each line led by four spaces
    // per indent level and the entries by four more.
    QString description(int indent = 0) const
    {
        const QString indentText = OrvDescription::indentText(indent);
        QString text = QStringLiteral("%1{\n").arg(indentText);
        for (const Key& key : m_array) {
            text += QStringLiteral("%1    %2 = %3;\n")
                        .arg(indentText, OrvDescription::forObject(key, indent),
                             OrvDescription::forObject(m_dictionary.at(key), indent));
        }
        text += QStringLiteral("%1}\n").arg(indentText);
        return text;
    }

    // Keyed archive form, for the text-keyed dictionary of values (the other
    // instantiations declare these but have no archive form): the values under
    // "dictionary", the key order under "array". Reading allows strings,
    // dictionaries and lists (decodingClasses), and refuses, with an error on the
    // coder, an archive whose order does not hold each key of the values exactly once.
    static QString archiveClassName();
    static QSet<QString> decodingClasses();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<OrderedDictionary> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    static bool isNullKey(const Key& key)
    {
        if constexpr (requires { key.isNull(); }) {
            return key.isNull();
        } else if constexpr (requires { key == nullptr; }) {
            return key == nullptr;
        } else {
            return false;
        }
    }

    void removeFromOrder(const Key& key)
    {
        if (m_dictionary.erase(key) > 0) {
            m_array.removeOne(key);
        }
    }

    void logNullKeyStore(const Value& value) const
    {
        TLog::error(QStringLiteral("Error: OrderedDictionary given a nil key when trying to store: %1")
                        .arg(OrvDescription::forObject(value)));
    }

    void logIndexOutOfBounds(qsizetype index) const
    {
        TLog::error(QStringLiteral("Error: OrderedDictionary index %1 beyond bounds for count %2").arg(index).arg(count()));
    }

    std::unordered_map<Key, Value> m_dictionary;
    KeyList m_array;
};

using OrvOrderedVariantDictionary = OrderedDictionary<QString, QVariant>;

template <>
QString OrderedDictionary<QString, QVariant>::archiveClassName();
template <>
QSet<QString> OrderedDictionary<QString, QVariant>::decodingClasses();
template <>
void OrderedDictionary<QString, QVariant>::encodeWithCoder(OrvKeyedArchiver& coder) const;
template <>
std::optional<OrderedDictionary<QString, QVariant>> OrderedDictionary<QString, QVariant>::initWithCoder(OrvKeyedUnarchiver& coder);

Q_DECLARE_METATYPE(OrvOrderedVariantDictionary)
