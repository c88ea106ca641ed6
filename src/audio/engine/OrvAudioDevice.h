#pragma once

#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/OrvAudioBackend.h"
#include "audio/engine/OrvAudioSlotTable.h"
#include "audio/engine/OrvEffectBusLayout.h"
#include "audio/engine/SNQMatrix.h"
#include "audio/engine/OrvEffectBus.h"
#include "audio/engine/OrvSyncedActions.h"

#include "core/OrvNotificationCenter.h"

#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

// An effect bus's input callback: the user data is an OrvAudioDevice::EffectProvider;
// with none it clears the list.
std::int32_t OrvAudioDeviceInternalRenderCallback(void* provider, std::uint32_t* flags,
                                                  const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                                  std::uint32_t frames, AudioBufferList* data);

// Callbacks of the process-wide hardware delegate, on the main thread.
class OrvAudioHardwareDelegate {
public:
    virtual ~OrvAudioHardwareDelegate() = default;
    virtual void audioHardwareDeviceListDidChange() {}
};

// One output device opened for playback and shared by everything that plays on it: a
// feed (mix bus) of up to 128 channels, a routing matrix from the feed to the device's
// output channels, and up to 128 output effect buses over consecutive output channels.
// Sources and sends attach to one of 500 slots; every cycle the device asks each
// attached object to render and then to mix itself into the feed.
//
// Main thread: open, close, layout, attach, detach, volumes, synced-action brackets.
// Render thread: render and render notify, under the render lock (try-lock: a cycle
// that cannot take it renders silence). Nothing on the render thread allocates or
// logs; failures are counted and reported from a main-thread timer, rate-limited.
class OrvAudioDevice : public AudioOutputDevice, private OrvAudioBackendClient {
public:
    static constexpr std::uint32_t maxChannels = 128;
    static constexpr std::uint32_t sourceSlots = 500;
    // How long the starts of one bracket wait for a source that is not ready.
    static constexpr double readinessDeadlineSeconds = OrvSyncedActions::readinessDeadlineSeconds;
    // The shortest interval between two reports of the same kind of render failure.
    static constexpr int failureReportIntervalMs = 5000;

    // The device of that ID on the shared back end; null for 0 or without a back end.
    static std::shared_ptr<OrvAudioDevice> create(std::uint32_t deviceID);
    ~OrvAudioDevice() override;
    OrvAudioDevice(const OrvAudioDevice&) = delete;
    OrvAudioDevice& operator=(const OrvAudioDevice&) = delete;

    // --- The class side: discovery on the shared back end.
    // Installs the process-wide back end and routes its hardware changes here.
    static void setBackend(std::shared_ptr<OrvAudioBackend> backend);
    static OrvAudioHardwareDelegate* hardwareDelegate();
    // Held as a plain pointer (the application, which outlives every device).
    static void setHardwareDelegate(OrvAudioHardwareDelegate* delegate);
    static QList<std::uint32_t> allDeviceIDs();
    static QList<std::shared_ptr<OrvAudioDevice>> allDevices();
    static QList<std::shared_ptr<OrvAudioDevice>> devicesWithInputsAndOutputs();
    static std::shared_ptr<OrvAudioDevice> deviceWithID(std::uint32_t deviceID);
    static std::shared_ptr<OrvAudioDevice> deviceWithUID(const QString& uid);
    static std::shared_ptr<OrvAudioDevice> deviceWithName(const QString& name);
    // The server has no default device of its own: the first device that has outputs
    // (inputs) in the back end's order stands for it; 0 when there is none.
    static std::uint32_t defaultOutputDeviceID();
    static std::uint32_t defaultInputDeviceID();
    // The server synchronises the cards itself: no aggregates are made here.
    static std::shared_ptr<OrvAudioDevice> createAggregateNamed(const QString& name, const QStringList& uids);
    static bool isAudioServerRunning();

