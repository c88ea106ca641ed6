/*
 * Keeps a cue's audio objects, their level matrices, their mute and solo sets and their live
 * states in step with the audio source and the workspace's object map. The source sees one run of
 * columns: the shared inputs at 0, then the cue's own objects, then the map's objects. Most edits
 * store their data, tell the host which key changed and end in setCurrentObjectLevels, which
 * pushes the levels and then lets the map's algorithm place the objects in the mixer. Levels,
 * mutes and solos are keyed by object ID and not by position, so replacing objects under new IDs
 * needs remapLevels. The live states have their own lock, and notifications that follow a state
 * change are posted to the main thread where the change may come from elsewhere.
 */
#include "audio/cue/CueAudioObjects.h"

#include "audio/cue/AudioCueValues.h"
#include "core/OrvKeyedArchiver.h"

#include "audio/engine/OrvAudioSource.h"
#include "audio/engine/SNQMatrix.h"
#include "core/OrvEnvironment.h"
#include "core/OrvGeometry.h"
#include "core/OrvMainThread.h"
#include "cues/Cue.h"
#include "log/TLog.h"

#include <algorithm>

namespace {

std::shared_ptr<AudioLevelMatrix> matrixOf(const QVariant& value) { return orvObjectCast<AudioLevelMatrix>(value); }

// Copies the matrices themselves and not just the map, so the two maps can be edited
// independently. Values that are not level matrices are dropped.
QVariantMap deepCopyOfLevels(const QVariantMap& levels)
{
    QVariantMap copy;
    for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
        if (const auto matrix = matrixOf(it.value())) {
            copy.insert(it.key(), QVariant::fromValue(OrvCodingPtr(matrix->copy())));
        }
    }
    return copy;
}

// Matches no column: a matrix given it as its solo set is silent.
const AudioLevelMatrix::Channels soloNothing{std::uint64_t(-1)};

// Reduces a mute or solo set to IDs that still exist. With B and C valid, {A, B} becomes {B},
// while {A} becomes no set at all. The latter matters for solo: a leftover set naming only
// vanished objects would silence all the others.
std::optional<QSet<QString>> filteredObjects(const std::optional<QSet<QString>>& set, const QSet<QString>& valid)
{
    if (!set || set->isEmpty()) {
        return std::nullopt;
    }
    QSet<QString> kept = *set;
    kept.intersect(valid);
    return kept.isEmpty() ? std::nullopt : std::optional<QSet<QString>>(kept);
}

}  // namespace

CueAudioObjects::CueAudioObjects(Cue& cue, CueAudioObjectsHost& host, std::uint64_t matrixRows, std::uint64_t defaultInputRows)
    : m_cue(cue), m_host(host), m_matrixRows(matrixRows), m_defaultInputRows(defaultInputRows)
{
}

// Only empties the stored data: the mute and solo sets and the live states stay, and neither the
// host nor the source is told.
void CueAudioObjects::clear()
{
    m_levels.clear();
    m_collection = std::make_shared<AudioObjectCollection>();
    m_cachedCueObjectCount = 0;
}

// --- The objects and the map ------------------------------------------------------------------

AudioObjectCollectionPtr CueAudioObjects::mapObjects() const
{
    // Null when the cue has no map, so callers must check before use.
    const AudioMapPtr map = m_host.objectMap();
    return map ? map->audioObjects() : nullptr;
}

std::uint32_t CueAudioObjects::mapObjectCount() const
{
    const AudioObjectCollectionPtr objects = mapObjects();
    return objects ? std::uint32_t(objects->count()) : 0;
}

// The index counts from 0 within the collection that the type selects, not across both. A type
// that is neither cue nor map gives null.
OrvAudioObjectPtr CueAudioObjects::audioObjectWithType(std::uint32_t type, std::uint32_t index) const
{
    if (type == AudioObjectActiveState::cueObjectType) {
        return m_collection->audioObjectAtIndex(qsizetype(index));
    }
    if (type == AudioObjectActiveState::mapObjectType) {
        const AudioObjectCollectionPtr objects = mapObjects();
        return objects ? objects->audioObjectAtIndex(qsizetype(index)) : nullptr;
    }
    return nullptr;
}

