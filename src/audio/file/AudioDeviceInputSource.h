#pragma once

#include "audio/engine/OrvAudioBackend.h"
#include "audio/engine/OrvAudioClock.h"
#include "audio/file/AudioInputSource.h"
#include "audio/file/OrvSampleTimeRing.h"

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>

class OrvAudioDevice;

// The input channels of an audio device as a live input. While open, the device's back
// end hands over each cycle's captured block, which is stored in a ring by the cycle's
// sample time; stream sources fetch from it by input sample time on their output
// device's render thread. Capture runs whether or not the device is open for playback.
//
// Opening makes the ring and closing frees it, on the main thread; capture takes the
// write lock for one store, a fetch takes the read lock with try-lock (silence when it
// cannot have it at once). The newest fetchable time and the rate scalar are published
// by the capture side, so any thread reads them without a lock.
class AudioDeviceInputSource : public AudioInputSource, public OrvAudioClock, private OrvAudioCaptureClient {
public:
    // Frames added to the ring beyond the device buffer and the safety offset.
    static constexpr std::uint32_t ringSlackFrames = 2048 + 400;

    // Null for a null device.
    static std::shared_ptr<AudioDeviceInputSource> create(std::shared_ptr<OrvAudioDevice> device);
    // Makes these the live inputs of every audio input patch from now on (the patches live
    // below this layer and are handed a maker).
    static void installAsPatchInputs();
    explicit AudioDeviceInputSource(std::shared_ptr<OrvAudioDevice> device);
    ~AudioDeviceInputSource() override;
    AudioDeviceInputSource(const AudioDeviceInputSource&) = delete;
    AudioDeviceInputSource& operator=(const AudioDeviceInputSource&) = delete;

    // --- AudioInputSource
    // The captured format while open; none while closed.
    std::optional<OrvAudioStreamDescription> inputFormat() const override;
    bool isEngaged() const override { return m_engaged > 0; }
    void engage() override;
    void disengage() override;
    QString name() const override;
    std::uint32_t inputBufferSizeFrames() const override { return m_inputBufferSizeFrames.load(); }
    void setInputBufferSizeFrames(std::uint32_t frames) override { m_inputBufferSizeFrames.store(frames); }
    // The newest captured time less the safety offset, never before the oldest held;
    // 0 without a ring.
    double currentSampleTime() override { return m_currentSampleTime.load(); }
    std::optional<std::uint64_t> hostTimeAtSampleTime(double sampleTime) override;
    void registerRenderInfo(OrvRenderInfo* info) override;

    // --- OrvAudioClock: an input runs at its own pace and has no position.
    double playbackRate() const override { return 1; }
    double rateScalar() const override { return m_observedRateScalar.load(); }
    bool providesElapsedTime() const override { return false; }
    OrvAudioMediaTime elapsedTime() const override { return {}; }
    bool isPlaying() const override { return receivingInput(); }

    const std::shared_ptr<OrvAudioDevice>& inputDevice() const { return m_inputDevice; }
    bool isOpen() const { return m_open.load(); }
    // Main thread. Starts capture from a clean close; false (logged) when it cannot,
    // leaving the input closed.
    bool open();
    void close();
    bool receivingInput() const { return m_receivingInput.load(); }
    double inputSafetyFrames() const { return m_inputSafetyFrames; }
    double observedRateScalar() const { return m_observedRateScalar.load(); }
    // The times the ring holds, first and one past the last; false without a ring.
    bool timeBounds(std::int64_t* start, std::int64_t* end) const;
    // The application is going away: capture stops storing, without closing.
    void applicationWillTerminate() { m_applicationIsTerminating.store(true); }

    // Render thread: fills the list with the frames at the time stamp's sample time.
    std::int32_t render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                        AudioBufferList* data);

private:
    void captured(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                  const AudioBufferList* inputs) override;
    void tearDown();

    std::shared_ptr<OrvAudioDevice> m_inputDevice;
    std::int64_t m_engaged = 0;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_applicationIsTerminating{false};

    // Guards the ring and the format between open, close, capture and render.
    mutable std::shared_mutex m_renderMutex;
    std::unique_ptr<OrvSampleTimeRing> m_ringBuffer;
    std::optional<OrvAudioStreamDescription> m_inputFormat;
    double m_inputSafetyFrames = 0;
    double m_nominalRate = 0;

    std::atomic<bool> m_receivingInput{false};
    std::atomic<std::uint32_t> m_inputBufferSizeFrames{0};
    std::atomic<double> m_observedRateScalar{1.0};
    std::atomic<double> m_currentSampleTime{0};
    // The last captured block's time stamp, under the render mutex.
    OrvAudioTimeStamp m_lastCapture;
};
