/*
 * Finds audio devices through the shared back end, reads their properties and passes hardware
 * events on to the device objects. The listener set by setBackend() hands every event to the
 * registry. An event about one device becomes a notification to each live object with that ID,
 * which then tells its delegate; events about the server or the device list go to a general
 * notification and the hardware delegate. Lookups go through create(), the place where an object
 * gets its observer and its registry entry, so setBackend() has to come first. Most properties are
 * asked for anew on each call.
 */
#include "audio/engine/OrvAudioDevice.h"

#include "log/TLog.h"

#include <QVariantMap>

#include <mutex>

namespace {

// Packs four characters into one number, the first in the highest byte: "over" gives 0x6F766572.
// The array length of 5 includes the closing zero, so a literal of another length does not
// compile. The casts to unsigned bytes keep a negative char from spreading its sign over the
// higher bits.
constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
           | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// hardwareChanged() sends these selectors and deviceChangedNotification() compares them, so a new
// one needs a branch in both.
constexpr std::uint32_t selectorIsAlive = fourCharCode("livn");
constexpr std::uint32_t selectorOverload = fourCharCode("over");
constexpr std::uint32_t selectorNominalSampleRate = fourCharCode("nsrt");
constexpr std::uint32_t selectorStreams = fourCharCode("stm#");
constexpr std::uint32_t scopeGlobal = fourCharCode("glob");

// Posting and observing share this one name; the object passed along decides which device is
// meant.
const QString propertyDidChange = QStringLiteral("OrvAudioDevicePropertyDidChangeNotification");

}  // namespace

// The class side: the live device objects (so a hardware change reaches each of them)
// and the hardware delegate.
class OrvAudioDeviceRegistry {
public:
    // Made on first use, which the language guards against two threads arriving at once.
    static OrvAudioDeviceRegistry& shared()
    {
        static OrvAudioDeviceRegistry registry;
        return registry;
    }

    void add(const std::shared_ptr<OrvAudioDevice>& device)
    {
        const std::lock_guard lock(m_lock);
        // The registry holds weak pointers and keeps no device alive. Lookups make many
        // short-lived objects, so dead entries are dropped at each add to stop the list from
        // growing.
        std::erase_if(m_devices, [](const auto& weak) { return weak.expired(); });
        m_devices.push_back(device);
    }

    // Several objects may stand for one ID, so all of them are returned. They come back as owning
    // pointers, which lets the caller notify them after the lock is released without one vanishing
    // halfway.
    std::vector<std::shared_ptr<OrvAudioDevice>> devicesWithID(std::uint32_t deviceID)
    {
        std::vector<std::shared_ptr<OrvAudioDevice>> found;
        const std::lock_guard lock(m_lock);
        for (const auto& weak : m_devices) {
            if (auto device = weak.lock(); device != nullptr && device->m_deviceID == deviceID) {
                found.push_back(std::move(device));
            }
        }
        return found;
    }

    void hardwareChanged(OrvAudioHardwareEvent event, std::uint32_t deviceID)
    {
        auto& center = OrvNotificationCenter::defaultCenter();
        // Losing the server, its return and a changed list all end in the same announcement, so
        // the first two cases fall through to the third.
        switch (event) {
        case OrvAudioHardwareEvent::ServerLost:
            TLog::error(QStringLiteral("Audio server lost: every audio device is silent until it returns; Tovra "
                                       "keeps its devices and reconnects them then."));
            [[fallthrough]];
        case OrvAudioHardwareEvent::ServerReturned:
            // The test is needed because a lost server also passes through here and must not be
            // logged as running.
            if (event == OrvAudioHardwareEvent::ServerReturned) {
                TLog::log(QStringLiteral("Audio server is running; audio devices reconnected."));
            }
            [[fallthrough]];
        case OrvAudioHardwareEvent::DeviceListChanged:
            center.post(QStringLiteral("OrvAudioHardwareDeviceListDidChangeNotification"));
            if (delegate != nullptr) {
                delegate->audioHardwareDeviceListDidChange();
            }
            return;
        case OrvAudioHardwareEvent::DeviceDied:
            postProperty(deviceID, selectorIsAlive);
            return;
        case OrvAudioHardwareEvent::DeviceOverloaded:
            postProperty(deviceID, selectorOverload);
            return;
        case OrvAudioHardwareEvent::NominalSampleRateChanged:
            postProperty(deviceID, selectorNominalSampleRate);
            return;
        case OrvAudioHardwareEvent::StreamsChanged:
            postProperty(deviceID, selectorStreams);
            return;
        }
    }

