/*
 * Plays whatever is attached to one output device, from opening the hardware to filling each block
 * it asks for. open() builds the matrix, effect buses and mix buffers and starts the device last;
 * close() stops it first and tears the rest down under the render lock. In a cycle the attached
 * objects are mixed into the feed list, the matrix turns that into the mixed list, and the layout
 * carries it to the device's list. The render path only bumps counters, which a timer turns into
 * log lines. While m_rebuildingStream is set, closing and opening keep slots and synced actions
 * and leave the delegate out.
 */
#include "audio/engine/OrvAudioDevice.h"

#include "audio/engine/OrvAudioSend.h"
#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvEffectBusLayout.h"
#include "audio/engine/OrvRenderThread.h"

#include "log/TLog.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

namespace {

// attachAudio() logs the object on a closed device before it tests it for null, so null needs a
// text of its own.
QString describe(const OrvAudioAttachable* object)
{
    return object != nullptr ? object->description() : QStringLiteral("(null)");
}

}  // namespace

// The bus argument is ignored: each effect bus is connected with its own provider block, and that
// block holds the bus number. A block whose device is null gives silence and status 0, so the
// chain goes on without an error.
std::int32_t OrvAudioDeviceInternalRenderCallback(void* provider, std::uint32_t* /*flags*/,
                                                  const OrvAudioTimeStamp* /*timeStamp*/, std::uint32_t /*bus*/,
                                                  std::uint32_t frames, AudioBufferList* data)
{
    const auto* block = static_cast<const OrvAudioDevice::EffectProvider*>(provider);
    if (block == nullptr || block->device == nullptr) {
        OrvAudioBufferListClearWholeBuffer(data);
        return 0;
    }
    return block->device->provideBus(block->bus, frames, data);
}

OrvAudioDevice::OrvAudioDevice(std::uint32_t deviceID, std::shared_ptr<OrvAudioBackend> backend)
    : m_deviceID(deviceID), m_backend(std::move(backend))
{
    // Fills the name and width in advance, so that log lines and the layout have something to work
    // with before the first open().
    if (const auto known = info()) {
        m_cachedDeviceName = known->name;
        m_outChannels = static_cast<std::int32_t>(std::min(known->outputChannels, maxChannels));
    }
}

OrvAudioDevice::~OrvAudioDevice()
{
    // With the flag down, close() also releases the slots and clears the synced actions.
    m_rebuildingStream = false;
    // No delegate call from a device that is going away.
    m_delegate = nullptr;
    close();
}

std::optional<OrvAudioDeviceInfo> OrvAudioDevice::info() const
{
    if (m_backend == nullptr) {
        return std::nullopt;
    }
    return m_backend->deviceInfo(m_deviceID);
}

// A closed device answers with an empty description, since m_sampleRate belongs to the last open()
// and may no longer hold.
OrvAudioStreamDescription OrvAudioDevice::feedFormat() const
{
    if (!m_open) {
        return {};
    }
    return OrvAudioStreamDescription(m_sampleRate, m_feedChannels);
}

// ---------------------------------------------------------------- open and close

