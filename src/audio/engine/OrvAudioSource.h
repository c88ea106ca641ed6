#pragma once

#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/OrvAudioClock.h"
#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvEffectBus.h"
#include "audio/engine/SNQMatrix.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class OrvAudioSend;
class OrvAudioSource;
class QTimer;

// Told on the main thread when a source has finished: stopped or at the end of its
// material, and its effect tail has rung out.
class OrvAudioSourceDelegate {
public:
    virtual ~OrvAudioSourceDelegate() = default;
    virtual void audioSourceDidFinish(OrvAudioSource*) {}
};

// The base of everything that plays sound on an output device. A source is bound to
// one device (and optionally a send on it), attaches when loaded, and asks the device
// to start, stop or hard-stop it through synced actions, so the starts of one GO begin
// on one sample. Every cycle the device (or the send) calls its two render passes: pass
// one pulls one block through the source's chain (its effect bus, ending in the final
// render that chases the start time or the clock) into its own buffer; pass two routes
// that block onto the feed through the manual routing matrix, and through the object
// matrices when the source has audio objects. Subclasses supply the material
// (renderTo), their format and their readiness.
//
// Main thread: binding, loading, stream updates, volumes, transport requests, the finish
// poll. Render thread: the passes and the synced actions the device runs; none of them
// allocates, logs or waits (a cycle that meets a stream rebuild renders silence).
class OrvAudioSource : public OrvAudioAttachable, public OrvAudioClock {
public:
    static constexpr std::uint32_t maxObjects = 128;
    // The finish poll: first 1 s after a start, then every 0.5 s.
    static constexpr int finishPollFirstMs = 1000;
    static constexpr int finishPollIntervalMs = 500;
    // The clock chase.
    static constexpr double chaseTolerance = 0.05;
    static constexpr double chaseSettlingSeconds = 3.0;
    static constexpr double chaseRateGate = 0.005;
    static constexpr double chaseNudgeThreshold = 0.01;
    static constexpr double chaseNudgeFactor = 1.001;
    static constexpr double minimumClockRate = 0.25;
    static constexpr double maximumClockRate = 4;
    static constexpr double interpolationLimitSeconds = 1;

    OrvAudioSource();
    ~OrvAudioSource() override;
    OrvAudioSource(const OrvAudioSource&) = delete;
    OrvAudioSource& operator=(const OrvAudioSource&) = delete;

    // --- Binding.
    const std::shared_ptr<AudioOutputDevice>& device() const { return m_device; }
    // Rebinds: unloads, disengages the old device, engages the new one and loads again
    // when the source was loaded.
    void setDevice(std::shared_ptr<AudioOutputDevice> device);
    AudioOutputDevice* attachedDevice() const override { return m_device.get(); }
    const std::shared_ptr<OrvAudioSend>& send() const { return m_send; }
    // Plays through the send (on the same device) instead of to the device directly;
    // unloads and loads again when the source was loaded.
    void setSend(std::shared_ptr<OrvAudioSend> send);
    OrvAudioSend* attachedSend() const override { return m_send.get(); }
    // Held as a plain pointer: whoever sets a clock clears it before the clock goes.
    OrvAudioClock* clock() const { return m_clock; }
    void setClock(OrvAudioClock* clock);
    void followTheClock() { m_followTheClock.store(true); }
    void leadTheClock() { m_followTheClock.store(false); }
    bool followsTheClock() const { return m_followTheClock.load(); }
    // Held as a plain pointer: the delegate clears itself before it goes.
    OrvAudioSourceDelegate* delegate() const { return m_delegate; }
    void setDelegate(OrvAudioSourceDelegate* delegate) { m_delegate = delegate; }
    std::uint32_t numObjects() const { return m_numObjects; }
    // 0 to 128 audio objects; a change rebuilds the stream.
    void setNumObjects(std::uint32_t objects);
    const OrvAudioStreamDescription& outputFormat() const { return m_outputFormat; }
    void setOutputFormat(const OrvAudioStreamDescription& format) { m_outputFormat = format; }
    const OrvAudioStreamDescription& streamFormat() const { return m_streamFormat; }