    // Borrowed, not owned: it must outlive the events or be set to null first. The lock below
    // covers only the device list.
    OrvAudioHardwareDelegate* delegate = nullptr;

private:
    void postProperty(std::uint32_t deviceID, std::uint32_t selector)
    {
        const QVariantMap userInfo{{QStringLiteral("AudioObjectID"), deviceID},
                                   {QStringLiteral("PropertySelector"), selector},
                                   {QStringLiteral("PropertyScope"), scopeGlobal},
                                   {QStringLiteral("PropertyElement"), 0u}};
        // The list of owning pointers lasts for the whole loop, so a device whose last other owner
        // lets go during its callback still survives until the loop ends.
        for (const auto& device : devicesWithID(deviceID)) {
            OrvNotificationCenter::defaultCenter().post(propertyDidChange, device.get(), userInfo);
        }
    }

    std::mutex m_lock;
    std::vector<std::weak_ptr<OrvAudioDevice>> m_devices;
};

std::shared_ptr<OrvAudioDevice> OrvAudioDevice::create(std::uint32_t deviceID)
{
    auto backend = OrvAudioBackend::shared();
    // ID 0 stands for no device, which is also what the default device lookups return when they
    // find none.
    if (deviceID == 0 || backend == nullptr) {
        return nullptr;
    }
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<OrvAudioDevice> device(new OrvAudioDevice(deviceID, std::move(backend)));
    OrvAudioDevice* raw = device.get();
    // The observer is a member of the device, so the callback captures a plain pointer. A shared
    // pointer there would keep the device alive through itself. Naming the device as the object
    // limits the callback to posts meant for it.
    device->m_propertyObserver = OrvNotificationCenter::defaultCenter().addObserver(
        propertyDidChange, raw, [raw](const OrvNotification& notification) { raw->deviceChangedNotification(notification); });
    OrvAudioDeviceRegistry::shared().add(device);
    return device;
}

void OrvAudioDevice::deviceChangedNotification(const OrvNotification& notification)
{
    if (notification.userInfo.value(QStringLiteral("AudioObjectID")).toUInt() != m_deviceID) {
        return;
    }
    const std::uint32_t selector = notification.userInfo.value(QStringLiteral("PropertySelector")).toUInt();
    if (selector == selectorIsAlive) {
        // Nothing here resets the flag, so this object counts as dead from now on, even if the
        // device comes back under the same ID.
        m_died.store(true);
        if (m_open) {
            // Closing comes first, so an open device's delegate hears of the close and then of the
            // death, and finds the device closed both times.
            close();
        }
        if (m_delegate != nullptr) {
            m_delegate->audioDeviceDidDie(this);
        }
    } else if (selector == selectorOverload) {
        if (m_delegate != nullptr) {
            m_delegate->audioDeviceDidOverload(this);
        }
    } else if (selector == selectorNominalSampleRate) {
        // Only the delegate is told. The stream is not reopened here, and feedFormat() keeps
        // giving the rate that open() read.
        if (m_delegate != nullptr) {
            m_delegate->audioDeviceNominalSampleRateDidChange(this);
        }
    } else if (selector == selectorStreams) {
        if (m_delegate != nullptr) {
            m_delegate->audioDeviceStreamsDidChange(this);
        }
    }
}

void OrvAudioDevice::setBackend(std::shared_ptr<OrvAudioBackend> backend)
{
    // The listener is in place before the back end becomes the shared one, so no event is missed
    // in between. Null is allowed and makes create() return null from then on. Devices that exist
    // already hold their own pointer to the earlier back end.
    if (backend != nullptr) {
        backend->setListener([](OrvAudioHardwareEvent event, std::uint32_t deviceID) {
            OrvAudioDeviceRegistry::shared().hardwareChanged(event, deviceID);
        });
    }
    OrvAudioBackend::setShared(std::move(backend));
}

OrvAudioHardwareDelegate* OrvAudioDevice::hardwareDelegate() { return OrvAudioDeviceRegistry::shared().delegate; }

