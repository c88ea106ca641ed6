/*
 * Implements a frame ring between one producer and one consumer. Reading from and writing to a
 * buffer list share one path: take a snapshot of both indices under the mutex, copy samples in at
 * most two pieces, then lock again to publish the moved index. Dropping frames follows the same
 * steps without the copy. Each side stores only its own index, computed from its snapshot, so a
 * second thread on the same side would break the ring.
 */
#include "audio/engine/OrvAudioRingBuffer.h"

#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvRenderThread.h"
#include "log/TLog.h"

#include <algorithm>
#include <new>

namespace {

std::uint32_t heldFrames(std::uint32_t read, std::uint32_t write, std::uint32_t size)
{
    // When the write index has wrapped behind the read index, one ring length is added: with size
    // 8, read 6 and write 2, 2 + 8 - 6 gives 4 held frames.
    return write >= read ? write - read : write + size - read;
}

void reportMutexFailure(int status, const char* message, const char* function, int line)
{
    // On a render thread the failure is only counted, because building the strings and logging
    // could allocate or block and so miss the audio deadline.
    if (OrvRenderThread::isCurrent()) {
        OrvRenderThread::countSilentFailure();
        return;
    }
    TLog::error(QStringLiteral("Error: %1 [%2] %3 | %4 [line %5]")
                    .arg(status)
                    .arg(OrvAudioFourCharacters(status), QString::fromUtf8(message), QString::fromUtf8(function))
                    .arg(line));
}

struct Indices {
    std::uint32_t read = 0;
    std::uint32_t write = 0;
};

bool readIndices(OrvAudioRingBuffer* ring, Indices& indices, const char* lockMessage, const char* unlockMessage)
{
    if (_LockRingBuffer(ring, lockMessage) != 0) {
        return false;
    }
    indices.read = ring->readIndex.load(std::memory_order_acquire);
    indices.write = ring->writeIndex.load(std::memory_order_acquire);
    // A failed unlock also counts as failure, so callers must ignore the indices whenever this
    // returns false.
    return _UnlockRingBuffer(ring, unlockMessage) == 0;
}

}  // namespace

OrvAudioRingBuffer* OrvAudioRingBufferNew(std::uint32_t channels, std::uint32_t capacity, bool interleaved)
{
    // The largest capacity is refused because adding the spare slot would wrap the size to 0,
    // which is later used as a divisor.
    if (channels == 0 || capacity == 0 || capacity == UINT32_MAX) {
        return nullptr;
    }
    auto* ring = new (std::nothrow) OrvAudioRingBuffer;
    if (ring == nullptr) {
        return nullptr;
    }
    ring->storage = OrvAudioBufferListNew(channels, capacity + 1, interleaved);
    if (ring->storage == nullptr) {
        delete ring;
        return nullptr;
    }
    // The storage already exists at this point, so a failure here has to release both it and the
    // ring.
    if (pthread_mutex_init(&ring->mutex, nullptr) != 0) {
        OrvAudioBufferListDispose(ring->storage);
        delete ring;
        return nullptr;
    }
    ring->size = capacity + 1;
    return ring;
}

void OrvAudioRingBufferDispose(OrvAudioRingBuffer* ring)
{
    if (ring == nullptr) {
        return;
    }
    // The ring owns its storage and mutex. Both threads must have stopped using it before this
    // call, as nothing here waits for them.
    OrvAudioBufferListDispose(ring->storage);
    pthread_mutex_destroy(&ring->mutex);
    delete ring;
}

int _LockRingBuffer(OrvAudioRingBuffer* ring, const char* message)
{
    const int status = pthread_mutex_lock(&ring->mutex);
    if (status != 0) {
        reportMutexFailure(status, message, "_LockRingBuffer", __LINE__);
    }
    return status;
}

int _UnlockRingBuffer(OrvAudioRingBuffer* ring, const char* message)
{
    const int status = pthread_mutex_unlock(&ring->mutex);
    if (status != 0) {
        reportMutexFailure(status, message, "_UnlockRingBuffer", __LINE__);
    }
    return status;
}

