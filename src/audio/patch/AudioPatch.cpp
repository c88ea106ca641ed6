/*
 * Binds a named patch to an audio device, found by its recorded UID or as the system default, and
 * announces changes to it. updateDevice() is the centre: rate and stream callbacks drop the device
 * and run it again, and a new binding refreshes sample rate, levels and input source and queues a
 * notification. That notification waits in a delayed call, then goes out through a post to the
 * main thread. State and OSC access share one table of getters and setters by key. A patch must be
 * owned by a shared_ptr, because notifications and warnings depend on weak_from_this() and
 * shared_from_this().
 */
#include "audio/patch/AudioPatch.h"

#include "audio/engine/OrvAudioDevice.h"
#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvMainThread.h"
#include "core/OrvNotificationCenter.h"
#include "core/OrvNull.h"
#include "log/TLog.h"
#include "osc/OrvOSCStringRegex.h"
#include "state/StateDelayedCalls.h"
#include "state/StateUndoDescriptor.h"

#include <QDateTime>

#include <algorithm>

namespace {

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// Delayed calls for patches that no pane owns yet.
StateDelayedCalls& fallbackDelayedCalls()
{
    // Built on first use and kept until the program ends, so a call scheduled here stays
    // cancellable through the same object.
    static StateMainLoopDelayedCalls calls;
    return calls;
}

QString describeDescription(const std::optional<QVariantMap>& description)
{
    if (!description) {
        return text("(null)");
    }
    // For log output only. The map iterates in key order, so two descriptions print their entries
    // in the same order and can be compared by eye, as in "{inputChannels = 2; name = Desk}".
    QStringList parts;
    for (auto it = description->cbegin(); it != description->cend(); ++it) {
        parts.append(QStringLiteral("%1 = %2").arg(it.key(), it.value().toString()));
    }
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral("; ")));
}

}  // namespace

AudioPatch::AudioPatch() = default;

AudioPatch::~AudioPatch()
{
    // The value under the key doesn't matter: being set at all turns the message on.
    if (OrvEnvironment::objectForKey(text("LogDealloc")).isValid()) {
        TLog::debug(QStringLiteral("dealloc %1").arg(description()));
    }
    if (m_hasPendingNotification) {
        (settingsPane() != nullptr ? settingsPane()->delayedCalls() : fallbackDelayedCalls()).cancel(m_pendingNotification);
    }
    if (m_device != nullptr) {
        // The device was given this patch as a raw pointer and may live on through another holder.
        // Clearing the delegate first also keeps close() from calling back into an object that is
        // being destroyed.
        m_device->setDelegate(nullptr);
        m_device->close();
    }
}

// ---------------------------------------------------------------- fields

QString AudioPatch::name() const
{
    const std::lock_guard lock(m_lock);
    return m_name;
}

void AudioPatch::setName(const QString& name)
{
    const std::lock_guard lock(m_lock);
    // A null string becomes an empty one, the same as the field's initial value, so "no name" has
    // a single stored form.
    m_name = name.isNull() ? QStringLiteral("") : name;
}

bool AudioPatch::useSystemDevice() const
{
    const std::lock_guard lock(m_lock);
    return m_useSystemDevice;
}

void AudioPatch::setUseSystemDevice(bool use)
{
    const std::lock_guard lock(m_lock);
    m_useSystemDevice = use;
}

std::optional<double> AudioPatch::deviceNominalSampleRate() const
{
    const std::lock_guard lock(m_lock);
    return m_deviceNominalSampleRate;
}

std::shared_ptr<OrvAudioDevice> AudioPatch::device() const
{
    const std::lock_guard lock(m_lock);
    return m_device;
}

void AudioPatch::setDevice(std::shared_ptr<OrvAudioDevice> device)
{
    const std::lock_guard lock(m_lock);
    m_device = std::move(device);
}

std::optional<QVariantMap> AudioPatch::tovra5MigrationDescription() const
{
    const std::lock_guard lock(m_lock);
    return m_tovra5MigrationDescription;
}

void AudioPatch::setTovra5MigrationDescription(const std::optional<QVariantMap>& description)
{
    const std::lock_guard lock(m_lock);
    m_tovra5MigrationDescription = description;
}

