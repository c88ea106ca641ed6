/*
 * Holds an ordered list of shared audio objects and does the lookups, edits, naming, pattern
 * matching and archiving on it. Inserting, moving, removing, replacing, translating and scaling
 * end in audioObjectsDidChange, which tells observers at once. Adding, flashing and taking
 * positions or spreads from another collection stay silent, so observers hear of those only if the
 * caller reports them. Subclasses steer the shared code through virtual methods: canHandlePoint
 * decides what is accepted from mixed items and archives, while newAudioObjectAtPoint and
 * emptyCollection supply objects and copies of the right class.
 */
#include "audio/spatial/AudioObjectCollection.h"

#include "core/OrvGeometry.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"
#include "remote/TovraOSCAddressPattern.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

namespace {

// Compares the exact runtime class, so a filter line collection and a plain collection differ even
// though one derives from the other.
bool sameClass(const AudioObjectCollection& a, const AudioObjectCollection& b) { return typeid(a) == typeid(b); }

bool objectsAreEqual(const QList<OrvAudioObjectPtr>& a, const QList<OrvAudioObjectPtr>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!a.at(i)->isEqual(*b.at(i))) {
            return false;
        }
    }
    return true;
}

// The free name for an inserted object whose name is taken.
QString freeNameFor(const QString& name, const QSet<QString>& taken)
{
    // With "Lead" taken the result is "Lead copy"; if that is taken too, counting starts at 2 and
    // gives "Lead 2", then "Lead 3".
    const QString copy = name + QStringLiteral(" copy");
    if (!taken.contains(copy)) {
        return copy;
    }
    for (int n = 2; n <= 1000; ++n) {
        const QString numbered = QStringLiteral("%1 %2").arg(name).arg(n);
        if (!taken.contains(numbered)) {
            return numbered;
        }
    }
    // When all the candidates are used up the last one is returned although it is taken, which is
    // allowed because names need not be unique.
    return QStringLiteral("%1 %2").arg(name).arg(1000);
}

// The greatest of the names, case-insensitively and by the locale's order.
QString greatestOf(const QStringList& names)
{
    // The list must not be empty, since the end iterator would be dereferenced. Both callers
    // return earlier when they have no candidates.
    return *std::max_element(names.cbegin(), names.cend(),
                             [](const QString& a, const QString& b) { return QString::localeAwareCompare(a.toLower(), b.toLower()) < 0; });
}

}  // namespace

AudioObjectCollection::AudioObjectCollection() : m_collectionID(QUuid::createUuid()) {}

AudioObjectCollection::AudioObjectCollection(QList<OrvAudioObjectPtr> objects) : m_objects(std::move(objects)), m_collectionID(QUuid::createUuid())
{
    // Nulls are dropped here and wherever else the list is filled, because the loops of this class
    // dereference its items without checking.
    m_objects.removeAll(nullptr);
}

// --- Reading -----------------------------------------------------------------------------

OrvAudioObjectPtr AudioObjectCollection::audioObjectAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_objects.size() ? m_objects.at(index) : nullptr;
}

qsizetype AudioObjectCollection::indexOfAudioObject(const OrvAudioObject* object) const
{
    for (qsizetype i = 0; object != nullptr && i < m_objects.size(); ++i) {
        // Matching is by equality and not by pointer, so an equal copy finds the listed object. A
        // null argument ends the loop at once and gives notFound.
        if (m_objects.at(i)->isEqual(*object)) {
            return i;
        }
    }
    return notFound;
}

OrvAudioObjectPtr AudioObjectCollection::audioObjectWithUniqueID(const QString& uniqueID) const
{
    for (const OrvAudioObjectPtr& object : m_objects) {
        if (object->uniqueID() == uniqueID) {
            return object;
        }
    }
    return nullptr;
}

OrvAudioObjectPtr AudioObjectCollection::audioObjectNamed(const QString& name) const
{
    // Only a null string is turned away. An empty string that is not null still compares equal to
    // an empty name, so it finds the first unnamed object.
    for (qsizetype i = 0; !name.isNull() && i < m_objects.size(); ++i) {
        if (m_objects.at(i)->name() == name) {
            return m_objects.at(i);
        }
    }
    return nullptr;
}

QStringList AudioObjectCollection::orderedUniqueIDsForAllObjects() const
{
    QStringList ids;
    for (const OrvAudioObjectPtr& object : m_objects) {
        ids.append(object->uniqueID());
    }
    return ids;
}