    // --- Effects (the source's effect bus; each change rebuilds the stream but keeps
    // the material).
    const std::shared_ptr<OrvEffectBus>& effectBus() const { return m_effectBus; }
    QList<OrvChainedEffectPtr> effects() const;
    void setEffects(const QList<OrvChainedEffectPtr>& effects);
    void addEffect(const OrvChainedEffectPtr& effect);
    void removeEffect(const OrvChainedEffectPtr& effect);
    // Seconds the effects keep sounding after a stop.
    virtual double tailTime() const;

    // --- Loading and the stream.
    bool isLoaded() const { return m_isLoaded; }
    // Virtual so that a live input can run only while its source is loaded.
    virtual void setIsLoaded(bool loaded);
    // Whether a device is there to load on; the reason otherwise.
    virtual bool ableToLoad(QString* error) const;
    bool isValid() const { return m_validStream; }
    // Rebuilds the processing buffers, routing and effects for the current format.
    void updateStream();
    // The same, and the subclass's material reader too.
    void updateFullStream();
    // The same, keeping the material reader (after an effect change).
    void updateStreamForNewEffects();

    // The channels of the source's own material.
    virtual std::uint32_t streamChannels() const { return 2; }
    // Whether the source plays only with a valid stream (a live input may not need one).
    virtual bool needsValidStreamToPlay() const { return true; }
    // Whether a start may happen now (material buffered); the device asks on the
    // render thread, so it must answer without blocking.
    virtual bool isReadyToPlay() const { return true; }
    virtual bool isReadyToPlayAudio() const { return true; }

    // --- Transport.
    void play() { playFromHostTime(0); }
    // A start at a host time: in the past, the source begins with the frames it would
    // already have played dropped; in the future, on the sample that time falls on. A
    // source that follows a clock ignores the time and joins the clock.
    void playFromHostTime(std::uint64_t hostTime);
    void stop();
    void hardStop();
    // The flags as the render thread leaves them (any thread); the finish poll ends a
    // finished playback, so these never run the clean-up themselves.
    bool isPlayingNowOrSoon() const { return m_isPlayingNowOrSoon.load(); }
    bool isPlaying() const override { return m_isPlaying.load(); }
    // Main thread: both run the finish check first.
    bool isRendering();
    bool isTailingOut();
    bool wasStopped() const;
    bool isHardStopped() const { return m_hardStopped.load(); }
    bool hasRenderedSourceFrames() const { return m_hasRenderedSourceFrames.load(); }
    // Main thread: once stopped (or at the end of the material) and the effect tail has
    // passed, ends the playback and tells the delegate. The finish poll calls it.
    void cleanUpIfFinishedRendering();
    bool hasFinishPoll() const { return m_pollWhileRenderingTimer != nullptr; }

    // --- Position (OrvAudioClock).
    double rateScalar() const override { return m_rateScalar.load(); }
    OrvAudioMediaTime elapsedTime() const override;
    double elapsedTimeInSeconds() const { return elapsedTime().seconds(); }
    // Material frames consumed (skipped frames included) since the source was made.
    std::uint64_t elapsedRenderFrames() const { return m_elapsedRenderFrames + m_lastRenderFrames; }
    // The device frame the material began on in the latest start, −1 before it began.
    std::int64_t startedAtFrame() const { return m_startedAtFrame.load(); }
    // The rate the chase asks of the varispeed (1 without a clock), and whether it is on.
    double clockingRate() const { return m_clockingRate.load(); }
    bool clockingVarispeedEnabled() const { return m_clockingVarispeedEnabled.load(); }

    // --- The manual routing from the source's channels onto the feed. Ignored without a
    // valid stream or for channels out of range. Any thread: a stream rebuild waits for
    // a setter and the other way round.
    void setMainVolume(float gain);
    void setInputVolume(float gain, std::uint32_t channel);
    void setOutputVolume(float gain, std::uint32_t channel);
    void setCrosspointVolume(float gain, std::uint32_t input, std::uint32_t output);
    // Row = channel + 1, column = feed channel + 1, 0 = main.
    void setVolume(float gain, std::uint32_t row, std::uint32_t column);
    void setDefaultVolumes();
    void setSilentVolumes();
    // Makes the routing jump to its gains without a ramp (just before a start).
    void flashAllVolumes();
    // The routing into the audio objects.
    void setObjectMainVolume(float gain);
    void setObjectInputVolume(float gain, std::uint32_t channel);
    void setObjectOutputVolume(float gain, std::uint32_t object);
    void setObjectCrosspointVolume(float gain, std::uint32_t input, std::uint32_t object);
    void setObjectVolume(float gain, std::uint32_t row, std::uint32_t column);
    // The objects onto the feed, set by the spatial model; null without objects.
    Sondrel* objectAlgorithmicMixer() const { return m_objectMixer.get(); }
    const Sondrel* manualRoutingMixer() const { return m_manualRoutingMixer.get(); }
    const Sondrel* objectRoutingMixer() const { return m_objectRoutingMixer.get(); }
    bool validOutputChannel(std::uint32_t channel, const Sondrel* mixer) const;

