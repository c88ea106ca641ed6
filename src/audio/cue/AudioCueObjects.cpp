#include "audio/cue/AudioCue.h"

// The object code is shared with the mic cue (CueAudioObjects); the audio cue adds the
// file position a change of objects keeps.

AudioMapSettingsPtr AudioCue::audioMapSettings() const { return AudioMapSettingsLookup::forWorkspace(workspace()); }

AudioMapPtr AudioCue::audioMap() const
{
    const AudioMapSettingsPtr settings = audioMapSettings();
    return settings && !m_audioMapID.isEmpty() ? settings->audioMapWithUniqueID(m_audioMapID) : nullptr;
}

AudioObjectCollectionPtr AudioCue::mapObjects() const { return m_objects.mapObjects(); }
std::uint32_t AudioCue::mapObjectCount() const { return m_objects.mapObjectCount(); }
OrvAudioObjectPtr AudioCue::audioObjectWithType(std::uint32_t type, std::uint32_t index) const { return m_objects.audioObjectWithType(type, index); }
std::pair<std::uint32_t, std::uint32_t> AudioCue::infoForAudioObjectID(const QString& uniqueID) const { return m_objects.infoForAudioObjectID(uniqueID); }
std::uint32_t AudioCue::routingMixerChannelForAudioObject(const OrvAudioObject& object) const
{
    return m_objects.routingMixerChannelForAudioObject(object);
}
QSet<QString> AudioCue::currentlyValidObjectIDs() const { return m_objects.currentlyValidObjectIDs(); }
void AudioCue::setAudioObjectCollection(const AudioObjectCollectionPtr& objects) { m_objects.setCollection(objects); }

void AudioCue::objectsWillChangeStructurally() { m_fileTimeBeforeObjectChange = m_audio ? m_audio->currentFileTime() : 0.0; }

void AudioCue::objectsDidChangeStructurally()
{
    if (m_audio) {
        m_audio->goToFileTime(m_fileTimeBeforeObjectChange);
    }
}

QVariant AudioCue::audioObjectsForState() const { return QVariant::fromValue(OrvCodingPtr(m_objects.collection()->copy())); }

void AudioCue::setAudioObjectsForState(const QVariant& objects)
{
    if (const auto collection = orvObjectCast<AudioObjectCollection>(objects)) {
        setAudioObjectCollection(collection);
    }
}

QVariantMap AudioCue::audioObjectLevels() const { return m_objects.levels(); }
void AudioCue::setAudioObjectLevels(const QVariantMap& levels) { m_objects.setLevels(levels); }
void AudioCue::flashAudioObjectLevels(const std::optional<QVariantMap>& levels) { m_objects.flashLevels(levels); }
std::shared_ptr<AudioLevelMatrix> AudioCue::matrixForAudioObjectID(const QString& uniqueID) { return m_objects.matrixForAudioObjectID(uniqueID); }
QVariantMap AudioCue::prunedAudioObjectLevels() const { return m_objects.prunedLevels(); }
void AudioCue::setObjectLevelEntry(const AudioLevelEntry& entry, const QString& uniqueID) { m_objects.setObjectLevelEntry(entry, uniqueID); }

bool AudioCue::isMuteForObjectID(const QString& uniqueID) const { return m_objects.isMute(uniqueID); }
bool AudioCue::isSoloForObjectID(const QString& uniqueID) const { return m_objects.isSolo(uniqueID); }

void AudioCue::setMute(bool mute, const QString& uniqueID)
{
    QSet<QString> objects = m_objects.muteObjects().value_or(QSet<QString>());
    mute ? (void)objects.insert(uniqueID) : (void)objects.remove(uniqueID);
    setMuteObjects(objects);
}

void AudioCue::setSolo(bool solo, const QString& uniqueID)
{
    QSet<QString> objects = m_objects.soloObjects().value_or(QSet<QString>());
    solo ? (void)objects.insert(uniqueID) : (void)objects.remove(uniqueID);
    setSoloObjects(objects);
}

std::optional<QSet<QString>> AudioCue::filteredMuteObjects() const { return m_objects.filteredMuteObjects(); }
std::optional<QSet<QString>> AudioCue::filteredSoloObjects() const { return m_objects.filteredSoloObjects(); }

AudioObjectStates AudioCue::audioObjectStates() const { return m_objects.states(); }
AudioObjectActiveStatePtr AudioCue::activeStateForObjectID(const QString& uniqueID) const { return m_objects.activeStateForObjectID(uniqueID); }
void AudioCue::setLivePosition(QPointF position, const QString& uniqueID) { m_objects.setLivePosition(position, uniqueID); }
void AudioCue::setLiveSpread(double spread, const QString& uniqueID) { m_objects.setLiveSpread(spread, uniqueID); }
void AudioCue::resetObjects(const QSet<QString>& uniqueIDs) { m_objects.resetObjects(uniqueIDs); }
void AudioCue::resetAllObjects() { m_objects.resetAllObjects(); }

OrvAudioSource* AudioCue::objectSourceToApply() const
{
    return m_audio && workspace() != nullptr && !avoidingStateUpdate() ? m_audio.get() : nullptr;
}

OrvAudioSource* AudioCue::objectSource() const { return m_audio.get(); }

float AudioCue::objectMainGain() const { return m_levels->volumeAtRow(0, 0); }

void AudioCue::applyDuckToObjectMatrices(const QList<std::shared_ptr<AudioLevelMatrix>>& matrices)
{
    const std::lock_guard lock(m_duckLock);
    for (const auto& matrix : matrices) {
        matrix->setLevelEntry(m_duckLevelEntry);
    }
}

void AudioCue::setCurrentObjectLevels() { m_objects.setCurrentObjectLevels(); }
void AudioCue::updateAlgorithmForObjectStates(const AudioObjectStates& states) { m_objects.updateAlgorithmForObjectStates(states); }

void AudioCue::remapObjectLevelsFromOldObjects(const AudioObjectCollection& oldObjects, const AudioObjectCollection& newObjects)
{
    m_objects.remapLevels(oldObjects, newObjects);
}

void AudioCue::syncObjectStates(const AudioObjectStates& states) { m_objects.syncObjectStates(states); }
void AudioCue::notifyCueAudioObjectsDidChange() { m_objects.notifyObjectsDidChange(); }
void AudioCue::notifyCueAudioObjectStateDidChange() { m_objects.notifyObjectStateDidChange(); }