QString AudioPatch::deviceUID() const
{
    // The description is not among the fields m_lock protects, so this and the two channel counts
    // below belong to the main thread.
    return m_deviceDescription ? m_deviceDescription->value(text("deviceUID")).toString() : QString();
}

std::uint64_t AudioPatch::deviceInputChannels() const
{
    return m_deviceDescription ? m_deviceDescription->value(text("inputChannels")).toULongLong() : 0;
}

std::uint64_t AudioPatch::deviceOutputChannels() const
{
    return m_deviceDescription ? m_deviceDescription->value(text("outputChannels")).toULongLong() : 0;
}

std::optional<QVariantMap> AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice* device)
{
    // The identity of a description is its UID, so a device that can't supply one yields no
    // description instead of a partial one.
    if (device == nullptr || device->deviceID() == 0) {
        return std::nullopt;
    }
    const QString uid = device->deviceUID();
    if (uid.isEmpty()) {
        return std::nullopt;
    }
    // Empty texts get a fixed placeholder, which keeps all six keys filled and makes descriptions
    // of the same device compare equal.
    const auto orFallback = [](const QString& value, const char* fallback) {
        return value.isEmpty() ? QString::fromLatin1(fallback) : value;
    };
    QVariantMap description;
    description.insert(text("deviceUID"), uid);
    // An aggregate records the fixed word "aggregate" in place of its model UID.
    description.insert(text("deviceModelUID"),
                       device->isAggregate() ? text("aggregate") : orFallback(device->deviceModelUID(), "unknown model uid"));
    description.insert(text("manufacturer"), orFallback(device->manufacturer(), "unknown manufacturer"));
    description.insert(text("name"), orFallback(device->name(), "unknown device name"));
    description.insert(text("inputChannels"), qulonglong(device->inputChannels()));
    description.insert(text("outputChannels"), qulonglong(device->outputChannels()));
    return description;
}

// Finding the UID is not enough: all six values must agree. A device recorded with 8 output
// channels that now reports 2 counts as not connected, although its UID is found.
bool AudioPatch::deviceWithDescriptionIsConnected(const QVariantMap& description)
{
    const QString uid = description.value(text("deviceUID")).toString();
    if (uid.isEmpty()) {
        return false;
    }
    const auto device = OrvAudioDevice::deviceWithUID(uid);
    return device != nullptr && deviceDescriptionFromDevice(device.get()) == description;
}

QString AudioPatch::deviceNameWithChannelsFromDeviceDescription(const std::optional<QVariantMap>&, bool) const
{
    // The base has no direction to name, so it gives an empty text; a concrete class overrides
    // this and can build its text with deviceNameWithChannels().
    return QStringLiteral("");
}

QString AudioPatch::deviceNameWithChannels(const std::optional<QVariantMap>& description, bool connected,
                                           const QString& channelsKey, const QString& direction)
{
    if (!description) {
        return text("(unknown)");
    }
    // With the name "Desk", 8 under channelsKey and the direction "Out" this gives "Desk - (8
    // Out)", and "Desk - (8 Out) - (disconnected)" when not connected. All four texts go into one
    // arg() call because it substitutes in a single pass: a "%2" inside a device name stays as it
    // is.
    return QStringLiteral("%1 - (%2 %3)%4")
        .arg(description->value(text("name")).toString(), description->value(channelsKey).toString(), direction,
             connected ? QStringLiteral("") : text(" - (disconnected)"));
}

// ---------------------------------------------------------------- binding

bool AudioPatch::updateDeviceForced(bool forced)
{
    if (forced) {
        // Dropped, not closed: the old object closes when its last holder lets it go.
        if (const auto old = device()) {
            old->setDelegate(nullptr);
        }
        setDevice(nullptr);
    }
    // After a forced drop updateDevice() starts without an old device, so it looks one up afresh.
    // It also sees nothing that was open, so it does not open the new device itself.
    return updateDevice();
}

