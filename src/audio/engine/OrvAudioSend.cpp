/*
 * Sums the blocks of the attached sources, runs the sum through the effect buses and hands the
 * result to the device as one block. A cycle has two passes: render lets the sources prepare their
 * blocks, then mix adds them into one list and has the layout drive the buses, whose input
 * callback reads its channels back out of that list. Changes of device or buses end in
 * updateStream, which lowers the valid flag, takes the render mutex and rebuilds lists, formats
 * and callbacks. Both passes only try that mutex and answer silence when they miss it. Failures
 * are counted in atomics while rendering and logged later by reportRenderFailures.
 */
#include "audio/engine/OrvAudioSend.h"

#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvEffectBusLayout.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"

#include <algorithm>

namespace {

// The target is the `this` that registerObjectRenderInfo stored beside this address, so the cast
// holds only for records filled there.
std::int32_t sendRenderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                             std::uint32_t frames)
{
    return static_cast<OrvAudioSend*>(target)->render(flags, timeStamp, frames);
}

std::int32_t sendMixEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                          std::uint32_t frames, AudioBufferList* to)
{
    return static_cast<OrvAudioSend*>(target)->mix(flags, timeStamp, frames, to);
}

}  // namespace

// The callback's own bus argument is ignored; the bus number comes from the provider block that
// updateStream registered for the chain.
std::int32_t OrvAudioSendInternalRenderCallback(void* provider, std::uint32_t* /*flags*/,
                                                const OrvAudioTimeStamp* /*timeStamp*/, std::uint32_t /*bus*/,
                                                std::uint32_t frames, AudioBufferList* data)
{
    const auto* block = static_cast<const OrvAudioSend::EffectProvider*>(provider);
    if (block == nullptr || block->send == nullptr) {
        OrvAudioBufferListClearWholeBuffer(data);
        return 0;
    }
    return block->send->provideBus(block->bus, frames, data);
}

OrvAudioSend::OrvAudioSend()
{
    // Fills the list of free slots. Before this call the table has none to give, and attachAudio
    // would refuse every source.
    m_slots.reset();
}

OrvAudioSend::~OrvAudioSend()
{
    // Must come before the lock: changing the device ends in updateStream, which takes the same
    // non-recursive mutex. It also detaches the send, so the device lets go of it before the lists
    // are freed.
    setDevice(nullptr);
    const std::lock_guard lock(m_renderMutex);
    freeStream();
    m_slots.release();
}

QString OrvAudioSend::description() const
{
    if (m_device == nullptr) {
        return QStringLiteral("<OrvAudioSend for no device>");
    }
    return QStringLiteral("<OrvAudioSend for %1>").arg(m_device->name());
}

void OrvAudioSend::setDevice(std::shared_ptr<AudioOutputDevice> device)
{
    if (device == m_device) {
        return;
    }
    // The old device drops its record of this send before it is disengaged. The new one is only
    // engaged here; this method does not attach the send to it.
    if (m_device != nullptr) {
        m_device->detachAudio(this);
        m_device->disengage();
    }
    m_device = std::move(device);
    if (m_device != nullptr) {
        m_device->engage();
    }
    // Also runs with no device, which leaves the stream invalid and the input format empty.
    updateStream();
}

// ---------------------------------------------------------------- layout

void OrvAudioSend::setEffectBusses(const QList<std::shared_ptr<OrvEffectBus>>& busses)
{
    if (!OrvEffectBusLayout::accepts(busses, QStringLiteral("OrvAudioSends"))) {
        return;
    }
    // The outgoing buses are kept alive until updateStream has disconnected them under the render
    // lock, because a cycle may still be running through their chains.
    m_deadEffectBusses = m_effectBusses;
    m_effectBusses = busses;
    m_effectBusCount = static_cast<std::int32_t>(busses.size());
    updateStream();
}

// The caller holds the render mutex, since the passes use these lists.
void OrvAudioSend::freeStream()
{
    m_layout.clear();
    m_busRenderMap.reset();
    for (AudioBufferList** list : {&m_singleSourceBufferList, &m_mixedInternalBufferList, &m_monoInternalBufferList,
                                   &m_stereoInternalBufferList}) {
        // Each pointer is set to null after disposal, so a later call does not dispose of the same
        // list twice.
        OrvAudioBufferListDispose(*list);
        *list = nullptr;
    }
}

