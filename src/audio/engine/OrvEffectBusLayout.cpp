#include "audio/engine/OrvEffectBusLayout.h"

#include <algorithm>

void OrvLayOutEffectBusses(const QList<std::shared_ptr<OrvEffectBus>>& busses, std::uint32_t channels,
                           OrvBusForChannel& busForChannel, OrvBusChannels& channelOffsetForBus,
                           OrvBusChannels& channelsForBus)
{
    busForChannel.fill(-1);
    channelOffsetForBus.fill(0);
    channelsForBus.fill(0);
    std::uint32_t c = 0;
    std::uint32_t j = 0;
    for (; j < static_cast<std::uint32_t>(busses.size()) && j < OrvEffectBusLayoutChannels; ++j) {
        channelOffsetForBus[j] = c;
        channelsForBus[j] = busses[static_cast<qsizetype>(j)]->channels();
        for (std::uint32_t k = c; k < OrvEffectBusLayoutChannels; ++k) {
            busForChannel[k] = static_cast<std::int32_t>(j);
        }
        c += channelsForBus[j];
    }
    // The channels after the effect buses pass through one by one.
    for (; j < OrvEffectBusLayoutChannels && c < channels; ++j, ++c) {
        channelOffsetForBus[j] = c;
        channelsForBus[j] = 1;
        busForChannel[c] = static_cast<std::int32_t>(j);
    }
}

bool OrvEffectBussesHaveMissingEffects(const QList<std::shared_ptr<OrvEffectBus>>& busses)
{
    return std::any_of(busses.begin(), busses.end(), [](const auto& bus) { return bus->hasMissingEffects(); });
}

double OrvEffectBussesTailTime(const QList<std::shared_ptr<OrvEffectBus>>& busses)
{
    double tail = 0;
    for (const auto& bus : busses) {
        tail = std::max(tail, bus->tailTime());
    }
    return tail;
}
