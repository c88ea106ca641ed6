/*
 * Forwards the cue's object collection, state sync and change notices to m_objects, and brackets a
 * structural change of objects with a saved and restored file time, so the two hooks must run in
 * that order.
 */
#include "audio/cue/AudioCue.h"

// The object code is shared with the mic cue (CueAudioObjects, AudioOutputCue); the audio
// cue adds the file position a change of objects keeps.

void AudioCue::setAudioObjectCollection(const AudioObjectCollectionPtr& objects) { m_objects.setCollection(objects); }

// Without a source this stores 0.0, so a time saved earlier cannot linger.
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
    // A value holding no AudioObjectCollection leaves the current objects in place.
    if (const auto collection = orvObjectCast<AudioObjectCollection>(objects)) {
        setAudioObjectCollection(collection);
    }
}

OrvAudioSource* AudioCue::objectSourceToApply() const
{
    // Narrower than objectSource(): null also without a workspace or while state updates are being
    // avoided.
    return m_audio && workspace() != nullptr && !avoidingStateUpdate() ? m_audio.get() : nullptr;
}

OrvAudioSource* AudioCue::objectSource() const { return m_audio.get(); }

void AudioCue::syncObjectStates(const AudioObjectStates& states) { m_objects.syncObjectStates(states); }
void AudioCue::notifyCueAudioObjectsDidChange() { m_objects.notifyObjectsDidChange(); }
void AudioCue::notifyCueAudioObjectStateDidChange() { m_objects.notifyObjectStateDidChange(); }