// The inverse of audioObjectWithType: the type and the position from 0 within that collection. The
// cue's own objects are searched first, so they win if an ID is in both. An unknown ID gives {0,
// 0}, so callers compare the type before they use the index.
std::pair<std::uint32_t, std::uint32_t> CueAudioObjects::infoForAudioObjectID(const QString& uniqueID) const
{
    if (const qsizetype i = m_collection->orderedUniqueIDsForAllObjects().indexOf(uniqueID); i >= 0) {
        return {AudioObjectActiveState::cueObjectType, std::uint32_t(i)};
    }
    if (const AudioObjectCollectionPtr objects = mapObjects()) {
        if (const qsizetype i = objects->orderedUniqueIDsForAllObjects().indexOf(uniqueID); i >= 0) {
            return {AudioObjectActiveState::mapObjectType, std::uint32_t(i)};
        }
    }
    return {0, 0};
}

// Channels count from 1, cue objects first. With 3 cue objects, the second map object gets 3 + 1 +
// 1 = 5. Without a map even the cue's own objects have no channel.
std::uint32_t CueAudioObjects::routingMixerChannelForAudioObject(const OrvAudioObject& object) const
{
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    const AudioMapPtr map = m_host.objectMap();
    if (!map) {
        return none;
    }
    if (const qsizetype i = m_collection->indexOfAudioObject(&object); i >= 0) {
        return std::uint32_t(i) + 1;
    }
    const AudioObjectCollectionPtr objects = map->audioObjects();
    if (const qsizetype i = objects ? objects->indexOfAudioObject(&object) : -1; i >= 0) {
        return cueObjectCount() + std::uint32_t(i) + 1;
    }
    return none;
}

QSet<QString> CueAudioObjects::currentlyValidObjectIDs() const
{
    QSet<QString> ids = m_collection->uniqueIDsForAllObjects();
    if (const AudioObjectCollectionPtr objects = mapObjects()) {
        ids.unite(objects->uniqueIDsForAllObjects());
    }
    return ids;
}

void CueAudioObjects::setCollection(const AudioObjectCollectionPtr& objects)
{
    if (!objects) {
        return;
    }
    // Keeps the previous collection alive for the comparisons below, after m_collection has been
    // replaced.
    const AudioObjectCollectionPtr old = m_collection;
    const bool pasting = OrvEnvironment::objectForKey(QStringLiteral("TovraPastingCues")).isValid();
    // Pasted objects are new objects: they get IDs of their own, and their levels follow.
    const AudioObjectCollectionPtr given = objects;
    const AudioObjectCollectionPtr incoming = pasting ? objects->copyWithNewUniqueIDs() : objects;
    // A change is structural when the count or the ID at any position differs, so reordering [A,
    // B] to [B, A] counts, while a new name or position under the same ID does not. Structural
    // changes move source columns, which is why they need the pause and the host calls below.
    bool structural = incoming->count() != old->count();
    for (qsizetype i = 0; !structural && i < incoming->count(); ++i) {
        structural = incoming->audioObjectAtIndex(i)->uniqueID() != old->audioObjectAtIndex(i)->uniqueID();
    }
    // Remembered now because hardPause changes the running state, and the resume at the end must
    // match this pause.
    const bool running = m_cue.workspace() != nullptr && m_cue.isRunning() && m_cue.isPrimary();
    if (structural && running) {
        m_cue.hardPause();
    }
    if (structural) {
        m_host.objectsWillChangeStructurally();
    }
    // Stores a copy, so later edits to the caller's collection cannot bypass the comparison and
    // notifications here.
    m_collection = incoming->copy();
    if (OrvAudioSource* source = m_host.objectSource()) {
        source->setNumObjects(totalObjectCount());
    }
    // updateAlgorithmForObjectStates offsets the map objects by this cached count, so it must
    // follow each change of the collection before any states are pushed.
    m_cachedCueObjectCount = cueObjectCount();
    // The copy with new IDs keeps the order, so levels can follow by position. remapLevels sends
    // its own notification, hence the refresh notification only in the other branch.
    if (pasting) {
        remapLevels(*given, *m_collection);
    } else if (structural) {
        m_cue.sendImmediateCueNotification(QStringLiteral("CueDidRefreshAudioObjects"));
    }
    m_host.objectsNeedCurrentLevels();
    if (!old->audioObjectsAreEqualToCollectionObjects(*m_collection)) {
        if (pasting || structural) {
            resetAllObjects();
        } else {
            // Not structural means equal counts and equal IDs at each position, so indexing the
            // old collection by i is valid. Only objects whose algorithm properties changed lose
            // their live state. If just a name changed, the set stays empty and resetObjects
            // merely pushes levels again.
            QSet<QString> moved;
            for (qsizetype i = 0; i < incoming->count(); ++i) {
                if (!incoming->audioObjectAtIndex(i)->audioAlgorithmPropertiesAreEqual(*old->audioObjectAtIndex(i))) {
                    moved.insert(incoming->audioObjectAtIndex(i)->uniqueID());
                }
            }
            resetObjects(moved);
        }
    }
    if (structural) {
        m_host.objectsDidChangeStructurally();
        // Resumes only after the host has finished its own structural work, and only if this call
        // paused the cue.
        if (running) {
            m_cue.resume();
        }
        notifyObjectsDidChange();
    }
    m_host.objectStateKeyDidChange(QStringLiteral("audioObjects"));
}