QSet<QString> AudioObjectCollection::uniqueIDsForAllObjects() const
{
    const QStringList ids = orderedUniqueIDsForAllObjects();
    return {ids.cbegin(), ids.cend()};
}

QSet<QString> AudioObjectCollection::namesForAllObjects() const
{
    QSet<QString> names;
    for (const OrvAudioObjectPtr& object : m_objects) {
        // Leaving out empty names means unnamed objects never count as a name clash during
        // insertion.
        if (const QString name = object->name(); !name.isEmpty()) {
            names.insert(name);
        }
    }
    return names;
}

QVariantList AudioObjectCollection::audioObjectsForOSC() const
{
    QVariantList objects;
    for (const OrvAudioObjectPtr& object : m_objects) {
        objects.append(object->dictionaryForOSC());
    }
    return objects;
}

QPointF AudioObjectCollection::pointForAudioObjectAtIndex(qsizetype index) const
{
    const OrvAudioObjectPtr object = audioObjectAtIndex(index);
    return object ? object->position() : OrvInvalidPoint;
}

qsizetype AudioObjectCollection::indexOfAudioObjectAtPoint(QPointF point) const
{
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        if (fuzzy_nspoint_is_equal(m_objects.at(i)->position(), point, Orv_CGFLOAT_EPS)) {
            return i;
        }
    }
    return notFound;
}

QString AudioObjectCollection::labelForAudioObjectAtIndex(qsizetype index) const
{
    const OrvAudioObjectPtr object = audioObjectAtIndex(index);
    return object ? object->name() : QString(QLatin1String(""));
}

QRectF AudioObjectCollection::boundingRectForAllPoints() const
{
    std::optional<QPointF> low;
    std::optional<QPointF> high;
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        const QPointF p = pointForAudioObjectAtIndex(i);
        // Objects without a valid position are left out, since their marker coordinates would
        // distort the extent.
        if (OrvIsInvalidPoint(p)) {
            continue;
        }
        low = low ? QPointF(std::min(low->x(), p.x()), std::min(low->y(), p.y())) : p;
        high = high ? QPointF(std::max(high->x(), p.x()), std::max(high->y(), p.y())) : p;
    }
    if (!low) {
        return OrvInvalidRect;
    }
    QRectF rect = rect_with_corners(*low, *high);
    // A single point, or points on one line, still give an area to zoom to.
    if (rect.width() == 0.0) {
        rect.adjust(-0.5, 0.0, 0.5, 0.0);
    }
    // Only an extent of exactly zero is widened, evenly to both sides. Points (1, 2) and (4, 2)
    // have no height, so the rectangle runs from 1.5 to 2.5 in y and keeps its width of 3; a
    // height of 0.2 would stay 0.2.
    if (rect.height() == 0.0) {
        rect.adjust(0.0, -0.5, 0.0, 0.5);
    }
    return rect;
}

// --- The collection's class ------------------------------------------------------------------

bool AudioObjectCollection::canHandlePoint(const OrvAudioObject&) const { return true; }

OrvAudioObjectPtr AudioObjectCollection::newAudioObjectAtPoint(QPointF point) const
{
    auto object = std::make_shared<OrvAudioObject>();
    object->setPosition(point);
    return object;
}

// --- Identity ---------------------------------------------------------------------------------

std::shared_ptr<AudioObjectCollection> AudioObjectCollection::copy() const
{
    // The virtual call gives the copy the runtime class of this collection. The new ID it was
    // created with is then overwritten, so the copy keeps this collection's identity.
    std::shared_ptr<AudioObjectCollection> copied = emptyCollection();
    copied->m_collectionID = m_collectionID;
    copied->m_audioMap = m_audioMap;
    for (const OrvAudioObjectPtr& object : m_objects) {
        // The objects are copied too, so moving or renaming one in the copy leaves this collection
        // alone.
        copied->m_objects.append(object->copy());
    }
    return copied;
}

std::shared_ptr<AudioObjectCollection> AudioObjectCollection::copyWithNewUniqueIDs() const
{
    std::shared_ptr<AudioObjectCollection> copied = copy();
    // This changes only the copied objects; the originals keep their IDs.
    copied->resetAllObjectUniqueIDs();
    return copied;
}

