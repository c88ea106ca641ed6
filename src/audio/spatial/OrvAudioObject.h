#pragma once

#include "core/OrvArchiveRegistry.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

// A sound source placed on an audio map: its identity, name, position, spread (the
// diameter it covers, 0 for a point source) and an optional cue colour name. A new object
// has a fresh unique ID and lies at OrvInvalidPoint: it has not been placed yet. Objects
// are plain values that post nothing: whoever changes one tells its collection or owner.
// The identity, name, position and spread can be read from any thread.
class OrvAudioObject : public OrvCoding {
public:
    OrvAudioObject();
    OrvAudioObject(QString uniqueID, QString name, QPointF position = {}, double spread = 0.0);
    OrvAudioObject(const OrvAudioObject& other);
    OrvAudioObject& operator=(const OrvAudioObject& other) = delete;
    ~OrvAudioObject() override = default;
    // A new object at the point, with a fresh unique ID.
    static std::shared_ptr<OrvAudioObject> create(const QString& name, QPointF position = {}, double spread = 0.0);
    static QString newUniqueID();

    QString uniqueID() const;
    void setUniqueID(const QString& uniqueID);
    QString name() const;
    void setName(const QString& name);
    QPointF position() const;
    void setPosition(QPointF position);
    double spread() const;
    void setSpread(double spread);
    // Empty when the object has no colour; any letter case of "none" clears it.
    QString color() const { return m_color; }
    void setColor(const QString& name);
    static bool isNoColorName(const QString& name);

    // A copy of the same class, with the same unique ID: the same object to every lookup.
    virtual std::shared_ptr<OrvAudioObject> copy() const { return std::make_shared<OrvAudioObject>(*this); }
    // What the level algorithm reads: exactly the same position and spread.
    bool audioAlgorithmPropertiesAreEqual(const OrvAudioObject& other) const;
    // Of exactly the same class, with equal fields.
    virtual bool isEqual(const OrvAudioObject& other) const;
    std::size_t hash() const;
    virtual QString description() const;

    // The form remote clients read and write: "uniqueID", "name", "position" {"x", "y"},
    // and here "spread" and "colorName" ("none" without a colour).
    virtual QVariantMap dictionaryForOSC() const;
    // Sets every given value that differs from the object's own; true when one was set
    // (also when a setter then ignored it, and for keys no field answers to).
    virtual bool updatePropertiesWithOSCDictionary(QVariantMap dictionary);
    // A new object of this class with the dictionary applied; a missing "uniqueID" keeps
    // the fresh one.
    template <typename T = OrvAudioObject>
    static std::shared_ptr<T> initWithOSCDictionary(const QVariantMap& dictionary)
    {
        auto object = std::make_shared<T>();
        object->updatePropertiesWithOSCDictionary(dictionary);
        return object;
    }

    // By field name ("colorName" stands for the colour too); a key no field answers to is
    // logged and gives nothing (reading) or changes nothing (writing).
    virtual QVariant valueForKey(const QString& key) const;
    virtual void setValueForKey(const QVariant& value, const QString& key);

    // The pasteboard type of every map object, and its data: a secure archive of the
    // object, none while the application quits.
    static QString pasteboardType();
    QByteArray pasteboardDataForType(const QString& type) const;
    // The object archived in pasteboard data, or null.
    static std::shared_ptr<OrvAudioObject> objectFromPasteboardData(const QByteArray& data);

    static QString archiveClassName() { return QStringLiteral("OrvAudioObject"); }
    QString classNameForCoder() const override { return orvArchiveClassName<OrvAudioObject>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvAudioObject> initWithCoder(OrvKeyedUnarchiver& coder);
    // The classes an object's own archive may hold besides the object classes.
    static QSet<QString> valueClassesForCoder();
    // The classes of every kind of map object with what they hold, for decoding.
    static QSet<QString> decodingClasses();

protected:
    // The base keys of an archive, into an object of any class.
    void readBaseKeysFromCoder(OrvKeyedUnarchiver& coder);
    // "ERROR: undefined key in ..." for the operation and key.
    void logUndefinedKey(const char* operation, const QString& key) const;
    QString baseDescription(const QString& values) const;
    // The values of the keys all classes share, by value equality.
    bool hasEqualBaseFields(const OrvAudioObject& other) const;
    // Numbers by value (200 equals 200.0), points exactly, level matrices by their
    // cells and gangs, everything else as the variant compares.
    static bool valuesAreEqual(const QVariant& a, const QVariant& b);

private:
    mutable std::mutex m_lock;
    QString m_uniqueID;
    QString m_name;
    QPointF m_position;
    double m_spread = 0.0;
    QString m_color;
};
using OrvAudioObjectPtr = std::shared_ptr<OrvAudioObject>;
