#include "audio/cue/AudioCue.h"

void AudioCue::resetEffects() {}
