#pragma once

#include "audio/engine/OrvEffectBus.h"

#include <QList>

#include <array>
#include <cstdint>
#include <memory>

// How a device or a send lays its effect buses over its channels: the buses from
// channel 0 on in order, then one one-channel pass-through bus per remaining channel.
inline constexpr std::uint32_t OrvEffectBusLayoutChannels = 128;
using OrvBusForChannel = std::array<std::int32_t, OrvEffectBusLayoutChannels>;
using OrvBusChannels = std::array<std::uint32_t, OrvEffectBusLayoutChannels>;

// Fills the three tables for the buses over `channels` channels: bus of a channel (−1
// none), first channel and width of a bus.
void OrvLayOutEffectBusses(const QList<std::shared_ptr<OrvEffectBus>>& busses, std::uint32_t channels,
                           OrvBusForChannel& busForChannel, OrvBusChannels& channelOffsetForBus,
                           OrvBusChannels& channelsForBus);
bool OrvEffectBussesHaveMissingEffects(const QList<std::shared_ptr<OrvEffectBus>>& busses);
// The longest tail of the buses, 0 without any.
double OrvEffectBussesTailTime(const QList<std::shared_ptr<OrvEffectBus>>& busses);