bool OrvAudioDevice::open()
{
    close();
    const auto known = info();
    if (!known || known->outputChannels == 0 || known->bufferSizeInFrames == 0) {
        TLog::error(QStringLiteral("Error: %1 is not available for playback").arg(m_cachedDeviceName));
        return false;
    }
    m_cachedDeviceName = known->name;
    // The matrix drives at most 128 outputs: a device with 192 channels is used on its first 128,
    // one with 8 on all of them.
    m_outChannels = static_cast<std::int32_t>(std::min(known->outputChannels, maxChannels));
    m_sampleRate = known->nominalSampleRate;
    m_bufferFrames = known->bufferSizeInFrames;
    const auto outputs = static_cast<std::uint32_t>(m_outChannels);

    // The matrix is sized for one full block, so another feed width, output count or block size
    // needs a new open(). Until m_open is set a failure has to clean up by itself, because close()
    // returns at once on a device that is not open.
    m_routingMixer = std::make_unique<Sondrel>(m_feedChannels, outputs, m_bufferFrames);
    if (m_routingMixer->matrix() == nullptr) {
        TLog::error(QStringLiteral("Error: %1 cannot mix blocks of %2 frames").arg(m_cachedDeviceName).arg(m_bufferFrames));
        m_routingMixer.reset();
        return false;
    }
    m_open = true;  // the volume setters below need an open device
    setDefaultVolumes();
    // Nothing plays yet, so the first block starts at the default gains.
    SNQMatrixAdvanceSettings(m_routingMixer->matrix());

    m_busRenderMap.reset();
    if (m_effectBusCount > 0) {
        m_busRenderMap = std::make_unique<OrvRenderInfo[]>(static_cast<std::size_t>(m_effectBusCount));
    }
    // m_busRenderMap has exactly m_effectBusCount entries, so the index must stay below that count
    // as well as below the list's size. The buses get their format at every open, as the device's
    // rate may have changed since the last one.
    for (int i = 0; i < m_effectBusCount && i < m_effectBusses.size(); ++i) {
        OrvEffectBus& bus = *m_effectBusses[i];
        bus.restoreState();
        bus.setFormat(OrvAudioStreamDescription(m_sampleRate, bus.channels()));
        bus.setFormats();
        bus.initializeEffects();
        bus.resetEffects();
        bus.setParameters();
        bus.registerInitialRenderInfo(&m_busRenderMap[static_cast<std::size_t>(i)]);
        // The bus is handed the address of its provider block as user data. The blocks live in an
        // array inside the device, so the address stays valid until the device goes; close()
        // clears the callbacks before that.
        if (!bus.connectToRenderCallback(OrvAudioDeviceInternalRenderCallback, &m_busNumberToBusBlock[static_cast<std::size_t>(i)])) {
            TLog::error(QStringLiteral("Error: %1 could not connect effect bus %2").arg(m_cachedDeviceName).arg(i));
            close();
            return false;
        }
    }

    // The first list is scratch space for one source, the second collects the whole feed, the
    // third holds the feed after the matrix and so has the output width. The mono and stereo lists
    // are working space for the effect buses of one or two channels.
    m_singleSourceBufferList = OrvAudioBufferListNew(m_feedChannels, m_bufferFrames, false);
    m_allSourcesBufferList = OrvAudioBufferListNew(m_feedChannels, m_bufferFrames, false);
    m_mixedSourcesBufferList = OrvAudioBufferListNew(outputs, m_bufferFrames, false);
    m_monoInternalBufferList = OrvAudioBufferListNew(1, m_bufferFrames, false);
    m_stereoInternalBufferList = OrvAudioBufferListNew(2, m_bufferFrames, false);
    // One missing list is enough to give up; m_open is already set, so close() frees the ones that
    // were made.
    if (m_singleSourceBufferList == nullptr || m_allSourcesBufferList == nullptr
        || m_mixedSourcesBufferList == nullptr || m_monoInternalBufferList == nullptr
        || m_stereoInternalBufferList == nullptr) {
        TLog::error(QStringLiteral("Error: %1 could not allocate its mix buffers").arg(m_cachedDeviceName));
        close();
        return false;
    }

    // During a rebuild the attached objects keep their slots and play on afterwards, so the table
    // is only reset for a fresh open.
    if (!m_rebuildingStream) {
        m_slots.reset();
    }

    QString error;
    // This comes after all the setup because render calls may arrive as soon as the device runs,
    // and they need the matrix, the buses and the lists.
    if (!m_backend->startDevice(m_deviceID, this, &error)) {
        TLog::error(QStringLiteral("Error: %1 could not start: %2").arg(m_cachedDeviceName, error));
        close();
        return false;
    }

    // The timer is made once and reused by later opens. It ticks every second, more often than the
    // log limit of five seconds, because each tick also reaps finished synced actions.
    if (!m_reportTimer) {
        m_reportTimer = std::make_unique<QTimer>();
        m_reportTimer->setInterval(1000);
        m_reportTimer->callOnTimeout([this] { reportRenderFailures(); });
    }
    m_reportTimer->start();

    if (!m_rebuildingStream && m_delegate != nullptr) {
        m_delegate->audioDeviceDidOpen(this);
    }
    return true;
}

void OrvAudioDevice::close()
{
    if (!m_open) {
        return;
    }
    // Editors are closed and the device is stopped before the lock is taken, so neither holds up a
    // cycle that is still running.
    for (const auto& bus : m_effectBusses) {
        bus->closeEditors();
    }
    if (m_backend != nullptr) {
        m_backend->stopDevice(this);
    }
    if (m_reportTimer) {
        m_reportTimer->stop();
    }
    {
        // A cycle sees the device either whole or torn down, not in between. One that gets the
        // lock afterwards finds the feed list null and is turned away.
        const std::lock_guard lock(m_renderMutex);
        m_routingMixer.reset();
        for (const auto& bus : m_effectBusses) {
            bus->clearRenderCallbacks();
            bus->uninitializeEffects();
        }
        m_layout.clear();
        m_busRenderMap.reset();
        freeBuffers();
        if (!m_rebuildingStream) {
            m_slots.release();
            m_sync.clearCollected();
            m_sync.clearReleased();
        }
        m_open = false;
    }
    // The delegate is called once the lock is free and m_open is false, so it meets a device that
    // is already closed and cannot stall a cycle.
    if (!m_rebuildingStream && m_delegate != nullptr) {
        m_delegate->audioDeviceDidClose(this);
    }
}