void CueAudioObjects::takeTemplateObjectsWithNewIDs()
{
    // Held before setCollection replaces m_collection, because the levels are still stored under
    // the template's IDs and remapLevels needs those to find them.
    const AudioObjectCollectionPtr fromTemplate = m_collection;
    setCollection(fromTemplate->copyWithNewUniqueIDs());
    remapLevels(*fromTemplate, *m_collection);
}

// --- Object level matrices --------------------------------------------------------------------

QVariantMap CueAudioObjects::levels() const { return deepCopyOfLevels(m_levels); }

void CueAudioObjects::setLevels(const QVariantMap& levels)
{
    // Stores first, then notifies and pushes, so whoever reacts to the key change already reads
    // the new levels.
    m_levels = deepCopyOfLevels(levels);
    m_host.objectStateKeyDidChange(QStringLiteral("audioObjectLevels"));
    setCurrentObjectLevels();
}

void CueAudioObjects::flashLevels(const std::optional<QVariantMap>& levels)
{
    if (!levels) {
        TLog::error(QStringLiteral("Error: flashAudioObjectLevels: levels were nil"));
        return;
    }
    // Unlike setLevels, this neither reports a key change nor pushes, so the source keeps its
    // present gains until something else pushes them. An empty map clears the levels, while a
    // missing one is logged and leaves them alone.
    m_levels = deepCopyOfLevels(*levels);
}

// Returns the stored matrix itself, so changes to it are changes to m_levels. A missing one is
// created and stored on first request, even for an ID no object has; prunedLevels filters out such
// leftovers. Only an empty ID gives null.
std::shared_ptr<AudioLevelMatrix> CueAudioObjects::matrixForAudioObjectID(const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    if (const auto found = matrixOf(m_levels.value(uniqueID))) {
        return found;
    }
    // One column is enough, since each object has a matrix of its own. The shared inputs start
    // with default levels up to m_defaultInputRows, an object with a single initial level of 1.0.
    auto matrix = std::make_shared<AudioLevelMatrix>(m_matrixRows, 1);
    if (uniqueID == objectInputsKey()) {
        matrix->setInitialLevelsToDefaultUpToRow(m_defaultInputRows, 0);
    } else {
        matrix->setInitialLevelEntry(AudioLevelEntry(1.0F, 0, 0, std::nullopt, AudioLevelEntry::initialLevelKey()));
    }
    m_levels.insert(uniqueID, QVariant::fromValue(OrvCodingPtr(matrix)));
    return matrix;
}

// Leaves out levels of objects found neither in the cue nor in the map, but always keeps the
// shared inputs. m_levels itself is not trimmed, so an object that comes back finds its levels
// again. The returned map shares its matrices with m_levels.
QVariantMap CueAudioObjects::prunedLevels() const
{
    QVariantMap pruned;
    QSet<QString> kept = currentlyValidObjectIDs();
    kept.insert(objectInputsKey());
    for (auto it = m_levels.cbegin(); it != m_levels.cend(); ++it) {
        if (kept.contains(it.key())) {
            pruned.insert(it.key(), it.value());
        }
    }
    return pruned;
}

QList<std::shared_ptr<AudioLevelMatrix>> CueAudioObjects::matrices() const
{
    QList<std::shared_ptr<AudioLevelMatrix>> found;
    for (const QVariant& value : m_levels) {
        if (const auto matrix = matrixOf(value)) {
            found.append(matrix);
        }
    }
    return found;
}

// The column is the source's and not the matrix's, which is always read at column 0. The matrix
// must not be null.
void CueAudioObjects::pushRow(OrvAudioSource& source, const std::shared_ptr<AudioLevelMatrix>& matrix, std::uint32_t row, std::uint32_t column)
{
    source.setObjectVolume(matrix->volumeAtRow(row, 0), row, column);
}

