#pragma once

#include "audio/engine/OrvAudioBackend.h"

#include <QList>

#include <cstdint>
#include <functional>
#include <vector>

// A back end with no thread and no hardware: tests and the headless runner render it on
// demand. Its devices share one frame counter and one synthetic host clock (start +
// frames / rate), so every device renders the same cycle, as under the audio server.
// Device lists, latencies and hardware events are set by the caller.
class OrvOfflineAudioBackend : public OrvAudioBackend {
public:
    explicit OrvOfflineAudioBackend(double sampleRate = 48000, std::uint32_t bufferSize = 256,
                                    std::uint64_t startHostTime = 1'000'000'000ULL);
    ~OrvOfflineAudioBackend() override;

    // A device with that many channels; answers its ID. UIDs get the prefix "offline:".
    std::uint32_t addDevice(const QString& name, std::uint32_t outputChannels, std::uint32_t inputChannels = 0,
                            std::uint32_t outputLatency = 0);
    // Takes the device away (its started clients stop being rendered) and reports it.
    void removeDevice(std::uint32_t deviceID);
    void setDeviceName(std::uint32_t deviceID, const QString& name);
    // The input latency a device reports, in frames.
    void setInputSafetyOffset(std::uint32_t deviceID, std::uint32_t frames);
    // What a device's inputs deliver: sample `frame` (the cycle's sample time plus the
    // frame's place in it) of input `channel`. Without one they deliver silence. Called
    // while rendering, so it must not allocate.
    using CaptureSignal = std::function<float(std::uint64_t frame, std::uint32_t channel)>;
    void setCaptureSignal(std::uint32_t deviceID, CaptureSignal signal);

    // Reports a hardware event as the server would.
    void postEvent(OrvAudioHardwareEvent event, std::uint32_t deviceID = 0) { notify(event, deviceID); }

    QList<OrvAudioDeviceInfo> devices() const override { return m_devices; }
    bool startDevice(std::uint32_t deviceID, OrvAudioBackendClient* client, QString* error) override;
    void stopDevice(OrvAudioBackendClient* client) override;
    bool startCapture(std::uint32_t deviceID, OrvAudioCaptureClient* client, QString* error) override;
    void stopCapture(OrvAudioCaptureClient* client) override;
    bool setBufferSizeInFrames(std::uint32_t deviceID, std::uint32_t frames) override;
    bool isServerRunning() const override { return true; }

    // Renders one cycle of that many frames on every started device, on the calling
    // thread marked as a render thread, after handing every capture its inputs (at most
    // a buffer size of them). Answers the last non-zero render status.
    std::int32_t render(std::uint32_t frames);
    // A cycle of the buffer size.
    std::int32_t render() { return render(m_bufferSize); }

    // The output a started device's client produced in the last cycle; null otherwise.
    const AudioBufferList* lastOutput(std::uint32_t deviceID) const;
    // A sample of it; 0 for a channel or frame out of range.
    float sample(std::uint32_t deviceID, std::uint32_t channel, std::uint32_t frame) const;
    std::uint32_t lastFlags(std::uint32_t deviceID) const;

    std::uint64_t frameTime() const { return m_frames; }
    double sampleRate() const { return m_sampleRate; }
    std::uint32_t bufferSize() const { return m_bufferSize; }
    // The synthetic host time of a frame.
    std::uint64_t hostTimeForFrame(std::uint64_t frame) const;
    std::uint64_t hostTimeNow() const override { return hostTimeForFrame(m_frames); }

private:
    struct Started {
        std::uint32_t deviceID = 0;
        OrvAudioBackendClient* client = nullptr;
        AudioBufferList* output = nullptr;
        std::uint32_t flags = 0;
    };
    const Started* startedFor(std::uint32_t deviceID) const;
    bool hasDevice(std::uint32_t deviceID) const;

    struct Capture {
        std::uint32_t deviceID = 0;
        OrvAudioCaptureClient* client = nullptr;
        AudioBufferList* input = nullptr;
    };
    struct Signal {
        std::uint32_t deviceID = 0;
        CaptureSignal signal;
    };

    double m_sampleRate;
    std::uint32_t m_bufferSize;
    std::uint64_t m_startHostTime;
    std::uint64_t m_frames = 0;
    std::uint32_t m_nextID = 1;
    QList<OrvAudioDeviceInfo> m_devices;
    std::vector<Started> m_started;
    std::vector<Capture> m_captures;
    std::vector<Signal> m_signals;
};