void OrvAudioDevice::setHardwareDelegate(OrvAudioHardwareDelegate* delegate)
{
    OrvAudioDeviceRegistry::shared().delegate = delegate;
}

bool OrvAudioDevice::isAudioServerRunning()
{
    const auto backend = OrvAudioBackend::shared();
    return backend != nullptr && backend->isServerRunning();
}

QList<std::uint32_t> OrvAudioDevice::allDeviceIDs()
{
    QList<std::uint32_t> ids;
    if (const auto backend = OrvAudioBackend::shared()) {
        for (const OrvAudioDeviceInfo& info : backend->devices()) {
            ids.append(info.deviceID);
        }
    }
    return ids;
}

// Every call makes new, closed objects, one for each ID; they are not the ones a caller may
// already be playing on.
QList<std::shared_ptr<OrvAudioDevice>> OrvAudioDevice::allDevices()
{
    QList<std::shared_ptr<OrvAudioDevice>> devices;
    for (const std::uint32_t id : allDeviceIDs()) {
        if (auto device = deviceWithID(id)) {
            devices.append(std::move(device));
        }
    }
    return devices;
}

QList<std::shared_ptr<OrvAudioDevice>> OrvAudioDevice::devicesWithInputsAndOutputs()
{
    QList<std::shared_ptr<OrvAudioDevice>> devices;
    for (auto& device : allDevices()) {
        if (device->inputChannels() > 0 && device->outputChannels() > 0) {
            devices.append(device);
        }
    }
    return devices;
}

// Makes a new object each time, so two calls with one ID give two devices with separate slots and
// engage counts.
std::shared_ptr<OrvAudioDevice> OrvAudioDevice::deviceWithID(std::uint32_t deviceID) { return create(deviceID); }

std::shared_ptr<OrvAudioDevice> OrvAudioDevice::deviceWithUID(const QString& uid)
{
    const auto backend = OrvAudioBackend::shared();
    if (backend == nullptr) {
        return nullptr;
    }
    auto device = deviceWithID(backend->deviceIDForUID(uid));
    // The new object has no cached UID, so this asks the back end again and turns down an ID that
    // does not lead back to the same UID.
    if (device == nullptr || device->deviceUID() != uid) {
        return nullptr;
    }
    return device;
}

std::shared_ptr<OrvAudioDevice> OrvAudioDevice::deviceWithName(const QString& name)
{
    // When two devices share a name, the first in the back end's order wins.
    for (auto& device : allDevices()) {
        if (device->name() == name) {
            return device;
        }
    }
    return nullptr;
}

std::uint32_t OrvAudioDevice::defaultOutputDeviceID()
{
    if (const auto backend = OrvAudioBackend::shared()) {
        for (const OrvAudioDeviceInfo& info : backend->devices()) {
            // With an input-only device 3 listed before device 5 that has outputs, the answer is
            // 5.
            if (info.outputChannels > 0) {
                return info.deviceID;
            }
        }
    }
    return 0;
}

std::uint32_t OrvAudioDevice::defaultInputDeviceID()
{
    if (const auto backend = OrvAudioBackend::shared()) {
        for (const OrvAudioDeviceInfo& info : backend->devices()) {
            if (info.inputChannels > 0) {
                return info.deviceID;
            }
        }
    }
    return 0;
}

std::shared_ptr<OrvAudioDevice> OrvAudioDevice::createAggregateNamed(const QString& name, const QStringList& /*uids*/)
{
    // A null name is refused without a log line. The result is null in either case, so callers
    // must be ready for that.
    if (!name.isNull()) {
        TLog::log(QStringLiteral("Aggregate device %1 not made: the audio server keeps its cards in sync itself")
                      .arg(name));
    }
    return nullptr;
}

// ---------------------------------------------------------------- properties

QString OrvAudioDevice::deviceUID()
{
    // An empty UID is not taken as an answer, so a device that was absent is asked for again next
    // time. Once found, the UID stays known after the device has gone.
    if (m_cachedDeviceUID.isEmpty()) {
        if (const auto known = info()) {
            m_cachedDeviceUID = known->uid;
        }
    }
    return m_cachedDeviceUID;
}

