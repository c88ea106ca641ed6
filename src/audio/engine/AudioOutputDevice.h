#pragma once

#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvRenderInfo.h"

#include "core/OrvHostClock.h"

#include <QString>

#include <cstdint>

class AudioOutputDevice;
class OrvAudioSend;

// A synced action and its readiness test, called with the object they were requested for.
using OrvActionMethod = void (*)(void* object);
using OrvAllowedByMethod = bool (*)(void* object);

// What plays through an output device: sources and sends. The device holds a plain
// pointer while the object is attached, so an object detaches itself before it goes.
class OrvAudioAttachable {
public:
    virtual ~OrvAudioAttachable() = default;
    // The device this object is bound to.
    virtual AudioOutputDevice* attachedDevice() const = 0;
    // The send this object plays through, or null when it plays to the device directly.
    virtual OrvAudioSend* attachedSend() const { return nullptr; }
    // Fills a device slot with this object and its two render passes.
    virtual void registerObjectRenderInfo(OrvRenderInfo* info) = 0;
    // Main thread, periodically while attached: report what the render passes counted.
    virtual void reportRenderFailures() {}
    virtual QString description() const = 0;
};

// Optional callbacks of an output device's owner, on the main thread.
class AudioOutputDeviceDelegate {
public:
    virtual ~AudioOutputDeviceDelegate() = default;
    virtual void audioDeviceDidOpen(AudioOutputDevice*) {}
    virtual void audioDeviceDidClose(AudioOutputDevice*) {}
    virtual void audioDeviceDidDie(AudioOutputDevice*) {}
    virtual void audioDeviceDidOverload(AudioOutputDevice*) {}
    virtual void audioDeviceNominalSampleRateDidChange(AudioOutputDevice*) {}
    virtual void audioDeviceStreamsDidChange(AudioOutputDevice*) {}
};

// Every output device that sources play through.
class AudioOutputDevice {
public:
    virtual ~AudioOutputDevice() = default;

    virtual OrvAudioStreamDescription feedFormat() const = 0;
    virtual std::uint32_t bufferSizeInFrames() const = 0;
    virtual void engage() = 0;
    virtual void disengage() = 0;
    virtual bool isOpen() const = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool hasMissingEffects() const = 0;
    virtual bool attachAudio(OrvAudioAttachable* object) = 0;
    virtual void detachAudio(OrvAudioAttachable* object) = 0;
    virtual std::uint64_t performAction(OrvActionMethod action, void* object,
                                        OrvAllowedByMethod allowedBy = nullptr) = 0;
    virtual void cancelAction(std::uint64_t identifier) = 0;
    virtual std::uint32_t deviceID() const = 0;
    virtual QString deviceUID() = 0;
    virtual QString name() = 0;
    virtual std::uint32_t outputChannels() const = 0;
    // The host time now, in the clock of the time stamps the device renders with (any
    // thread, render thread included).
    virtual std::uint64_t hostTimeNow() const { return OrvHostClock::now(); }
    // Held as a plain pointer: the delegate clears itself before it goes.
    virtual AudioOutputDeviceDelegate* delegate() const = 0;
    virtual void setDelegate(AudioOutputDeviceDelegate* delegate) = 0;
};