void CueAudioObjects::setObjectLevelEntry(const AudioLevelEntry& entry, const QString& uniqueID)
{
    const auto matrix = matrixForAudioObjectID(uniqueID);
    // An empty ID or a row above m_matrixRows is ignored without a message.
    if (!matrix || entry.row() > m_matrixRows) {
        return;
    }
    // Object matrices only use column 0, so whatever column the caller's entry names is
    // overwritten.
    AudioLevelEntry own = entry;
    own.setColumn(0);
    matrix->setLevelEntry(own);
    OrvAudioSource* source = m_host.objectSource();
    if (source == nullptr) {
        return;
    }
    const auto row = std::uint32_t(entry.row());
    if (uniqueID == objectInputsKey()) {
        // Row 0 of the inputs is the main level, which the source takes through a call of its own
        // with the gain the host works out.
        if (row == 0) {
            source->setObjectMainVolume(m_host.objectMainGain());
        } else {
            pushRow(*source, matrix, row, 0);
        }
        return;
    }
    // Column 0 belongs to the inputs, so objects start at 1. With 2 cue objects, the map object at
    // index 0 goes to column 2 + 0 + 1 = 3. For an ID in neither collection the level is stored
    // but nothing is pushed.
    const auto [type, index] = infoForAudioObjectID(uniqueID);
    if (type == AudioObjectActiveState::cueObjectType) {
        pushRow(*source, matrix, row, index + 1);
    } else if (type == AudioObjectActiveState::mapObjectType) {
        pushRow(*source, matrix, row, cueObjectCount() + index + 1);
    }
}

// Moves levels from old to new IDs by position, so both collections must list the objects in the
// same order. A level whose position has no new object is dropped. With no old objects it returns
// without pushing or notifying.
void CueAudioObjects::remapLevels(const AudioObjectCollection& oldObjects, const AudioObjectCollection& newObjects)
{
    if (oldObjects.count() == 0) {
        return;
    }
    QVariantMap remapped = m_levels;
    // Collected apart because an ID can be in both lists. For old [A, B] and new [B, C], writing
    // A's matrix to B at once would let the next step take it again and lose B's own matrix.
    QVariantMap moved;
    for (qsizetype i = 0; i < oldObjects.count(); ++i) {
        const QString from = oldObjects.audioObjectAtIndex(i)->uniqueID();
        const QVariant matrix = remapped.take(from);
        const OrvAudioObjectPtr target = newObjects.audioObjectAtIndex(i);
        if (matrix.isValid() && target) {
            moved.insert(target->uniqueID(), matrix);
        }
    }
    for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
        remapped.insert(it.key(), it.value());
    }
    setLevels(remapped);
    m_cue.sendImmediateCueNotification(QStringLiteral("CueDidRemapAudioObjects"));
}

// --- Mute and solo ---------------------------------------------------------------------------

void CueAudioObjects::setMuteObjects(std::optional<QSet<QString>> objects)
{
    // An empty set is stored as no set, so switching between the two counts as no change and sends
    // nothing.
    if (objects && objects->isEmpty()) {
        objects.reset();
    }
    if (objects == m_muteObjects) {
        return;
    }
    m_muteObjects = std::move(objects);
    m_host.objectStateKeyDidChange(QStringLiteral("muteObjects"));
    setCurrentObjectLevels();
}

void CueAudioObjects::setSoloObjects(std::optional<QSet<QString>> objects)
{
    // Normalised as for muting: an empty solo set means that nothing is soloed, not that
    // everything is silent.
    if (objects && objects->isEmpty()) {
        objects.reset();
    }
    if (objects == m_soloObjects) {
        return;
    }
    m_soloObjects = std::move(objects);
    m_host.objectStateKeyDidChange(QStringLiteral("soloObjects"));
    m_host.objectsNeedCurrentLevels();
    setCurrentObjectLevels();
}

std::optional<QSet<QString>> CueAudioObjects::filteredMuteObjects() const { return filteredObjects(m_muteObjects, currentlyValidObjectIDs()); }
std::optional<QSet<QString>> CueAudioObjects::filteredSoloObjects() const { return filteredObjects(m_soloObjects, currentlyValidObjectIDs()); }

// --- Live states ------------------------------------------------------------------------------

AudioObjectStates CueAudioObjects::states() const
{
    // Returns a copy, so callers can go through the states without holding the lock.
    const std::lock_guard lock(m_statesLock);
    return m_states;
}

AudioObjectActiveStatePtr CueAudioObjects::activeStateForObjectID(const QString& uniqueID) const
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    // A cue that is not primary does not use its own states; the map settings' coordinator holds
    // those of the remote object. Without settings or a coordinator there is no state.
    if (!m_cue.isPrimary()) {
        const AudioMapSettingsPtr settings = m_host.objectMapSettings();
        const auto coordinator = settings ? settings->objectActiveStateCoordinator() : nullptr;
        return coordinator ? coordinator->activeStateForRemoteObjectID(uniqueID) : nullptr;
    }
    const std::lock_guard lock(m_statesLock);
    return m_states.value(uniqueID);
}

