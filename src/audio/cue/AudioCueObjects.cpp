#include "audio/cue/AudioCue.h"

#include "audio/engine/SNQMatrix.h"
#include "core/OrvEnvironment.h"
#include "core/OrvMainThread.h"
#include "log/TLog.h"

namespace {

const QString kObjectInputs = QStringLiteral("objectInputs");
constexpr std::uint64_t objectMatrixRows = AudioCue::matrixSize;

std::shared_ptr<AudioLevelMatrix> matrixOf(const QVariant& value) { return orvObjectCast<AudioLevelMatrix>(value); }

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

}  // namespace

// --- The objects and the map ------------------------------------------------------------------

AudioMapSettingsPtr AudioCue::audioMapSettings() const { return AudioMapSettingsLookup::forWorkspace(workspace()); }

AudioMapPtr AudioCue::audioMap() const
{
    const AudioMapSettingsPtr settings = audioMapSettings();
    return settings && !m_audioMapID.isEmpty() ? settings->audioMapWithUniqueID(m_audioMapID) : nullptr;
}

AudioObjectCollectionPtr AudioCue::mapObjects() const
{
    const AudioMapPtr map = audioMap();
    return map ? map->audioObjects() : nullptr;
}

std::uint32_t AudioCue::mapObjectCount() const
{
    const AudioObjectCollectionPtr objects = mapObjects();
    return objects ? std::uint32_t(objects->count()) : 0;
}

OrvAudioObjectPtr AudioCue::audioObjectWithType(std::uint32_t type, std::uint32_t index) const
{
    if (type == AudioObjectActiveState::cueObjectType) {
        return m_audioObjectCollection->audioObjectAtIndex(qsizetype(index));
    }
    if (type == AudioObjectActiveState::mapObjectType) {
        const AudioObjectCollectionPtr objects = mapObjects();
        return objects ? objects->audioObjectAtIndex(qsizetype(index)) : nullptr;
    }
    return nullptr;
}

std::pair<std::uint32_t, std::uint32_t> AudioCue::infoForAudioObjectID(const QString& uniqueID) const
{
    const QStringList own = m_audioObjectCollection->orderedUniqueIDsForAllObjects();
    if (const qsizetype i = own.indexOf(uniqueID); i >= 0) {
        return {AudioObjectActiveState::cueObjectType, std::uint32_t(i)};
    }
    if (const AudioObjectCollectionPtr objects = mapObjects()) {
        if (const qsizetype i = objects->orderedUniqueIDsForAllObjects().indexOf(uniqueID); i >= 0) {
            return {AudioObjectActiveState::mapObjectType, std::uint32_t(i)};
        }
    }
    return {0, 0};
}

std::uint32_t AudioCue::routingMixerChannelForAudioObject(const OrvAudioObject& object) const
{
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    const AudioMapPtr map = audioMap();
    if (!map) {
        return none;
    }
    if (const qsizetype i = m_audioObjectCollection->indexOfAudioObject(&object); i >= 0) {
        return std::uint32_t(i) + 1;
    }
    const AudioObjectCollectionPtr objects = map->audioObjects();
    if (const qsizetype i = objects ? objects->indexOfAudioObject(&object) : -1; i >= 0) {
        return cueObjectCount() + std::uint32_t(i) + 1;
    }
    return none;
}

QSet<QString> AudioCue::currentlyValidObjectIDs() const
{
    QSet<QString> ids = m_audioObjectCollection->uniqueIDsForAllObjects();
    if (const AudioObjectCollectionPtr objects = mapObjects()) {
        ids.unite(objects->uniqueIDsForAllObjects());
    }
    return ids;
}

