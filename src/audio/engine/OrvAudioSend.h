#pragma once

#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/OrvAudioSlotTable.h"
#include "audio/engine/OrvEffectBusLayout.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// An effect bus's input callback on a send: the user data is an OrvAudioSend::EffectProvider;
// with none it clears the list.
std::int32_t OrvAudioSendInternalRenderCallback(void* provider, std::uint32_t* flags,
                                                const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                                std::uint32_t frames, AudioBufferList* data);

// A bus between sources and a device: the sources that play through it are summed at
// the device's feed width, the sum passes through the send's own effect buses (1 or 2
// channels each, over consecutive feed channels), and the result reaches the device as
// if the send were one more source. All its sources share the one device slot the send
// takes; the send itself has 500 slots for them.
//
// Main thread: binding, layout, stream updates, attach, detach. Render thread: both
// passes, under the send's render lock, taken inside the device's (device, then send,
// then source, always in that order); a cycle that cannot take it renders silence.
class OrvAudioSend : public OrvAudioAttachable {
public:
    static constexpr std::uint32_t maxChannels = 128;
    static constexpr std::uint32_t sourceSlots = 500;

    OrvAudioSend();
    ~OrvAudioSend() override;
    OrvAudioSend(const OrvAudioSend&) = delete;
    OrvAudioSend& operator=(const OrvAudioSend&) = delete;

    const std::shared_ptr<AudioOutputDevice>& device() const { return m_device; }
    // Leaves the old device (detached, disengaged), engages the new one and lays out.
    void setDevice(std::shared_ptr<AudioOutputDevice> device);
    AudioOutputDevice* attachedDevice() const override { return m_device.get(); }
    // The format attached sources render for: the device's feed; empty while invalid.
    const OrvAudioStreamDescription& inputFormat() const { return m_inputStreamDescription; }
    bool isValid() const { return m_validStream; }

    QList<std::shared_ptr<OrvEffectBus>> effectBusses() const { return m_effectBusses; }
    // Refused (logged, nothing changed) unless every bus has 1 or 2 channels and all of
    // them together at most 128.
    void setEffectBusses(const QList<std::shared_ptr<OrvEffectBus>>& busses);
    bool hasMissingEffects() const;
    double tailTime() const;
    // The layout: bus of a feed channel (−1 none), first channel and width of a bus.
    int busForChannel(std::uint32_t channel) const { return m_layout.busForChannel(channel); }
    std::uint32_t channelOffsetForBus(std::uint32_t bus) const { return m_layout.channelOffsetForBus(bus); }
    std::uint32_t channelsForBus(std::uint32_t bus) const { return m_layout.channelsForBus(bus); }

    bool hasAudioAttached() const { return m_slots.attachedCount() > 0; }
    bool isAttached(OrvAudioAttachable* source) const { return m_slots.contains(source); }
    std::uint32_t attachedCount() const { return m_slots.attachedCount(); }
    bool attachAudio(OrvAudioAttachable* source);
    void detachAudio(OrvAudioAttachable* source);
    void updateStream();
    void refreshUsedBusList();

    // Bus input: copies the bus's channels of the summed sources into the chain's list.
    struct EffectProvider {
        OrvAudioSend* send = nullptr;
        std::uint32_t bus = 0;
    };
    const EffectProvider* theEffectProviderBlockForBus(std::uint32_t bus);
    std::int32_t provideBus(std::uint32_t bus, std::uint32_t frames, AudioBufferList* data) const;

    void registerObjectRenderInfo(OrvRenderInfo* info) override;
    void reportRenderFailures() override;
    QString description() const override;

    // The device's two passes (render thread).
    std::int32_t render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames);
    std::int32_t mix(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                     AudioBufferList* to);

private:
    void freeStream();

    std::mutex m_renderMutex;
    std::shared_ptr<AudioOutputDevice> m_device;
    OrvAudioSlotTable m_slots{sourceSlots};
    AudioBufferList* m_singleSourceBufferList = nullptr;
    AudioBufferList* m_mixedInternalBufferList = nullptr;
    AudioBufferList* m_monoInternalBufferList = nullptr;
    AudioBufferList* m_stereoInternalBufferList = nullptr;
    OrvEffectBusLayout m_layout;
    QList<std::shared_ptr<OrvEffectBus>> m_effectBusses;
    QList<std::shared_ptr<OrvEffectBus>> m_deadEffectBusses;
    std::unique_ptr<OrvRenderInfo[]> m_busRenderMap;
    std::atomic<bool> m_validStream{false};
    std::uint32_t m_inputChannels = 0;
    std::int32_t m_outputChannels = 0;
    std::int32_t m_effectBusCount = 0;
    OrvAudioStreamDescription m_inputStreamDescription;
    std::array<EffectProvider, maxChannels> m_busNumberToBusBlock{};

    std::atomic<std::uint64_t> m_oversizeRequests{0};
    std::atomic<std::uint32_t> m_lastOversizeFrames{0};
    std::atomic<std::uint64_t> m_effectFailures{0};
    std::atomic<std::int32_t> m_lastEffectStatus{0};
    std::uint64_t m_reportedOversize = 0;
    std::uint64_t m_reportedEffectFailures = 0;
};