    // --- Properties, read from the back end on demand.
    std::uint32_t deviceID() const override { return m_deviceID; }
    QString deviceUID() override;
    QString name() override;
    QString deviceModelUID();
    QString manufacturer();
    double nominalSampleRate() const;
    std::uint32_t clockDomain() const;
    std::uint32_t inputChannels() const;
    std::uint32_t outputChannels() const override;
    std::uint64_t hostTimeNow() const override;
    OrvAudioStreamDescription outputStreamDescription() const;
    std::uint32_t bufferSize() const;
    std::uint32_t bufferSizeInFrames() const override;
    std::uint32_t minBufferSizeInFrames() const;
    std::uint32_t maxBufferSizeInFrames() const;
    std::uint32_t maxVariableBufferSizeInFrames() const;
    bool setBufferSizeInFrames(std::uint32_t frames);
    std::uint32_t outputSafetyOffset() const;
    std::uint32_t inputSafetyOffset() const;
    bool isAggregate() const;
    QStringList fullSubDeviceList() const;
    void destroyAggregate();
    bool hasDied() const { return m_died.load(); }
    QString description() const { return m_cachedDeviceName; }

    // --- Opening and the engage count.
    bool open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    void engage() override;
    void disengage() override;
    bool isEngaged() const { return m_engaged > 0; }
    AudioOutputDeviceDelegate* delegate() const override { return m_delegate; }
    void setDelegate(AudioOutputDeviceDelegate* delegate) override { m_delegate = delegate; }
    OrvAudioStreamDescription feedFormat() const override;

    std::uint32_t feedChannels() const { return m_feedChannels; }
    void setFeedChannels(std::uint32_t channels);

    // --- Output effect buses (1 or 2 channels each, 128 channels in all).
    void setEffectBusses(const QList<std::shared_ptr<OrvEffectBus>>& busses);
    bool hasMissingEffects() const override;
    double tailTime() const;
    // The layout: output bus of a device channel (−1 none), first channel and width of a bus.
    int busForChannel(std::uint32_t channel) const { return m_layout.busForChannel(channel); }
    std::uint32_t channelOffsetForBus(std::uint32_t bus) const { return m_layout.channelOffsetForBus(bus); }
    std::uint32_t channelsForBus(std::uint32_t bus) const { return m_layout.channelsForBus(bus); }

    // Bus input: copies the bus's channels of the routed feed into the chain's list.
    struct EffectProvider {
        OrvAudioDevice* device = nullptr;
        std::uint32_t bus = 0;
    };
    // The provider of an effect bus, or null (logged) for a bus above 127 or without channels.
    const EffectProvider* theEffectProviderBlockForBus(std::uint32_t bus);
    // Render thread: the bus's channels of the routed feed into the list.
    std::int32_t provideBus(std::uint32_t bus, std::uint32_t frames, AudioBufferList* data) const;

    // --- Attaching.
    bool attachAudio(OrvAudioAttachable* object) override;
    void detachAudio(OrvAudioAttachable* object) override;
    bool isAttached(OrvAudioAttachable* object) const { return m_slots.contains(object); }
    int slotOf(OrvAudioAttachable* object) const { return m_slots.slotOf(object); }
    std::uint32_t attachedCount() const { return m_slots.attachedCount(); }
    void refreshUsedBusList();

    // --- Synced actions.
    void startSyncedActions();
    void endSyncedActions();
    std::uint64_t performAction(OrvActionMethod action, void* object, OrvAllowedByMethod allowedBy = nullptr) override;
    void cancelAction(std::uint64_t identifier) override;
    // Actions collected or waiting (not yet run or cancelled), for status and tests.
    int pendingActionCount() const;

    // --- Volumes of the routing matrix (linear gains).
    void setMainVolume(float gain);
    void setInputVolume(float gain, std::uint32_t channel);
    void setOutputVolume(float gain, std::uint32_t channel);
    void setCrosspointVolume(float gain, std::uint32_t input, std::uint32_t output);
    // Row 0 and column 0 stand for all: (0,0) main, (0,c) output c−1, (r,0) feed r−1.
    void setVolume(float gain, std::uint32_t row, std::uint32_t column);
    void setSilentVolumes();
    void setSilentCrosspoints();
    void setDefaultVolumes();
    float outPostAveragePowerAtChannel(std::uint32_t channel) const;
    float outPostPeakHoldLevelAtChannel(std::uint32_t channel) const;
    const Sondrel* routingMixer() const { return m_routingMixer.get(); }

    // --- Render entry points (render thread).
    std::int32_t halRenderCallback(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                   std::uint32_t frames, AudioBufferList* data);
    std::int32_t halNotifyCallback(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                   std::uint32_t frames, AudioBufferList* data);

    // Main thread: logs what the render thread counted since the last report, at most
    // once per kind and interval. Runs from a timer while open; tests call it directly.
    void reportRenderFailures();