void CueAudioObjects::setLivePosition(QPointF position, const QString& uniqueID)
{
    // Without a live state the call does nothing. The cue's ID is passed along as the origin of
    // the change.
    if (const AudioObjectActiveStatePtr state = activeStateForObjectID(uniqueID)) {
        state->setLivePosition(position, m_cue.uniqueID());
    }
}

void CueAudioObjects::setLiveSpread(double spread, const QString& uniqueID)
{
    if (const AudioObjectActiveStatePtr state = activeStateForObjectID(uniqueID)) {
        state->setLiveSpread(spread, m_cue.uniqueID());
    }
}

void CueAudioObjects::resetObjects(const QSet<QString>& uniqueIDs)
{
    if (m_cue.isRemote()) {
        return;
    }
    // An empty set means that no state needs a reset, but the levels are still pushed.
    if (uniqueIDs.isEmpty()) {
        setCurrentObjectLevels();
        return;
    }
    const AudioMapSettingsPtr settings = m_host.objectMapSettings();
    const auto coordinator = settings ? settings->objectActiveStateCoordinator() : nullptr;
    // Groups the state changes until endTransaction below, which needs this flag back. An early
    // return added between the two would leave the transaction open.
    const bool flag = coordinator ? coordinator->beginTransaction(QStringLiteral("object active state"), 2) : false;
    // Built from a copy of the states, outside the lock, so the host's delegate and the
    // coordinator are not called while it is held.
    const AudioObjectStates fresh = resetAudioObjectStates(*m_collection, states(), uniqueIDs, AudioObjectActiveState::cueObjectType,
                                                           m_cue.uniqueID(), m_host.objectStateDelegate(), coordinator.get());
    {
        // Held for the swap alone: setCurrentObjectLevels below reads states() and takes this lock
        // again.
        const std::lock_guard lock(m_statesLock);
        m_states = fresh;
    }
    setCurrentObjectLevels();
    if (coordinator) {
        coordinator->endTransaction(flag);
    }
    notifyObjectStateDidChange();
}

void CueAudioObjects::resetAllObjects() { resetObjects(m_collection->uniqueIDsForAllObjects()); }

// Returns false for any state that is not an audio object's, so the caller can tell it was not
// handled here. For an object state it returns true even if no matching live state was found.
bool CueAudioObjects::updateValueForActiveState(CueActiveState& state)
{
    auto* object = dynamic_cast<AudioObjectActiveState*>(&state);
    if (object == nullptr) {
        return false;
    }
    const QString id = object->uniqueID();
    if (!id.isEmpty()) {
        // The algorithm needs a shared pointer, and the argument is only a reference, so the state
        // is looked up by ID: first the cue's own, then the map's.
        AudioObjectActiveStatePtr shared = activeStateForObjectID(id);
        if (!shared) {
            if (const AudioMapPtr map = m_host.objectThreadSafeMap()) {
                shared = map->audioObjectStates().value(id);
            }
        }
        if (shared) {
            updateAlgorithmForObjectStates({{id, shared}});
        }
    }
    // The cue may be gone by the time the posted call runs. Locking the weak pointer guards the
    // use of this, which assumes that this object lives as long as its cue.
    const std::weak_ptr<Cue> weak = m_cue.weak_from_this();
    OrvMainThread::post([weak, this] {
        if (const auto alive = weak.lock()) {
            notifyObjectStateDidChange();
        }
    });
    return true;
}

// --- Pushing to the source ----------------------------------------------------------------------