void AudioCue::setAudioObjectCollection(const AudioObjectCollectionPtr& objects)
{
    if (!objects) {
        return;
    }
    const AudioObjectCollectionPtr old = m_audioObjectCollection;
    const bool pasting = OrvEnvironment::objectForKey(QStringLiteral("TovraPastingCues")).isValid();
    // Pasted objects are new objects: they get IDs of their own, and their levels follow.
    const AudioObjectCollectionPtr given = objects;
    const AudioObjectCollectionPtr incoming = pasting ? objects->copyWithNewUniqueIDs() : objects;
    bool structural = incoming->count() != old->count();
    for (qsizetype i = 0; !structural && i < incoming->count(); ++i) {
        structural = incoming->audioObjectAtIndex(i)->uniqueID() != old->audioObjectAtIndex(i)->uniqueID();
    }
    const bool running = workspace() != nullptr && isRunning() && isPrimary();
    if (structural && running) {
        hardPause();
    }
    const double fileTime = m_audio ? m_audio->currentFileTime() : 0.0;
    m_audioObjectCollection = incoming->copy();
    if (m_audio) {
        m_audio->setNumObjects(totalObjectCount());
    }
    m_cachedCueObjectCount = cueObjectCount();
    if (pasting) {
        remapObjectLevelsFromOldObjects(*given, *m_audioObjectCollection);
    } else if (structural) {
        sendImmediateCueNotification(QStringLiteral("CueDidRefreshAudioObjects"));
    }
    setCurrentLevels();
    if (!old->audioObjectsAreEqualToCollectionObjects(*m_audioObjectCollection)) {
        if (pasting || structural) {
            resetAllObjects();
        } else {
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
        if (m_audio) {
            m_audio->goToFileTime(fileTime);
        }
        if (running) {
            resume();
        }
        notifyCueAudioObjectsDidChange();
    }
    stateKeyDidChange(QStringLiteral("audioObjects"));
}

QVariant AudioCue::audioObjectsForState() const { return QVariant::fromValue(OrvCodingPtr(m_audioObjectCollection->copy())); }

void AudioCue::setAudioObjectsForState(const QVariant& objects)
{
    if (const auto collection = orvObjectCast<AudioObjectCollection>(objects)) {
        setAudioObjectCollection(collection);
    }
}

// --- Object level matrices --------------------------------------------------------------------

QVariantMap AudioCue::audioObjectLevels() const { return deepCopyOfLevels(m_audioObjectLevels); }

void AudioCue::setAudioObjectLevels(const QVariantMap& levels)
{
    m_audioObjectLevels = deepCopyOfLevels(levels);
    stateKeyDidChange(QStringLiteral("audioObjectLevels"));
    setCurrentObjectLevels();
}

void AudioCue::flashAudioObjectLevels(const std::optional<QVariantMap>& levels)
{
    if (!levels) {
        TLog::error(QStringLiteral("Error: flashAudioObjectLevels: levels were nil"));
        return;
    }
    m_audioObjectLevels = deepCopyOfLevels(*levels);
}

std::shared_ptr<AudioLevelMatrix> AudioCue::matrixForAudioObjectID(const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    if (const auto found = matrixOf(m_audioObjectLevels.value(uniqueID))) {
        return found;
    }
    auto matrix = std::make_shared<AudioLevelMatrix>(objectMatrixRows, 1);
    if (uniqueID == kObjectInputs) {
        matrix->setInitialLevelsToDefaultUpToRow(maxFileChannels, 0);
    } else {
        matrix->setInitialLevelEntry(AudioLevelEntry(1.0F, 0, 0, std::nullopt, AudioLevelEntry::initialLevelKey()));
    }
    m_audioObjectLevels.insert(uniqueID, QVariant::fromValue(OrvCodingPtr(matrix)));
    return matrix;
}

QVariantMap AudioCue::prunedAudioObjectLevels() const
{
    QVariantMap pruned;
    QSet<QString> kept = currentlyValidObjectIDs();
    kept.insert(kObjectInputs);
    for (auto it = m_audioObjectLevels.cbegin(); it != m_audioObjectLevels.cend(); ++it) {
        if (kept.contains(it.key())) {
            pruned.insert(it.key(), it.value());
        }
    }
    return pruned;
}

QList<std::shared_ptr<AudioLevelMatrix>> AudioCue::objectMatrices() const
{
    QList<std::shared_ptr<AudioLevelMatrix>> matrices;
    for (const QVariant& value : m_audioObjectLevels) {
        if (const auto matrix = matrixOf(value)) {
            matrices.append(matrix);
        }
    }
    return matrices;
}

void AudioCue::pushObjectRow(const std::shared_ptr<AudioLevelMatrix>& matrix, std::uint32_t row, std::uint32_t column)
{
    m_audio->setObjectVolume(matrix->volumeAtRow(row, 0), row, column);
}

void AudioCue::setObjectLevelEntry(const AudioLevelEntry& entry, const QString& uniqueID)
{
    const auto matrix = matrixForAudioObjectID(uniqueID);
    if (!matrix || entry.row() > objectMatrixRows) {
        return;
    }
    AudioLevelEntry own = entry;
    own.setColumn(0);
    matrix->setLevelEntry(own);
    if (!m_audio) {
        return;
    }
    const auto row = std::uint32_t(entry.row());
    if (uniqueID == kObjectInputs) {
        if (row == 0) {
            m_audio->setObjectMainVolume(m_levels->volumeAtRow(0, 0));
        } else {
            pushObjectRow(matrix, row, 0);
        }
        return;
    }
    const auto [type, index] = infoForAudioObjectID(uniqueID);
    if (type == AudioObjectActiveState::cueObjectType) {
        pushObjectRow(matrix, row, index + 1);
    } else if (type == AudioObjectActiveState::mapObjectType) {
        pushObjectRow(matrix, row, cueObjectCount() + index + 1);
    }
}

// --- Mute and solo ---------------------------------------------------------------------------

bool AudioCue::isMuteForObjectID(const QString& uniqueID) const { return m_muteObjects && m_muteObjects->contains(uniqueID); }
bool AudioCue::isSoloForObjectID(const QString& uniqueID) const { return m_soloObjects && m_soloObjects->contains(uniqueID); }

void AudioCue::setMute(bool mute, const QString& uniqueID)
{
    QSet<QString> objects = m_muteObjects.value_or(QSet<QString>());
    mute ? (void)objects.insert(uniqueID) : (void)objects.remove(uniqueID);
    setMuteObjects(objects);
}

void AudioCue::setSolo(bool solo, const QString& uniqueID)
{
    QSet<QString> objects = m_soloObjects.value_or(QSet<QString>());
    solo ? (void)objects.insert(uniqueID) : (void)objects.remove(uniqueID);
    setSoloObjects(objects);
}

namespace {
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

std::optional<QSet<QString>> AudioCue::filteredMuteObjects() const { return filteredObjects(m_muteObjects, currentlyValidObjectIDs()); }
std::optional<QSet<QString>> AudioCue::filteredSoloObjects() const { return filteredObjects(m_soloObjects, currentlyValidObjectIDs()); }

// --- Live states ------------------------------------------------------------------------------

AudioObjectStates AudioCue::audioObjectStates() const
{
    const std::lock_guard lock(m_objectStatesLock);
    return m_audioObjectStates;
}

AudioObjectActiveStatePtr AudioCue::activeStateForObjectID(const QString& uniqueID) const
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    if (!isPrimary()) {
        const AudioMapSettingsPtr settings = audioMapSettings();
        const auto coordinator = settings ? settings->objectActiveStateCoordinator() : nullptr;
        return coordinator ? coordinator->activeStateForRemoteObjectID(uniqueID) : nullptr;
    }
    const std::lock_guard lock(m_objectStatesLock);
    return m_audioObjectStates.value(uniqueID);
}

void AudioCue::setLivePosition(QPointF position, const QString& uniqueID)
{
    if (const AudioObjectActiveStatePtr state = activeStateForObjectID(uniqueID)) {
        state->setLivePosition(position, this->uniqueID());
    }
}

void AudioCue::setLiveSpread(double spread, const QString& uniqueID)
{
    if (const AudioObjectActiveStatePtr state = activeStateForObjectID(uniqueID)) {
        state->setLiveSpread(spread, this->uniqueID());
    }
}

void AudioCue::resetObjects(const QSet<QString>& uniqueIDs)
{
    if (isRemote()) {
        return;
    }
    if (uniqueIDs.isEmpty()) {
        setCurrentObjectLevels();
        return;
    }
    const AudioMapSettingsPtr settings = audioMapSettings();
    const auto coordinator = settings ? settings->objectActiveStateCoordinator() : nullptr;
    const bool flag = coordinator ? coordinator->beginTransaction(QStringLiteral("object active state"), 2) : false;
    const AudioObjectStates fresh = resetAudioObjectStates(*m_audioObjectCollection, audioObjectStates(), uniqueIDs, AudioObjectActiveState::cueObjectType,
                                                           uniqueID(), stateDelegate(), coordinator.get());
    {
        const std::lock_guard lock(m_objectStatesLock);
        m_audioObjectStates = fresh;
    }
    setCurrentObjectLevels();
    if (coordinator) {
        coordinator->endTransaction(flag);
    }
    notifyCueAudioObjectStateDidChange();
}

void AudioCue::resetAllObjects() { resetObjects(m_audioObjectCollection->uniqueIDsForAllObjects()); }

// --- Pushing to the source ----------------------------------------------------------------------

void AudioCue::setCurrentObjectLevels()
{
    if (!m_audio || workspace() == nullptr || avoidingStateUpdate()) {
        return;
    }
    const QList<std::shared_ptr<AudioLevelMatrix>> matrices = objectMatrices();
    const AudioCueOutputSettingsPtr settings = audioSettings();
    if (settings) {
        if (const OrvAudioUtilitiesPtr utilities = settings->audioUtilities()) {
            for (const auto& matrix : matrices) {
                matrix->setUtilities(utilities);
                matrix->setMaxVolume(float(utilities->dbToLinear(settings->maxVolume())));
            }
        }
    }
    if (m_muteObjects) {
        m_muteObjects = filteredMuteObjects();
    }
    if (m_soloObjects) {
        m_soloObjects = filteredSoloObjects();
    }
    const bool channelSolo = filteredSoloChannels().has_value();
    for (auto it = m_audioObjectLevels.cbegin(); it != m_audioObjectLevels.cend(); ++it) {
        const auto matrix = matrixOf(it.value());
        if (!matrix) {
            continue;
        }
        const bool muted = m_muteObjects && m_muteObjects->contains(it.key());
        matrix->setMuteChannels(muted ? std::optional<AudioLevelMatrix::Channels>(AudioLevelMatrix::Channels{0}) : std::nullopt);
        if (m_soloObjects) {
            // The inputs feed every object, the soloed ones too.
            if (it.key() == kObjectInputs) {
                matrix->setSoloChannels(std::nullopt);
            } else {
                matrix->setSoloChannels(m_soloObjects->contains(it.key()) ? AudioLevelMatrix::Channels{0} : soloNothing);
            }
        } else {
            matrix->setSoloChannels(channelSolo ? std::optional<AudioLevelMatrix::Channels>(soloNothing) : std::nullopt);
        }
    }
    {
        const std::lock_guard lock(m_duckLock);
        for (const auto& matrix : matrices) {
            matrix->setLevelEntry(m_duckLevelEntry);
        }
    }
    m_audio->setNumObjects(totalObjectCount());
    if (isAuditioning() && settings && settings->auditionBehaviorForAudio() == 1) {
        if (OrvEnvironment::logLevel() >= 3) {
            TLog::log(QStringLiteral("Audition: Muting %1 due to No Output setting.").arg(description()));
        }
        return;
    }
    if (totalObjectCount() == 0) {
        return;
    }
    const std::uint32_t rows = maxIn();
    m_audio->setObjectMainVolume(m_levels->volumeAtRow(0, 0));
    const auto inputs = matrixForAudioObjectID(kObjectInputs);
    for (std::uint32_t r = 1; r <= rows; ++r) {
        pushObjectRow(inputs, r, 0);
    }
    const auto pushObjects = [&](const AudioObjectCollectionPtr& objects, std::uint32_t firstColumn) {
        for (qsizetype k = 0; objects && k < objects->count(); ++k) {
            const auto matrix = matrixForAudioObjectID(objects->audioObjectAtIndex(k)->uniqueID());
            for (std::uint32_t r = 0; r <= rows; ++r) {
                pushObjectRow(matrix, r, firstColumn + std::uint32_t(k));
            }
        }
    };
    pushObjects(m_audioObjectCollection, 1);
    const AudioMapPtr map = audioMap();
    pushObjects(map ? map->audioObjects() : nullptr, cueObjectCount() + 1);
    updateAlgorithmForObjectStates(audioObjectStates());
    if (map) {
        updateAlgorithmForObjectStates(map->audioObjectStates());
    }
}

void AudioCue::updateAlgorithmForObjectStates(const AudioObjectStates& states)
{
    const std::weak_ptr<Cue> weak = weak_from_this();
    OrvMainThread::post([weak, this, states] {
        if (const auto alive = weak.lock()) {
            syncObjectStates(states);
        }
    });
    Sondrel* mixer = m_audio ? m_audio->objectAlgorithmicMixer() : nullptr;
    if (mixer == nullptr) {
        return;
    }
    const AudioMapPtr map = threadSafeAudioMap();
    if (!map) {
        SNQMatrixSetMainGain(mixer->matrix(), 0.0F);
        return;
    }
    const std::shared_ptr<AudioLevelsAlgorithm> algorithm = map->algorithm();
    if (algorithm) {
        const AudioCueOutputSettingsPtr settings = audioSettings();
        algorithm->setAudioUtilities(settings ? settings->audioUtilities() : nullptr);
        const QVariantList marks = map->calibrationPoints();
        const QVariantList lines = map->filterLines();
        for (const AudioObjectActiveStatePtr& state : states) {
            if (!state) {
                continue;
            }
            const std::uint32_t row = state->index() + (state->type() == AudioObjectActiveState::mapObjectType ? m_cachedCueObjectCount : 0);
            algorithm->updateMatrix(*mixer, row, state->position(), state->spread(), marks, lines);
        }
    }
    SNQMatrixSetMainGain(mixer->matrix(), 1.0F);
}

void AudioCue::remapObjectLevelsFromOldObjects(const AudioObjectCollection& oldObjects, const AudioObjectCollection& newObjects)
{
    if (oldObjects.count() == 0) {
        return;
    }
    QVariantMap remapped = m_audioObjectLevels;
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
    setAudioObjectLevels(remapped);
    sendImmediateCueNotification(QStringLiteral("CueDidRemapAudioObjects"));
}

void AudioCue::syncObjectStates(const AudioObjectStates& states)
{
    const AudioMapSettingsPtr settings = audioMapSettings();
    if (const auto coordinator = settings ? settings->objectActiveStateCoordinator() : nullptr) {
        coordinator->enqueueRefreshForObjectStates(states);
    }
}

void AudioCue::notifyCueAudioObjectsDidChange() { sendImmediateCueNotification(QStringLiteral("CueDidUpdateAudioObjects")); }

void AudioCue::notifyCueAudioObjectStateDidChange() { sendImmediateCueNotification(QStringLiteral("CueDidUpdateAudioObjectState")); }
