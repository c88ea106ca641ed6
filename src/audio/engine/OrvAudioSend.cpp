#include "audio/engine/OrvAudioSend.h"

#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvEffectBusLayout.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"

#include <algorithm>

namespace {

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
    m_busForChannel.fill(-1);
    m_sourceRenderMap = std::make_unique<OrvRenderInfo[]>(sourceSlots + 1);
    m_freeBusses.reserve(sourceSlots);
    for (std::uint32_t slot = 0; slot < sourceSlots; ++slot) {
        m_freeBusses.push_back(slot);
    }
    m_attachedAudio.reserve(sourceSlots);
    m_audioToUsedBus.reserve(sourceSlots);
}

OrvAudioSend::~OrvAudioSend()
{
    setDevice(nullptr);
    const std::lock_guard lock(m_renderMutex);
    freeStream();
    m_sourceRenderMap.reset();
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
    if (m_device != nullptr) {
        m_device->detachAudio(this);
        m_device->disengage();
    }
    m_device = std::move(device);
    if (m_device != nullptr) {
        m_device->engage();
    }
    updateStream();
}

// ---------------------------------------------------------------- layout

void OrvAudioSend::setEffectBusses(const QList<std::shared_ptr<OrvEffectBus>>& busses)
{
    std::uint32_t total = 0;
    for (const auto& bus : busses) {
        if (bus == nullptr || bus->channels() < 1 || bus->channels() > 2) {
            TLog::error(QStringLiteral("Error: OrvAudioSends only accept effect busses with one or two channels."));
            return;
        }
        total += bus->channels();
    }
    if (total > maxChannels) {
        TLog::error(
            QStringLiteral("Error: OrvAudioSends only support up to %1 total effects channels.").arg(maxChannels));
        return;
    }
    m_deadEffectBusses = m_effectBusses;
    m_effectBusses = busses;
    m_effectBusCount = static_cast<std::int32_t>(busses.size());
    updateStream();
}

void OrvAudioSend::freeStream()
{
    m_busForChannel.fill(-1);
    m_channelOffsetForBus.fill(0);
    m_channelsForBus.fill(0);
    m_busRenderMap.reset();
    for (AudioBufferList** list : {&m_singleSourceBufferList, &m_mixedInternalBufferList, &m_monoInternalBufferList,
                                   &m_stereoInternalBufferList}) {
        OrvAudioBufferListDispose(*list);
        *list = nullptr;
    }
}

void OrvAudioSend::updateStream()
{
    m_validStream = false;
    const std::lock_guard lock(m_renderMutex);
    for (const auto& bus : m_effectBusses) {
        bus->saveState();
    }
    m_inputStreamDescription = {};
    m_inputChannels = 0;
    const OrvAudioStreamDescription feed = m_device != nullptr ? m_device->feedFormat() : OrvAudioStreamDescription{};
    m_outputChannels = static_cast<std::int32_t>(std::min(feed.channels(), maxChannels));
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

    OrvLayOutEffectBusses(m_effectBusses, static_cast<std::uint32_t>(m_outputChannels), m_busForChannel,
                          m_channelOffsetForBus, m_channelsForBus);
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
        freeStream();
        return;
    }
    if (m_effectBusCount > 0) {
        m_busRenderMap = std::make_unique<OrvRenderInfo[]>(static_cast<std::size_t>(m_effectBusCount));
    }
    for (int k = 0; k < m_effectBusCount; ++k) {
        OrvEffectBus& bus = *m_effectBusses[k];
        OrvAudioStreamDescription format = feed;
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
    m_validStream = true;
}

const OrvAudioSend::EffectProvider* OrvAudioSend::theEffectProviderBlockForBus(std::uint32_t bus)
{
    if (bus >= maxChannels) {
        TLog::error(QStringLiteral("OrvAudioSend: Invalid internal bus number: %1").arg(bus));
        return nullptr;
    }
    if (m_channelsForBus[bus] == 0) {
        TLog::error(QStringLiteral("OrvAudioSend: no channels active for internal bus number: %1").arg(bus));
        return nullptr;
    }
    m_busNumberToBusBlock[bus] = EffectProvider{this, bus};
    return &m_busNumberToBusBlock[bus];
}