void CueAudioObjects::setCurrentObjectLevels()
{
    // Prepares every matrix first, with limits, mutes, solos and ducking, and only then reads
    // volumes and sends them, so no half-prepared gain reaches the source. With no source to apply
    // to, nothing is changed.
    OrvAudioSource* source = m_host.objectSourceToApply();
    if (source == nullptr) {
        return;
    }
    const QList<std::shared_ptr<AudioLevelMatrix>> all = matrices();
    const AudioCueOutputSettingsPtr settings = m_host.objectOutputSettings();
    if (settings) {
        if (const OrvAudioUtilitiesPtr utilities = settings->audioUtilities()) {
            for (const auto& matrix : all) {
                matrix->setUtilities(utilities);
                matrix->setMaxVolume(float(utilities->dbToLinear(settings->maxVolume())));
            }
        }
    }
    // Forgets IDs of objects that no longer exist, without reporting a key change. If every soloed
    // object has gone, solo ends here and the others are heard again.
    if (m_muteObjects) {
        m_muteObjects = filteredMuteObjects();
    }
    if (m_soloObjects) {
        m_soloObjects = filteredSoloObjects();
    }
    const bool channelSolo = m_host.objectsSilencedByChannelSolo();
    for (auto it = m_levels.cbegin(); it != m_levels.cend(); ++it) {
        const auto matrix = matrixOf(it.value());
        if (!matrix) {
            continue;
        }
        const bool muted = m_muteObjects && m_muteObjects->contains(it.key());
        // An object's levels are all in column 0, so muting that one channel silences the whole
        // object.
        matrix->setMuteChannels(muted ? std::optional<AudioLevelMatrix::Channels>(AudioLevelMatrix::Channels{0}) : std::nullopt);
        if (m_soloObjects) {
            // The inputs feed every object, the soloed ones too.
            if (it.key() == objectInputsKey()) {
                matrix->setSoloChannels(std::nullopt);
            } else {
                // With only A soloed, A gets column 0 as its solo set and sounds, while B gets a
                // set that matches no column and is silent.
                matrix->setSoloChannels(m_soloObjects->contains(it.key()) ? AudioLevelMatrix::Channels{0} : soloNothing);
            }
        } else {
            // Channel solo counts only when no object is soloed. It then silences every matrix,
            // the inputs included.
            matrix->setSoloChannels(channelSolo ? std::optional<AudioLevelMatrix::Channels>(soloNothing) : std::nullopt);
        }
    }
    // Comes after mute and solo and before any volume is read, so the ducking is part of the gains
    // pushed below.
    m_host.applyDuckToObjectMatrices(all);
    source->setNumObjects(totalObjectCount());
    // When auditioning with this setting, the source learns the object count but gets no levels.
    if (m_cue.isAuditioning() && settings && settings->auditionBehaviorForAudio() == 1) {
        if (OrvEnvironment::logLevel() >= 3) {
            TLog::log(QStringLiteral("Audition: Muting %1 due to No Output setting.").arg(m_cue.description()));
        }
        return;
    }
    if (totalObjectCount() == 0) {
        return;
    }
    const std::uint32_t rows = m_host.objectInputRows();
    source->setObjectMainVolume(m_host.objectMainGain());
    const auto inputs = matrixForAudioObjectID(objectInputsKey());
    // Starts at row 1, because row 0 of the inputs has just gone out as the main volume.
    for (std::uint32_t r = 1; r <= rows; ++r) {
        pushRow(*source, inputs, r, 0);
    }
    // Sends one source column per object, here with row 0 included. A null collection sends
    // nothing, which covers a cue without a map.
    const auto pushObjects = [&](const AudioObjectCollectionPtr& objects, std::uint32_t firstColumn) {
        for (qsizetype k = 0; objects && k < objects->count(); ++k) {
            const auto matrix = matrixForAudioObjectID(objects->audioObjectAtIndex(k)->uniqueID());
            for (std::uint32_t r = 0; r <= rows; ++r) {
                pushRow(*source, matrix, r, firstColumn + std::uint32_t(k));
            }
        }
    };
    pushObjects(m_collection, 1);
    const AudioMapPtr map = m_host.objectMap();
    // Map objects follow the cue's own: with 2 cue objects those take columns 1 and 2, and the
    // first map object takes column 3.
    pushObjects(map ? map->audioObjects() : nullptr, cueObjectCount() + 1);
    updateAlgorithmForObjectStates(states());
    if (map) {
        updateAlgorithmForObjectStates(map->audioObjectStates());
    }
}

