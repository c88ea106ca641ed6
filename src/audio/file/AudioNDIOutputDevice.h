#pragma once

#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/OrvAudioSlotTable.h"
#include "audio/engine/OrvSyncedActions.h"
#include "audio/engine/SNQMatrix.h"
#include "audio/file/OrvNDIRuntime.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class OrvEffectBus;

// What the audio of an NDI video output needs of the output's destination; the NDI
// video outputs implement it.
class OrvVideoOutputDestinationNDI {
public:
    virtual ~OrvVideoOutputDestinationNDI() = default;
    virtual QString name() const = 0;
    virtual std::uint32_t audioChannels() const = 0;
    virtual double audioSampleRate() const = 0;
    // Frames per audio block the output sends.
    virtual std::uint32_t audioBufferSize() const = 0;
    // The destination's sender, made when first asked for; null when it cannot be made.
    virtual std::shared_ptr<OrvNDISenderProxy> enableNDISender() = 0;
};

// An output device whose output is the audio of an NDI sender: the sources of a video
// cue on an NDI output attach here instead of to a sound card, and the NDI video output
// pulls one block at a time with ndiRenderAudio, which sums the sources into a
// 128-channel feed, maps the feed onto the output channels with a matrix mixer and sends
// the result as one planar float frame, one plane per output channel.
//
// Threads: open, close, attach, detach, volumes and synced-action brackets on the main
// thread; ndiRenderAudio on the NDI output's audio queue, holding the render lock while
// it renders (the sources included) but not while it sends. Everything a block needs,
// the planar frame included, is made by open; only a request longer than any before
// grows the frame.
class AudioNDIOutputDevice : public AudioOutputDevice {
public:
    static constexpr std::uint32_t feedChannelCount = 128;
    static constexpr std::uint32_t sourceBusses = 500;

    // Null without a destination.
    static std::shared_ptr<AudioNDIOutputDevice> create(std::shared_ptr<OrvVideoOutputDestinationNDI> destination);
    // Null as well when the NDI runtime is not installed: the device then does not exist.
    static std::shared_ptr<AudioNDIOutputDevice> createIfAvailable(
        std::shared_ptr<OrvVideoOutputDestinationNDI> destination);
    ~AudioNDIOutputDevice() override;
    AudioNDIOutputDevice(const AudioNDIOutputDevice&) = delete;
    AudioNDIOutputDevice& operator=(const AudioNDIOutputDevice&) = delete;

    // --- AudioOutputDevice
    OrvAudioStreamDescription feedFormat() const override { return m_mixerStreamDescription; }
    std::uint32_t bufferSizeInFrames() const override;
    void engage() override;
    void disengage() override;
    bool isOpen() const override { return m_senderProxy != nullptr; }
    bool open() override;
    void close() override;
    bool hasMissingEffects() const override { return false; }
    bool attachAudio(OrvAudioAttachable* object) override;
    void detachAudio(OrvAudioAttachable* object) override;
    std::uint64_t performAction(OrvActionMethod action, void* object, OrvAllowedByMethod allowedBy = nullptr) override;
    void cancelAction(std::uint64_t identifier) override;
    std::uint32_t deviceID() const override { return 0; }
    QString deviceUID() override { return m_deviceUID; }
    QString name() override { return m_name; }
    std::uint32_t outputChannels() const override { return m_outputChannels; }
    AudioOutputDeviceDelegate* delegate() const override { return m_delegate; }
    void setDelegate(AudioOutputDeviceDelegate* delegate) override { m_delegate = delegate; }

    QString description() const { return m_name; }
    bool isEngaged() const { return m_engaged > 0; }
    const std::shared_ptr<OrvVideoOutputDestinationNDI>& destination() const { return m_destination; }
    OrvAudioStreamDescription destinationStreamDescription() const { return m_destinationStreamDescription; }
    // The most frames the mixer renders at once; longer requests are rendered in chunks.
    std::uint32_t maxFramesPerSlice() const { return m_maxFramesPerSlice; }
    // The device has no hardware channels, no send, no effects and never dies.
    std::uint32_t deviceObjectChannels() const { return 0; }
    OrvAudioSend* send() const { return nullptr; }
    void setEffectBusses(const QList<std::shared_ptr<OrvEffectBus>>&) {}
    double tailTime() const { return 0; }
    bool died() const { return false; }
    // Set by the owner while the stream is rebuilt: attached sources survive the
    // close and open, and the delegate hears of neither.
    bool rebuildingStream() const { return m_rebuildingStream; }
    void setRebuildingStream(bool rebuilding) { m_rebuildingStream = rebuilding; }