    // --- Meters (linear).
    float outPostAverageLinearPower() const { return outPostAveragePowerForMixer(m_manualRoutingMixer.get()); }
    float outPostAverageLinearPowerAtChannel(std::uint32_t channel) const
    {
        return outPostAveragePowerForMixer(m_manualRoutingMixer.get(), channel);
    }
    float outPostLinearPeakHoldLevelAtChannel(std::uint32_t channel) const
    {
        return outPostPeakHoldLevelForMixer(m_manualRoutingMixer.get(), channel);
    }
    float objectOutPostAverageLinearPower() const { return outPostAveragePowerForMixer(m_objectRoutingMixer.get()); }
    float objectOutPostAverageLinearPowerAtChannel(std::uint32_t object) const
    {
        return outPostAveragePowerForMixer(m_objectRoutingMixer.get(), object);
    }
    float objectOutPostLinearPeakHoldLevelAtChannel(std::uint32_t object) const
    {
        return outPostPeakHoldLevelForMixer(m_objectRoutingMixer.get(), object);
    }
    float outPostAveragePowerForMixer(const Sondrel* mixer) const;
    float outPostAveragePowerForMixer(const Sondrel* mixer, std::uint32_t channel) const;
    float outPostPeakHoldLevelForMixer(const Sondrel* mixer, std::uint32_t channel) const;

    void registerObjectRenderInfo(OrvRenderInfo* info) override;
    void reportRenderFailures() override;
    QString description() const override { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // --- The render passes (render thread).
    std::int32_t render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames);
    std::int32_t mix(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                     AudioBufferList* to);
    // The end of the chain: chases the start time or the clock and asks renderTo for the
    // material.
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
    // Tells the base that the material has ended: the source stops playing.
    void finishedPlayingMaterial();

    // The steps of a stream update, in call order; each holds the render and effect
    // locks. A subclass overrides those it needs and calls the base.
    virtual void saveEffectsState();
    virtual void clearAudioDataSource();
    virtual void uninitializeEffects();
    virtual void clearStreamFormats();
    virtual void destroyInternalBuffers();
    // The output format (the send's input, else the device's feed) and the stream format;
    // false when there is none.
    virtual bool refreshStreamFormats();
    virtual bool createInternalBuffers();
    virtual void configureEffects();
    virtual void initializeEffects();
    virtual void resetEffects();
    // Fills the chain's entry: the effect bus's output when it uses effects (its input
    // then pulls the final render), else the final render itself.
    virtual void connectEffects();
    virtual void setParametersForEffects();
    virtual void configureAudioDataSource() {}

    // For hosts with an effect bus of their own kind; rebuilds the stream.
    void setEffectBus(std::shared_ptr<OrvEffectBus> bus);
    // The entry of the processing chain (pass one calls it) and the final render that
    // ends it, for subclasses that put units of their own in the chain.
    OrvRenderInfo& firstEffectRenderInfo() { return m_firstEffectRenderInfo; }
    const OrvRenderInfo& finalRenderInfo() const { return m_finalRenderInfo; }
    // Render thread: the subclass reached the end of its material.
    void setFinishedPlayingFile(bool finished) { m_finishedPlayingFile.store(finished); }
    bool finishedPlayingFile() const { return m_finishedPlayingFile.load(); }
    // After a seek (under the render lock): the media position is now that frame.
    void setElapsedRenderFrames(std::uint64_t frames);
    std::mutex& renderMutex() { return m_renderMutex; }
    double nominalSampleRate() const { return m_nominalSampleRate; }

private:
    static void performPlay(void* source);
    static void performStop(void* source);
    static void performHardStop(void* source);
    static bool readyToPlay(void* source);
    void stopped();
    // Resets the render bookkeeping of a finished or stopped playback (render lock held).
    void resetPlaybackTimes();
    void request(OrvActionMethod action, OrvAllowedByMethod allowedBy);
    void runStreamUpdate();
    void replaceFinishPoll();
    void dropFinishPoll();
    bool hasFinishedRendering() const;
    bool followingClock() const;
    std::uint64_t hostTimeNow() const;
    void setMixerVolume(Sondrel* mixer, std::uint32_t inputs, std::uint32_t outputs, float gain, std::uint32_t row,
                        std::uint32_t column);

