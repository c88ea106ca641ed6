/*
 * Keeps level matrices and level, property and path fades for the audio objects of the target cue,
 * in maps keyed by the object's unique ID. Entries are found or created by ID, edited, configured
 * by the refresh functions from the cue's main fade and settings, and then started together at one
 * host time. Refreshing has to come before starting, because it hands the fades their targets and
 * a fade without one is skipped. Two index maps remember each object's position, so entries can
 * move along when the target's objects carry other IDs. Entries and positions are written to and
 * read from a keyed archive.
 */
#include "fade/cue/FadeCue.h"

#include "audio/cue/AudioCue.h"
#include "audio/spatial/AudioObjectActiveState.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "timeline/TimelineTime.h"

#include <QUuid>

namespace {

// These strings name the archive entries, and four of them are also passed on as state-change
// keys. Changing one makes entries in existing archives unreadable, since a key that is not found
// loads as an empty map.
const QString levelsKey = QStringLiteral("audioObjectLevels");
const QString levelsFadesKey = QStringLiteral("audioObjectLevelsFades");
const QString propertiesFadesKey = QStringLiteral("audioObjectPropertiesFades");
const QString pathFadesKey = QStringLiteral("audioObjectPathFades");
const QString targetIndicesKey = QStringLiteral("targetAudioObjectIndices");
const QString mapIndicesKey = QStringLiteral("mapAudioObjectIndices");

// Yields a different upper-case UUID on each call. startObjectFades uses it to give every relative
// fade an owner of its own.
QString newOwnerID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

template <typename T>
QVariantMap archived(const QMap<QString, std::shared_ptr<T>>& entries)
{
    QVariantMap map;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // Null entries are left out, so a loaded map holds only real objects.
        if (it.value()) {
            // The pointer is wrapped as OrvCodingPtr whatever T is, so matrices and fades reach
            // the archiver as the same variant type.
            map.insert(it.key(), QVariant::fromValue(OrvCodingPtr(it.value())));
        }
    }
    return map;
}

template <typename T>
QMap<QString, std::shared_ptr<T>> unarchived(const QVariant& value)
{
    QMap<QString, std::shared_ptr<T>> entries;
    // An invalid variant, as readObjects passes for an absent key, converts to an empty map, so
    // the result is empty too.
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Entries of another class are dropped rather than read as the wrong thing.
        if (auto entry = orvObjectCast<T>(it.value())) {
            entries.insert(it.key(), entry);
        }
    }
    return entries;
}

FadeCue::FadesByID copiedFades(const FadeCue::FadesByID& fades)
{
    FadeCue::FadesByID copy;
    for (auto it = fades.cbegin(); it != fades.cend(); ++it) {
        // Each entry is dereferenced without a check, so the fade maps must not hold null. stopAll
        // and the refresh functions rely on the same rule.
        copy.insert(it.key(), std::shared_ptr<Fade>(it.value()->copy()));
    }
    return copy;
}

void stopAll(const FadeCue::FadesByID& fades)
{
    for (const std::shared_ptr<Fade>& fade : fades) {
        fade->stop();
    }
}

QStringList orderedIDs(const AudioObjectCollectionPtr& objects)
{
    // The position in this list is the index that refreshObjectAudioIndices stores and
    // remapObjectsToAudioIndices looks up, so both must go through this function. A null
    // collection counts as one with no objects.
    return objects ? objects->orderedUniqueIDsForAllObjects() : QStringList();
}

}  // namespace

// --- Where the objects come from --------------------------------------------------------------

AudioCue* FadeCue::objectsTarget() const
{
    // Only cue targets have objects in this build: an audio map as settings target has
    // no object model to reach yet.
    return inCueTargetMode() ? dynamic_cast<AudioCue*>(currentCueTarget().get()) : nullptr;
}