    // --- Capture of the device's inputs, apart from playback: live inputs use it
    // whether the device is open for playback or not.
    bool startCapture(OrvAudioCaptureClient* client, QString* error);
    void stopCapture(OrvAudioCaptureClient* client);

    // The application is going away: render silence from now on.
    void setApplicationIsTerminating() { m_applicationIsTerminating.store(true); }

    // What the render thread counted (cumulative), for status and tests.
    struct RenderCounters {
        std::atomic<std::uint64_t> cycles{0};
        std::atomic<std::uint64_t> lockMisses{0};
        std::atomic<std::uint64_t> oversizeRequests{0};
        std::atomic<std::uint32_t> lastOversizeFrames{0};
        std::atomic<std::uint64_t> objectFailures{0};
        std::atomic<std::int32_t> lastObjectStatus{0};
        std::atomic<std::uint64_t> routingFailures{0};
        std::atomic<std::uint64_t> effectFailures{0};
        std::atomic<std::int32_t> lastEffectStatus{0};
        std::atomic<std::uint64_t> deadlineMisses{0};
        std::atomic<std::uint64_t> lateStarts{0};
    };
    const RenderCounters& renderCounters() const { return m_counters; }
    // Tests hold it to stand for a main thread preempted in the middle of an edit.
    OrvRenderMutex& renderLockForTesting() const { return m_renderMutex; }

private:
    explicit OrvAudioDevice(std::uint32_t deviceID, std::shared_ptr<OrvAudioBackend> backend);

    std::int32_t renderNotify(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                              std::uint32_t frames) override;
    std::int32_t render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                        AudioBufferList* outputs) override;

    std::optional<OrvAudioDeviceInfo> info() const;
    // One property as the server reports it now; empty or 0 without the device.
    template <typename T>
    T infoValue(T OrvAudioDeviceInfo::*member) const
    {
        const auto known = info();
        return known ? (*known).*member : T{};
    }
    std::uint32_t routedOutputs() const { return static_cast<std::uint32_t>(std::max(m_outChannels, 0)); }
    void freeBuffers();
    void deviceChangedNotification(const OrvNotification& notification);
    void runWaitingActions(const OrvAudioTimeStamp& timeStamp);
    // Main thread, under the render lock: frees what the render thread has run and
    // reports the starts that missed the readiness deadline.
    void reapActions();

    std::uint32_t m_deviceID;
    std::shared_ptr<OrvAudioBackend> m_backend;

    // The render lock: the render thread waits for it only a bounded moment, and lifts a
    // holder it waits for to its own priority; the main thread waits for the cycle.
    mutable OrvRenderMutex m_renderMutex;
    std::uint32_t m_feedChannels = maxChannels;
    OrvAudioSlotTable m_slots{sourceSlots};

    AudioBufferList* m_singleSourceBufferList = nullptr;
    AudioBufferList* m_allSourcesBufferList = nullptr;
    AudioBufferList* m_mixedSourcesBufferList = nullptr;
    AudioBufferList* m_monoInternalBufferList = nullptr;
    AudioBufferList* m_stereoInternalBufferList = nullptr;

    OrvEffectBusLayout m_layout;
    QList<std::shared_ptr<OrvEffectBus>> m_effectBusses;
    std::unique_ptr<OrvRenderInfo[]> m_busRenderMap;
    std::array<EffectProvider, maxChannels> m_busNumberToBusBlock{};

    OrvSyncedActions m_sync;

    std::atomic<bool> m_applicationIsTerminating{false};
    bool m_rebuildingStream = false;
    std::atomic<bool> m_died{false};
    bool m_open = false;
    std::int32_t m_outChannels = 0;
    std::int32_t m_effectBusCount = 0;
    std::uint32_t m_bufferFrames = 0;
    double m_sampleRate = 0;
    AudioOutputDeviceDelegate* m_delegate = nullptr;
    QString m_cachedDeviceUID;
    QString m_cachedDeviceName;
    std::unique_ptr<Sondrel> m_routingMixer;
    std::int64_t m_engaged = 0;

    RenderCounters m_counters;
    struct Reported {
        std::uint64_t count = 0;
        qint64 atMs = 0;
    };
    QHash<int, Reported> m_reported;
    std::uint64_t m_silentFailures = 0;
    std::unique_ptr<QTimer> m_reportTimer;
    OrvNotificationObserver m_propertyObserver;

    friend class OrvAudioDeviceRegistry;
};