void OrvAudioDevice::freeBuffers()
{
    // Works on the addresses of the members so that each one ends up null; the render callback
    // tests for that, and a second call has nothing left to free.
    for (AudioBufferList** list : {&m_singleSourceBufferList, &m_allSourcesBufferList, &m_mixedSourcesBufferList,
                                   &m_monoInternalBufferList, &m_stereoInternalBufferList}) {
        OrvAudioBufferListDispose(*list);
        *list = nullptr;
    }
}

void OrvAudioDevice::engage()
{
    // The count goes up whether or not open() succeeds, so after a failed open the next engage()
    // tries again.
    if (m_engaged++ >= 0 && !m_open) {
        open();
    }
}

void OrvAudioDevice::disengage()
{
    // The count stops at 0 however many calls come in. From 2 it drops to 1 and the device stays
    // open; from 1 it drops to 0 and closes; at 0 it still closes a device that was opened
    // directly.
    if (m_engaged <= 1) {
        m_engaged = 0;
        if (m_open) {
            close();
        }
        return;
    }
    --m_engaged;
}

void OrvAudioDevice::setFeedChannels(std::uint32_t channels)
{
    // A request for 0 channels becomes 1 and one for 200 becomes 128. The matrix and the feed
    // lists have the old width, so a real change takes a full close, and only an engaged device is
    // opened again.
    channels = std::clamp<std::uint32_t>(channels, 1, maxChannels);
    if (channels == m_feedChannels) {
        return;
    }
    if (m_open) {
        close();
    }
    m_feedChannels = channels;
    if (isEngaged()) {
        open();
    }
}

// ---------------------------------------------------------------- effect buses

void OrvAudioDevice::setEffectBusses(const QList<std::shared_ptr<OrvEffectBus>>& busses)
{
    // A list that is refused leaves the current buses and the running stream as they were.
    if (!OrvEffectBusLayout::accepts(busses, QStringLiteral("OrvAudioDevices"))) {
        return;
    }

    // Must be set before close() and stay set until open() is done, or the attached objects would
    // lose their slots and the delegate would hear of a close.
    m_rebuildingStream = true;
    if (m_open) {
        close();
    }
    m_effectBusses = busses;
    m_effectBusCount = static_cast<std::int32_t>(busses.size());
    m_outChannels = static_cast<std::int32_t>(std::min(outputChannels(), maxChannels));

    // The layout follows close(), which clears it, and comes before open(), which would otherwise
    // connect buses without channels. That is why the output width is read again just above.
    m_layout.layOut(m_effectBusses, static_cast<std::uint32_t>(m_outChannels));
    // Wiping all blocks first leaves no entry from a longer, earlier list. A bus that the layout
    // gives no channels keeps a null device, and its callback then delivers silence.
    m_busNumberToBusBlock.fill(EffectProvider{});
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(busses.size()); ++k) {
        theEffectProviderBlockForBus(k);
    }

    if (isEngaged()) {
        open();
    }
    m_rebuildingStream = false;
}

const OrvAudioDevice::EffectProvider* OrvAudioDevice::theEffectProviderBlockForBus(std::uint32_t bus)
{
    if (!m_layout.providesBus(bus, QStringLiteral("OrvAudioDevice"))) {
        return nullptr;
    }
    m_busNumberToBusBlock[bus] = EffectProvider{this, bus};
    return &m_busNumberToBusBlock[bus];
}

// Takes no lock itself: it has to run inside the cycle that filled the mixed list and holds the
// render lock.
std::int32_t OrvAudioDevice::provideBus(std::uint32_t bus, std::uint32_t frames, AudioBufferList* data) const
{
    m_layout.copyBus(bus, m_mixedSourcesBufferList, frames, data);
    return 0;
}

bool OrvAudioDevice::hasMissingEffects() const { return OrvEffectBussesHaveMissingEffects(m_effectBusses); }

double OrvAudioDevice::tailTime() const { return OrvEffectBussesTailTime(m_effectBusses); }

// ---------------------------------------------------------------- attaching

