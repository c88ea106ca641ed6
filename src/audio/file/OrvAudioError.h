#pragma once

#include "core/OrvError.h"

#include <QString>

// Why an audio file could not be opened. The codes are stable: workspaces and logs
// may show them.
namespace OrvAudioError {

inline constexpr long long cannotOpenAudioFile_InvalidMediaURL = 1;
inline constexpr long long cannotOpenAudioFile_ProtectedMedia = 2;
inline constexpr long long cannotOpenAudioFile_FileMissing = 3;
inline constexpr long long cannotOpenAudioFile_TooManyFilesOpen = 4;
// The decoder library refused the file; the message carries its reason.
inline constexpr long long cannotOpenAudioFile_Unreadable = 5;

QString domain();
OrvError errorWithCode(long long code);
// A refusal of the decoder library, with its status and text.
OrvError errorWithDecoderStatus(int status);

}  // namespace OrvAudioError