AudioObjectCollectionPtr FadeCue::audioObjects()
{
    const AudioCue* target = objectsTarget();
    if (target == nullptr || !target->audioObjectCollection()) {
        return nullptr;
    }
    // The spread is overwritten on a copy of the collection, because the value to show is this
    // cue's fade end value and not the target's own setting.
    AudioObjectCollectionPtr objects = target->audioObjectCollection()->copy();
    for (const OrvAudioObjectPtr& object : objects->objects()) {
        // Looking up the spread creates a properties fade for an object that has none, so calling
        // audioObjects() can add entries to m_objectPropertiesFades. This is why the method is not
        // const.
        object->setSpread(spreadForObjectID(object->uniqueID()));
    }
    return objects;
}

AudioObjectCollectionPtr FadeCue::mapObjects() const
{
    const AudioCue* target = objectsTarget();
    return target != nullptr ? target->mapObjects() : nullptr;
}

std::uint32_t FadeCue::cueObjectCount() const
{
    const AudioCue* target = objectsTarget();
    return target != nullptr ? target->cueObjectCount() : 0;
}

std::uint32_t FadeCue::mapObjectCount() const
{
    const AudioObjectCollectionPtr objects = mapObjects();
    return objects ? std::uint32_t(objects->count()) : 0;
}

QSet<QString> FadeCue::currentlyValidObjectIDs() const
{
    const AudioCue* target = objectsTarget();
    return target != nullptr ? target->currentlyValidObjectIDs() : QSet<QString>();
}

QStringList FadeCue::cueAndMapObjectNamesMatchingOSCPattern(const QString& pattern) const
{
    const AudioCue* target = objectsTarget();
    return target != nullptr ? target->cueAndMapObjectNamesMatchingOSCPattern(pattern) : QStringList();
}

OrvAudioObjectPtr FadeCue::cueOrMapObjectWithUniqueID(const QString& uniqueID) const
{
    const AudioCue* target = objectsTarget();
    return target != nullptr ? target->cueOrMapObjectWithUniqueID(uniqueID) : nullptr;
}

OrvAudioObjectPtr FadeCue::cueOrMapObjectWithName(const QString& name) const
{
    const AudioCue* target = objectsTarget();
    return target != nullptr ? target->cueOrMapObjectWithName(name) : nullptr;
}

// --- Entries ---------------------------------------------------------------------------------

std::shared_ptr<AudioLevelMatrix> FadeCue::matrixForAudioObjectID(const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    // The reference points into the map: operator[] adds an empty entry for a new ID and the
    // assignment below fills it. A later call with the same ID gets the same matrix, so edits
    // through the returned pointer change the stored one.
    std::shared_ptr<AudioLevelMatrix>& matrix = m_objectLevels[uniqueID];
    if (!matrix) {
        matrix = std::make_shared<AudioLevelMatrix>(matrixSize, 1);
    }
    return matrix;
}

std::shared_ptr<Fade> FadeCue::levelsFadeForAudioObjectID(const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    // Finds or creates, like matrixForAudioObjectID. The new fade has one column and the same
    // number of rows as the matrix, so a row means the same in both.
    std::shared_ptr<Fade>& fade = m_objectLevelsFades[uniqueID];
    if (!fade) {
        fade = std::make_shared<Fade>(matrixSize, 1);
        fade->setFadeID(uniqueID);
        fade->setUtilities(m_utilities);
        // Sharing the main fade's time source keeps object fades on the same clock as the rest of
        // the cue. Without a main fade the new fade keeps its default source.
        if (m_fade) {
            fade->setTimeSource(m_fade->timeSource());
        }
    }
    return fade;
}

std::shared_ptr<Fade> FadeCue::propertiesFadeForAudioObjectID(const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    std::shared_ptr<Fade>& fade = m_objectPropertiesFades[uniqueID];
    if (!fade) {
        // Three rows by one column; AudioObjectActiveState::spreadRow selects the row that holds
        // the spread. The caller gets a bare fade here: target, duration and shapes come from
        // refreshObjectAudioProperties.
        fade = std::make_shared<Fade>(3, 1);
        fade->setFadeID(uniqueID);
        fade->setHonorGangs(false);
        if (m_fade) {
            fade->setTimeSource(m_fade->timeSource());
        }
    }
    return fade;
}