std::int32_t OrvAudioSend::provideBus(std::uint32_t bus, std::uint32_t frames, AudioBufferList* data) const
{
    if (bus >= maxChannels || m_mixedInternalBufferList == nullptr) {
        OrvAudioBufferListClearWholeBuffer(data);
        return 0;
    }
    const std::uint32_t channels = std::min(m_channelsForBus[bus], OrvAudioBufferListChannelCount(data));
    OrvAudioBufferListCopyChannels(m_mixedInternalBufferList, 0, data, 0, m_channelOffsetForBus[bus], 0, channels,
                                   frames);
    return 0;
}

bool OrvAudioSend::hasMissingEffects() const { return OrvEffectBussesHaveMissingEffects(m_effectBusses); }

double OrvAudioSend::tailTime() const { return OrvEffectBussesTailTime(m_effectBusses); }

int OrvAudioSend::busForChannel(std::uint32_t channel) const
{
    return channel < maxChannels ? m_busForChannel[channel] : -1;
}

std::uint32_t OrvAudioSend::channelOffsetForBus(std::uint32_t bus) const
{
    return bus < maxChannels ? m_channelOffsetForBus[bus] : 0;
}

std::uint32_t OrvAudioSend::channelsForBus(std::uint32_t bus) const
{
    return bus < maxChannels ? m_channelsForBus[bus] : 0;
}

// ---------------------------------------------------------------- attaching

bool OrvAudioSend::attachAudio(OrvAudioAttachable* source)
{
    if (source == nullptr) {
        return false;
    }
    if (m_audioToUsedBus.contains(source)) {
        return true;
    }
    if (m_freeBusses.empty()) {
        TLog::error(QStringLiteral("Error: No busses left for send %1; can't attach %2")
                        .arg(description(), source->description()));
        return false;
    }
    const OrvAudioStreamDescription feed = m_device != nullptr ? m_device->feedFormat() : OrvAudioStreamDescription{};
    if (m_outputChannels != static_cast<std::int32_t>(std::min(feed.channels(), maxChannels)) || !m_validStream) {
        // The device's feed changed since the layout: lay out again for its width.
        setEffectBusses(effectBusses());
    }
    const std::uint32_t slot = m_freeBusses.front();
    m_freeBusses.erase(m_freeBusses.begin());
    m_attachedAudio.append(source);
    m_audioToUsedBus.insert(source, static_cast<int>(slot));
    const std::lock_guard lock(m_renderMutex);
    refreshUsedBusList();
    source->registerObjectRenderInfo(&m_sourceRenderMap[slot]);
    return true;
}

void OrvAudioSend::detachAudio(OrvAudioAttachable* source)
{
    const auto found = m_audioToUsedBus.constFind(source);
    if (found == m_audioToUsedBus.constEnd()) {
        return;
    }
    const auto slot = static_cast<std::uint32_t>(found.value());
    m_audioToUsedBus.erase(found);
    m_attachedAudio.removeOne(source);
    m_freeBusses.insert(m_freeBusses.begin(), slot);
    const std::lock_guard lock(m_renderMutex);
    refreshUsedBusList();
    m_sourceRenderMap[slot] = OrvRenderInfo{};
}

void OrvAudioSend::refreshUsedBusList()
{
    m_usedSourceBusCount = static_cast<std::uint64_t>(m_attachedAudio.size());
    std::size_t i = 0;
    for (OrvAudioAttachable* source : std::as_const(m_attachedAudio)) {
        m_usedSourceBusList[i++] = static_cast<std::uint64_t>(m_audioToUsedBus.value(source));
    }
}

