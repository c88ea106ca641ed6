/*
 * Holds a map's collections and keeps one live state per map object in step with them. Replacing
 * the objects compares old and new, then resets the states that need it through the coordinator of
 * the map settings, so without settings no state is built. The state table is swapped under a
 * lock, so other threads can read it while the main thread edits. Archiving covers the map's
 * fields and three collections but not the live states or the settings link, so a decoded map has
 * no states until setMapSettings attaches it with a reset.
 */
#include "audio/spatial/AudioMap.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/TovraVersion.h"
#include "cues/CueWorkspaceLookup.h"

#include <typeinfo>

namespace {

bool isNonNegativeNumber(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && value.typeId() != QMetaType::QString && number >= 0.0;
}

// The cast is unchecked: it relies on copy() answering a collection of the same class as its
// source.
template <typename T>
std::shared_ptr<T> copyOf(const std::shared_ptr<T>& collection)
{
    return std::static_pointer_cast<T>(collection->copy());
}

// Each object is wrapped as OrvCodingPtr, so a reader has to take it out of the variant as that
// type.
QVariantList objectList(const AudioObjectCollectionPtr& collection)
{
    QVariantList list;
    for (const OrvAudioObjectPtr& object : collection->audioObjects()) {
        list.append(QVariant::fromValue(OrvCodingPtr(object)));
    }
    return list;
}

}  // namespace

// The collections start empty rather than null, and the setters refuse null, because the methods
// below use them without a check.
AudioMap::AudioMap()
    : m_uniqueID(OrvAudioObject::newUniqueID()),
      m_calibrationPoints(std::make_shared<CalibrationPointCollection>()),
      m_filterLines(std::make_shared<FilterLinesCollection>()),
      m_audioObjects(std::make_shared<AudioObjectCollection>())
{
}

QString AudioMap::uniqueID() const { return m_uniqueID; }

void AudioMap::setMapWidth(const QVariant& width)
{
    if (isNonNegativeNumber(width)) {
        m_mapWidth = width;
    }
}

void AudioMap::setMapHeight(const QVariant& height)
{
    if (isNonNegativeNumber(height)) {
        m_mapHeight = height;
    }
}

// Null leaves the present marks in place, and handing back the map's own collection costs no copy.
void AudioMap::setCalibrationPoints(const CalibrationPointCollectionPtr& marks)
{
    if (marks && marks != m_calibrationPoints) {
        m_calibrationPoints = copyOf(marks);
    }
}

void AudioMap::setFilterLines(const FilterLinesCollectionPtr& lines)
{
    if (lines && lines != m_filterLines) {
        m_filterLines = copyOf(lines);
    }
}

QVariantList AudioMap::calibrationPoints() const { return objectList(m_calibrationPoints); }

QVariantList AudioMap::filterLines() const { return objectList(m_filterLines); }

// Copies the table under the lock, but its entries are shared pointers: a change made through a
// returned state reaches the map's own state.
AudioObjectStates AudioMap::audioObjectStates() const
{
    const std::lock_guard lock(m_statesLock);
    return m_audioObjectStates;
}

bool AudioMap::setAudioObjects(const AudioObjectCollectionPtr& objects, const QString&)
{
    // Marks and lines are no map objects.
    if (!objects || typeid(*objects) != typeid(AudioObjectCollection)) {
        return false;
    }
    // Keeps the previous collection alive for the comparison after the member is replaced.
    const AudioObjectCollectionPtr old = m_audioObjects;
    if (objects == old) {
        return true;
    }
    m_audioObjects = objects->copy();
    // Equal ID lists also mean equal counts, so the loop below can compare by index. Going from
    // [A, B] to [B, A] is structural and resets both; with the order kept and only B moved, just B
    // is reset.
    const bool structural = old->orderedUniqueIDsForAllObjects() != m_audioObjects->orderedUniqueIDsForAllObjects();
    QSet<QString> moved;
    for (qsizetype i = 0; !structural && i < m_audioObjects->count(); ++i) {
        if (!m_audioObjects->audioObjectAtIndex(i)->audioAlgorithmPropertiesAreEqual(*old->audioObjectAtIndex(i))) {
            moved.insert(m_audioObjects->audioObjectAtIndex(i)->uniqueID());
        }
    }
    // When no position or spread changed, the set is empty and the states of a non-empty
    // collection stay as they are; the new collection is stored all the same.
    resetActiveStateForObjectIDs(structural ? m_audioObjects->uniqueIDsForAllObjects() : moved);
    return true;
}