void CueAudioObjects::updateAlgorithmForObjectStates(const AudioObjectStates& states)
{
    const std::weak_ptr<Cue> weak = m_cue.weak_from_this();
    // Captures the states by value, because the posted call may run after the caller's map has
    // changed or gone.
    OrvMainThread::post([weak, this, states] {
        if (const auto alive = weak.lock()) {
            syncObjectStates(states);
        }
    });
    OrvAudioSource* source = m_host.objectSource();
    Sondrel* mixer = source ? source->objectAlgorithmicMixer() : nullptr;
    if (mixer == nullptr) {
        return;
    }
    const AudioMapPtr map = m_host.objectThreadSafeMap();
    // Without a map nothing can place the objects, so the mixer's main gain goes to 0. The 1.0 at
    // the end of this method restores it once there is a map again.
    if (!map) {
        SNQMatrixSetMainGain(mixer->matrix(), 0.0F);
        return;
    }
    const std::shared_ptr<AudioLevelsAlgorithm> algorithm = map->algorithm();
    if (algorithm) {
        const AudioCueOutputSettingsPtr settings = m_host.objectOutputSettings();
        algorithm->setAudioUtilities(settings ? settings->audioUtilities() : nullptr);
        const QVariantList marks = map->calibrationPoints();
        const QVariantList lines = map->filterLines();
        for (const AudioObjectActiveStatePtr& state : states) {
            if (!state) {
                continue;
            }
            // Mixer rows count from 0, unlike the source's columns. With 2 cue objects cached, the
            // map object at index 1 uses row 3 here, but column 4 in setCurrentObjectLevels.
            const std::uint32_t row = state->index() + (state->type() == AudioObjectActiveState::mapObjectType ? m_cachedCueObjectCount : 0);
            algorithm->updateMatrix(*mixer, row, state->position(), state->spread(), marks, lines);
        }
    }
    SNQMatrixSetMainGain(mixer->matrix(), 1.0F);
}

void CueAudioObjects::syncObjectStates(const AudioObjectStates& states)
{
    const AudioMapSettingsPtr settings = m_host.objectMapSettings();
    if (const auto coordinator = settings ? settings->objectActiveStateCoordinator() : nullptr) {
        coordinator->enqueueRefreshForObjectStates(states);
    }
}

void CueAudioObjects::notifyObjectsDidChange() { m_cue.sendImmediateCueNotification(QStringLiteral("CueDidUpdateAudioObjects")); }

void CueAudioObjects::notifyObjectStateDidChange() { m_cue.sendImmediateCueNotification(QStringLiteral("CueDidUpdateAudioObjectState")); }

// --- Remote control ------------------------------------------------------------------------------

QList<OrvAudioObjectPtr> CueAudioObjects::objectsWithNamesMatchingOSCPattern(const QString& pattern) const
{
    // The cue's own objects come before the map's, and the name lookups below depend on that
    // order.
    QList<OrvAudioObjectPtr> objects;
    for (const AudioObjectCollectionPtr& collection : {m_collection, mapObjects()}) {
        if (collection) {
            objects.append(collection->objectsWithNamesMatchingOSCPattern(pattern));
        }
    }
    return objects;
}

QStringList CueAudioObjects::objectNamesMatchingOSCPattern(const QString& pattern) const
{
    QStringList names;
    for (const OrvAudioObjectPtr& object : objectsWithNamesMatchingOSCPattern(pattern)) {
        // Objects may share a name, so each name is listed once, where it was first found.
        if (!names.contains(object->name())) {
            names.append(object->name());
        }
    }
    return names;
}

OrvAudioObjectPtr CueAudioObjects::cueOrMapObjectWithUniqueID(const QString& uniqueID) const
{
    // The cue's collection is searched first, so its object wins if the map has one with the same
    // ID.
    for (const AudioObjectCollectionPtr& collection : {m_collection, mapObjects()}) {
        if (collection) {
            if (OrvAudioObjectPtr object = collection->audioObjectWithUniqueID(uniqueID)) {
                return object;
            }
        }
    }
    return nullptr;
}

OrvAudioObjectPtr CueAudioObjects::cueOrMapObjectWithName(const QString& name) const
{
    for (const AudioObjectCollectionPtr& collection : {m_collection, mapObjects()}) {
        if (!collection) {
            continue;
        }
        for (const OrvAudioObjectPtr& object : collection->objects()) {
            // Needs an exact match, case included; patterns are left to
            // objectsWithNamesMatchingOSCPattern.
            if (object && object->name() == name) {
                return object;
            }
        }
    }
    return nullptr;
}

QStringList CueAudioObjects::orderedObjectIDs(const std::optional<QSet<QString>>& set) const
{
    QStringList ids = set ? QStringList(set->cbegin(), set->cend()) : QStringList();
    // Sorts by type number, then by position in the collection, which gives a set a repeatable
    // order. Unknown IDs all compare as {0, 0}, so their order among themselves is not fixed.
    std::sort(ids.begin(), ids.end(), [this](const QString& a, const QString& b) { return infoForAudioObjectID(a) < infoForAudioObjectID(b); });
    return ids;
}

