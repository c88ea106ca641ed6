#pragma once

#include "audio/engine/OrvAudioBufferList.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

// A fixed-size frame ring for exactly one producer thread and one consumer thread. The
// mutex guards only the reads and writes of the two indices; samples are copied
// unlocked, since the producer writes only free slots and the consumer reads only held
// ones. One slot always stays empty, so equal indices mean empty.
struct OrvAudioRingBuffer {
    AudioBufferList* storage = nullptr;
    pthread_mutex_t mutex;
    std::atomic<std::uint32_t> readIndex{0};
    std::atomic<std::uint32_t> writeIndex{0};
    std::uint32_t size = 0;  // capacity + 1
};

// A ring holding up to capacity frames; null when channels or capacity is 0 or the
// list or mutex cannot be made.
OrvAudioRingBuffer* OrvAudioRingBufferNew(std::uint32_t channels, std::uint32_t capacity, bool interleaved);
void OrvAudioRingBufferDispose(OrvAudioRingBuffer* ring);

// Producer: takes frames from the list (from the frame offset) into the ring.
std::uint32_t OrvAudioRingBufferReadFromABL(OrvAudioRingBuffer* ring, const AudioBufferList* list,
                                            std::uint32_t offset, std::uint32_t frames);
// Consumer: gives held frames into the list (from the frame offset).
std::uint32_t OrvAudioRingBufferWriteToABL(OrvAudioRingBuffer* ring, AudioBufferList* list, std::uint32_t offset,
                                           std::uint32_t frames);
// Consumer: discards up to that many held frames.
std::uint32_t OrvAudioRingBufferDrop(OrvAudioRingBuffer* ring, std::uint32_t frames);

// Read without the lock, so they may be slightly stale.
std::uint32_t OrvAudioRingBufferCount(const OrvAudioRingBuffer* ring);
std::uint32_t OrvAudioRingBufferRemainingCapacity(const OrvAudioRingBuffer* ring);

// Lock or unlock the index mutex: 0, or the mutex status after reporting it with the
// message (logged, or counted on a render thread).
int _LockRingBuffer(OrvAudioRingBuffer* ring, const char* message);
int _UnlockRingBuffer(OrvAudioRingBuffer* ring, const char* message);
