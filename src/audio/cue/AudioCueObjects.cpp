#include "audio/cue/AudioCue.h"

void AudioCue::resetAllObjects() {}

void AudioCue::setCurrentObjectLevels() {}

void AudioCue::notifyCueAudioObjectsDidChange() {}