void AudioObjectCollection::resetAllObjectUniqueIDs()
{
    for (const OrvAudioObjectPtr& object : m_objects) {
        object->setUniqueID(OrvAudioObject::newUniqueID());
    }
}

bool AudioObjectCollection::isEqual(const AudioObjectCollection& other) const
{
    if (&other == this) {
        return true;
    }
    // A fresh copy is equal to its source because it carries the same collection ID. A collection
    // built separately from the same objects is not; audioObjectsAreEqualToCollectionObjects
    // covers that comparison.
    return sameClass(*this, other) && m_collectionID == other.m_collectionID && objectsAreEqual(m_objects, other.m_objects);
}

bool AudioObjectCollection::audioObjectsAreEqualToCollectionObjects(const AudioObjectCollection& other) const
{
    return sameClass(*this, other) && objectsAreEqual(m_objects, other.m_objects);
}

QString AudioObjectCollection::description() const
{
    QStringList objects;
    for (const OrvAudioObjectPtr& object : m_objects) {
        objects.append(object->description());
    }
    return QStringLiteral("%1 (%2): %3 objects - (%4)")
        .arg(classNameForCoder(), m_collectionID.toString(QUuid::WithoutBraces).toUpper())
        .arg(m_objects.size())
        .arg(objects.join(QStringLiteral(", ")));
}

// --- Editing -----------------------------------------------------------------------------------

void AudioObjectCollection::audioObjectsDidChange() { OrvNotificationCenter::defaultCenter().post(TovraUpdateAudioObjectCollectionNotification, this); }

void AudioObjectCollection::addAudioObject(const OrvAudioObjectPtr& object)
{
    if (object) {
        // The object keeps its unique ID and its name, unlike one that comes in through
        // insertAudioObjects.
        m_objects.append(object);
    }
}

void AudioObjectCollection::setAudioObjects(const QList<OrvAudioObjectPtr>& objects)
{
    // The address is compared, not the contents: passing the result of audioObjects() does
    // nothing, while an equal list held elsewhere is stored and reported.
    if (&objects == &m_objects) {
        return;
    }
    m_objects = objects;
    m_objects.removeAll(nullptr);
    audioObjectsDidChange();
}

void AudioObjectCollection::insertAudioObjects(const QList<OrvAudioObjectPtr>& objects, qsizetype index)
{
    if (objects.isEmpty()) {
        return;
    }
    // A negative index inserts at the front and one past the end appends.
    qsizetype at = std::clamp<qsizetype>(index, 0, m_objects.size());
    QSet<QString> taken = namesForAllObjects();
    // The work is done on a separate list, so the loop stays valid even when the caller passes
    // this collection's own list, and observers see the finished result.
    QList<OrvAudioObjectPtr> list = m_objects;
    for (const OrvAudioObjectPtr& object : objects) {
        if (!object) {
            continue;
        }
        // The caller's own object is changed, so if it is also listed in another collection its ID
        // changes there as well. Pass copies to avoid that.
        object->setUniqueID(OrvAudioObject::newUniqueID());
        const QString name = object->name();
        if (!name.isEmpty() && taken.contains(name)) {
            const QString renamed = freeNameFor(name, taken);
            object->setName(renamed);
            // The new name counts as taken for the rest of the batch. With "Lead" in the
            // collection, inserting two objects named "Lead" gives "Lead copy" and "Lead 2".
            taken.insert(renamed);
        }
        // Advancing the position after each insertion keeps the objects in the order given.
        list.insert(at++, object);
    }
    m_objects = list;
    audioObjectsDidChange();
}

void AudioObjectCollection::moveAudioObjects(const QList<OrvAudioObjectPtr>& objects, qsizetype index)
{
    if (objects.isEmpty()) {
        return;
    }
    const auto isMoved = [&objects](const OrvAudioObjectPtr& candidate) {
        return std::any_of(objects.cbegin(), objects.cend(), [&candidate](const OrvAudioObjectPtr& moved) { return moved && candidate->isEqual(*moved); });
    };
    OrvAudioObjectPtr anchor;
    // The index refers to the list before anything is taken out, so it cannot be used directly
    // afterwards. The nearest object before it that stays put serves as the anchor instead. For A,
    // B, C, D with B moved to index 3, the anchor is C, the rest is A, C, D, and the result is A,
    // C, B, D.
    for (qsizetype i = std::min(index, m_objects.size()) - 1; i >= 0 && !anchor; --i) {
        if (!isMoved(m_objects.at(i))) {
            anchor = m_objects.at(i);
        }
    }
    QList<OrvAudioObjectPtr> rest;
    for (const OrvAudioObjectPtr& object : m_objects) {
        if (!isMoved(object)) {
            rest.append(object);
        }
    }
    QList<OrvAudioObjectPtr> moving = objects;
    moving.removeAll(nullptr);
    // Without an anchor, as with index 0 or when everything before the index is moving, the
    // objects go to the front.
    qsizetype at = anchor ? rest.indexOf(anchor) + 1 : 0;
    for (const OrvAudioObjectPtr& object : moving) {
        // The given objects themselves go in, so an equal copy passed by the caller takes the
        // place of the object that was listed.
        rest.insert(at++, object);
    }
    setAudioObjects(rest);
}