bool AudioPatch::updateDevice()
{
    const AudioPatchSettings* pane = settingsPane();
    // Checked before anything is touched, so in a remote workspace the description, the sample
    // rate and the warnings stay as they were too.
    if (pane != nullptr && pane->workspaceIsRemote()) {
        return false;
    }
    const std::shared_ptr<OrvAudioDevice> old = device();
    // Remembered before the old device is closed below, so that its replacement can be opened in
    // turn.
    const bool wasOpen = old != nullptr && old->isOpen();
    std::shared_ptr<OrvAudioDevice> bound = old;
    // Tells a lookup from a kept binding. A lookup that finds nothing still counts, so the
    // warnings are built anew and a notification is queued even when the device was null before
    // and after.
    bool lookedUp = false;

    if (useSystemDevice()) {
        // 0 means there is no system device. A bound device is then let go, and with none bound
        // nothing is looked up.
        const std::uint32_t systemID = systemAudioDeviceIDForPatchType();
        if (bound == nullptr) {
            if (systemID != 0) {
                bound = OrvAudioDevice::deviceWithID(systemID);
                lookedUp = true;
            }
        } else if (systemID == 0) {
            bound = nullptr;
        } else if (bound->deviceID() != systemID) {
            bound = OrvAudioDevice::deviceWithID(systemID);
            lookedUp = true;
        }
    } else {
        // The same three cases as for the system device, with the recorded UID in place of the ID
        // and an empty UID in place of 0.
        const QString uid = deviceUID();
        if (bound == nullptr) {
            if (!uid.isEmpty()) {
                bound = OrvAudioDevice::deviceWithUID(uid);
                lookedUp = true;
            }
        } else if (uid.isEmpty()) {
            bound = nullptr;
        } else if (bound->deviceUID() != uid) {
            // The patch now names another device. If that one is absent the result is null and the
            // old device is still released below.
            bound = OrvAudioDevice::deviceWithUID(uid);
            lookedUp = true;
        }
    }

    // Skipped when the same device stays bound and is already described. Otherwise the description
    // is taken from the device, which is how a patch on the system device comes to record what it
    // uses.
    if (bound != nullptr && !(bound == old && m_deviceDescription)) {
        const std::optional<QVariantMap> fresh = deviceDescriptionFromDevice(bound.get());
        // A device that can't be described leaves the earlier description in place, so the patch
        // still knows which device it wants.
        if (fresh && fresh != m_deviceDescription) {
            if (!useSystemDevice() && m_deviceDescription) {
                TLog::log(QStringLiteral("Replacing Audio Patch device description. The same deviceUID has a different device "
                                         "description. This should only be true for aggregates. We should consider matching on "
                                         "more than the deviceUID for aggregates. \nBefore: %1\nAfter: %2")
                              .arg(describeDescription(m_deviceDescription), describeDescription(fresh)));
            }
            m_deviceDescription = fresh;
        }
    }

    // Nothing was looked up and nothing released: only the input source is refreshed, without
    // closing the device, notifying or clearing the warnings.
    if (!lookedUp && bound == old) {
        updateInputSource();
        return false;
    }

    if (old != nullptr) {
        // Detached before closing, so that the old device's closing is not reported to this patch.
        old->setDelegate(nullptr);
        old->close();
    }
    // Stored before the delegate is set and the device opened: audioDeviceDidOpen() ignores a
    // device that is not the bound one, so a callback during open() would otherwise be lost.
    setDevice(bound);
    if (bound != nullptr) {
        bound->setDelegate(this);
        if (wasOpen) {
            bound->open();
        }
        {
            // The lock covers just this assignment. The calls after it can read the rate through
            // deviceNominalSampleRate(), which takes the same non-recursive mutex.
            const std::lock_guard lock(m_lock);
            m_deviceNominalSampleRate = bound->nominalSampleRate();
        }
        updateStateValueForKey(text("deviceNominalSampleRate"));
        updateLevelsAndEffects();
    }
    updateInputSource();
    {
        const std::lock_guard lock(m_lock);
        // The cached list described the former binding; the next warnings() call builds a new one.
        m_theWarnings.reset();
    }
    enqueueNotifyUpdatePatch();
    return true;
}

bool AudioPatch::isBoundDevice(const AudioOutputDevice* device) const
{
    const auto bound = this->device();
    // Compares objects, not UIDs, so a late open or close callback from a replaced object for the
    // same hardware is ignored.
    return bound != nullptr && bound.get() == device;
}