std::optional<QList<TovraOSCActorPtr>> CueAudioObjects::proxyActors(const QString& key, TovraOSCMethodParams& params,
                                                                    const AudioObjectOscProxyDelegatePtr& owner) const
{
    const AudioObjectProxyLookups lookups{
        .matching = [this](const QString& pattern) { return objectsWithNamesMatchingOSCPattern(pattern); },
        .withID = [this](const QString& id) { return cueOrMapObjectWithUniqueID(id); },
    };
    // The lookup may alter params before it finds that the key is not for an object. Restoring
    // them lets the caller try the key elsewhere with its arguments intact.
    const TovraOSCMethodParams original = params;
    std::optional<QList<TovraOSCActorPtr>> actors = audioObjectProxyActors(key, params, owner, lookups);
    if (!actors) {
        params = original;
    }
    return actors;
}

void CueAudioObjects::encodeMembershipSets(OrvKeyedArchiver& coder) const
{
    // A set that is absent writes no key, so a missing key in the archive stands for no mute or no
    // solo.
    if (m_muteObjects) {
        coder.encodeObject(AudioCueValues::listOfStrings(m_muteObjects), QStringLiteral("muteObjects"));
    }
    if (m_soloObjects) {
        coder.encodeObject(AudioCueValues::listOfStrings(m_soloObjects), QStringLiteral("soloObjects"));
    }
}

bool CueAudioObjects::oscProxyShouldSetName(const AudioObjectOscProxy& proxy, const QString& name, const QString& uniqueID) const
{
    // A name must be unused among the cue's own objects, and the object's present name counts as
    // used. Names in the map are not compared. For any other ID the map decides, and without a map
    // the answer is no.
    if (m_collection->audioObjectWithUniqueID(uniqueID)) {
        return !m_collection->namesForAllObjects().contains(name);
    }
    const AudioMapPtr map = m_host.objectMap();
    return map && map->oscProxyShouldSetName(proxy, name, uniqueID);
}

bool CueAudioObjects::oscProxyReplaceAudioObject(const AudioObjectOscProxy& proxy, const OrvAudioObjectPtr& object, const QString& key)
{
    if (!object) {
        return false;
    }
    if (m_collection->audioObjectWithUniqueID(object->uniqueID())) {
        // Edits a copy, because setCollection finds what changed by comparing against the current
        // collection. Changed in place, old and new would look alike and no state would be reset.
        const AudioObjectCollectionPtr copy = m_collection->copy();
        copy->replaceAudioObjectWithObject(object);
        setCollection(copy);
        return true;
    }
    const AudioMapPtr map = m_host.objectMap();
    return map && map->oscProxyReplaceAudioObject(proxy, object, key);
}

QPointF CueAudioObjects::oscProxyLivePosition(const AudioObjectOscProxy& proxy, const QString& uniqueID) const
{
    if (uniqueID.isEmpty()) {
        return OrvInvalidPoint;
    }
    // States held by the cue come first and the map is asked for the rest. OrvInvalidPoint means
    // that there is no position to report.
    if (const AudioObjectActiveStatePtr state = states().value(uniqueID)) {
        return state->position();
    }
    const AudioMapPtr map = m_host.objectMap();
    return map ? map->oscProxyLivePosition(proxy, uniqueID) : OrvInvalidPoint;
}

void CueAudioObjects::oscProxySetLivePosition(const AudioObjectOscProxy& proxy, QPointF position, const QString& uniqueID)
{
    // Decides by the cue's own states, so an ID without one goes to the map, and is ignored if
    // there is no map.
    if (states().contains(uniqueID)) {
        setLivePosition(position, uniqueID);
    } else if (const AudioMapPtr map = m_host.objectMap()) {
        map->oscProxySetLivePosition(proxy, position, uniqueID);
    }
}

double CueAudioObjects::oscProxyLiveSpread(const AudioObjectOscProxy& proxy, const QString& uniqueID) const
{
    // A spread of -1.0 stands for no spread to report, as OrvInvalidPoint does for positions.
    if (uniqueID.isEmpty()) {
        return -1.0;
    }
    if (const AudioObjectActiveStatePtr state = states().value(uniqueID)) {
        return state->spread();
    }
    const AudioMapPtr map = m_host.objectMap();
    return map ? map->oscProxyLiveSpread(proxy, uniqueID) : -1.0;
}

void CueAudioObjects::oscProxySetLiveSpread(const AudioObjectOscProxy& proxy, double spread, const QString& uniqueID)
{
    // Takes the same route as oscProxySetLivePosition, so position and spread of one object go to
    // the same owner.
    if (states().contains(uniqueID)) {
        setLiveSpread(spread, uniqueID);
    } else if (const AudioMapPtr map = m_host.objectMap()) {
        map->oscProxySetLiveSpread(proxy, spread, uniqueID);
    }
}