void AudioObjectCollection::removeAudioObjectsAtIndexes(const std::set<qsizetype>& indexes)
{
    if (indexes.empty()) {
        return;
    }
    // Indexes are removed from the highest down so that the remaining ones stay right. For 1 and
    // 3, removing 1 first would shift the second target to index 2.
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it) {
        if (*it >= 0 && *it < m_objects.size()) {
            m_objects.removeAt(*it);
        }
    }
    audioObjectsDidChange();
}

bool AudioObjectCollection::replaceAudioObjectWithObject(const OrvAudioObjectPtr& object)
{
    if (!object) {
        return false;
    }
    const QString id = object->uniqueID();
    for (OrvAudioObjectPtr& listed : m_objects) {
        if (listed->uniqueID() == id) {
            listed = object;
            // Observers run inside this call and may change the list, so the method returns
            // straight after it instead of continuing the loop.
            audioObjectsDidChange();
            return true;
        }
    }
    return false;
}

OrvAudioObjectPtr AudioObjectCollection::addAudioObjectAtPoint(QPointF point)
{
    const OrvAudioObjectPtr object = newAudioObjectAtPoint(point);
    // Going through insertion gives the object its unique ID and sends the notification. An
    // unnamed object stays unnamed, because empty names skip the renaming.
    insertAudioObjects({object}, m_objects.size());
    return object;
}

void AudioObjectCollection::insertAudioObjectsAtPoints(const QList<ObjectOrPoint>& items, qsizetype index)
{
    QList<OrvAudioObjectPtr> objects;
    for (const ObjectOrPoint& item : items) {
        // An object of the wrong class is replaced by a new one at its position, and nothing else
        // of it carries over. A null object means that the item's point is used.
        objects.append(item.object && canHandlePoint(*item.object) ? item.object
                                                                   : newAudioObjectAtPoint(item.object ? item.object->position() : item.point));
    }
    insertAudioObjects(objects, index);
}

void AudioObjectCollection::translateAudioObjectsAtIndexes(const std::set<qsizetype>& indexes, double dx, double dy)
{
    for (const qsizetype i : indexes) {
        // Indexes outside the list give null here and are skipped.
        if (const OrvAudioObjectPtr object = audioObjectAtIndex(i)) {
            object->setPosition(object->position() + QPointF(dx, dy));
        }
    }
    audioObjectsDidChange();
}

void AudioObjectCollection::scaleAudioObjectsAtIndexes(const std::set<qsizetype>& indexes, double sx, double sy, QPointF origin)
{
    for (const qsizetype i : indexes) {
        if (const OrvAudioObjectPtr object = audioObjectAtIndex(i)) {
            const QPointF p = object->position();
            // The distance from the origin is scaled, so a point at the origin stays there and a
            // negative factor mirrors. With origin (1, 2) and factors 2 and 0.5, the point (3, 4)
            // moves to 1 + 2 * 2 = 5 and 2 + 2 * 0.5 = 3.
            object->setPosition(QPointF(origin.x() + (p.x() - origin.x()) * sx, origin.y() + (p.y() - origin.y()) * sy));
        }
    }
    audioObjectsDidChange();
}

