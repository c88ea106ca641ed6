#pragma once

#include "audio/engine/OrvRenderInfo.h"

#include "core/OrvHostClock.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One audio device as a back end sees it: a group of physical channels with one clock.
struct OrvAudioDeviceInfo {
    std::uint32_t deviceID = 0;  // stable for the process, never 0
    QString uid;                 // stable across restarts, with the back end's prefix
    QString name;
    QString modelUID;
    QString manufacturer;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    double nominalSampleRate = 0;
    std::uint32_t bufferSizeInFrames = 0;
    std::uint32_t minBufferSizeInFrames = 0;
    std::uint32_t maxBufferSizeInFrames = 0;
    std::uint32_t outputSafetyOffset = 0;  // frames of output latency
    std::uint32_t inputSafetyOffset = 0;
    std::uint32_t clockDomain = 0;
    bool isAggregate = false;
};

// What a back end calls on the render thread for each started device, once per cycle:
// first the notification (synced actions), then the render into the device's output
// channels, one buffer per channel.
class OrvAudioBackendClient {
public:
    virtual ~OrvAudioBackendClient() = default;
    virtual std::int32_t renderNotify(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                      std::uint32_t frames) = 0;
    virtual std::int32_t render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                                AudioBufferList* outputs) = 0;
};

// What a back end calls for each device whose inputs are captured, once per cycle and
// before any device of that cycle renders: the cycle's frames of the device's input
// channels, one buffer per channel, stamped with the cycle's time. Called on the
// render thread.
class OrvAudioCaptureClient {
public:
    virtual ~OrvAudioCaptureClient() = default;
    virtual void captured(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                          const AudioBufferList* inputs) = 0;
};

// A change the hardware reports, delivered on the main thread.
enum class OrvAudioHardwareEvent {
    DeviceListChanged,
    DeviceDied,
    DeviceOverloaded,
    NominalSampleRateChanged,
    StreamsChanged,
    ServerLost,
    ServerReturned,
};

// Tovra's device back end: the devices of one audio server (JACK, or an offline
// renderer for tests and the headless runner). All calls come from the main thread
// unless said otherwise.
class OrvAudioBackend {
public:
    virtual ~OrvAudioBackend() = default;

    // The process-wide back end that devices are opened on. The application installs
    // one at start-up; until then (or after a reset) there is none and no device exists.
    static std::shared_ptr<OrvAudioBackend> shared();
    static void setShared(std::shared_ptr<OrvAudioBackend> backend);

    virtual QList<OrvAudioDeviceInfo> devices() const = 0;
    std::optional<OrvAudioDeviceInfo> deviceInfo(std::uint32_t deviceID) const;
    // The device that has the unique ID now, or 0.
    std::uint32_t deviceIDForUID(const QString& uid) const;

    // Begins calling the client in every cycle for the device's channels. False (with a
    // reason) when the device is unknown or the server refuses.
    virtual bool startDevice(std::uint32_t deviceID, OrvAudioBackendClient* client, QString* error) = 0;
    // Stops calling the client; no cycle calls it after this returns.
    virtual void stopDevice(OrvAudioBackendClient* client) = 0;

    // Begins handing the client the device's input channels every cycle. False (with a
    // reason) when the device is unknown, has no inputs or the server refuses.
    virtual bool startCapture(std::uint32_t deviceID, OrvAudioCaptureClient* client, QString* error) = 0;
    // Stops calling the client; no cycle calls it after this returns.
    virtual void stopCapture(OrvAudioCaptureClient* client) = 0;

    // The server decides the buffer size; the answer says whether it was done.
    virtual bool setBufferSizeInFrames(std::uint32_t deviceID, std::uint32_t frames) = 0;

    // Whether the server is reachable now.
    virtual bool isServerRunning() const = 0;

    // The host time now, in the clock the render time stamps use (any thread).
    virtual std::uint64_t hostTimeNow() const { return OrvHostClock::now(); }

    // Where hardware changes go (main thread); one listener, the device class.
    using Listener = std::function<void(OrvAudioHardwareEvent event, std::uint32_t deviceID)>;
    void setListener(Listener listener) { m_listener = std::move(listener); }

protected:
    void notify(OrvAudioHardwareEvent event, std::uint32_t deviceID = 0) const
    {
        if (m_listener) {
            m_listener(event, deviceID);
        }
    }

private:
    Listener m_listener;
};