std::shared_ptr<Fade> FadeCue::pathFadeForAudioObjectID(const QString& uniqueID) const
{
    // Unlike the two lookups above, this one never creates an entry: null means that the object
    // has no path fade.
    return uniqueID.isEmpty() ? nullptr : m_objectPathFades.value(uniqueID);
}

// Hands out copies, so changing a returned fade does not alter the cue. The setter below, in
// contrast, stores the pointers it is given, and the caller then shares those fades.
FadeCue::FadesByID FadeCue::audioObjectLevelsFades() const { return copiedFades(m_objectLevelsFades); }

void FadeCue::setTheAudioObjectLevelsFades(const FadesByID& fades)
{
    // The old fades are stopped while the map still holds them; once replaced, stopAll could no
    // longer reach them.
    stopAll(m_objectLevelsFades);
    m_objectLevelsFades = fades;
    if (inCueTargetMode()) {
        refreshObjectAudioLevels();
    }
    stateChanged(levelsFadesKey);
}

void FadeCue::setAudioObjectPropertiesFades(const FadesByID& fades)
{
    // The whole cue is stopped before the fades are swapped, then the new ones are configured
    // before the change is announced, so listeners find them with targets and durations set.
    stop();
    stopAll(m_objectPropertiesFades);
    m_objectPropertiesFades = fades;
    refreshObjectAudioProperties();
    stateChanged(propertiesFadesKey);
}

void FadeCue::setAudioObjectPathFades(const FadesByID& fades)
{
    stop();
    stopAll(m_objectPathFades);
    m_objectPathFades = fades;
    refreshObjectAudioPathFades();
    stateChanged(pathFadesKey);
}

double FadeCue::spreadForObjectID(const QString& uniqueID)
{
    const std::shared_ptr<Fade> fade = propertiesFadeForAudioObjectID(uniqueID);
    // The end value is where the fade takes the spread. An empty ID has no fade and gives 0.0.
    return fade ? fade->fadeValueEntryAtRow(AudioObjectActiveState::spreadRow, 0).endValue() : 0.0;
}

bool FadeCue::doSpreadForObjectID(const QString& uniqueID)
{
    const std::shared_ptr<Fade> fade = propertiesFadeForAudioObjectID(uniqueID);
    return fade && fade->fadeValueEntryAtRow(AudioObjectActiveState::spreadRow, 0).live();
}

void FadeCue::editSpreadCell(const QString& uniqueID, const std::function<void(FadeValueEntry&)>& edit)
{
    const std::shared_ptr<Fade> fade = propertiesFadeForAudioObjectID(uniqueID);
    if (!fade) {
        return;
    }
    stop();
    // The edit goes into a copy that then replaces the stored fade, so whoever still holds the old
    // pointer keeps the old values. The cell is itself a value, so it must be written back with
    // setFadeValueEntry or the edit is lost.
    std::shared_ptr<Fade> copy(fade->copy());
    FadeValueEntry cell = copy->fadeValueEntryAtRow(AudioObjectActiveState::spreadRow, 0);
    edit(cell);
    copy->setFadeValueEntry(cell);
    m_objectPropertiesFades.insert(uniqueID, copy);
    // Runs after the insert so that the copy, which is now the stored fade, gets its target and
    // settings.
    refreshObjectAudioProperties();
    stateChanged(propertiesFadesKey);
}

void FadeCue::setSpread(double spread, const QString& uniqueID)
{
    editSpreadCell(uniqueID, [spread](FadeValueEntry& cell) { cell.setEndValue(spread); });
}

void FadeCue::setDoSpread(bool doSpread, const QString& uniqueID)
{
    editSpreadCell(uniqueID, [doSpread](FadeValueEntry& cell) { cell.setLive(doSpread); });
}