QString OrvAudioDevice::name()
{
    // Unlike the UID, the name is read each time. Without the device the last known name is
    // returned, and description() uses that same cached text.
    if (const auto known = info()) {
        m_cachedDeviceName = known->name;
    }
    return m_cachedDeviceName;
}

QString OrvAudioDevice::deviceModelUID() { return infoValue(&OrvAudioDeviceInfo::modelUID); }

QString OrvAudioDevice::manufacturer() { return infoValue(&OrvAudioDeviceInfo::manufacturer); }

double OrvAudioDevice::nominalSampleRate() const { return infoValue(&OrvAudioDeviceInfo::nominalSampleRate); }

std::uint32_t OrvAudioDevice::clockDomain() const { return infoValue(&OrvAudioDeviceInfo::clockDomain); }

std::uint32_t OrvAudioDevice::inputChannels() const { return infoValue(&OrvAudioDeviceInfo::inputChannels); }

std::uint32_t OrvAudioDevice::outputChannels() const { return infoValue(&OrvAudioDeviceInfo::outputChannels); }

std::uint64_t OrvAudioDevice::hostTimeNow() const
{
    // Without a back end the host clock still gives callers a time to work with.
    return m_backend != nullptr ? m_backend->hostTimeNow() : OrvHostClock::now();
}

OrvAudioStreamDescription OrvAudioDevice::outputStreamDescription() const
{
    const auto known = info();
    if (known) {
        // Reports the full width of the device: the limit of 128 channels applies to the matrix
        // and not here.
        return OrvAudioStreamDescription(known->nominalSampleRate, known->outputChannels);
    }
    OrvAudioStreamDescription none;  // no rate, no channels: not a format to open
    none.clear();
    return none;
}

std::uint32_t OrvAudioDevice::bufferSizeInFrames() const
{
    if (m_open) {
        return m_bufferFrames;  // what the open buffers were made for
    }
    const auto known = info();
    return known ? known->bufferSizeInFrames : 0;
}

// With 512 frames and 2 output channels this gives 4096. An open device uses the frame count it
// was opened with.
std::uint32_t OrvAudioDevice::bufferSize() const { return bufferSizeInFrames() * outputChannels() * 4; }

std::uint32_t OrvAudioDevice::minBufferSizeInFrames() const { return infoValue(&OrvAudioDeviceInfo::minBufferSizeInFrames); }

std::uint32_t OrvAudioDevice::maxBufferSizeInFrames() const { return infoValue(&OrvAudioDeviceInfo::maxBufferSizeInFrames); }

// No separate limit exists for blocks of varying size, so the plain maximum is given.
std::uint32_t OrvAudioDevice::maxVariableBufferSizeInFrames() const { return maxBufferSizeInFrames(); }

bool OrvAudioDevice::setBufferSizeInFrames(std::uint32_t frames)
{
    // Leaves the mix buffers alone. After opening at 512 frames and asking for 1024,
    // bufferSizeInFrames() still says 512 until the next open() reads the new size.
    return m_backend != nullptr && m_backend->setBufferSizeInFrames(m_deviceID, frames);
}

std::uint32_t OrvAudioDevice::outputSafetyOffset() const { return infoValue(&OrvAudioDeviceInfo::outputSafetyOffset); }

std::uint32_t OrvAudioDevice::inputSafetyOffset() const { return infoValue(&OrvAudioDeviceInfo::inputSafetyOffset); }

// createAggregateNamed() makes none, so this and the next two methods have fixed, empty answers.
bool OrvAudioDevice::isAggregate() const { return false; }

QStringList OrvAudioDevice::fullSubDeviceList() const { return {}; }

void OrvAudioDevice::destroyAggregate() {}

bool OrvAudioDevice::startCapture(OrvAudioCaptureClient* client, QString* error)
{
    if (m_backend == nullptr) {
        // The error text is optional here, and the pointer goes on to the back end just as it
        // came.
        if (error != nullptr) {
            *error = QStringLiteral("no audio back end");
        }
        return false;
    }
    return m_backend->startCapture(m_deviceID, client, error);
}

void OrvAudioDevice::stopCapture(OrvAudioCaptureClient* client)
{
    // Without a back end no capture can have been started, so there is nothing to stop.
    if (m_backend != nullptr) {
        m_backend->stopCapture(client);
    }
}
