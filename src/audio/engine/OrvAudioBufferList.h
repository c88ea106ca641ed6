#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/engine/AudioBufferList.h"

// The plain functions on buffer lists. None allocates except OrvAudioBufferListNew, so
// they may run on the render threads; none locks, so callers hold their own locks.
// A null list is accepted wherever a count is answered.

// A zero-filled list that owns its samples: interleaved gives one buffer of all
// channels, otherwise one one-channel buffer per channel. Null when channels or frames
// is 0 or memory runs out. Only lists made here go to OrvAudioBufferListDispose.
AudioBufferList* OrvAudioBufferListNew(std::uint32_t channels, std::uint32_t frames, bool interleaved);
void OrvAudioBufferListDispose(AudioBufferList* list);

// Whether the buffers can be copied one to one: with a buffer count of 0 both lists
// must have the same shape; with k buffers both must hold the range and be made of
// one-channel buffers only.
bool OrvAudioBufferListCompatibleForCopy(const AudioBufferList* source, const AudioBufferList* destination,
                                         std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                         std::uint32_t bufferCount);

std::uint32_t OrvAudioBufferListCopy(const AudioBufferList* source, std::uint32_t sourceOffset,
                                     AudioBufferList* destination, std::uint32_t destinationOffset,
                                     std::uint32_t frames);
// Copies a frame range buffer by buffer; answers the frames copied (0 when nothing was).
std::uint32_t OrvAudioBufferListCopyChannels(const AudioBufferList* source, std::uint32_t sourceOffset,
                                             AudioBufferList* destination, std::uint32_t destinationOffset,
                                             std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                             std::uint32_t bufferCount, std::uint32_t frames);
// Adds the source frames into the destination, buffer by buffer. Offsets and length
// count frames, so interleaved buffers mix every channel of each frame; buffers whose
// channel counts differ are refused. Answers the frames really mixed.
std::uint32_t OrvAudioBufferListMix(const AudioBufferList* source, std::uint32_t sourceOffset,
                                    AudioBufferList* destination, std::uint32_t destinationOffset,
                                    std::uint32_t firstSourceBuffer, std::uint32_t firstDestinationBuffer,
                                    std::uint32_t bufferCount, std::uint32_t frames);

// Frames of the first buffer (its capacity); 0 for null.
std::uint32_t OrvAudioBufferListFrameCount(const AudioBufferList* list);
// Zeroes a frame range of every buffer; answers the frames cleared.
std::uint32_t OrvAudioBufferListClear(AudioBufferList* list, std::uint32_t firstFrame, std::uint32_t frames);
void OrvAudioBufferListClearWholeBuffer(AudioBufferList* list);
// Resizes every buffer to that many frames without reallocating: never above the
// frames the list was made with.
void OrvAudioBufferListSetFrameCount(AudioBufferList* list, std::uint32_t frames);
std::uint32_t OrvAudioBufferListChannelCount(const AudioBufferList* list);

// Samples of one buffer, for the engine's own loops.
inline float* OrvAudioBufferSamples(const AudioBuffer& buffer) { return buffer.data; }
