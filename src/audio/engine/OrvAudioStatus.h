#pragma once

#include <QString>

#include <cstdint>

// Status codes of the audio engine, in the form every audio failure is logged:
// "Error: <code> [<four characters>] | <operation> [line <n>]".
QString OrvAudioStatusText(std::int32_t status, const QString& operation, int line);
// The four characters of a status (big-endian bytes, '.' for bytes that do not print).
QString OrvAudioFourCharacters(std::int32_t status);
// Logs at error level, or counts the failure when called on a render thread.
void OrvAudioLogStatus(std::int32_t status, const QString& operation, int line);

// Render statuses.
inline constexpr std::int32_t OrvAudioStatusCannotDoInCurrentContext = -10863;
inline constexpr std::int32_t OrvAudioStatusTooManyFramesToProcess = -10867;

// Render action flags shared by every render callback: the block is silence, or it
// failed to render. Both make the caller skip the block when summing.
inline constexpr std::uint32_t OrvRenderFlagOutputIsSilence = 16;
inline constexpr std::uint32_t OrvRenderFlagRenderError = 256;
inline constexpr bool OrvRenderFlagsSkipBlock(std::uint32_t flags)
{
    return (flags & (OrvRenderFlagOutputIsSilence | OrvRenderFlagRenderError)) != 0;
}