void AudioPatch::audioDeviceDidOpen(AudioOutputDevice* device)
{
    if (!isBoundDevice(device)) {
        return;
    }
    if (OrvEnvironment::logLevel() > 1) {
        TLog::log(QStringLiteral("audioDeviceDidOpen: %1").arg(device->name()));
    }
    updateLevelsAndEffects();
    enqueueNotifyUpdatePatch();
}

void AudioPatch::audioDeviceDidClose(AudioOutputDevice* device)
{
    if (!isBoundDevice(device)) {
        return;
    }
    if (OrvEnvironment::logLevel() > 1) {
        TLog::log(QStringLiteral("audioDeviceDidClose: %1").arg(device->name()));
    }
    enqueueNotifyUpdatePatch();
}

void AudioPatch::audioDeviceDidDie(AudioOutputDevice* device)
{
    // Logged before the match, so the death of a device that is not bound here, or a null device,
    // is reported too.
    TLog::error(QStringLiteral("Warning: audioDeviceDidDie: %1").arg(device != nullptr ? device->name() : QString()));
    const auto bound = this->device();
    // Matched by device ID, so the callback may come through another object for the same device.
    if (bound != nullptr && device != nullptr && device->deviceID() == bound->deviceID()) {
        // The description stays: the patch shows the device as missing and binds it again
        // by its UID when it returns.
        bound->setDelegate(nullptr);
        setDevice(nullptr);
    }
    enqueueNotifyUpdatePatch();
}

void AudioPatch::audioDeviceDidOverload(AudioOutputDevice* device)
{
    if (device == nullptr) {
        return;
    }
    // The UID is the key for the time of the last report, so a device without one can't be
    // throttled and is passed over.
    const QString uid = device->deviceUID();
    if (uid.isEmpty()) {
        return;
    }
    // One report per device and quarter second, whichever patch or workspace hears it.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // No stored time reads as 0, so the first overload is reported. After a report at 10.00 s, one
    // at 10.10 s is dropped and one at 10.30 s is logged. Dropped overloads don't move the stored
    // time, so a steady stream still gets through about every quarter second.
    const double last = OrvEnvironment::objectForKey(uid).toDouble();
    if (now - last >= 0.25) {
        TLog::error(QStringLiteral("Warning: audioDeviceDidOverload: %1").arg(device->name()));
        OrvEnvironment::setObject(now, uid);
    }
}

void AudioPatch::audioDeviceNominalSampleRateDidChange(AudioOutputDevice* device)
{
    // This local shared_ptr keeps the old object alive until the handler returns, while the forced
    // update makes the patch drop its own reference.
    const auto bound = this->device();
    if (bound == nullptr || device == nullptr || device->deviceUID() != bound->deviceUID()) {
        return;
    }
    TLog::log(QStringLiteral("audioDeviceNominalSampleRateDidChange: %1").arg(device->name()));
    // Forced because the UID has not changed: a plain updateDevice() would keep the device and
    // never read the new sample rate.
    updateDeviceForced(true);
}

void AudioPatch::audioDeviceStreamsDidChange(AudioOutputDevice* device)
{
    const auto bound = this->device();
    if (bound == nullptr || device == nullptr || device->deviceUID() != bound->deviceUID()) {
        return;
    }
    TLog::log(QStringLiteral("audioDeviceStreamsDidChange: %1").arg(device->name()));
    // Forced for the same reason as after a rate change, and here it also lets the changed channel
    // counts reach the description.
    updateDeviceForced(true);
    // If the update has queued a notification already, this request replaces it, so there is still
    // just one.
    enqueueNotifyUpdatePatch();
}

// ---------------------------------------------------------------- notification