    std::shared_ptr<AudioOutputDevice> m_device;
    std::shared_ptr<OrvAudioSend> m_send;
    QString m_name = QStringLiteral("audio source");
    std::mutex m_renderMutex;
    std::mutex m_effectMutex;
    // The mixers' gains are set from fade, panic and duck threads too: this keeps the
    // mixers in place while a setter writes to them. Never taken by the render thread.
    mutable std::recursive_mutex m_volumeMutex;

    OrvAudioStreamDescription m_streamFormat;
    OrvAudioStreamDescription m_outputFormat;
    double m_nominalSampleRate = 0;
    AudioBufferList* m_processedBufferList = nullptr;
    AudioBufferList* m_routedObjectsBufferList = nullptr;
    AudioBufferList* m_algoMixedBufferList = nullptr;
    std::uint32_t m_mixerInChannels = 0;
    std::uint32_t m_mixerOutChannels = 0;
    std::unique_ptr<Sondrel> m_manualRoutingMixer;
    std::unique_ptr<Sondrel> m_objectRoutingMixer;
    std::unique_ptr<Sondrel> m_objectMixer;
    OrvRenderInfo m_firstEffectRenderInfo;
    OrvRenderInfo m_finalRenderInfo;
    std::shared_ptr<OrvEffectBus> m_effectBus = std::make_shared<OrvEffectBus>();
    std::atomic<bool> m_clockingVarispeedEnabled{false};
    std::atomic<double> m_clockingRate{1};
    std::unique_ptr<QTimer> m_pollWhileRenderingTimer;
    bool m_inFinishPoll = false;
    std::uint64_t m_lastSyncedActionIdentifier = 0;
    bool m_isLoaded = false;
    std::atomic<bool> m_validStream{false};  // read by the render passes before they lock
    bool m_updateBuffer = false;
    std::uint32_t m_numObjects = 0;

    std::atomic<bool> m_isPlayingNowOrSoon{false};
    std::atomic<bool> m_isPlaying{false};
    std::atomic<bool> m_finishedPlayingFile{false};
    std::atomic<bool> m_hardStopped{true};
    std::atomic<bool> m_hasRenderedSourceFrames{false};
    bool m_processedBufferIsValid = false;

    // Render state, under the render mutex; the atomics are also read by other threads
    // (the position, as a clock of others).
    std::atomic<bool> m_anchorToStartHostTime{false};
    std::atomic<std::uint64_t> m_startHostTime{0};
    std::atomic<std::uint64_t> m_lastRenderHostTime{0};
    double m_lastRenderSampleTime = -1;
    double m_lastRenderNanosPerFrame = 0;
    std::uint64_t m_lastRenderFrames = 0;
    std::atomic<std::uint64_t> m_elapsedRenderFrames{0};
    std::uint64_t m_elapsedRenderSampleTime = 0;
    std::atomic<std::uint64_t> m_timeWeStoppedPlaying{0};
    std::atomic<std::int64_t> m_startedAtFrame{-1};
    std::atomic<double> m_rateScalar{1};

    OrvAudioClock* m_clock = nullptr;
    std::atomic<bool> m_followTheClock{true};
    OrvAudioSourceDelegate* m_delegate = nullptr;

    std::atomic<std::uint64_t> m_lateStarts{0};
    std::atomic<std::uint64_t> m_droppedFrames{0};
    std::atomic<double> m_lastDropSeconds{0};
    std::atomic<std::uint64_t> m_lastDropFrames{0};
    std::atomic<std::uint64_t> m_renderFailures{0};
    std::atomic<std::uint64_t> m_chaseCorrections{0};
    std::uint64_t m_reportedLateStarts = 0;
    std::uint64_t m_reportedFailures = 0;
    std::uint64_t m_reportedCorrections = 0;
};