void FadeCue::setObjectLevelEntry(const AudioLevelEntry& entry, const QString& uniqueID)
{
    const std::shared_ptr<AudioLevelMatrix> matrix = matrixForAudioObjectID(uniqueID);
    const std::shared_ptr<Fade> fade = levelsFadeForAudioObjectID(uniqueID);
    // An empty ID gives null for both lookups, and a row at or beyond matrixSize has no cell in
    // either, so such input is ignored.
    if (!matrix || !fade || entry.row() >= matrixSize) {
        return;
    }
    AudioLevelEntry own = entry;
    // Object matrices are one column wide, so the incoming column is dropped: an entry for row 5,
    // column 3 is stored at row 5, column 0.
    own.setColumn(0);
    matrix->setLevelEntry(own);
    FadeValueEntry cell = fade->fadeValueEntryAtRow(entry.row(), 0);
    // The level goes into the matrix and also becomes the fade's end value, which keeps the two in
    // step. Only the end value changes; the cell's other settings, such as its live flag, stay as
    // they were.
    cell.setEndValue(entry.level());
    fade->setFadeValueEntry(cell);
}

void FadeCue::setPathFade(const std::shared_ptr<Fade>& fade, const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return;
    }
    stop();
    // The fade being replaced or removed is stopped first, since nothing in this cue refers to it
    // afterwards. Passing a null fade is the way to remove an entry.
    if (const std::shared_ptr<Fade> old = m_objectPathFades.value(uniqueID)) {
        old->stop();
    }
    if (fade) {
        m_objectPathFades.insert(uniqueID, fade);
        refreshObjectAudioPathFades();
    } else {
        m_objectPathFades.remove(uniqueID);
    }
    stateChanged(pathFadesKey);
}

// --- Following the target's objects -------------------------------------------------------------

void FadeCue::refreshObjectAudioIndices()
{
    // Both maps are rebuilt from nothing, so IDs of objects that are gone do not linger. With no
    // cue target they stay empty, which remapObjectsToAudioIndices takes as having nothing to go
    // by.
    m_targetObjectIndices.clear();
    m_mapObjectIndices.clear();
    const AudioCue* target = objectsTarget();
    if (target == nullptr) {
        return;
    }
    const QStringList own = orderedIDs(target->audioObjectCollection());
    for (qsizetype i = 0; i < own.size(); ++i) {
        m_targetObjectIndices.insert(own.at(i), quint64(i));
    }
    const QStringList map = orderedIDs(target->mapObjects());
    for (qsizetype i = 0; i < map.size(); ++i) {
        m_mapObjectIndices.insert(map.at(i), quint64(i));
    }
}

void FadeCue::remapObjectsToAudioIndices()
{
    // Without recorded positions every key would end up unpaired, and the remap would then delete
    // all those entries. Returning here keeps them.
    if (m_targetObjectIndices.isEmpty() && m_mapObjectIndices.isEmpty()) {
        return;
    }
    // Pairs old IDs with new ones by position. If "A" was recorded at index 2 and the target's
    // third object is now "X", the entries of "A" move to "X". Recorded positions are compared
    // with the target's present order, so the index maps must not be refreshed before this runs.
    const AudioCue* target = objectsTarget();
    const QStringList own = target != nullptr ? orderedIDs(target->audioObjectCollection()) : QStringList();
    const QStringList map = target != nullptr ? orderedIDs(target->mapObjects()) : QStringList();
    QStringList paired;
    QStringList unpaired;
    QStringList newIDs;
    for (const QString& key : m_objectLevels.keys()) {
        // This key does not stand for an object with a position. Left out of both lists, its
        // entries stay where they are.
        if (key == objectInputsKey()) {
            continue;
        }
        const auto at = [&key](const QVariantMap& indices, const QStringList& ids) -> std::optional<QString> {
            bool ok = false;
            // The ok flag tells a missing key from a recorded index 0, as both convert to 0. An
            // index past the end of the present list also counts as not found.
            const qsizetype i = qsizetype(indices.value(key).toULongLong(&ok));
            return ok && i < ids.size() ? std::optional(ids.at(i)) : std::nullopt;
        };
        // The cue's own objects are tried first, and the map's objects only when that gives no
        // match.
        std::optional<QString> found = at(m_targetObjectIndices, own);
        if (!found) {
            found = at(m_mapObjectIndices, map);
        }
        if (found) {
            paired.append(key);
            newIDs.append(*found);
        } else {
            unpaired.append(key);
        }
    }
    // Unpaired keys go last, so the first newIDs.size() old IDs line up with their new ones. With
    // paired A, B and unpaired C, C has no partner and its entries are removed.
    remapObjectFadesFromIDs(paired + unpaired, newIDs);
}