bool OrvAudioDevice::attachAudio(OrvAudioAttachable* object)
{
    // Attaching needs an open device and an object that is already assigned to it, directly or
    // through its send; this method does not assign anything.
    if (!m_open) {
        TLog::error(QStringLiteral("Error: %1 is not open, so it can't attach %2").arg(description(), describe(object)));
        return false;
    }
    if (object == nullptr) {
        return false;
    }
    if (OrvAudioSend* send = object->attachedSend()) {
        // The send takes the device slot; its sources share it.
        if (send->attachedDevice() != this) {
            TLog::error(QStringLiteral("Error: %1 is not the assigned device for send %2")
                            .arg(description(), send->description()));
            return false;
        }
        if (!send->attachAudio(object)) {
            TLog::error(QStringLiteral("Error: %1 could not attach %2 to send %3")
                            .arg(description(), describe(object), send->description()));
            return false;
        }
        object = send;
    } else if (object->attachedDevice() != this) {
        TLog::error(QStringLiteral("Error: %1 is not the assigned device for %2").arg(description(), describe(object)));
        return false;
    }
    // The lock is passed on and not held here.
    return m_slots.attachObject(object, description(), m_renderMutex);
}

void OrvAudioDevice::detachAudio(OrvAudioAttachable* object)
{
    if (object == nullptr) {
        return;
    }
    if (OrvAudioSend* send = object->attachedSend()) {
        // Even while closed: the send must not keep a source that goes away.
        send->detachAudio(object);  // the send stays on the device
        return;
    }
    // A closed device has already given up its slots in close().
    if (!m_open) {
        return;
    }
    m_slots.detachObject(object, description(), m_renderMutex);
}

void OrvAudioDevice::refreshUsedBusList() { m_slots.refreshUsedList(); }

// ---------------------------------------------------------------- render

std::int32_t OrvAudioDevice::renderNotify(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                          std::uint32_t frames)
{
    // The back end's client interface carries no bus number, and the callback ignores the one it
    // gets, so 0 will do.
    return halNotifyCallback(flags, timeStamp, 0, frames, nullptr);
}

std::int32_t OrvAudioDevice::render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                                    AudioBufferList* outputs)
{
    return halRenderCallback(flags, timeStamp, 0, frames, outputs);
}

std::int32_t OrvAudioDevice::halNotifyCallback(std::uint32_t* /*flags*/, const OrvAudioTimeStamp* timeStamp,
                                               std::uint32_t /*bus*/, std::uint32_t /*frames*/,
                                               AudioBufferList* /*data*/)
{
    std::unique_lock lock(m_renderMutex, std::defer_lock);
    if (!tryLockForRender(lock)) {
        // The main thread is handing over actions; they run at the next notification.
        return 0;
    }
    // The time stamp is dereferenced here, so a notification must bring one.
    runWaitingActions(*timeStamp);
    return 0;
}

