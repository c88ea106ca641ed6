/*
 * Hands out slot numbers to attached objects and lets the render thread call them in turn. The
 * free list, attached list and object map are main-thread bookkeeping; the render passes read only
 * the used list, its count and the records. An attach is therefore take followed by publishAttach,
 * a detach give followed by publishDetach, with the publishing half under the owner's render lock.
 * reset has to run before the first take.
 */
#include "audio/engine/OrvAudioSlotTable.h"

#include "audio/engine/OrvAudioStatus.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"

namespace {

// A null `failures` turns counting off; when it is given, `lastFailure` must be given too.
void countFailure(std::int32_t status, std::atomic<std::uint64_t>* failures, std::atomic<std::int32_t>* lastFailure)
{
    if (status != 0 && failures != nullptr) {
        failures->fetch_add(1, std::memory_order_relaxed);
        lastFailure->store(status, std::memory_order_relaxed);
    }
}

}  // namespace

void OrvAudioSlotTable::reset()
{
    m_free.clear();
    m_free.reserve(m_slots);
    for (std::uint32_t slot = 0; slot < m_slots; ++slot) {
        m_free.push_back(slot);
    }
    m_attached.clear();
    m_attached.reserve(m_slots);
    m_objectToSlot.clear();
    m_objectToSlot.reserve(m_slots);
    // Sized once for all slots, so refreshUsedList can write by index without allocating while the
    // render lock is held.
    m_used.assign(m_slots, 0);
    m_usedCount = 0;
    m_renderMap = std::make_unique<OrvRenderInfo[]>(m_slots + 1);
}

void OrvAudioSlotTable::release()
{
    m_free.clear();
    m_attached.clear();
    m_objectToSlot.clear();
    // A count of zero keeps the passes away from the records freed below.
    m_usedCount = 0;
    m_renderMap.reset();
}

// Does not look for duplicates. Callers check contains first, since a second take would overwrite
// the map entry and lose the first slot number.
int OrvAudioSlotTable::take(OrvAudioAttachable* object)
{
    if (m_free.empty()) {
        return -1;
    }
    const std::uint32_t slot = m_free.front();
    m_free.erase(m_free.begin());
    m_attached.append(object);
    m_objectToSlot.insert(object, static_cast<int>(slot));
    return static_cast<int>(slot);
}

int OrvAudioSlotTable::give(OrvAudioAttachable* object)
{
    const auto found = m_objectToSlot.constFind(object);
    if (found == m_objectToSlot.constEnd()) {
        return -1;
    }
    const int slot = found.value();
    m_objectToSlot.erase(found);
    m_attached.removeOne(object);
    // Put at the front for reuse: with 0, 1 and 2 taken, giving back 1 makes the next take answer
    // 1, not 3.
    m_free.insert(m_free.begin(), static_cast<std::uint32_t>(slot));
    return slot;
}

bool OrvAudioSlotTable::attachObject(OrvAudioAttachable* object, const QString& owner, OrvRenderMutex& renderMutex)
{
    if (OrvEnvironment::logLevel() > 2) {
        TLog::log(QStringLiteral("%1 attaching %2").arg(owner, object->description()));
    }
    if (contains(object)) {
        return true;
    }
    const int slot = take(object);
    if (slot < 0) {
        TLog::error(QStringLiteral("Error: No busses left for device %1; can't attach %2").arg(owner, object->description()));
        return false;
    }
    const std::lock_guard lock(renderMutex);
    publishAttach(object, slot);
    return true;
}

void OrvAudioSlotTable::detachObject(OrvAudioAttachable* object, const QString& owner, OrvRenderMutex& renderMutex)
{
    if (OrvEnvironment::logLevel() > 2) {
        TLog::log(QStringLiteral("%1 detaching %2").arg(owner, object->description()));
    }
    const int slot = give(object);
    if (slot < 0) {
        return;
    }
    const std::lock_guard lock(renderMutex);
    publishDetach(slot);
}

void OrvAudioSlotTable::publishAttach(OrvAudioAttachable* object, int slot)
{
    refreshUsedList();
    object->registerObjectRenderInfo(&m_renderMap[static_cast<std::size_t>(slot)]);
}

void OrvAudioSlotTable::publishDetach(int slot)
{
    refreshUsedList();
    m_renderMap[static_cast<std::size_t>(slot)] = OrvRenderInfo{};
}

// Follows m_attached, so take or give must have run already. Objects attached in slots 0, 3 and 1
// give the list 0, 3, 1 with a count of 3; entries past the count are stale.
void OrvAudioSlotTable::refreshUsedList()
{
    m_usedCount = static_cast<std::uint64_t>(m_attached.size());
    std::size_t i = 0;
    for (OrvAudioAttachable* object : std::as_const(m_attached)) {
        m_used[i++] = static_cast<std::uint64_t>(m_objectToSlot.value(object));
    }
}

bool OrvAudioSlotTable::renderAll(std::uint32_t flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                                  std::atomic<std::uint64_t>* failures,
                                  std::atomic<std::int32_t>* lastFailure) const
{
    bool sounded = false;
    for (std::uint64_t k = 0; k < m_usedCount; ++k) {
        const OrvRenderInfo& slot = m_renderMap[m_used[k]];
        if (slot.target == nullptr || slot.objectRenderMethod == nullptr) {
            continue;
        }
        // Each object gets a fresh copy, so one that flags silence does not silence the next. A
        // failing status is counted and the walk goes on.
        std::uint32_t own = flags;
        countFailure(slot.objectRenderMethod(slot.target, &own, timeStamp, frames), failures, lastFailure);
        if (!OrvRenderFlagsSkipBlock(own)) {
            sounded = true;
        }
    }
    return sounded;
}

bool OrvAudioSlotTable::mixAll(std::uint32_t flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                               AudioBufferList* single, AudioBufferList* sum, std::atomic<std::uint64_t>* failures,
                               std::atomic<std::int32_t>* lastFailure) const
{
    bool sounded = false;
    for (std::uint64_t k = 0; k < m_usedCount; ++k) {
        const OrvRenderInfo& slot = m_renderMap[m_used[k]];
        if (slot.target == nullptr || slot.objectMixMethod == nullptr) {
            continue;
        }
        // An object may return without writing, as a hard-stopped source does; without this it
        // would add the previous object's block again.
        OrvAudioBufferListClearWholeBuffer(single);
        std::uint32_t own = flags;
        countFailure(slot.objectMixMethod(slot.target, &own, timeStamp, frames, single), failures, lastFailure);
        if (!OrvRenderFlagsSkipBlock(own)) {
            OrvAudioBufferListMix(single, 0, sum, 0, 0, 0, 0, frames);
            sounded = true;
        }
    }
    return sounded;
}
