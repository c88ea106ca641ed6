#pragma once

#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstddef>
#include <memory>

// A virtual sound source placed on an audio map: its identity, name, position and spread.
class OrvAudioObject {
public:
    OrvAudioObject() = default;
    OrvAudioObject(QString uniqueID, QString name, QPointF position = {}, double spread = 0.0);
    // A new object at the point, with a fresh unique ID.
    static std::shared_ptr<OrvAudioObject> create(const QString& name, QPointF position = {}, double spread = 0.0);

    QString uniqueID() const { return m_uniqueID; }
    void setUniqueID(const QString& uniqueID) { m_uniqueID = uniqueID; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QPointF position() const { return m_position; }
    void setPosition(QPointF position) { m_position = position; }
    double spread() const { return m_spread; }
    // Never negative.
    void setSpread(double spread) { m_spread = spread < 0 ? 0.0 : spread; }
    // Empty when the object has no colour; "none", "None" and "NONE" clear it.
    QString colorName() const { return m_colorName; }
    void setColorName(const QString& name);
    static bool isNoColorName(const QString& name);
    // What remote clients read: "uniqueID", "name", "position" {"x", "y"}, "spread" and
    // "colorName" ("none" without a colour).
    QVariantMap dictionaryForOSC() const;

    std::shared_ptr<OrvAudioObject> copy() const { return std::make_shared<OrvAudioObject>(*this); }
    // What the level algorithm reads: the same position and spread.
    bool audioAlgorithmPropertiesAreEqual(const OrvAudioObject& other) const;
    bool isEqual(const OrvAudioObject& other) const;

private:
    QString m_uniqueID;
    QString m_name;
    QPointF m_position;
    double m_spread = 0.0;
    QString m_colorName;
};
using OrvAudioObjectPtr = std::shared_ptr<OrvAudioObject>;

// An ordered collection of audio objects; a copy holds copies of its objects.
class AudioObjectCollection {
public:
    static constexpr qsizetype notFound = -1;

    AudioObjectCollection() = default;
    explicit AudioObjectCollection(QList<OrvAudioObjectPtr> objects) : m_objects(std::move(objects)) {}

    qsizetype count() const { return m_objects.size(); }
    // Null outside the collection.
    OrvAudioObjectPtr audioObjectAtIndex(qsizetype index) const;
    // By identity; notFound when absent.
    qsizetype indexOfAudioObject(const OrvAudioObject* object) const;
    OrvAudioObjectPtr audioObjectWithUniqueID(const QString& uniqueID) const;
    QSet<QString> uniqueIDsForAllObjects() const;
    QStringList orderedUniqueIDsForAllObjects() const;
    void addAudioObject(const OrvAudioObjectPtr& object);
    // Replaces the object with the same unique ID; false when there is none.
    bool replaceAudioObjectWithObject(const OrvAudioObjectPtr& object);
    QStringList namesForAllObjects() const;
    // Whole names matching an OSC pattern regardless of case, in collection order;
    // nothing for a pattern that cannot be matched.
    QList<OrvAudioObjectPtr> objectsWithNamesMatchingOSCPattern(const QString& pattern) const;
    QVariantList audioObjectsForOSC() const;
    const QList<OrvAudioObjectPtr>& objects() const { return m_objects; }

    std::shared_ptr<AudioObjectCollection> copy() const;
    // A copy whose objects have new unique IDs (pasted objects are new objects).
    std::shared_ptr<AudioObjectCollection> copyWithNewUniqueIDs() const;
    // Every object equal, in the same order.
    bool isEqual(const AudioObjectCollection& other) const;

private:
    QList<OrvAudioObjectPtr> m_objects;
};
using AudioObjectCollectionPtr = std::shared_ptr<AudioObjectCollection>;