void FadeCue::remapObjectFadesFromIDs(const QStringList& oldIDs, const QStringList& newIDs)
{
    // When every key maps to itself and none is unpaired, nothing needs to move, and a running cue
    // is not stopped.
    if (oldIDs == newIDs) {
        return;
    }
    stop();
    // Writes go to these working maps while the members keep the old state to read from, and the
    // members are replaced in one go at the end.
    MatricesByID levels = m_objectLevels;
    FadesByID levelsFades = m_objectLevelsFades;
    FadesByID propertiesFades = m_objectPropertiesFades;
    FadesByID pathFades = m_objectPathFades;
    // Read every entry before writing any, so that a chain of moves (a to b, b to c) takes
    // each entry from where it was, not from where the previous move put another one.
    const qsizetype count = std::min(oldIDs.size(), newIDs.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString& from = oldIDs.at(i);
        const QString& to = newIDs.at(i);
        if (from == to) {
            continue;
        }
        const auto move = [&from, &to](auto& into, const auto& source, bool retag) {
            if (const auto entry = source.value(from)) {
                // Matrices carry no fade ID, so the retagging is compiled only for fades. It
                // changes the shared fade object itself, not a copy.
                if constexpr (std::is_same_v<std::decay_t<decltype(*entry)>, Fade>) {
                    if (retag) {
                        entry->setFadeID(to);
                    }
                }
                into.insert(to, entry);
            }
        };
        move(levels, m_objectLevels, false);
        move(levelsFades, m_objectLevelsFades, true);
        move(propertiesFades, m_objectPropertiesFades, true);
        move(pathFades, m_objectPathFades, true);
    }
    // An old ID that is also a new one has just received another object's entries and must
    // survive. For a to b and b to c, only a is removed.
    const QSet<QString> kept(newIDs.cbegin(), newIDs.cend());
    for (const QString& old : oldIDs) {
        if (!kept.contains(old)) {
            levels.remove(old);
            levelsFades.remove(old);
            propertiesFades.remove(old);
            pathFades.remove(old);
        }
    }
    m_objectLevels = levels;
    m_objectLevelsFades = levelsFades;
    m_objectPropertiesFades = propertiesFades;
    m_objectPathFades = pathFades;
    // Positions are recorded again first, so that they match the new keys for the next remap; then
    // the moved fades are given the targets of their new objects.
    refreshObjectAudioIndices();
    refreshObjectAudioLevels();
    refreshObjectAudioProperties();
    refreshObjectAudioPathFades();
    for (const QString& key : {levelsKey, levelsFadesKey, propertiesFadesKey, pathFadesKey}) {
        stateKeyDidChange(key);
    }
}

// --- Configuring the object fades ----------------------------------------------------------------

std::shared_ptr<FadeTarget> FadeCue::objectStateTarget(const QString& uniqueID)
{
    AudioCue* target = objectsTarget();
    const AudioObjectActiveStatePtr state = target != nullptr ? target->activeStateForObjectID(uniqueID) : nullptr;
    if (!state) {
        // With no active state there is nothing to drive, so the cached adapter is dropped as
        // well. The null result becomes the fade's target, which makes startObjectFades skip that
        // fade.
        m_objectTargets.erase(uniqueID);
        return nullptr;
    }
    std::shared_ptr<AudioObjectFadeTarget>& adapter = m_objectTargets[uniqueID];
    // One adapter per object is reused across refreshes and rebuilt only when it reports that it
    // is no longer current.
    if (!adapter || !adapter->isCurrent()) {
        adapter = std::make_shared<AudioObjectFadeTarget>(std::static_pointer_cast<AudioCue>(target->shared_from_this()), uniqueID, state);
    }
    return adapter;
}

