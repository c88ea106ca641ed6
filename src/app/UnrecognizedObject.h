#pragma once

#include "core/OrvArchivedObject.h"

#include <QMetaType>
#include <QVariantMap>

#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// What an archived object of a class this build does not have decodes as, so that a
// workspace written by a build with more classes still opens. It is a dictionary (of the
// dictionary entries the object carries, if any). Until that dictionary is changed it is
// written back as the object that was read, under its own class, so that nothing of it
// is lost; changed, or made here, it is written as the plain dictionary that it is.
// (Cues of such classes have a placeholder of their own, UnrecognizedCue.)
class UnrecognizedObject {
public:
    const QVariantMap& dictionary() const { return m_dictionary; }
    void setDictionary(const QVariantMap& dictionary)
    {
        m_dictionary = dictionary;
        m_archived.reset();
    }

    int count() const { return static_cast<int>(m_dictionary.size()); }
    QVariant objectForKey(const QString& key) const { return m_dictionary.value(key); }
    void setObject(const QVariant& value, const QString& key)
    {
        m_dictionary.insert(key, value);
        m_archived.reset();
    }
    void removeObject(const QString& key)
    {
        m_dictionary.remove(key);
        m_archived.reset();
    }
    // The object as it was read; null once changed, or for one made here.
    std::shared_ptr<const OrvArchivedObject> archivedObject() const { return m_archived; }

    bool operator==(const UnrecognizedObject& other) const { return m_dictionary == other.m_dictionary; }

    static QString archiveClassName() { return QStringLiteral("UnrecognizedObject"); }
    static QStringList archiveClassChain();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<UnrecognizedObject> initWithCoder(OrvKeyedUnarchiver& coder);
    QVariant replacementObjectForCoder() const;

private:
    QVariantMap m_dictionary;
    std::shared_ptr<OrvArchivedObject> m_archived;
};
Q_DECLARE_METATYPE(UnrecognizedObject)
