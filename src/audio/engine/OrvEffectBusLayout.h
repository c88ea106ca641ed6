#pragma once

#include "audio/engine/OrvEffectBus.h"
#include "audio/engine/OrvRenderInfo.h"

#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// How a device or a send lays its effect buses over its channels: the buses from
// channel 0 on in order, then one one-channel pass-through bus per remaining channel.
class OrvEffectBusLayout {
public:
    static constexpr std::uint32_t maxChannels = 128;

    OrvEffectBusLayout() { clear(); }

    // Whether the buses can be laid out: 1 or 2 channels each, 128 in all. Logs the
    // refusal as "Error: <owners> only ..." (owners: "OrvAudioDevices", "OrvAudioSends").
    static bool accepts(const QList<std::shared_ptr<OrvEffectBus>>& busses, const QString& owners);
    // Whether the bus has channels to provide; logs "<owner>: ..." otherwise.
    bool providesBus(std::uint32_t bus, const QString& owner) const;

    void clear();
    void layOut(const QList<std::shared_ptr<OrvEffectBus>>& busses, std::uint32_t channels);

    // Bus of a channel (−1 none), first channel and width of a bus.
    int busForChannel(std::uint32_t channel) const { return channel < maxChannels ? m_busForChannel[channel] : -1; }
    std::uint32_t channelOffsetForBus(std::uint32_t bus) const
    {
        return bus < maxChannels ? m_channelOffsetForBus[bus] : 0;
    }
    std::uint32_t channelsForBus(std::uint32_t bus) const { return bus < maxChannels ? m_channelsForBus[bus] : 0; }

    // Render thread: the bus's channels of `mixed` into an effect chain's input list.
    void copyBus(std::uint32_t bus, const AudioBufferList* mixed, std::uint32_t frames, AudioBufferList* data) const;

    // What the output walk renders with; the lists are the owner's, made off the render thread.
    struct Outputs {
        std::int32_t effectBusCount = 0;
        const OrvRenderInfo* busRenderMap = nullptr;
        AudioBufferList* mono = nullptr;
        AudioBufferList* stereo = nullptr;
        std::atomic<std::uint64_t>* failures = nullptr;
        std::atomic<std::int32_t>* lastFailure = nullptr;
    };
    // Render thread: walks the channel groups over `outputs` channels of `to`. An effect
    // bus with a render entry renders its chain (a block that comes back flagged adds
    // nothing); any other group copies its channels of `mixed`. Answers whether an
    // effect bus gave sound.
    bool renderOutputs(const Outputs& with, std::uint32_t flags, const OrvAudioTimeStamp* timeStamp,
                       std::uint32_t frames, const AudioBufferList* mixed, std::uint32_t outputs,
                       AudioBufferList* to) const;

private:
    std::array<std::int32_t, maxChannels> m_busForChannel{};
    std::array<std::uint32_t, maxChannels> m_channelOffsetForBus{};
    std::array<std::uint32_t, maxChannels> m_channelsForBus{};
};

bool OrvEffectBussesHaveMissingEffects(const QList<std::shared_ptr<OrvEffectBus>>& busses);
// The longest tail of the buses, 0 without any.
double OrvEffectBussesTailTime(const QList<std::shared_ptr<OrvEffectBus>>& busses);