    bool isAttached(OrvAudioAttachable* object) const { return m_slots.contains(object); }
    int busOf(OrvAudioAttachable* object) const { return m_slots.slotOf(object); }
    std::uint32_t attachedCount() const { return m_slots.attachedCount(); }
    void refreshUsedBusList();

    // --- Synced actions, as on the hardware device.
    void startSyncedActions();
    void endSyncedActions();
    int pendingActionCount() const;

    // --- Volumes of the mixer (linear gains); nothing while closed.
    void setMainVolume(float gain);
    void setInputVolume(float gain, std::uint32_t channel);
    void setOutputVolume(float gain, std::uint32_t channel);
    void setCrosspointVolume(float gain, std::uint32_t input, std::uint32_t output);
    // Row 0 and column 0 stand for all: (0,0) main, (0,c) output c−1, (r,0) feed r−1.
    void setVolume(float gain, std::uint32_t row, std::uint32_t column);
    void setSilentVolumes();
    void setSilentCrosspoints();
    void setDefaultVolumes();
    void printVolumes() const;
    QString volumesAsString() const;

    // The NDI output's audio queue: renders `frames` frames at the time stamp and sends
    // them. −1 (nothing sent) while not open; otherwise 0, or the last failing status.
    std::int32_t ndiRenderAudio(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                std::uint32_t frames);
    // The mixer's input, inside ndiRenderAudio: every attached source summed into the feed.
    std::int32_t mixerRenderCallback(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                     std::uint32_t frames, AudioBufferList* data);

    // What the render side counted, for status and tests.
    std::uint64_t objectFailures() const { return m_objectFailures.load(); }
    std::uint64_t mixerFailures() const { return m_mixerFailures.load(); }

private:
    explicit AudioNDIOutputDevice(std::shared_ptr<OrvVideoOutputDestinationNDI> destination);
    void freeBuffers();
    bool logMixerStatus(int status, const char* operation, int line) const;

    std::shared_ptr<OrvVideoOutputDestinationNDI> m_destination;
    std::shared_ptr<OrvNDISenderProxy> m_senderProxy;
    QString m_deviceUID;
    QString m_name;
    std::uint32_t m_outputChannels = 0;
    AudioOutputDeviceDelegate* m_delegate = nullptr;
    std::int64_t m_engaged = 0;
    bool m_isFullyOpen = false;
    bool m_rebuildingStream = false;

    // Guards rendering, the bus table and the released actions.
    mutable OrvRenderMutex m_renderMutex;
    // Held for a whole block, the send included, so close never frees the frame or
    // drops the sender under a send.
    std::mutex m_sendMutex;
    OrvAudioSlotTable m_slots{sourceBusses};
    OrvSyncedActions m_sync;

    OrvAudioStreamDescription m_destinationStreamDescription;
    OrvAudioStreamDescription m_mixerStreamDescription;
    std::uint32_t m_maxFramesPerSlice = 0;
    std::unique_ptr<Sondrel> m_mixer;
    AudioBufferList* m_sourceBufferList = nullptr;  // one source: the feed's channels
    AudioBufferList* m_feedBufferList = nullptr;    // every source summed
    AudioBufferList* m_outputBufferList = nullptr;  // the mixer's output, one chunk
    std::vector<float> m_planes;                    // the frame sent, one plane per channel

    // The levels as set, for the dump: main, per feed input, per output, crosspoints
    // (feed input × outputs).
    float m_mainLevel = 0;
    std::vector<float> m_inputLevels;
    std::vector<float> m_outputLevels;
    std::vector<float> m_crosspointLevels;

    std::atomic<std::uint64_t> m_objectFailures{0};
    std::atomic<std::int32_t> m_lastObjectStatus{0};
    std::atomic<std::uint64_t> m_mixerFailures{0};
    std::atomic<std::uint64_t> m_deadlineMisses{0};
    std::atomic<std::uint64_t> m_lateStarts{0};
};
