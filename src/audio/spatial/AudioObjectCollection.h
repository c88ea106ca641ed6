#pragma once

#include "audio/spatial/OrvAudioObject.h"
#include "audio/spatial/OrvCalibrationPoint.h"
#include "audio/spatial/OrvFilterLine.h"

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <cstddef>
#include <memory>
#include <optional>
#include <set>

class AudioMap;

// Posted, with the collection as object, after every edit of a collection's membership or
// order and after bulk moves; synchronously, on the thread of the edit.
inline const QString TovraUpdateAudioObjectCollectionNotification = QStringLiteral("TovraUpdateAudioObjectCollection");

// An ordered list of audio objects of one class, with an identity of its own (kept by
// copies, new for a decoded collection), the naming rules for new and inserted objects,
// lookups by index, ID, name and OSC pattern, and bulk edits of positions. Objects entering
// through insertion get fresh unique IDs, so IDs stay unique within a collection; names
// need not be. Edited on the main thread; takes no locks.
class AudioObjectCollection : public OrvCoding {
public:
    static constexpr qsizetype notFound = -1;

    AudioObjectCollection();
    // Holds the given objects themselves, unchanged (for owners that build one up).
    explicit AudioObjectCollection(QList<OrvAudioObjectPtr> objects);
    AudioObjectCollection(const AudioObjectCollection&) = delete;
    AudioObjectCollection& operator=(const AudioObjectCollection&) = delete;
    ~AudioObjectCollection() override = default;

    QUuid collectionID() const { return m_collectionID; }
    void setCollectionID(const QUuid& collectionID) { m_collectionID = collectionID; }
    // The map that owns the collection; null for a cue's own objects.
    std::shared_ptr<AudioMap> audioMap() const { return m_audioMap.lock(); }
    void setAudioMap(const std::shared_ptr<AudioMap>& map) { m_audioMap = map; }

    // --- Reading ---------------------------------------------------------------------------
    qsizetype count() const { return m_objects.size(); }
    qsizetype countOfAudioObjects() const { return count(); }
    const QList<OrvAudioObjectPtr>& audioObjects() const { return m_objects; }
    const QList<OrvAudioObjectPtr>& objects() const { return m_objects; }
    // Null outside the collection.
    OrvAudioObjectPtr audioObjectAtIndex(qsizetype index) const;
    // The first object equal to the given one; notFound when none.
    qsizetype indexOfAudioObject(const OrvAudioObject* object) const;
    OrvAudioObjectPtr audioObjectWithUniqueID(const QString& uniqueID) const;
    // Exact name, letter case counting; null for no name.
    OrvAudioObjectPtr audioObjectNamed(const QString& name) const;
    QStringList orderedUniqueIDsForAllObjects() const;
    QSet<QString> uniqueIDsForAllObjects() const;
    // The non-empty names.
    QSet<QString> namesForAllObjects() const;
    QVariantList audioObjectsForOSC() const;
    // OrvInvalidPoint outside the collection.
    QPointF pointForAudioObjectAtIndex(qsizetype index) const;
    // The first object within Orv_CGFLOAT_EPS of the point on both axes.
    qsizetype indexOfAudioObjectAtPoint(QPointF point) const;
    // Empty outside the collection.
    QString labelForAudioObjectAtIndex(qsizetype index) const;
    // The placed objects' extent, at least 1 wide and high; OrvInvalidRect when none is
    // placed.
    QRectF boundingRectForAllPoints() const;

    // --- The collection's class -------------------------------------------------------------
    // Whether the collection takes the object as one of its objects.
    virtual bool canHandlePoint(const OrvAudioObject& object) const;
    // A new, unnamed object of the collection's class at the point.
    virtual OrvAudioObjectPtr newAudioObjectAtPoint(QPointF point) const;
    virtual QString audioObjectClassName() const { return orvArchiveClassName<OrvAudioObject>(); }
    static QString archiveClassName() { return QStringLiteral("AudioObjectCollection"); }
    QString classNameForCoder() const override { return orvArchiveClassName<AudioObjectCollection>(); }

    // --- Identity --------------------------------------------------------------------------
    // Same class, map link and collection ID; copies of the objects (keeping their IDs).
    std::shared_ptr<AudioObjectCollection> copy() const;
    // A copy whose objects have new unique IDs (pasted objects are new objects).
    std::shared_ptr<AudioObjectCollection> copyWithNewUniqueIDs() const;
    // New unique IDs in place; reports nothing.
    void resetAllObjectUniqueIDs();
    // Same class and collection ID, equal objects in order.
    bool isEqual(const AudioObjectCollection& other) const;
    std::size_t hash() const { return qHash(m_collectionID); }
    // Same class, equal objects in order, whatever the collection IDs: whether the content
    // changed.
    bool audioObjectsAreEqualToCollectionObjects(const AudioObjectCollection& other) const;
    QString description() const;