void OrvAudioSend::updateStream()
{
    // Lowered before waiting for the lock, so cycles that start in the meantime return silence at
    // once.
    m_validStream = false;
    const std::lock_guard lock(m_renderMutex);
    // Settings are saved while the effects are still initialised; restoreState puts them back
    // further down.
    for (const auto& bus : m_effectBusses) {
        bus->saveState();
    }
    m_inputStreamDescription = {};
    m_inputChannels = 0;
    const OrvAudioStreamDescription feed = m_device != nullptr ? m_device->feedFormat() : OrvAudioStreamDescription{};
    // The width is capped: a feed of 2 channels gives 2, one of 200 gives 128. It is stored even
    // when the stream stays invalid, and attachAudio compares it with the current feed.
    m_outputChannels = static_cast<std::int32_t>(std::min(feed.channels(), maxChannels));
    // Both lists are disconnected before freeStream, because the chains were given addresses
    // inside m_busRenderMap and m_busNumberToBusBlock.
    for (const auto* busses : {&m_deadEffectBusses, &m_effectBusses}) {
        for (const auto& bus : *busses) {
            bus->clearRenderCallbacks();
            bus->uninitializeEffects();
        }
    }
    m_deadEffectBusses.clear();
    freeStream();
    const std::uint32_t frames = m_device != nullptr ? m_device->bufferSizeInFrames() : 0;
    if (feed.channels() == 0 || feed.sampleRate() <= 0 || frames == 0) {
        return;  // no device, or its device is closed
    }
    m_inputStreamDescription = feed;
    m_inputChannels = feed.channels();

    // The layout comes first: theEffectProviderBlockForBus asks it whether a bus exists before
    // filling that bus's block.
    m_layout.layOut(m_effectBusses, static_cast<std::uint32_t>(m_outputChannels));
    m_busNumberToBusBlock.fill(EffectProvider{});
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(m_effectBusses.size()); ++k) {
        theEffectProviderBlockForBus(k);
    }

    const auto outputs = static_cast<std::uint32_t>(std::max(m_outputChannels, 1));
    m_singleSourceBufferList = OrvAudioBufferListNew(outputs, frames, false);
    m_mixedInternalBufferList = OrvAudioBufferListNew(outputs, frames, false);
    m_monoInternalBufferList = OrvAudioBufferListNew(1, frames, false);
    m_stereoInternalBufferList = OrvAudioBufferListNew(2, frames, false);
    if (m_singleSourceBufferList == nullptr || m_mixedInternalBufferList == nullptr
        || m_monoInternalBufferList == nullptr || m_stereoInternalBufferList == nullptr) {
        TLog::error(QStringLiteral("Error: %1 could not allocate its mix buffers").arg(description()));
        // One missing list frees them all. The valid flag is still down, so the passes stay
        // silent.
        freeStream();
        return;
    }
    if (m_effectBusCount > 0) {
        m_busRenderMap = std::make_unique<OrvRenderInfo[]>(static_cast<std::size_t>(m_effectBusCount));
    }
    for (int k = 0; k < m_effectBusCount; ++k) {
        OrvEffectBus& bus = *m_effectBusses[k];
        OrvAudioStreamDescription format = feed;
        // A bus takes the feed's format but its own width: a stereo bus on a 6-channel feed at
        // 48000 Hz gets 2 channels at 48000 Hz. This is set before its effects initialise.
        format.setChannels(bus.channels());
        bus.restoreState();
        bus.setFormat(format);
        bus.setFormats();
        bus.initializeEffects();
        bus.resetEffects();
        bus.setParameters();
        bus.registerInitialRenderInfo(&m_busRenderMap[static_cast<std::size_t>(k)]);
        bus.connectToRenderCallback(OrvAudioSendInternalRenderCallback,
                                    &m_busNumberToBusBlock[static_cast<std::size_t>(k)]);
    }
    // Raised last and under the lock, so a pass that gets the mutex finds the lists and buses
    // complete.
    m_validStream = true;
}

const OrvAudioSend::EffectProvider* OrvAudioSend::theEffectProviderBlockForBus(std::uint32_t bus)
{
    if (!m_layout.providesBus(bus, QStringLiteral("OrvAudioSend"))) {
        return nullptr;
    }
    // The block lives in a member array, so its address holds as long as the send does. Accepted
    // buses have at least one channel each and 128 together, which keeps the index in range.
    m_busNumberToBusBlock[bus] = EffectProvider{this, bus};
    return &m_busNumberToBusBlock[bus];
}

// Takes no lock of its own: the chain pulls it while mix already holds the render mutex. By then
// the list holds the finished sum of the sources.
std::int32_t OrvAudioSend::provideBus(std::uint32_t bus, std::uint32_t frames, AudioBufferList* data) const
{
    m_layout.copyBus(bus, m_mixedInternalBufferList, frames, data);
    return 0;
}

bool OrvAudioSend::hasMissingEffects() const { return OrvEffectBussesHaveMissingEffects(m_effectBusses); }

double OrvAudioSend::tailTime() const { return OrvEffectBussesTailTime(m_effectBusses); }

// ---------------------------------------------------------------- attaching

