/*
 * Simulates audio devices whose clock moves only when render() is called. Starting a device or a
 * capture allocates a buffer list and files it with its client; stopping frees it again. A
 * render() call takes one time stamp from the shared frame counter, feeds the captures, then pulls
 * output from the started clients, and last moves the counter on. The output lists keep their
 * content between cycles, which is what lastOutput(), sample() and lastFlags() read. The members
 * take no lock, so calls must not overlap.
 */
#include "audio/engine/OrvOfflineAudioBackend.h"

#include "audio/engine/OrvRenderThread.h"

#include <algorithm>
#include <cmath>

OrvOfflineAudioBackend::OrvOfflineAudioBackend(double sampleRate, std::uint32_t bufferSize, std::uint64_t startHostTime)
    : m_sampleRate(sampleRate), m_bufferSize(bufferSize), m_startHostTime(startHostTime)
{
}

// Started and Capture are plain structs with raw list pointers, so erasing an entry frees nothing
// by itself: whoever drops one must dispose its list. The clients are borrowed.
OrvOfflineAudioBackend::~OrvOfflineAudioBackend()
{
    for (Started& started : m_started) {
        OrvAudioBufferListDispose(started.output);
    }
    for (Capture& capture : m_captures) {
        OrvAudioBufferListDispose(capture.input);
    }
}

std::uint32_t OrvOfflineAudioBackend::addDevice(const QString& name, std::uint32_t outputChannels,
                                                std::uint32_t inputChannels, std::uint32_t outputLatency)
{
    OrvAudioDeviceInfo info;
    // IDs count up and are not reused after a removal, so a client left on a removed device cannot
    // end up rendering a newer one.
    info.deviceID = m_nextID++;
    info.uid = QStringLiteral("offline:%1").arg(name);
    info.name = name;
    info.manufacturer = QStringLiteral("Tovra");
    info.modelUID = QStringLiteral("offline");
    info.inputChannels = inputChannels;
    info.outputChannels = outputChannels;
    info.nominalSampleRate = m_sampleRate;
    info.bufferSizeInFrames = m_bufferSize;
    info.minBufferSizeInFrames = m_bufferSize;
    info.maxBufferSizeInFrames = m_bufferSize;
    info.outputSafetyOffset = outputLatency;
    m_devices.append(info);
    notify(OrvAudioHardwareEvent::DeviceListChanged);
    return info.deviceID;
}

void OrvOfflineAudioBackend::removeDevice(std::uint32_t deviceID)
{
    // The device leaves the list before the events go out, so a listener that asks devices() no
    // longer finds it. An unknown ID reports nothing. Entries in m_started and m_captures stay.
    const auto removed = m_devices.removeIf([deviceID](const auto& info) { return info.deviceID == deviceID; });
    if (removed > 0) {
        notify(OrvAudioHardwareEvent::DeviceDied, deviceID);
        notify(OrvAudioHardwareEvent::DeviceListChanged);
    }
}

void OrvOfflineAudioBackend::setDeviceName(std::uint32_t deviceID, const QString& name)
{
    for (OrvAudioDeviceInfo& info : m_devices) {
        if (info.deviceID == deviceID) {
            info.name = name;
        }
    }
}

void OrvOfflineAudioBackend::setInputSafetyOffset(std::uint32_t deviceID, std::uint32_t frames)
{
    for (OrvAudioDeviceInfo& info : m_devices) {
        if (info.deviceID == deviceID) {
            info.inputSafetyOffset = frames;
        }
    }
}

void OrvOfflineAudioBackend::setCaptureSignal(std::uint32_t deviceID, CaptureSignal signal)
{
    // Dropping the old signal first keeps at most one per device, and an empty function simply
    // returns the device to silence. The ID is not checked against the device list.
    std::erase_if(m_signals, [deviceID](const Signal& known) { return known.deviceID == deviceID; });
    if (signal) {
        m_signals.push_back(Signal{deviceID, std::move(signal)});
    }
}

bool OrvOfflineAudioBackend::hasDevice(std::uint32_t deviceID) const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(), [&](const auto& info) { return info.deviceID == deviceID; });
}

// A client has at most one capture. The earlier one is dropped only after the device was accepted,
// so a refused device leaves it running, while a failed allocation leaves the client with none.
bool OrvOfflineAudioBackend::startCapture(std::uint32_t deviceID, OrvAudioCaptureClient* client, QString* error)
{
    const auto known = deviceInfo(deviceID);
    if (!known || known->inputChannels == 0) {
        if (error != nullptr) {
            *error = known ? QStringLiteral("the device has no inputs") : QStringLiteral("no such device");
        }
        return false;
    }
    stopCapture(client);
    Capture capture{deviceID, client, OrvAudioBufferListNew(known->inputChannels, m_bufferSize, false)};
    if (capture.input == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("no memory for the input buffers");
        }
        return false;
    }
    m_captures.push_back(capture);
    return true;
}

void OrvOfflineAudioBackend::stopCapture(OrvAudioCaptureClient* client)
{
    // The predicate frees the list of the entry it condemns; erase_if asks once per element, so no
    // list is freed twice.
    std::erase_if(m_captures, [client](const Capture& capture) {
        if (capture.client != client) {
            return false;
        }
        OrvAudioBufferListDispose(capture.input);
        return true;
    });
}