void FadeCue::refreshObjectAudioLevels()
{
    if (m_fadeType != 1 || !m_fade) {
        return;
    }
    const bool bypass = shouldBypassForAudition();
    for (auto it = m_objectLevelsFades.begin(); it != m_objectLevelsFades.end(); ++it) {
        const std::shared_ptr<Fade>& fade = it.value();
        fade->setFadeID(it.key());
        fade->setFadeType(1);
        // All level fades share one target, either the bypass adapter during a bypassed audition
        // or the cue's own, whereas property and path fades get an adapter per object.
        fade->setTarget(bypass ? std::shared_ptr<FadeTarget>(m_bypassAdapter) : fadeTarget());
        fade->setDuration(currentDuration());
        fade->setLivePreview(!m_noLivePreview && livePreviewEnabled());
        fade->setStopTargetWhenDone(m_stopTargetWhenDone);
        applyLevelsMode(*fade);
        fade->setUtilities(m_utilities);
        fade->shapes()->setUpShape(m_fade->shapes()->upShape());
        fade->shapes()->setDownShape(m_fade->shapes()->downShape());
        // Levels follow the cue's chosen domain: 1 is decibel, 2 is linear and any other value
        // gives the slider domain.
        fade->shapes()->setDomain(m_audioDomain == 1   ? FadeDomain::newDecibelDomain()
                                  : m_audioDomain == 2 ? FadeDomain::newLinearDomain()
                                                       : FadeDomain::newSliderDomain());
    }
}

void FadeCue::refreshObjectAudioProperties()
{
    for (auto it = m_objectPropertiesFades.begin(); it != m_objectPropertiesFades.end(); ++it) {
        const std::shared_ptr<Fade>& fade = it.value();
        fade->setFadeID(it.key());
        fade->setFadeType(1);
        fade->setTarget(objectStateTarget(it.key()));
        fade->setDuration(currentDuration());
        fade->setLivePreview(!m_noLivePreview && livePreviewEnabled());
        fade->setStopTargetWhenDone(m_stopTargetWhenDone);
        fade->setFadeMode(m_levelsMode != 0 ? Fade::Relative : Fade::Absolute);
        // Only absolute fades take the common owner ID here. In relative mode the owner is left
        // alone, because startObjectFades assigns a new one on each start.
        if (m_levelsMode == 0) {
            fade->setOwnerID(absoluteOwnerID());
        }
        fade->setHonorGangs(false);
        fade->setUtilities(m_utilities);
        if (m_fade) {
            fade->shapes()->setUpShape(m_fade->shapes()->upShape());
            fade->shapes()->setDownShape(m_fade->shapes()->downShape());
        }
        // Properties are faded linearly whatever audio domain is chosen for levels.
        fade->shapes()->setDomain(FadeDomain::newLinearDomain());
    }
}

void FadeCue::refreshObjectAudioPathFades()
{
    for (auto it = m_objectPathFades.begin(); it != m_objectPathFades.end(); ++it) {
        refreshObjectAudioPathFade(it.value(), it.key());
    }
}

void FadeCue::refreshObjectAudioPathFade(const std::shared_ptr<Fade>& fade, const QString& uniqueID)
{
    fade->setFadeID(uniqueID);
    fade->setFadeType(2);
    fade->setTarget(objectStateTarget(uniqueID));
    fade->setHonorGangs(false);
    fade->setUtilities(m_utilities);
    fade->setDuration(currentDuration());
    // The main fade's setting wins when there is one. Curve shapes are not copied from it here, so
    // a path fade keeps those it has.
    fade->setStopTargetWhenDone(m_fade ? m_fade->stopTargetWhenDone() : m_stopTargetWhenDone);
    fade->setFadeMode(m_levelsMode != 0 ? Fade::Relative : Fade::Absolute);
    if (m_levelsMode == 0) {
        fade->setOwnerID(absoluteOwnerID());
    }
    // Storing the cell must not send a preview; preview follows the setting only after.
    fade->setLivePreview(false);
    // The position cell is built anew and made live on each refresh.
    FadeValueEntry cell(0, AudioObjectActiveState::positionColumn);
    cell.setLive(true);
    fade->setFadeValueEntry(cell);
    if (!m_noLivePreview) {
        fade->setLivePreview(livePreviewEnabled());
    }
}