void AudioPatch::enqueueNotifyUpdatePatch()
{
    StateDelayedCalls& calls = settingsPane() != nullptr ? settingsPane()->delayedCalls() : fallbackDelayedCalls();
    // Each request restarts the wait. With a delay of 500 ms, requests at 0, 300 and 600 ms give
    // one notification at 1100 ms.
    if (m_hasPendingNotification) {
        calls.cancel(m_pendingNotification);
    }
    // A weak reference, so that waiting work does not keep the patch alive. The block uses this
    // only after finding the reference unexpired; for a patch no shared_ptr owns it is expired
    // from the start and nothing is announced.
    const std::weak_ptr<OrvPasteboardObject> weak = weak_from_this();
    m_hasPendingNotification = true;
    m_pendingNotification = calls.callAfter(notificationDelay, [this, weak] {
        if (weak.expired()) {
            return;
        }
        // The call is spent, so its ID must not be cancelled by the next request.
        m_hasPendingNotification = false;
        notifyUpdatePatch();
    });
}

void AudioPatch::notifyUpdatePatch()
{
    // An atomic exchange, so of several threads asking at once exactly one queues the post.
    if (m_postQueued->exchange(true)) {
        return;  // one is on its way: the two would say the same
    }
    const std::weak_ptr<OrvPasteboardObject> weak = weak_from_this();
    // The block holds its own share of the flag and can clear it even after the patch is gone.
    const std::shared_ptr<std::atomic<bool>> queued = m_postQueued;
    OrvMainThread::post([weak, queued] {
        // Cleared before the notification goes out: a change made by an observer during the post
        // then queues another one instead of being swallowed.
        queued->store(false);
        // The locked pointer keeps the patch alive while the observers run.
        const auto self = std::dynamic_pointer_cast<AudioPatch>(weak.lock());
        if (self == nullptr) {
            return;
        }
        OrvNotificationCenter::defaultCenter().post(self->patchUpdateNotificationName(), self.get(),
                                                    {{text("uniqueID"), self->uniqueID()}});
    });
}

// ---------------------------------------------------------------- menu texts

QString AudioPatch::nameForMenuItem() const
{
    const QString patchName = name();
    // A patch without a name is shown by its device text alone.
    return patchName.isEmpty() ? deviceNameForMenuItem() : QStringLiteral("%1 - %2").arg(patchName, deviceNameForMenuItem());
}

QString AudioPatch::deviceNameForMenuItem() const
{
    if (!m_deviceDescription || !m_deviceDescription->contains(text("name"))) {
        return text("(no device)");
    }
    // A collaboration client's copy binds nothing: it names the recorded device as this
    // machine sees it.
    const AudioPatchSettings* pane = settingsPane();
    if (pane != nullptr && pane->workspaceIsRemote()) {
        return deviceNameWithChannelsFromDeviceDescription(m_deviceDescription, pane->deviceIsConnected(*m_deviceDescription));
    }
    const auto bound = device();
    // A device that died but is still held counts as disconnected.
    return deviceNameWithChannelsFromDeviceDescription(m_deviceDescription, bound != nullptr && !bound->hasDied());
}

QVariantMap AudioPatch::infoForPlaceholderMenuItem() const
{
    // A missing description is given as an empty map, so the key is present either way.
    return {{text("uniqueID"), uniqueID()},
            {text("name"), name()},
            {text("nameForMenuItem"), nameForMenuItem()},
            {text("useSystemDevice"), useSystemDevice()},
            {text("deviceDescription"), m_deviceDescription.value_or(QVariantMap())}};
}

QString AudioPatch::description() const
{
    const auto bound = device();
    return QStringLiteral("<%1 %2: name: %3, %4 deviceUID: %5, device: %6>")
        .arg(pasteboardClass().className(), uniqueID(), name(), useSystemDevice() ? text("(default device)") : QStringLiteral(""),
             deviceUID(), bound != nullptr ? bound->description() : text("(null)"));
}

// ---------------------------------------------------------------- channels

QString AudioPatch::nameForChannel(std::uint64_t channel, const QVariantMap& channelNames)
{
    // Custom names are keyed by the decimal channel number. With {"3": "Sub"} channel 3 gives
    // "Sub" and channel 4 gives "4"; an empty custom name counts as none.
    const QString number = QString::number(channel);
    const QVariant custom = channelNames.value(number);
    return custom.isValid() && !custom.toString().isEmpty() ? custom.toString() : number;
}

const QStringList& AudioPatch::allChannelNumberStrings()
{
    static const QStringList strings = [] {
        QStringList list;
        // Starts at 0 so that the string for channel n sits at index n, which
        // channelNumberStringsFrom() depends on. The list has 129 entries.
        for (int n = 0; n <= 128; ++n) {
            list.append(QString::number(n));
        }
        return list;
    }();
    return strings;
}