std::optional<QSet<QString>> AudioObjectCollection::setPositionsFromCollectionObjects(const AudioObjectCollection& other)
{
    if (!sameClass(*this, other) || m_objects.isEmpty() || other.m_objects.isEmpty()) {
        return std::nullopt;
    }
    QSet<QString> moved;
    // Objects are paired by place in the list, not by unique ID. With three objects here and two
    // in the other collection, the third keeps its position.
    for (qsizetype i = 0; i < std::min(m_objects.size(), other.m_objects.size()); ++i) {
        const QPointF wanted = other.m_objects.at(i)->position();
        if (!OrvPointsAreIdentical(m_objects.at(i)->position(), wanted)) {
            m_objects.at(i)->setPosition(wanted);
            moved.insert(m_objects.at(i)->uniqueID());
        }
    }
    // The empty result covers three cases alike: different classes, an empty collection on either
    // side, and positions that already agreed.
    return moved.isEmpty() ? std::nullopt : std::optional<QSet<QString>>(moved);
}

void AudioObjectCollection::setSpreadsFromCollectionObjects(const AudioObjectCollection& other)
{
    if (!sameClass(*this, other)) {
        return;
    }
    for (qsizetype i = 0; i < std::min(m_objects.size(), other.m_objects.size()); ++i) {
        m_objects.at(i)->setSpread(other.m_objects.at(i)->spread());
    }
}

void AudioObjectCollection::flashAudioObjects(const std::optional<QList<OrvAudioObjectPtr>>& objects)
{
    // A missing list is logged and leaves the objects as they are, whereas an empty list clears
    // the collection.
    if (!objects) {
        TLog::error(QStringLiteral("Error: flashAudioObjects: audioObjects were nil"));
        return;
    }
    m_objects = *objects;
    m_objects.removeAll(nullptr);
}

// --- Names for new objects -------------------------------------------------------------------

QString AudioObjectCollection::nextSingleLetterObjectName() const
{
    QStringList candidates;
    for (const OrvAudioObjectPtr& object : m_objects) {
        const QString name = object->name();
        // Longer names are ignored, and upper case makes "c" count as "C". Gaps are not filled:
        // with "A" and "c" the next name is "D", not "B".
        if (name.size() == 1 && name.at(0).isLetter()) {
            candidates.append(name.toUpper());
        }
    }
    if (candidates.isEmpty()) {
        return QStringLiteral("A");
    }
    const QString greatest = greatestOf(candidates);
    if (greatest == QStringLiteral("Z")) {
        // The count is the number of all objects, not just those with one-letter names, so five
        // objects including a "Z" give "Object 5".
        return QStringLiteral("Object %1").arg(m_objects.size());
    }
    return QString(QChar(greatest.at(0).unicode() + 1));
}

QString AudioObjectCollection::nextDoubleLetterObjectName() const
{
    QStringList candidates;
    for (const OrvAudioObjectPtr& object : m_objects) {
        const QString name = object->name();
        // The two characters must match in case as well: "cc" counts and leads to "DD", but "Cc"
        // is ignored.
        if (name.size() == 2 && name.at(0).isLetter() && name.at(0) == name.at(1)) {
            candidates.append(name.toUpper());
        }
    }
    if (candidates.isEmpty()) {
        return QStringLiteral("AA");
    }
    const QString greatest = greatestOf(candidates);
    if (greatest.at(0) == QLatin1Char('Z')) {
        return QStringLiteral("Object %1").arg(m_objects.size());
    }
    const QChar next(greatest.at(0).unicode() + 1);
    return QString(next) + next;
}

// --- OSC lookups ---------------------------------------------------------------------------------

namespace {
template <typename TextOf>
QList<OrvAudioObjectPtr> objectsMatching(const QList<OrvAudioObjectPtr>& objects, const QString& pattern, TextOf textOf)
{
    QList<OrvAudioObjectPtr> matching;
    // The pattern is lowered before it is compiled and each text before it is matched, which makes
    // the comparison ignore case. The textOf argument gets both index and object, so this one loop
    // serves the name and the index lookups.
    const std::optional<OrvOSCPattern> compiled = TovraOSCAddressPattern::patternFromOSCPattern(pattern.toLower());
    if (!compiled) {
        return matching;
    }
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QString text = textOf(i, *objects.at(i));
        // Empty texts are skipped before matching, so even a pattern that accepts everything
        // leaves out unnamed objects.
        if (!text.isEmpty() && compiled->matches(text.toLower())) {
            matching.append(objects.at(i));
        }
    }
    return matching;
}
}  // namespace

QList<OrvAudioObjectPtr> AudioObjectCollection::objectsWithNamesMatchingOSCPattern(const QString& pattern) const
{
    return objectsMatching(m_objects, pattern, [](qsizetype, const OrvAudioObject& object) { return object.name(); });
}

