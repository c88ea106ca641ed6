#pragma once

#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/SNQMatrix.h"
#include "audio/engine/OrvAudioStreamDescription.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The base of everything that plays sound on an output device. A source is bound to
// one device, attaches to it when loaded, and asks the device to start, stop or
// hard-stop it through synced actions, so the starts of one GO begin on one sample.
// Every cycle the device calls its two render passes: pass one renders one block of
// material into the source's own buffer, pass two routes that block onto the feed.
// Subclasses supply the material (renderTo) and their readiness.
//
// Main thread: binding, loading, transport requests. Render thread: the passes, and
// the synced actions the device runs; neither allocates, logs or waits.
class OrvAudioSource : public OrvAudioAttachable {
public:
    OrvAudioSource();
    ~OrvAudioSource() override;
    OrvAudioSource(const OrvAudioSource&) = delete;
    OrvAudioSource& operator=(const OrvAudioSource&) = delete;

    const std::shared_ptr<AudioOutputDevice>& device() const { return m_device; }
    // Rebinds: unloads, disengages the old device, engages the new one and loads again
    // when the source was loaded.
    void setDevice(std::shared_ptr<AudioOutputDevice> device);
    AudioOutputDevice* attachedDevice() const override { return m_device.get(); }

    bool isLoaded() const { return m_isLoaded; }
    // Virtual so that a live input can run only while its source is loaded.
    virtual void setIsLoaded(bool loaded);
    bool isValid() const { return m_validStream; }
    // Rebuilds the processing buffers and routing for the device's current format.
    void updateStream();

    // The channels of the source's own material.
    virtual std::uint32_t streamChannels() const { return 2; }
    // Whether a start may happen now (material buffered); the device asks on the
    // render thread, so it must answer without blocking.
    virtual bool isReadyToPlay() const { return true; }

    void play() { playFromHostTime(0); }
    // A start at a host time: in the past, the source begins with the frames it would
    // already have played dropped; in the future, on the sample that time falls on.
    void playFromHostTime(std::uint64_t hostTime);
    void stop();
    void hardStop();
    bool isPlayingNowOrSoon() const { return m_isPlayingNowOrSoon.load(); }
    bool isPlaying() const { return m_isPlaying.load(); }
    bool isHardStopped() const { return m_hardStopped.load(); }
    bool hasRenderedSourceFrames() const { return m_hasRenderedSourceFrames.load(); }
    // Material frames consumed (skipped frames included) since the source was made.
    std::uint64_t elapsedRenderFrames() const { return m_elapsedRenderFrames + m_lastRenderFrames; }
    // The device frame the material began on in the latest start, −1 before it began.
    std::int64_t startedAtFrame() const { return m_startedAtFrame.load(); }

    // The routing from the source's channels onto the feed; row = channel + 1,
    // column = feed channel + 1, 0 = main. Ignored without a valid stream.
    void setVolume(float gain, std::uint32_t row, std::uint32_t column);
    void setDefaultVolumes();
    void setSilentVolumes();
    // Makes the routing jump to its gains without a ramp (just before a start).
    void flashAllVolumes();

    void registerObjectRenderInfo(OrvRenderInfo* info) override;
    void reportRenderFailures() override;
    QString description() const override { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // The render passes (render thread).
    std::int32_t render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames);
    std::int32_t mix(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                     AudioBufferList* to);
    std::int32_t finalRender(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                             std::uint32_t frames, AudioBufferList* data);

    // Counted on the render thread, reported from the main thread.
    std::uint64_t lateStartCount() const { return m_lateStarts.load(); }
    std::uint64_t renderFailureCount() const { return m_renderFailures.load(); }

protected:
    // The subclass's reader: first discards `skipping` frames of material, then writes
    // frameCount frames into the list from frame `offset`. The base writes silence.
    virtual void renderTo(AudioBufferList* list, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                          std::uint32_t frameCount, std::uint64_t skipping, std::uint32_t offset,
                          std::uint32_t* flags);
    // The subclass's producer of material, made when the stream is built and dropped
    // when it is torn down; both run under the render lock, so no render is under way.
    virtual void configureAudioDataSource() {}
    virtual void clearAudioDataSource() {}
    // Tells the base that the material has ended: the source stops playing.
    void finishedPlayingMaterial();

private:
    static void performPlay(void* source);
    static void performStop(void* source);
    static void performHardStop(void* source);
    static bool readyToPlay(void* source);
    void stopped();
    void request(OrvActionMethod action, OrvAllowedByMethod allowedBy);
    void destroyStream();

    std::shared_ptr<AudioOutputDevice> m_device;
    QString m_name = QStringLiteral("audio source");
    std::mutex m_renderMutex;

    OrvAudioStreamDescription m_streamFormat;
    double m_nominalSampleRate = 0;
    AudioBufferList* m_processedBufferList = nullptr;
    std::unique_ptr<Sondrel> m_manualRoutingMixer;
    std::uint32_t m_mixerInChannels = 0;
    std::uint32_t m_mixerOutChannels = 0;
    std::atomic<bool> m_validStream{false};  // read by the render passes before they lock
    bool m_isLoaded = false;
    std::uint64_t m_lastSyncedActionIdentifier = 0;

    std::atomic<bool> m_isPlayingNowOrSoon{false};
    std::atomic<bool> m_isPlaying{false};
    std::atomic<bool> m_hardStopped{true};
    std::atomic<bool> m_hasRenderedSourceFrames{false};
    bool m_processedBufferIsValid = false;

    // Render state, under the render mutex (or before the start is requested).
    std::atomic<bool> m_anchorToStartHostTime{false};
    std::atomic<std::uint64_t> m_startHostTime{0};
    std::uint64_t m_lastRenderHostTime = 0;
    double m_lastRenderSampleTime = -1;
    double m_lastRenderNanosPerFrame = 0;
    std::uint64_t m_lastRenderFrames = 0;
    std::uint64_t m_elapsedRenderFrames = 0;
    std::uint64_t m_elapsedRenderSampleTime = 0;
    std::atomic<std::int64_t> m_startedAtFrame{-1};

    std::atomic<std::uint64_t> m_lateStarts{0};
    std::atomic<std::uint64_t> m_droppedFrames{0};
    std::atomic<std::uint64_t> m_renderFailures{0};
    std::uint64_t m_reportedLateStarts = 0;
    std::uint64_t m_reportedFailures = 0;
};
