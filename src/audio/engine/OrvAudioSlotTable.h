#pragma once

#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/OrvRenderMutex.h"

#include <QHash>
#include <QList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The source slots of a device or a send: which object holds which slot, the render
// records the objects fill, and the list of used slots the render thread walks.
// Attaching and detaching happen on the main thread; the owner publishes each change
// under its render lock, so a cycle sees a slot either whole or not at all.
class OrvAudioSlotTable {
public:
    explicit OrvAudioSlotTable(std::uint32_t slots) : m_slots(slots) {}

    // Every slot free, nothing attached (allocates: main thread, owner's lock held).
    void reset();
    // Nothing attached and no slot to take until the next reset.
    void release();

    bool contains(OrvAudioAttachable* object) const { return m_objectToSlot.contains(object); }
    int slotOf(OrvAudioAttachable* object) const { return m_objectToSlot.value(object, -1); }
    std::uint32_t attachedCount() const { return static_cast<std::uint32_t>(m_attached.size()); }
    const QList<OrvAudioAttachable*>& attached() const { return m_attached; }
    bool hasFreeSlot() const { return !m_free.empty(); }

    // Records the object in the first free slot and answers it; -1 when none is free.
    int take(OrvAudioAttachable* object);
    // Frees the object's slot for the next attach first; -1 when it was not attached.
    int give(OrvAudioAttachable* object);
    // Under the owner's render lock: the object fills its slot, or the slot is cleared,
    // and the used list follows.
    void publishAttach(OrvAudioAttachable* object, int slot);
    void publishDetach(int slot);
    void refreshUsedList();

    // The common part of an output device's attach: says so at log level 3 and above,
    // keeps an object already attached, takes the first free slot and publishes it under
    // the owner's render lock. False, logged, when no slot is free.
    bool attachObject(OrvAudioAttachable* object, const QString& owner, OrvRenderMutex& renderMutex);
    // The detach: frees the object's slot for the next attach and publishes that.
    void detachObject(OrvAudioAttachable* object, const QString& owner, OrvRenderMutex& renderMutex);

    // Render thread. Pass one over the used slots, each with its own copy of the flags;
    // answers whether any of them rendered sound. Failures are counted when asked.
    bool renderAll(std::uint32_t flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                   std::atomic<std::uint64_t>* failures = nullptr,
                   std::atomic<std::int32_t>* lastFailure = nullptr) const;
    // Pass two: each object mixes into `single` (cleared first), which is added into `sum`
    // unless flagged; answers whether any of them gave sound.
    bool mixAll(std::uint32_t flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                AudioBufferList* single, AudioBufferList* sum, std::atomic<std::uint64_t>* failures = nullptr,
                std::atomic<std::int32_t>* lastFailure = nullptr) const;

private:
    std::uint32_t m_slots;
    std::vector<std::uint32_t> m_free;
    QList<OrvAudioAttachable*> m_attached;
    QHash<OrvAudioAttachable*, int> m_objectToSlot;
    std::uint64_t m_usedCount = 0;
    std::vector<std::uint64_t> m_used;
    std::unique_ptr<OrvRenderInfo[]> m_renderMap;
};
