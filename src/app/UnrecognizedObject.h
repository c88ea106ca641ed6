#pragma once

#include "core/OrvArchiveRegistry.h"

#include <QMetaType>
#include <QVariantMap>

#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// What an archived object of a class this build does not have decodes as, so that a
// workspace written by a build with more classes still opens. It is a dictionary: it
// reads and writes itself as the dictionary that it is, and the class it was archived
// under is not kept.
class UnrecognizedObject {
public:
    const QVariantMap& dictionary() const { return m_dictionary; }
    void setDictionary(const QVariantMap& dictionary) { m_dictionary = dictionary; }

    int count() const { return static_cast<int>(m_dictionary.size()); }
    QVariant objectForKey(const QString& key) const { return m_dictionary.value(key); }
    void setObject(const QVariant& value, const QString& key) { m_dictionary.insert(key, value); }
    void removeObject(const QString& key) { m_dictionary.remove(key); }

    bool operator==(const UnrecognizedObject& other) const { return m_dictionary == other.m_dictionary; }

    static QString archiveClassName() { return QStringLiteral("UnrecognizedObject"); }
    static QStringList archiveClassChain();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<UnrecognizedObject> initWithCoder(OrvKeyedUnarchiver& coder);
    QVariant replacementObjectForCoder() const { return m_dictionary; }

private:
    QVariantMap m_dictionary;
};
Q_DECLARE_METATYPE(UnrecognizedObject)
