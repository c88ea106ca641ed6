#pragma once

#include "audio/file/AudioInputSource.h"
#include "audio/file/OrvNDIRuntime.h"
#include "audio/file/OrvSampleTimeRing.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

// The audio of an NDI source as a live input: the format is learnt by probing the
// receiver, and a capture thread copies each NDI audio frame into a ring addressed by
// sample time (a counter from 0 while frames arrive, not the NDI time stamps).
//
// The render thread never waits here: opening probes and allocates before it takes the
// lock and only swaps buffers under it, and a render that cannot have the lock at once
// is silence. The capture thread co-owns the buffers it writes, so a capture thread that
// hangs in the runtime can never write into freed memory; the source refuses to open
// again until that thread has ended.
class AudioNDIInputSource : public AudioInputSource, public std::enable_shared_from_this<AudioNDIInputSource> {
public:
    static constexpr const char* updateNotification = "TovraUpdateAudioNDIInputSource";

    // Null when the receiver gives no usable audio format.
    static std::shared_ptr<AudioNDIInputSource> create(std::shared_ptr<OrvNDIReceiverProxy> proxy);
    // Null without a runtime: NDI is unavailable on this machine.
    static std::shared_ptr<AudioNDIInputSource> createIfAvailable(void* receiver, const QString& sourceName);
    ~AudioNDIInputSource() override;

    // The format of the receiver's audio (planar float), and the most samples per channel
    // seen in one frame; none when there is no audio or it is not planar float.
    static std::optional<OrvAudioStreamDescription> audioFormatForReceiverProxy(OrvNDIReceiverProxy& proxy,
                                                                                std::uint32_t* maxSeenSamples);

    std::optional<OrvAudioStreamDescription> inputFormat() const override;
    bool isEngaged() const override { return m_engaged.load() > 0; }
    void engage() override;
    void disengage() override;
    QString name() const override { return m_name; }
    std::uint32_t inputBufferSizeFrames() const override { return m_inputBufferSizeFrames.load(); }
    void setInputBufferSizeFrames(std::uint32_t frames) override { m_inputBufferSizeFrames.store(frames); }
    double currentSampleTime() override;
    void registerRenderInfo(OrvRenderInfo* info) override;

    bool isOpen() const;
    bool open();
    void close();
    std::uint32_t captureTimeoutMs() const { return m_captureTimeoutMs; }
    // How long a close waits for the capture thread to end.
    std::uint32_t closeTimeoutMs() const;
    std::uint32_t maxSeenSamplesPerAudioFrame() const { return m_maxSeen->load(); }
    bool receivingInput() const;

    // Render thread.
    std::int32_t render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                        AudioBufferList* data);

private:
    struct Buffers;
    struct Capture;

    explicit AudioNDIInputSource(std::shared_ptr<OrvNDIReceiverProxy> proxy);
    static void captureToBuffer(std::shared_ptr<Capture> capture);
    void notifyUpdateAudioNDIInputSource();

    std::shared_ptr<OrvNDIReceiverProxy> m_proxy;
    QString m_name;
    std::atomic<std::int64_t> m_engaged{0};
    // Guards which buffers the render thread reads; held only to swap them.
    mutable std::shared_mutex m_renderMutex;
    std::shared_ptr<Buffers> m_buffers;
    std::optional<OrvAudioStreamDescription> m_inputFormat;
    std::optional<OrvAudioStreamDescription> m_probedFormat;
    std::atomic<std::uint32_t> m_inputBufferSizeFrames{0};
    double m_inputSafetyFrames = 0;
    std::uint32_t m_captureTimeoutMs = 0;
    std::shared_ptr<std::atomic<std::uint32_t>> m_maxSeen = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<Capture> m_capture;
    std::shared_ptr<Capture> m_hungCapture;
    std::atomic<bool> m_notifyPending{false};
};