bool OrvAudioSend::attachAudio(OrvAudioAttachable* source)
{
    if (source == nullptr) {
        return false;
    }
    if (m_slots.contains(source)) {
        return true;
    }
    // Checked before any new layout, so a refused source leaves the running stream alone.
    if (!m_slots.hasFreeSlot()) {
        TLog::error(QStringLiteral("Error: No busses left for send %1; can't attach %2")
                        .arg(description(), source->description()));
        return false;
    }
    const OrvAudioStreamDescription feed = m_device != nullptr ? m_device->feedFormat() : OrvAudioStreamDescription{};
    // A layout made for 2 channels when the feed now has 8 gives 2 against 8 and is redone. This
    // has to happen before the lock below, which updateStream takes itself.
    if (m_outputChannels != static_cast<std::int32_t>(std::min(feed.channels(), maxChannels)) || !m_validStream) {
        // The device's feed changed since the layout: lay out again for its width.
        setEffectBusses(effectBusses());
    }
    // Taking the slot touches only main-thread bookkeeping; the render thread learns of it through
    // publishAttach, hence the lock from there on.
    const int slot = m_slots.take(source);
    const std::lock_guard lock(m_renderMutex);
    m_slots.publishAttach(source, slot);
    return true;
}

void OrvAudioSend::detachAudio(OrvAudioAttachable* source)
{
    const int slot = m_slots.give(source);
    if (slot < 0) {
        return;
    }
    // Getting the lock means that a cycle in progress has ended. Once this method returns, no pass
    // reaches the source through this send.
    const std::lock_guard lock(m_renderMutex);
    m_slots.publishDetach(slot);
}

void OrvAudioSend::refreshUsedBusList() { m_slots.refreshUsedList(); }

void OrvAudioSend::registerObjectRenderInfo(OrvRenderInfo* info)
{
    *info = OrvRenderInfo{};
    info->target = this;
    info->objectRenderMethod = &sendRenderEntry;
    info->objectMixMethod = &sendMixEntry;
}

void OrvAudioSend::reportRenderFailures()
{
    // The counters only grow and the last reported value is kept beside them: 7 counted and 4
    // reported means 3 new ones. Nothing is reset, so no count from the render thread is lost.
    const std::uint64_t oversize = m_oversizeRequests.load();
    if (oversize > m_reportedOversize) {
        TLog::error(QStringLiteral("OrvAudioSend %1 asked to mix %2 frames, but our buffers can only hold %3.")
                        .arg(description())
                        .arg(m_lastOversizeFrames.load())
                        .arg(OrvAudioBufferListFrameCount(m_mixedInternalBufferList)));
        m_reportedOversize = oversize;
    }
    const std::uint64_t effects = m_effectFailures.load();
    if (effects > m_reportedEffectFailures) {
        TLog::error(QStringLiteral("%1: %2 effect bus failures, the last: %3")
                        .arg(description())
                        .arg(effects - m_reportedEffectFailures)
                        .arg(OrvAudioStatusText(m_lastEffectStatus.load(), QStringLiteral("effect render"), __LINE__)));
        m_reportedEffectFailures = effects;
    }
    for (OrvAudioAttachable* source : m_slots.attached()) {
        source->reportRenderFailures();
    }
}

// ---------------------------------------------------------------- render passes

std::int32_t OrvAudioSend::render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames)
{
    if (!m_validStream) {
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    // The render thread must not wait for a rebuild that allocates, so a busy mutex costs one
    // silent block.
    std::unique_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    const bool silent = !m_slots.renderAll(*flags, timeStamp, frames);
    if (silent) {
        *flags |= OrvRenderFlagOutputIsSilence;
    }
    return 0;
}

std::int32_t OrvAudioSend::mix(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                               AudioBufferList* to)
{
    if (!m_validStream) {
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    std::unique_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    // The lists hold the device's block size at layout time. With room for 512 frames, a request
    // for 1024 is refused whole and nothing is written to `to`.
    if (OrvAudioBufferListFrameCount(m_mixedInternalBufferList) < frames) {
        m_oversizeRequests.fetch_add(1, std::memory_order_relaxed);
        m_lastOversizeFrames.store(frames, std::memory_order_relaxed);
        return OrvAudioStatusTooManyFramesToProcess;
    }
    // mixAll adds into this list, so the previous block has to go first.
    OrvAudioBufferListClearWholeBuffer(m_mixedInternalBufferList);
    const bool silentSources =
        !m_slots.mixAll(*flags, timeStamp, frames, m_singleSourceBufferList, m_mixedInternalBufferList);
    OrvEffectBusLayout::Outputs with;
    with.effectBusCount = m_effectBusCount;
    with.busRenderMap = m_busRenderMap.get();
    with.mono = m_monoInternalBufferList;
    with.stereo = m_stereoInternalBufferList;
    with.failures = &m_effectFailures;
    with.lastFailure = &m_lastEffectStatus;
    const bool effectOutput = m_layout.renderOutputs(with, *flags, timeStamp, frames, m_mixedInternalBufferList,
                                                     static_cast<std::uint32_t>(std::max(m_outputChannels, 0)), to);
    // Silent sources alone are not enough: a bus can still be sounding out a tail after its input
    // has stopped.
    if (silentSources && !effectOutput) {
        *flags |= OrvRenderFlagOutputIsSilence;
    }
    return 0;
}