void OrvAudioSend::registerObjectRenderInfo(OrvRenderInfo* info)
{
    *info = OrvRenderInfo{};
    info->target = this;
    info->objectRenderMethod = &sendRenderEntry;
    info->objectMixMethod = &sendMixEntry;
}

void OrvAudioSend::reportRenderFailures()
{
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
    for (OrvAudioAttachable* source : std::as_const(m_attachedAudio)) {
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
    std::unique_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    bool silent = true;
    for (std::uint64_t k = 0; k < m_usedSourceBusCount; ++k) {
        const OrvRenderInfo& slot = m_sourceRenderMap[m_usedSourceBusList[k]];
        if (slot.target == nullptr || slot.objectRenderMethod == nullptr) {
            continue;
        }
        std::uint32_t own = *flags;
        slot.objectRenderMethod(slot.target, &own, timeStamp, frames);
        if (!OrvRenderFlagsSkipBlock(own)) {
            silent = false;
        }
    }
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
    if (OrvAudioBufferListFrameCount(m_mixedInternalBufferList) < frames) {
        m_oversizeRequests.fetch_add(1, std::memory_order_relaxed);
        m_lastOversizeFrames.store(frames, std::memory_order_relaxed);
        return OrvAudioStatusTooManyFramesToProcess;
    }
    OrvAudioBufferListClearWholeBuffer(m_mixedInternalBufferList);
    bool silentSources = true;
    for (std::uint64_t k = 0; k < m_usedSourceBusCount; ++k) {
        const OrvRenderInfo& slot = m_sourceRenderMap[m_usedSourceBusList[k]];
        if (slot.target == nullptr || slot.objectMixMethod == nullptr) {
            continue;
        }
        OrvAudioBufferListClearWholeBuffer(m_singleSourceBufferList);
        std::uint32_t own = *flags;
        slot.objectMixMethod(slot.target, &own, timeStamp, frames, m_singleSourceBufferList);
        if (!OrvRenderFlagsSkipBlock(own)) {
            OrvAudioBufferListMix(m_singleSourceBufferList, 0, m_mixedInternalBufferList, 0, 0, 0, 0, frames);
            silentSources = false;
        }
    }

    bool effectOutput = false;
    const auto outputs = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(m_outputChannels, 0)),
                                                 OrvAudioBufferListChannelCount(to));
    std::uint32_t c = 0;
    while (c < outputs && c < maxChannels) {
        const std::int32_t b = m_busForChannel[c];
        if (b < 0 || b >= static_cast<std::int32_t>(maxChannels) || m_channelsForBus[static_cast<std::size_t>(b)] == 0) {
            break;
        }
        const auto bus = static_cast<std::size_t>(b);
        const std::uint32_t width = m_channelsForBus[bus];
        const std::uint32_t copied = std::min(width, outputs - c);
        if (b < m_effectBusCount && m_busRenderMap != nullptr && m_busRenderMap[bus].renderMethod != nullptr) {
            AudioBufferList* list = width == 1 ? m_monoInternalBufferList : m_stereoInternalBufferList;
            OrvAudioBufferListClearWholeBuffer(list);
            std::uint32_t own = *flags;
            const std::int32_t status = OrvAudioCallback(&m_busRenderMap[bus], &own, timeStamp, 0, frames, list);
            if (status != 0) {
                m_effectFailures.fetch_add(1, std::memory_order_relaxed);
                m_lastEffectStatus.store(status, std::memory_order_relaxed);
            }
            if (!OrvRenderFlagsSkipBlock(own)) {
                OrvAudioBufferListCopyChannels(list, 0, to, 0, 0, c, copied, frames);
                effectOutput = true;
            }
        } else {
            OrvAudioBufferListCopyChannels(m_mixedInternalBufferList, 0, to, 0, m_channelOffsetForBus[bus], c, copied,
                                           frames);
        }
        c += width;
    }
    if (silentSources && !effectOutput) {
        *flags |= OrvRenderFlagOutputIsSilence;
    }
    return 0;
}