QStringList AudioPatch::channelNumberStringsFrom(std::uint64_t from, std::uint64_t to)
{
    QStringList strings;
    // Both ends are included, and from greater than to gives an empty list. For 127 to 130 the
    // first two strings come from the shared list and 129 and 130 are made here.
    for (std::uint64_t n = from; n <= to; ++n) {
        strings.append(n < std::uint64_t(allChannelNumberStrings().size()) ? allChannelNumberStrings().at(qsizetype(n))
                                                                           : QString::number(n));
    }
    return strings;
}

QStringList AudioPatch::channelNumbersMatchingOSCPattern(const QString& pattern, const QStringList& channelNumberStrings,
                                                         const QVariantMap& channelNamesByNumber)
{
    // Case-insensitive: both sides in lower case.
    const std::optional<OrvOSCPattern> compiled = OrvOSCPattern::compile(pattern.toLower());
    if (!compiled) {
        return {};
    }
    QStringList matches;
    for (const QString& candidate : channelNumberStrings) {
        if (compiled->matches(candidate)) {
            matches.append(candidate);
        }
    }
    bool named = false;
    // Names are tested for every entry of the map, so a channel outside the candidates can be
    // added. With candidates 1 to 3 and {"2": "Kick"}, the pattern "{3,kick}" first yields "3",
    // then "2" by its name.
    for (auto it = channelNamesByNumber.cbegin(); it != channelNamesByNumber.cend(); ++it) {
        if (compiled->matches(it.value().toString().toLower())) {
            named = true;
            if (!matches.contains(it.key())) {
                matches.append(it.key());
            }
        }
    }
    if (named) {
        // Channels found by name were appended in the map's text order, where "10" comes before
        // "2", so the list is sorted by number. Without a name match the candidates keep their
        // given order.
        std::sort(matches.begin(), matches.end(),
                  [](const QString& a, const QString& b) { return a.toULongLong() < b.toULongLong(); });
    }
    return matches;
}

// ---------------------------------------------------------------- equality and files

bool AudioPatch::isEqualPatch(const AudioPatch& other) const
{
    // The bound device object and its sample rate take no part: two patches can be equal while
    // just one of them has its device present.
    return OrvPasteboardObject::isEqual(other) && name() == other.name()
           && m_deviceDescription == other.m_deviceDescription;
}

bool AudioPatch::isEqual(const OrvPasteboardObject& other) const
{
    const auto* patch = dynamic_cast<const AudioPatch*>(&other);
    return patch != nullptr && isEqualPatch(*patch);
}

QString AudioPatch::fileName() const
{
    const QString patchName = name();
    // The stored index counts from 0 and the name from 1: an unnamed patch at index 2 becomes
    // "Patch 3".
    return settingsFileName(patchName.isEmpty() ? QStringLiteral("Patch %1").arg(qint64(m_patchListIndex) + 1) : patchName);
}

// ---------------------------------------------------------------- keyed access and state

const AudioPatch::PropertyTable& AudioPatch::basePropertyTable()
{
    // The setters only store the value. Writing the description or useSystemDevice here does not
    // rebind; updateDevice() does that. An invalid QVariant stands for "no value" in both
    // directions.
    static const PropertyTable table{
        {text("uniqueID"),
         {[](const AudioPatch& p) { return QVariant(p.uniqueID()); },
          [](AudioPatch& p, const QVariant& v) { p.setUniqueID(v.toString()); }}},
        {text("name"),
         {[](const AudioPatch& p) { return QVariant(p.name()); },
          [](AudioPatch& p, const QVariant& v) { p.setName(v.toString()); }}},
        {text("deviceDescription"),
         {[](const AudioPatch& p) { return p.m_deviceDescription ? QVariant(*p.m_deviceDescription) : QVariant(); },
          [](AudioPatch& p, const QVariant& v) {
              // Anything but a map clears the description, including the invalid value that
              // setValueForKey() passes for a null.
              p.m_deviceDescription = v.typeId() == QMetaType::QVariantMap ? std::optional(v.toMap()) : std::nullopt;
          }}},
        {text("useSystemDevice"),
         {[](const AudioPatch& p) { return QVariant(p.useSystemDevice()); },
          [](AudioPatch& p, const QVariant& v) { p.setUseSystemDevice(v.toBool()); }}},
        {text("deviceNominalSampleRate"),
         {[](const AudioPatch& p) {
              const auto rate = p.deviceNominalSampleRate();
              return rate ? QVariant(*rate) : QVariant();
          },
          [](AudioPatch& p, const QVariant& v) {
              // The rate has no setter method that would lock, so the table entry takes the lock
              // itself.
              const std::lock_guard lock(p.m_lock);
              p.m_deviceNominalSampleRate = v.isValid() ? std::optional(v.toDouble()) : std::nullopt;
          }}},
    };
    return table;
}