void AudioMap::setMapSettings(const std::shared_ptr<AudioMapSettings>& settings, bool resetActiveState)
{
    // Must be stored before the reset, which reaches the coordinator through mapSettings().
    m_mapSettings = settings;
    if (resetActiveState) {
        resetObjectActiveState();
    }
}

OrvAudioObjectPtr AudioMap::audioObjectWithUniqueID(const QString& uniqueID) const
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    // The conversions give the three collections one common pointer type, which the braced list
    // needs.
    for (const AudioObjectCollectionPtr& collection : {AudioObjectCollectionPtr(m_calibrationPoints), AudioObjectCollectionPtr(m_filterLines), m_audioObjects}) {
        if (OrvAudioObjectPtr object = collection->audioObjectWithUniqueID(uniqueID)) {
            return object;
        }
    }
    return nullptr;
}

void AudioMap::resetObjectActiveState() { resetActiveStateForObjectIDs(m_audioObjects->uniqueIDsForAllObjects()); }

void AudioMap::resetActiveStateForObjectIDs(const QSet<QString>& uniqueIDs)
{
    const std::shared_ptr<AudioMapSettings> settings = mapSettings();
    // An empty set means nothing to do only while there are objects. With an empty collection the
    // reset goes on, so that the states of removed objects are untracked and dropped.
    if (!settings || (uniqueIDs.isEmpty() && m_audioObjects->count() > 0)) {
        return;
    }
    const auto coordinator = settings->objectActiveStateCoordinator();
    // The transaction encloses the untracking, the tracking and the swap of the table; its flag
    // has to go back to endTransaction.
    const bool flag = coordinator ? coordinator->beginTransaction(QStringLiteral("object active state"), 2) : false;
    const AudioObjectStates fresh = resetAudioObjectStates(*m_audioObjects, audioObjectStates(), uniqueIDs, AudioObjectActiveState::mapObjectType,
                                                           uniqueID(), {}, coordinator.get());
    {
        // The lock covers only the swap, not the calls to the coordinator, and audioObjectStates()
        // has already released it above; the mutex is not recursive.
        const std::lock_guard lock(m_statesLock);
        m_audioObjectStates = fresh;
    }
    if (coordinator) {
        coordinator->endTransaction(flag);
    }
}

// With old states for A and B, objects [B, C] and no IDs named, A's state is untracked and left
// out, B keeps its state and gets index 0, and C gets a new, filled state with index 1.
AudioObjectStates resetAudioObjectStates(const AudioObjectCollection& objects, const AudioObjectStates& old, const QSet<QString>& uniqueIDs,
                                         std::uint32_t type, const QString& owner, const std::weak_ptr<CueActiveStateDelegate>& delegate,
                                         AudioObjectActiveStateCoordinator* coordinator)
{
    // All old states are untracked first; those that survive are tracked again below, so a removed
    // object's state simply stays untracked.
    for (const AudioObjectActiveStatePtr& state : old) {
        if (coordinator != nullptr) {
            coordinator->stopTrackingActiveState(state);
        }
    }
    AudioObjectStates fresh;
    for (qsizetype i = 0; i < objects.count(); ++i) {
        const OrvAudioObjectPtr object = objects.audioObjectAtIndex(i);
        AudioObjectActiveStatePtr state = old.value(object->uniqueID());
        const bool made = !state;
        if (made) {
            state = std::make_shared<AudioObjectActiveState>();
        }
        state->setDelegate(delegate);
        state->setType(type);
        // A kept state whose object is not named is not refilled here, so an edit elsewhere on the
        // map does not overwrite its live values.
        if (made || uniqueIDs.contains(object->uniqueID())) {
            state->populateDefaultsWithAudioObject(*object, owner);
        }
        // Set for kept states too, since a removal or reordering shifts the positions.
        state->setIndex(std::uint32_t(i));
        fresh.insert(object->uniqueID(), state);
        if (coordinator != nullptr) {
            coordinator->startTrackingActiveState(state);
            coordinator->updateActiveState(state);
        }
    }
    return fresh;
}

// --- Archive ---------------------------------------------------------------------------------