// Follows the same order as startCapture(), but does not refuse a device without outputs up front.
bool OrvOfflineAudioBackend::startDevice(std::uint32_t deviceID, OrvAudioBackendClient* client, QString* error)
{
    const auto known = deviceInfo(deviceID);
    if (!known) {
        if (error != nullptr) {
            *error = QStringLiteral("no such device");
        }
        return false;
    }
    stopDevice(client);
    Started started;
    started.deviceID = deviceID;
    started.client = client;
    started.output = OrvAudioBufferListNew(known->outputChannels, m_bufferSize, false);
    if (started.output == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("no memory for the output buffers");
        }
        return false;
    }
    m_started.push_back(started);
    return true;
}

void OrvOfflineAudioBackend::stopDevice(OrvAudioBackendClient* client)
{
    std::erase_if(m_started, [client](const Started& started) {
        if (started.client != client) {
            return false;
        }
        OrvAudioBufferListDispose(started.output);
        return true;
    });
}

bool OrvOfflineAudioBackend::setBufferSizeInFrames(std::uint32_t /*deviceID*/, std::uint32_t frames)
{
    // The lists are allocated for m_bufferSize frames at start, so no other size can be accepted.
    return frames == m_bufferSize;
}

std::uint64_t OrvOfflineAudioBackend::hostTimeForFrame(std::uint64_t frame) const
{
    // Worked out from the whole frame count, not added up per cycle, so rounding does not pile up.
    // At 48000 Hz and a start of 1000000000, frame 256 falls on 1005333333.
    return m_startHostTime + static_cast<std::uint64_t>(std::llround(double(frame) * 1e9 / m_sampleRate));
}

// Clients must not start or stop anything from inside their callbacks: that would change the
// vectors being walked here.
std::int32_t OrvOfflineAudioBackend::render(std::uint32_t frames)
{
    const OrvRenderThread::Scope renderThread;
    OrvAudioTimeStamp timeStamp;
    timeStamp.sampleTime = double(m_frames);
    timeStamp.hostTime = hostTimeForFrame(m_frames);
    timeStamp.hostNanosPerFrame = 1e9 / m_sampleRate;
    std::int32_t result = 0;
    const std::uint32_t handed = std::min(frames, m_bufferSize);
    for (Capture& capture : m_captures) {
        if (!hasDevice(capture.deviceID)) {
            continue;
        }
        OrvAudioBufferListSetFrameCount(capture.input, handed);
        const auto signal = std::find_if(m_signals.cbegin(), m_signals.cend(),
                                         [&](const Signal& known) { return known.deviceID == capture.deviceID; });
        // The signal is asked for absolute frames: after a first cycle of 256, the second asks for
        // 256 onward, so it continues without a seam.
        for (std::uint32_t c = 0; c < capture.input->bufferCount; ++c) {
            float* samples = OrvAudioBufferSamples(capture.input->buffers[c]);
            for (std::uint32_t f = 0; f < handed; ++f) {
                samples[f] = signal != m_signals.cend() ? signal->signal(m_frames + f, c) : 0.0f;
            }
        }
        std::uint32_t flags = 0;
        capture.client->captured(&flags, &timeStamp, handed, capture.input);
    }
    for (Started& started : m_started) {
        if (!hasDevice(started.deviceID)) {
            continue;  // the device went away; its client keeps its place
        }
        // Frames beyond the output buffers are handed over as a shorter list.
        OrvAudioBufferListSetFrameCount(started.output, handed);
        std::uint32_t flags = 0;
        started.client->renderNotify(&flags, &timeStamp, frames);
        // Cleared again so that flags set by renderNotify() neither reach render() nor show up in
        // lastFlags().
        flags = 0;
        const std::int32_t status = started.client->render(&flags, &timeStamp, frames, started.output);
        started.flags = flags;
        // A failing client does not keep the others from rendering.
        if (status != 0) {
            result = status;
        }
    }
    // Moves by the requested count, not by the capped one: after render(300) with a buffer size of
    // 256 the next cycle starts at frame 300.
    m_frames += frames;
    return result;
}

const OrvOfflineAudioBackend::Started* OrvOfflineAudioBackend::startedFor(std::uint32_t deviceID) const
{
    // With several clients on one device, the one started first answers.
    for (const Started& started : m_started) {
        if (started.deviceID == deviceID) {
            return &started;
        }
    }
    return nullptr;
}

const AudioBufferList* OrvOfflineAudioBackend::lastOutput(std::uint32_t deviceID) const
{
    // The entry outlives removeDevice(), so the last output of a removed device stays readable
    // until its client stops.
    const Started* started = startedFor(deviceID);
    return started != nullptr ? started->output : nullptr;
}

float OrvOfflineAudioBackend::sample(std::uint32_t deviceID, std::uint32_t channel, std::uint32_t frame) const
{
    const AudioBufferList* list = lastOutput(deviceID);
    if (list == nullptr || channel >= list->bufferCount || frame >= OrvAudioBufferListFrameCount(list)) {
        return 0;
    }
    return OrvAudioBufferSamples(list->buffers[channel])[frame];
}

std::uint32_t OrvOfflineAudioBackend::lastFlags(std::uint32_t deviceID) const
{
    const Started* started = startedFor(deviceID);
    return started != nullptr ? started->flags : 0;
}