QVariant AudioPatch::valueForKey(const QString& key) const
{
    // The iterator is compared with the end from a second propertyTable() call, so an override
    // must return the same table object each time.
    const auto it = propertyTable().constFind(key);
    if (it == propertyTable().cend()) {
        TLog::error(QStringLiteral("ERROR: undefined key in %1")
                        .arg(QStringLiteral("%1: %2 '%3'").arg(pasteboardClass().className(), text("valueForUndefinedKey"), key)));
        return {};
    }
    return it->get(*this);
}

void AudioPatch::setValueForKey(const QVariant& value, const QString& key)
{
    const auto it = propertyTable().constFind(key);
    if (it == propertyTable().cend()) {
        TLog::error(QStringLiteral("ERROR: undefined key in %1")
                        .arg(QStringLiteral("%1: %2 '%3'").arg(pasteboardClass().className(), text("setValue:forUndefinedKey"), key)));
        return;
    }
    // Null objects become an invalid QVariant, so the setters have just one form of "no value" to
    // handle.
    it->set(*this, OrvNull::isNull(value) ? QVariant() : value);
}

QStringList AudioPatch::stateKeys() const
{
    // Each key here needs an entry in the property table, since state values are read and written
    // through it.
    return {text("uniqueID"), text("name"), text("deviceDescription"), text("useSystemDevice"), text("deviceNominalSampleRate")};
}

QString AudioPatch::canonicalStateKeyForKey(const QString& key) const
{
    return stateKeys().contains(key) ? key : QString();
}

std::shared_ptr<StateUndoDescriptor> AudioPatch::undoDescriptorForStateKey(const QString& key) const
{
    if (key == text("name")) {
        return StateUndoDescriptor::humanDescriptorForKey(key, text("audio patch name"), text("audio patch names"));
    }
    // Both keys decide which device is used, so they share one undo text.
    if (key == text("deviceDescription") || key == text("useSystemDevice")) {
        return StateUndoDescriptor::humanDescriptorForKey(key, text("audio patch device"), text("audio patch devices"));
    }
    return StateUndoDescriptor::emptyHumanDescriptorForKey(key);
}

QVariant AudioPatch::copyOfValueForStateKey(const QString& key) const
{
    // Values are QVariants of plain data: a copy is the value itself.
    return valueForKey(key);
}

void AudioPatch::setValueForStateKey(const QVariant& value, const QString& key) { setValueForKey(value, key); }

void AudioPatch::updateStateValueForKey(const QString& key)
{
    // A patch without a pane records nothing.
    if (AudioPatchSettings* pane = settingsPane()) {
        pane->updateStateKey(key, this);
    }
}

// ---------------------------------------------------------------- warnings

TovraWarningPtr AudioPatch::makeWarning(unsigned category, unsigned code) const
{
    TovraWarningPtr warning = TovraWarning::create();
    // shared_from_this() throws if no shared_ptr owns the patch, so warnings can't be made during
    // construction. The const_cast is needed because the warning takes a non-const source.
    auto self = std::dynamic_pointer_cast<TovraWarningSource>(const_cast<AudioPatch*>(this)->shared_from_this());
    warning->setSource(self);
    warning->setCategory(category);
    warning->setCode(code);
    return warning;
}