std::int32_t OrvAudioDevice::halRenderCallback(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                               std::uint32_t /*bus*/, std::uint32_t frames, AudioBufferList* data)
{
    // Clearing comes before anything that can return early, so every way out leaves silence in the
    // list and not old samples.
    OrvAudioBufferListClearWholeBuffer(data);
    std::unique_lock lock(m_renderMutex, std::defer_lock);
    if (!tryLockForRender(lock)) {
        m_counters.lockMisses.fetch_add(1, std::memory_order_relaxed);
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    // Counts only the cycles that got the lock; the others are in lockMisses.
    m_counters.cycles.fetch_add(1, std::memory_order_relaxed);
    if (m_applicationIsTerminating.load(std::memory_order_relaxed)) {
        return OrvAudioStatusCannotDoInCurrentContext;
    }
    // Lists made for 512 frames serve a request for 256 but refuse one for 1024, which would run
    // past their end. The null test catches a cycle that comes after close().
    if (m_allSourcesBufferList == nullptr || OrvAudioBufferListFrameCount(m_allSourcesBufferList) < frames) {
        m_counters.oversizeRequests.fetch_add(1, std::memory_order_relaxed);
        m_counters.lastOversizeFrames.store(frames, std::memory_order_relaxed);
        return OrvAudioStatusTooManyFramesToProcess;
    }
    OrvAudioBufferListClearWholeBuffer(m_allSourcesBufferList);
    // Cleared as well, so that a matrix failure below gives silence and not the previous block.
    OrvAudioBufferListClearWholeBuffer(m_mixedSourcesBufferList);
    // All objects render before any of them is mixed. The results are negated: each of the three
    // stages returns true when it has sound.
    const bool silentOne = !m_slots.renderAll(*flags, timeStamp, frames, &m_counters.objectFailures,
                                              &m_counters.lastObjectStatus);
    const bool silentTwo = !m_slots.mixAll(*flags, timeStamp, frames, m_singleSourceBufferList,
                                           m_allSourcesBufferList, &m_counters.objectFailures,
                                           &m_counters.lastObjectStatus);

    // A failure is counted and the cycle goes on, so the effect buses are still run.
    if (m_routingMixer != nullptr
        && SNQMatrixProcess(m_routingMixer->matrix(), m_allSourcesBufferList, m_mixedSourcesBufferList) != 0) {
        m_counters.routingFailures.fetch_add(1, std::memory_order_relaxed);
    }

    OrvEffectBusLayout::Outputs with;
    with.effectBusCount = m_effectBusCount;
    with.busRenderMap = m_busRenderMap.get();
    with.mono = m_monoInternalBufferList;
    with.stereo = m_stereoInternalBufferList;
    with.failures = &m_counters.effectFailures;
    with.lastFailure = &m_counters.lastEffectStatus;
    // The effect buses run even when no source has sound, since their own output counts too: one
    // stage with sound keeps the silence flag off.
    const bool silentOutput = !m_layout.renderOutputs(with, *flags, timeStamp, frames, m_mixedSourcesBufferList,
                                                      routedOutputs(), data);

    if (silentOne && silentTwo && silentOutput) {
        *flags |= OrvRenderFlagOutputIsSilence;
    }
    return 0;
}

// ---------------------------------------------------------------- reporting

void OrvAudioDevice::reportRenderFailures()
{
    {
        // The lock covers only the reaping. Logging under it would make cycles miss the lock and
        // go silent.
        const std::lock_guard lock(m_renderMutex);
        reapActions();
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Each kind is logged at most once per interval, with the count since its last line.
    const auto report = [&](int kind, std::uint64_t total, const auto& message) {
        // The kind is the key of the remembered count and time, so each report needs its own
        // number or two kinds would hold each other back.
        Reported& seen = m_reported[kind];
        // A kind that was never logged has time 0 and is logged at once. Say 10 failures were
        // logged: at 13 two seconds later nothing is written, and after five seconds the line says
        // 3.
        if (total <= seen.count || (seen.atMs != 0 && now - seen.atMs < failureReportIntervalMs)) {
            return;
        }
        TLog::error(message(total - seen.count));
        // Keeps the total that was passed in, so failures counted since then go into the next
        // line.
        seen = Reported{total, now};
    };
    const QString name = description();
    report(0, m_counters.lockMisses.load(), [&](std::uint64_t n) {
        return QStringLiteral("OrvAudioDevice %1: %2 cycles rendered silence while the device was being changed")
            .arg(name)
            .arg(n);
    });
    report(1, m_counters.oversizeRequests.load(), [&](std::uint64_t n) {
        return QStringLiteral("OrvAudioDevice %1 requested %2 frames, but our buffers can only hold %3. (%4 times)")
            .arg(name)
            .arg(m_counters.lastOversizeFrames.load())
            .arg(m_bufferFrames)
            .arg(n);
    });
    report(2, m_counters.objectFailures.load(), [&](std::uint64_t n) {
        return QStringLiteral("OrvAudioDevice %1: %2 source render failures, the last: %3")
            .arg(name)
            .arg(n)
            .arg(OrvAudioStatusText(m_counters.lastObjectStatus.load(), QStringLiteral("render"), __LINE__));
    });
    report(3, m_counters.routingFailures.load(), [&](std::uint64_t n) {
        return QStringLiteral("OrvAudioDevice %1: %2 routing matrix failures").arg(name).arg(n);
    });
    report(4, m_counters.effectFailures.load(), [&](std::uint64_t n) {
        return QStringLiteral("OrvAudioDevice %1: %2 effect bus failures, the last: %3")
            .arg(name)
            .arg(n)
            .arg(OrvAudioStatusText(m_counters.lastEffectStatus.load(), QStringLiteral("effect render"), __LINE__));
    });
    report(5, m_counters.lateStarts.load(), [&](std::uint64_t n) {
        return QStringLiteral("OrvAudioDevice %1: %2 starts ran late, after the rest of their bracket had started")
            .arg(name)
            .arg(n);
    });
    // These failures come from a static function and not from this device, which is why the
    // message names none. They are added up because report() compares running totals.
    m_silentFailures += OrvRenderThread::takeSilentFailures();
    report(6, m_silentFailures, [&](std::uint64_t n) {
        return QStringLiteral("Audio render threads met %1 failures that could not be logged there").arg(n);
    });
    for (OrvAudioAttachable* object : m_slots.attached()) {
        object->reportRenderFailures();
    }
}