void AudioMap::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Written for the archive only; initWithCoder does not read it. The other keys must match the
    // ones read there.
    coder.encodeObject(qint64(TovraVersion::currentVersion().buildNumber()), QStringLiteral("buildNumber"));
    coder.encodeObject(m_uniqueID, QStringLiteral("uniqueID"));
    coder.encodeObject(m_name, QStringLiteral("name"));
    coder.encodeObject(m_mapWidth, QStringLiteral("mapWidth"));
    coder.encodeObject(m_mapHeight, QStringLiteral("mapHeight"));
    coder.encodeObject(m_showMarksOnBackground, QStringLiteral("showMarksOnBackground"));
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_calibrationPoints)), QStringLiteral("calibrationPoints"));
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_filterLines)), QStringLiteral("filterLines"));
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_audioObjects)), QStringLiteral("audioObjects"));
    coder.encodeObject(m_imageInverted, QStringLiteral("imageInverted"));
    coder.encodeObject(m_referenceOutputPatchID, QStringLiteral("referenceOutputPatchID"));
}

std::shared_ptr<AudioMap> AudioMap::initWithCoder(OrvKeyedUnarchiver& coder)
{
    // Starts from a default map, so an absent key leaves its default, such as a width of 1000.
    auto map = std::make_shared<AudioMap>();
    const auto read = [&coder](const QString& key, const QSet<QString>& classes) -> QVariant {
        return coder.containsValueForKey(key) ? coder.decodeObjectOfClasses(classes, key) : QVariant();
    };
    const QSet<QString> text{QStringLiteral("NSString")};
    const QSet<QString> number{QStringLiteral("NSNumber")};
    // Without an archived ID the map keeps the new one from its constructor.
    if (const QVariant id = read(QStringLiteral("uniqueID"), text); id.typeId() == QMetaType::QString) {
        map->m_uniqueID = id.toString();
    }
    map->m_name = read(QStringLiteral("name"), text).toString();
    map->m_referenceOutputPatchID = read(QStringLiteral("referenceOutputPatchID"), text).toString();
    // The setter applies its own check, so a negative archived width also leaves the default.
    if (const QVariant width = read(QStringLiteral("mapWidth"), number); width.isValid()) {
        map->setMapWidth(width);
    }
    if (const QVariant height = read(QStringLiteral("mapHeight"), number); height.isValid()) {
        map->setMapHeight(height);
    }
    if (const QVariant show = read(QStringLiteral("showMarksOnBackground"), number); show.isValid()) {
        map->m_showMarksOnBackground = show.toBool();
    }
    // Needs no validity check: an absent value converts to false, which is the default.
    map->m_imageInverted = read(QStringLiteral("imageInverted"), number).toBool();
    // The decoded collections are the map's own: stored as they are.
    if (auto marks = orvObjectCast<CalibrationPointCollection>(read(QStringLiteral("calibrationPoints"), {orvArchiveClassName<CalibrationPointCollection>()}))) {
        map->m_calibrationPoints = std::move(marks);
    }
    if (auto lines = orvObjectCast<FilterLinesCollection>(read(QStringLiteral("filterLines"), {orvArchiveClassName<FilterLinesCollection>()}))) {
        map->m_filterLines = std::move(lines);
    }
    const auto objects = orvObjectCast<AudioObjectCollection>(read(QStringLiteral("audioObjects"), {orvArchiveClassName<AudioObjectCollection>()}));
    // The same exact class test as in setAudioObjects, since the cast alone would also let a
    // derived marks or lines collection through.
    if (objects && typeid(*objects) == typeid(AudioObjectCollection)) {
        map->m_audioObjects = objects;
    }
    // Errors are checked once, after all reads: a single one discards the whole map.
    return coder.hasError() ? nullptr : map;
}

QSet<QString> AudioMap::decodingClasses()
{
    return orvArchiveClasses<AudioMap, AudioObjectCollection, CalibrationPointCollection, FilterLinesCollection>();
}

// --- Where cues find their workspace's maps ---------------------------------------------------

namespace AudioMapSettingsLookup {
namespace {
// A local static is built on first use, so the lookup can be installed during static
// initialization, and C++ makes that construction thread-safe.
CueWorkspaceLookup<AudioMapSettings>& installed()
{
    static CueWorkspaceLookup<AudioMapSettings> lookup;
    return lookup;
}
}  // namespace

void set(Lookup lookup) { installed().set(std::move(lookup)); }

AudioMapSettingsPtr forWorkspace(const CueWorkspace* workspace) { return installed().forWorkspace(workspace); }
}  // namespace AudioMapSettingsLookup