// --- Starting ------------------------------------------------------------------------------------

void FadeCue::startObjectFades(const TimelineTime& time)
{
    if (inSettingsTargetMode()) {
        return;
    }
    // The lowest volume serves as the start floor for absolute level fades; without utilities it
    // is 0.
    const float minimum = m_utilities ? float(m_utilities->audioUtilities()->minVolumeLinear()) : 0.0F;
    const auto start = [&](const FadesByID& fades, auto prepareRelative, bool levels) {
        for (const std::shared_ptr<Fade>& fade : fades) {
            const std::shared_ptr<FadeTarget> target = fade->target();
            if (!target) {
                // Configured but not started: the object or its state is gone.
                continue;
            }
            // A paused fade resumes with the owner and start values it already has. Setting them
            // again would make it begin anew from the target's present state.
            if (!m_actionWasPaused) {
                // Absolute fades start from what the target has now. All others, including those
                // whose target cannot do absolute fades, get a fresh owner and neutral start
                // values.
                if (m_levelsMode == 0 && target->canDoAbsoluteFade()) {
                    fade->updateOwner();
                    fade->setStartValuesFromTarget();
                    if (levels) {
                        fade->setStartValuesToMinimum(minimum);
                    }
                } else {
                    fade->setOwnerID(newOwnerID());
                    prepareRelative(*fade);
                }
            }
            // Every fade gets the same host time, so all of them run in step however long the loop
            // takes.
            fade->startAtHostTime(time.hostTime());
        }
    };
    // Relative level and property fades begin at a factor of 1.0, which means no change, while
    // path fades begin at the defaults their target supplies. Only levels use the minimum volume.
    start(m_objectLevelsFades, [](Fade& fade) { fade.setStartValuesTo(1.0F); }, true);
    start(m_objectPropertiesFades, [](Fade& fade) { fade.setStartValuesTo(1.0F); }, false);
    start(m_objectPathFades, [](Fade& fade) { fade.setStartValuesFromTargetDefaults(); }, false);
}

// --- Archive -------------------------------------------------------------------------------------

void FadeCue::encodeObjects(OrvKeyedArchiver& coder) const
{
    // The positions are saved beside the entries so that a remap after loading can still pair old
    // IDs with the target's objects.
    coder.encodeObject(m_targetObjectIndices, targetIndicesKey);
    coder.encodeObject(m_mapObjectIndices, mapIndicesKey);
    coder.encodeObject(archived(m_objectLevels), levelsKey);
    coder.encodeObject(archived(m_objectLevelsFades), levelsFadesKey);
    coder.encodeObject(archived(m_objectPropertiesFades), propertiesFadesKey);
    coder.encodeObject(archived(m_objectPathFades), pathFadesKey);
}

void FadeCue::readObjects(OrvKeyedUnarchiver& coder)
{
    // Lists the classes the decoder may create: numbers for the positions, strings and
    // dictionaries for the maps, and the fade classes for the entries.
    const QSet<QString> classes = [] {
        QSet<QString> set{QStringLiteral("NSNumber"), QStringLiteral("NSString"), QStringLiteral("NSDictionary"),
                          QStringLiteral("NSMutableDictionary")};
        set.unite(fadeDecodingClasses());
        return set;
    }();
    const auto read = [&coder, &classes](const QString& key) {
        return coder.containsValueForKey(key) ? coder.decodeObjectOfClasses(classes, key) : QVariant();
    };
    // Each member is replaced, and an absent key leaves it empty. The loaded fades are not
    // configured here; the refresh functions do that before a start.
    m_targetObjectIndices = read(targetIndicesKey).toMap();
    m_mapObjectIndices = read(mapIndicesKey).toMap();
    m_objectLevels = unarchived<AudioLevelMatrix>(read(levelsKey));
    m_objectLevelsFades = unarchived<Fade>(read(levelsFadesKey));
    m_objectPropertiesFades = unarchived<Fade>(read(propertiesFadesKey));
    m_objectPathFades = unarchived<Fade>(read(pathFadesKey));
}