namespace {

// Both sides of the ring: the producer copies from the list into free slots and moves
// the write index, the consumer copies held slots into the list and moves the read index.
std::uint32_t transfer(OrvAudioRingBuffer* ring, AudioBufferList* list, std::uint32_t offset, std::uint32_t frames,
                       bool producer)
{
    if (ring == nullptr || list == nullptr || frames == 0) {
        return 0;
    }
    const char* lockMessage = producer ? "unable to lock mutex during read from ABL" : "unable to lock mutex during write to ABL";
    const char* unlockMessage =
        producer ? "unable to unlock mutex during read from ABL" : "unable to unlock mutex during write to ABL";
    Indices at;
    // The snapshot stays usable after the unlock: the other side can only add free slots for the
    // producer or held frames for the consumer, so the amount worked out below may be too low but
    // not too high.
    if (!readIndices(ring, at, lockMessage, unlockMessage)) {
        return 0;
    }
    const std::uint32_t listFrames = OrvAudioBufferListFrameCount(list);
    // This check also keeps listFrames - offset below from wrapping to a huge unsigned value.
    if (offset >= listFrames) {
        return 0;
    }
    const std::uint32_t held = heldFrames(at.read, at.write, ring->size);
    // The producer leaves the spare slot empty: with size 8 and 4 frames held, 3 are free. Filling
    // it would make the indices equal, and a full ring would look empty.
    const std::uint32_t available = producer ? ring->size - 1 - held : held;
    const std::uint32_t n = std::min({frames, listFrames - offset, available});
    if (n == 0) {
        return 0;
    }
    const std::uint32_t index = producer ? at.write : at.read;
    const auto copy = [&](std::uint32_t ringFrame, std::uint32_t listFrame, std::uint32_t count) {
        return producer ? OrvAudioBufferListCopy(list, listFrame, ring->storage, ringFrame, count)
                        : OrvAudioBufferListCopy(ring->storage, ringFrame, list, listFrame, count);
    };
    // A run that passes the end of the storage is split. With size 8, index 6 and n 5, 2 frames
    // are copied at slot 6 and 3 at slot 0, and the index becomes (6 + 5) % 8 = 3.
    const std::uint32_t first = std::min(n, ring->size - index);
    std::uint32_t total = copy(index, offset, first);
    // The second piece is copied only if the first was complete; otherwise the total would count
    // frames beyond a gap.
    if (total == first && n > first) {
        total += copy(0, offset + first, n - first);
    }
    // The index moves only after the samples are in place, and by the number actually copied, so
    // the other side cannot see slots that are still being filled or emptied. If the lock fails,
    // the index stays put and the copy goes unpublished.
    if (_LockRingBuffer(ring, lockMessage) != 0) {
        return 0;
    }
    (producer ? ring->writeIndex : ring->readIndex).store((index + total) % ring->size, std::memory_order_release);
    if (_UnlockRingBuffer(ring, unlockMessage) != 0) {
        return 0;
    }
    return total;
}

}  // namespace

std::uint32_t OrvAudioRingBufferReadFromABL(OrvAudioRingBuffer* ring, const AudioBufferList* list,
                                            std::uint32_t offset, std::uint32_t frames)
{
    // The producer only reads the list.
    return transfer(ring, const_cast<AudioBufferList*>(list), offset, frames, true);
}

std::uint32_t OrvAudioRingBufferWriteToABL(OrvAudioRingBuffer* ring, AudioBufferList* list, std::uint32_t offset,
                                           std::uint32_t frames)
{
    return transfer(ring, list, offset, frames, false);
}

std::uint32_t OrvAudioRingBufferDrop(OrvAudioRingBuffer* ring, std::uint32_t frames)
{
    if (ring == nullptr || frames == 0) {
        return 0;
    }
    Indices at;
    if (!readIndices(ring, at, "unable to lock mutex during drop", "unable to unlock mutex during drop")) {
        return 0;
    }
    const std::uint32_t n = std::min(frames, heldFrames(at.read, at.write, ring->size));
    if (n == 0) {
        return 0;
    }
    if (_LockRingBuffer(ring, "unable to lock mutex during drop") != 0) {
        return 0;
    }
    // Only the read index moves; the dropped samples stay in storage until the producer overwrites
    // them.
    ring->readIndex.store((at.read + n) % ring->size, std::memory_order_release);
    if (_UnlockRingBuffer(ring, "unable to unlock mutex during drop") != 0) {
        return 0;
    }
    return n;
}

std::uint32_t OrvAudioRingBufferCount(const OrvAudioRingBuffer* ring)
{
    if (ring == nullptr) {
        return 0;
    }
    return heldFrames(ring->readIndex.load(std::memory_order_acquire), ring->writeIndex.load(std::memory_order_acquire),
                      ring->size);
}

std::uint32_t OrvAudioRingBufferRemainingCapacity(const OrvAudioRingBuffer* ring)
{
    if (ring == nullptr) {
        return 0;
    }
    // The spare slot is subtracted, so an empty ring reports exactly the capacity it was created
    // with.
    return ring->size - 1 - OrvAudioRingBufferCount(ring);
}