    // --- Editing (each reports as its comment says) -----------------------------------------
    // Appends the object itself, reporting nothing (for owners building a collection up).
    void addAudioObject(const OrvAudioObjectPtr& object);
    // Holds the given objects (the same objects, a new list); reports unless given the list
    // already held.
    void setAudioObjects(const QList<OrvAudioObjectPtr>& objects);
    // Takes the given objects themselves: each gets a new unique ID, a name already taken
    // becomes "<name> copy", then "<name> 2" ... "<name> 1000". An index beyond the count
    // appends. Reports once for a non-empty list.
    void insertAudioObjects(const QList<OrvAudioObjectPtr>& objects, qsizetype index);
    // Objects matched by equality; reports for a non-empty list.
    void moveAudioObjects(const QList<OrvAudioObjectPtr>& objects, qsizetype index);
    // Indexes beyond the count are skipped; reports once for a non-empty set.
    void removeAudioObjectsAtIndexes(const std::set<qsizetype>& indexes);
    // The first object with the same unique ID becomes the given object itself; false (and
    // nothing reported) when there is none.
    bool replaceAudioObjectWithObject(const OrvAudioObjectPtr& object);
    // A new unnamed object of the collection's class appended at the point.
    OrvAudioObjectPtr addAudioObjectAtPoint(QPointF point);
    // Objects the collection takes stay as they are; anything else is a point and gets a
    // new object there.
    struct ObjectOrPoint {
        OrvAudioObjectPtr object;
        QPointF point;
    };
    void insertAudioObjectsAtPoints(const QList<ObjectOrPoint>& items, qsizetype index);
    // Both report once, also for an empty set.
    void translateAudioObjectsAtIndexes(const std::set<qsizetype>& indexes, double dx, double dy);
    void scaleAudioObjectsAtIndexes(const std::set<qsizetype>& indexes, double sx, double sy, QPointF origin);
    // By index, up to the shorter count, only between collections of exactly one class;
    // the IDs of the objects whose position changed, none when none did. Neither reports.
    std::optional<QSet<QString>> setPositionsFromCollectionObjects(const AudioObjectCollection& other);
    void setSpreadsFromCollectionObjects(const AudioObjectCollection& other);
    // Replaces the list without reporting; none is an error.
    void flashAudioObjects(const std::optional<QList<OrvAudioObjectPtr>>& objects);
    void audioObjectsDidChange();

    // --- Names for new objects ---------------------------------------------------------------
    // The letter after the greatest single-letter name ("A" with none); "Object <count>"
    // after Z. The cues' objects are named so.
    QString nextSingleLetterObjectName() const;
    // "AA", "BB", ... after the greatest doubled letter; the maps' objects are named so.
    QString nextDoubleLetterObjectName() const;

    // --- OSC lookups -------------------------------------------------------------------------
    // Whole non-empty names matching an OSC pattern regardless of case, in collection order;
    // nothing for a pattern that cannot be matched.
    QList<OrvAudioObjectPtr> objectsWithNamesMatchingOSCPattern(const QString& pattern) const;
    // Their names, each once, in collection order.
    QStringList objectNamesMatchingOSCPattern(const QString& pattern) const;
    // The objects whose index plus the offset, in decimal, matches the pattern.
    QList<OrvAudioObjectPtr> objectsAtIndexesMatchingOSCPattern(const QString& pattern, qsizetype indexOffset) const;

    // --- Archive ------------------------------------------------------------------------------
    // One key, "audioObjects"; a decoded collection has a new collection ID unless the
    // archive carries one under "collectionID".
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<AudioObjectCollection> initWithCoder(OrvKeyedUnarchiver& coder);

protected:
    // A new empty collection of this class, for copies.
    virtual std::shared_ptr<AudioObjectCollection> emptyCollection() const { return std::make_shared<AudioObjectCollection>(); }
    // The objects an archive holds, decoded as this collection's class.
    void readObjectsFromCoder(OrvKeyedUnarchiver& coder);

private:
    QList<OrvAudioObjectPtr> m_objects;
    QUuid m_collectionID;
    std::weak_ptr<AudioMap> m_audioMap;
};
using AudioObjectCollectionPtr = std::shared_ptr<AudioObjectCollection>;

// The filter lines of a map: a collection that takes and makes only filter lines.
class FilterLinesCollection : public AudioObjectCollection {
public:
    bool canHandlePoint(const OrvAudioObject& object) const override { return dynamic_cast<const OrvFilterLine*>(&object) != nullptr; }
    OrvAudioObjectPtr newAudioObjectAtPoint(QPointF point) const override;
    QString audioObjectClassName() const override { return orvArchiveClassName<OrvFilterLine>(); }
    QVariantList filterLinesForOSC() const { return audioObjectsForOSC(); }

    static QString archiveClassName() { return QStringLiteral("FilterLinesCollection"); }
    static QStringList archiveClassChain()
    {
        return {archiveClassName(), AudioObjectCollection::archiveClassName(), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return orvArchiveClassName<FilterLinesCollection>(); }
    static std::shared_ptr<FilterLinesCollection> initWithCoder(OrvKeyedUnarchiver& coder);

protected:
    std::shared_ptr<AudioObjectCollection> emptyCollection() const override { return std::make_shared<FilterLinesCollection>(); }
};
using FilterLinesCollectionPtr = std::shared_ptr<FilterLinesCollection>;

// The calibration marks of a map: a collection that takes and makes only marks. (Their
// triangulation for the level algorithms is not in this build.)
class CalibrationPointCollection : public AudioObjectCollection {
public:
    bool canHandlePoint(const OrvAudioObject& object) const override { return dynamic_cast<const OrvCalibrationPoint*>(&object) != nullptr; }
    OrvAudioObjectPtr newAudioObjectAtPoint(QPointF point) const override;
    QString audioObjectClassName() const override { return orvArchiveClassName<OrvCalibrationPoint>(); }

    static QString archiveClassName() { return QStringLiteral("CalibrationPointCollection"); }
    static QStringList archiveClassChain()
    {
        return {archiveClassName(), AudioObjectCollection::archiveClassName(), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return orvArchiveClassName<CalibrationPointCollection>(); }
    static std::shared_ptr<CalibrationPointCollection> initWithCoder(OrvKeyedUnarchiver& coder);

protected:
    std::shared_ptr<AudioObjectCollection> emptyCollection() const override { return std::make_shared<CalibrationPointCollection>(); }
};
using CalibrationPointCollectionPtr = std::shared_ptr<CalibrationPointCollection>;
