/*
 * Maps channels to bus numbers and back, then uses that map on the render thread to feed effect
 * chains and to assemble their output. accepts checks the buses before layOut fills three parallel
 * arrays; layOut itself does not check widths or nulls. copyBus supplies the input side of a
 * chain, and renderOutputs pulls each chain or copies the dry channels. The two free functions at
 * the end sum up a list of buses.
 */
#include "audio/engine/OrvEffectBusLayout.h"

#include "audio/engine/OrvAudioStatus.h"

#include "log/TLog.h"

#include <algorithm>

bool OrvEffectBusLayout::accepts(const QList<std::shared_ptr<OrvEffectBus>>& busses, const QString& owners)
{
    std::uint32_t total = 0;
    for (const auto& bus : busses) {
        if (bus == nullptr || bus->channels() < 1 || bus->channels() > 2) {
            TLog::error(QStringLiteral("Error: %1 only accept effect busses with one or two channels.").arg(owners));
            return false;
        }
        total += bus->channels();
    }
    // 64 stereo buses make exactly 128 channels and pass; one mono bus more makes 129 and is
    // refused.
    if (total > maxChannels) {
        TLog::error(
            QStringLiteral("Error: %1 only support up to %2 total effects channels.").arg(owners).arg(maxChannels));
        return false;
    }
    return true;
}

bool OrvEffectBusLayout::providesBus(std::uint32_t bus, const QString& owner) const
{
    if (bus >= maxChannels) {
        TLog::error(QStringLiteral("%1: Invalid internal bus number: %2").arg(owner).arg(bus));
        return false;
    }
    if (m_channelsForBus[bus] == 0) {
        TLog::error(QStringLiteral("%1: no channels active for internal bus number: %2").arg(owner).arg(bus));
        return false;
    }
    return true;
}

void OrvEffectBusLayout::clear()
{
    m_busForChannel.fill(-1);
    m_channelOffsetForBus.fill(0);
    m_channelsForBus.fill(0);
}

// Example with buses of 2 and 1 channels over 5 channels: bus 0 has channels 0 and 1, bus 1 has
// channel 2, and pass-through buses 2 and 3 have channels 3 and 4.
void OrvEffectBusLayout::layOut(const QList<std::shared_ptr<OrvEffectBus>>& busses, std::uint32_t channels)
{
    clear();
    std::uint32_t c = 0;
    std::uint32_t j = 0;
    for (; j < static_cast<std::uint32_t>(busses.size()) && j < maxChannels; ++j) {
        m_channelOffsetForBus[j] = c;
        m_channelsForBus[j] = busses[static_cast<qsizetype>(j)]->channels();
        // Marks everything from c upward; the next bus, or the pass-through loop below, overwrites
        // its own share.
        for (std::uint32_t k = c; k < maxChannels; ++k) {
            m_busForChannel[k] = static_cast<std::int32_t>(j);
        }
        c += m_channelsForBus[j];
    }
    // The channels after the effect buses pass through one by one.
    for (; j < maxChannels && c < channels; ++j, ++c) {
        m_channelOffsetForBus[j] = c;
        m_channelsForBus[j] = 1;
        m_busForChannel[c] = static_cast<std::int32_t>(j);
    }
}

void OrvEffectBusLayout::copyBus(std::uint32_t bus, const AudioBufferList* mixed, std::uint32_t frames,
                                 AudioBufferList* data) const
{
    if (bus >= maxChannels || mixed == nullptr) {
        OrvAudioBufferListClearWholeBuffer(data);
        return;
    }
    // Limits the copy to what the receiving list can hold when it has fewer channels than the bus.
    const std::uint32_t channels = std::min(m_channelsForBus[bus], OrvAudioBufferListChannelCount(data));
    OrvAudioBufferListCopyChannels(mixed, 0, data, 0, m_channelOffsetForBus[bus], 0, channels, frames);
}

bool OrvEffectBusLayout::renderOutputs(const Outputs& with, std::uint32_t flags, const OrvAudioTimeStamp* timeStamp,
                                       std::uint32_t frames, const AudioBufferList* mixed, std::uint32_t outputs,
                                       AudioBufferList* to) const
{
    bool sounded = false;
    outputs = std::min(outputs, OrvAudioBufferListChannelCount(to));
    std::uint32_t c = 0;
    while (c < outputs && c < maxChannels) {
        const std::int32_t b = m_busForChannel[c];
        // The walk ends at the first channel without a bus, and the remaining channels of the
        // output are left as they were.
        if (b < 0 || b >= static_cast<std::int32_t>(maxChannels) || m_channelsForBus[static_cast<std::size_t>(b)] == 0) {
            break;
        }
        const auto bus = static_cast<std::size_t>(b);
        const std::uint32_t width = m_channelsForBus[bus];
        // A stereo bus that starts on the last output channel is rendered in full but only its
        // first channel is copied.
        const std::uint32_t copied = std::min(width, outputs - c);
        if (b < with.effectBusCount && with.busRenderMap != nullptr && with.busRenderMap[bus].renderMethod != nullptr) {
            AudioBufferList* list = width == 1 ? with.mono : with.stereo;
            OrvAudioBufferListClearWholeBuffer(list);
            // Each chain gets its own copy of the flags, so what one sets is not seen by the next.
            std::uint32_t own = flags;
            const std::int32_t status = OrvAudioCallback(&with.busRenderMap[bus], &own, timeStamp, 0, frames, list);
            // Failures are only counted here, with relaxed atomics that do not block the render
            // thread. Both pointers have to be set together. The status does not keep the block
            // out; the flags decide that.
            if (status != 0 && with.failures != nullptr) {
                with.failures->fetch_add(1, std::memory_order_relaxed);
                with.lastFailure->store(status, std::memory_order_relaxed);
            }
            if (!OrvRenderFlagsSkipBlock(own)) {
                OrvAudioBufferListCopyChannels(list, 0, to, 0, 0, c, copied, frames);
                sounded = true;
            }
        } else {
            OrvAudioBufferListCopyChannels(mixed, 0, to, 0, m_channelOffsetForBus[bus], c, copied, frames);
        }
        c += width;
    }
    return sounded;
}

bool OrvEffectBussesHaveMissingEffects(const QList<std::shared_ptr<OrvEffectBus>>& busses)
{
    return std::any_of(busses.begin(), busses.end(), [](const auto& bus) { return bus->hasMissingEffects(); });
}

double OrvEffectBussesTailTime(const QList<std::shared_ptr<OrvEffectBus>>& busses)
{
    double tail = 0;
    for (const auto& bus : busses) {
        // The buses sound side by side, so the longest tail counts: 0.5 s and 2 s give 2 s, where
        // effects within one bus would add up.
        tail = std::max(tail, bus->tailTime());
    }
    return tail;
}