QStringList AudioObjectCollection::objectNamesMatchingOSCPattern(const QString& pattern) const
{
    QStringList names;
    for (const OrvAudioObjectPtr& object : objectsWithNamesMatchingOSCPattern(pattern)) {
        // The repeat check is case-sensitive although the matching is not, so "Lead" and "lead"
        // are both listed.
        if (!names.contains(object->name())) {
            names.append(object->name());
        }
    }
    return names;
}

QList<OrvAudioObjectPtr> AudioObjectCollection::objectsAtIndexesMatchingOSCPattern(const QString& pattern, qsizetype indexOffset) const
{
    // With an offset of 1 the first object is matched as "1", which suits addresses that count
    // from one.
    return objectsMatching(m_objects, pattern, [indexOffset](qsizetype i, const OrvAudioObject&) { return QString::number(i + indexOffset); });
}

// --- Archive ------------------------------------------------------------------------------------

void AudioObjectCollection::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Neither the collection ID nor the link to the map is written. The owner has to set the link
    // again after decoding.
    QVariantList objects;
    for (const OrvAudioObjectPtr& object : m_objects) {
        objects.append(QVariant::fromValue(OrvCodingPtr(object)));
    }
    coder.encodeObject(objects, QStringLiteral("audioObjects"));
}

void AudioObjectCollection::readObjectsFromCoder(OrvKeyedUnarchiver& coder)
{
    if (coder.containsValueForKey(QStringLiteral("audioObjects"))) {
        QSet<QString> allowed = OrvAudioObject::decodingClasses();
        // The list itself is archived as an array, so that class must be allowed next to the
        // object classes.
        allowed.insert(QStringLiteral("NSArray"));
        const QVariant list = coder.decodeObjectOfClasses(allowed, QStringLiteral("audioObjects"));
        for (const QVariant& item : list.toList()) {
            // Only objects of the collection's own class (or a subclass) are taken.
            const OrvAudioObjectPtr object = orvObjectCast<OrvAudioObject>(item);
            if (object && canHandlePoint(*object)) {
                // Objects are appended to what is already there, so this is meant for a newly made
                // collection.
                m_objects.append(object);
            }
        }
    }
    if (coder.containsValueForKey(QStringLiteral("collectionID"))) {
        const QUuid id(coder.decodeObjectOfClasses({QStringLiteral("NSString")}, QStringLiteral("collectionID")).toString());
        // Text that does not parse as an ID gives a null one, and the ID made by the constructor
        // stays in use.
        if (!id.isNull()) {
            m_collectionID = id;
        }
    }
}

std::shared_ptr<AudioObjectCollection> AudioObjectCollection::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto collection = std::make_shared<AudioObjectCollection>();
    collection->readObjectsFromCoder(coder);
    // An error at any point of the reading discards the whole collection, including objects
    // already read.
    return coder.hasError() ? nullptr : collection;
}

// --- Filter lines ------------------------------------------------------------------------------------

OrvAudioObjectPtr FilterLinesCollection::newAudioObjectAtPoint(QPointF point) const
{
    // Both addAudioObjectAtPoint and the conversion in insertAudioObjectsAtPoints reach this
    // override, so points added to this collection become filter lines.
    auto line = std::make_shared<OrvFilterLine>();
    line->setPosition(point);
    return line;
}

std::shared_ptr<FilterLinesCollection> FilterLinesCollection::initWithCoder(OrvKeyedUnarchiver& coder)
{
    // The concrete class has to be created before reading, because readObjectsFromCoder asks its
    // canHandlePoint which objects to keep.
    auto collection = std::make_shared<FilterLinesCollection>();
    collection->readObjectsFromCoder(coder);
    return coder.hasError() ? nullptr : collection;
}

// --- Calibration marks ---------------------------------------------------------------------------

OrvAudioObjectPtr CalibrationPointCollection::newAudioObjectAtPoint(QPointF point) const
{
    // The mark has no name yet and gets its final unique ID when it is inserted.
    auto mark = std::make_shared<OrvCalibrationPoint>();
    mark->setPosition(point);
    return mark;
}

std::shared_ptr<CalibrationPointCollection> CalibrationPointCollection::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto collection = std::make_shared<CalibrationPointCollection>();
    // Archived objects that are not calibration marks are left out without making the decoding
    // fail; only a coder error gives null.
    collection->readObjectsFromCoder(coder);
    return coder.hasError() ? nullptr : collection;
}