void AudioPatch::fillInWarningTexts(TovraWarning& warning, std::initializer_list<WarningTexts> texts)
{
    for (const WarningTexts& entry : texts) {
        // Only the code is compared, not the category, and if a code is listed twice the later
        // entry wins.
        if (entry.code == warning.code()) {
            warning.setSimpleDescription(QString::fromUtf8(entry.simple));
            warning.setDetailDescription(QString::fromUtf8(entry.detail));
            warning.setIconName(QString::fromLatin1(entry.icon));
        }
    }
}

QList<TovraWarningPtr> AudioPatch::warnings() const
{
    // Held for the whole method, and the mutex is not recursive: read m_device directly here,
    // since device() would deadlock. The same goes for anything makeWarning() calls.
    const std::lock_guard lock(m_lock);
    if (!m_theWarnings) {
        QList<TovraWarningPtr> list;
        if (!m_deviceDescription) {
            list.append(makeWarning(7, 26));
        } else if (m_device == nullptr || m_device->hasDied()) {
            list.append(makeWarning(7, 27));
        }
        // An empty list is cached as well; only an unset optional means the warnings must be
        // worked out.
        m_theWarnings = list;
    }
    return *m_theWarnings;
}

// ---------------------------------------------------------------- OSC dictionary

QVariantMap AudioPatch::dictionaryForOSC() const
{
    // "name" carries the menu text, so a patch without a name of its own can still be told by its
    // device.
    return {{text("uniqueID"), uniqueID()}, {text("name"), nameForMenuItem()}};
}

bool AudioPatch::updatePropertiesWithOSCDictionary(const QVariantMap& dictionary, double /*minVolumeDb*/)
{
    const QStringList settable = oscSettableKeys();
    bool changed = false;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (!settable.contains(it.key())) {
            // Only the patch's own OSC keys may be written from outside: never its
            // identity, its device binding or anything the property table holds besides.
            TLog::error(QStringLiteral("ERROR: undefined key in %1")
                            .arg(QStringLiteral("%1: %2 '%3'")
                                     .arg(pasteboardClass().className(), text("setValue:forUndefinedKey"), it.key())));
            continue;
        }
        // Equal values are skipped, so sending the same dictionary again causes no notification.
        if (valueForKey(it.key()) != it.value()) {
            setValueForKey(it.value(), it.key());
            changed = true;
        }
    }
    if (changed) {
        // Goes straight to the main-thread post without the 500 ms wait, once however many keys
        // changed.
        notifyUpdatePatch();
    }
    return changed;
}

// ---------------------------------------------------------------- archive

void AudioPatch::encodePatchWithCoder(OrvKeyedArchiver& coder) const
{
    // Neither the bound device nor its sample rate is archived; updateDevice() obtains both again.
    // The key strings must match those in decodePatchWithCoder().
    coder.encodeObject(uniqueID(), text("uniqueID"));
    coder.encodeObject(name(), text("name"));
    coder.encodeObject(m_deviceDescription ? QVariant(*m_deviceDescription) : QVariant(), text("deviceDescription"));
    coder.encodeObject(useSystemDevice(), text("useSystemDevice"));
}

void AudioPatch::decodePatchWithCoder(OrvKeyedUnarchiver& coder)
{
    if (coder.containsValueForKey(text("uniqueID"))) {
        const QString id = coder.decodeString(text("uniqueID"));
        // A missing or empty ID leaves the patch the one it already has.
        if (!id.isEmpty()) {
            setUniqueID(id);
        }
    }
    if (coder.containsValueForKey(text("name"))) {
        setName(coder.decodeString(text("name")));
    }
    const QVariant description = coder.decodeObjectOfClasses(
        {text("NSDictionary"), text("NSMutableDictionary"), text("NSString"), text("NSNumber")}, text("deviceDescription"));
    // Without a readable map the current description is kept, not cleared.
    if (description.typeId() == QMetaType::QVariantMap) {
        m_deviceDescription = description.toMap();
    }
    const QVariant system = coder.decodeObjectOfClasses({text("NSNumber")}, text("useSystemDevice"));
    // A missing value is an invalid QVariant and reads as false, so the patch then follows its
    // recorded device.
    setUseSystemDevice(system.toBool());
    // The position is not in the archive, so a decoded patch starts at 0 and not at notFound.
    m_patchListIndex = 0;
}
