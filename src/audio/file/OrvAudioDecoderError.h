#pragma once

#include "core/OrvError.h"

// A refusal of the decoder library as an error of the audio error domain (code 5,
// cannot read the file), its status and text as the underlying error.
OrvError OrvAudioDecoderError(int status);
