#pragma once

#include "audio/engine/AudioOutputDevice.h"
#include "audio/patch/SettingsPaneController.h"
#include "core/OrvSettingsRecord.h"
#include "log/warnings/TovraWarning.h"
#include "state/StateSource.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

class OrvAudioDevice;
class OrvKeyedArchiver;
class OrvKeyedUnarchiver;
class StateDelayedCalls;

// What a patch needs of the settings pane that owns it (the audio output or input
// settings of a workspace): its transactions, whether its workspace is a collaboration
// client's copy, which devices are connected now, and where delayed work is scheduled.
class AudioPatchSettings : public SettingsPaneController {
public:
    using SettingsPaneController::SettingsPaneController;

    // A remote workspace (a collaboration client's copy) never binds, opens or closes
    // devices.
    virtual bool workspaceIsRemote() const = 0;
    // Whether a device with this description is among the devices connected now.
    virtual bool deviceIsConnected(const QVariantMap& description) const = 0;
    // The patches' coalesced notifications run through it; tests put a clock of their own.
    virtual StateDelayedCalls& delayedCalls() = 0;
};

// The common base of the audio output and input patches: a named settings record bound
// to one audio device, either the device its recorded description names or the
// system's default device of the patch's direction. It follows the device's life (open,
// close, death, rate and stream changes), announces its changes through one coalesced
// notification, names channels, and matches OSC channel patterns for patches and cues.
//
// Main thread, except the accessors of the name, the device and the sample rate, which
// any thread may read.
class AudioPatch : public OrvSettingsRecord,
                   public StateSource,
                   public AudioOutputDeviceDelegate,
                   public TovraWarningSource {
public:
    // The position of a patch that is in no list.
    static constexpr std::uint64_t notFound = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A burst of change requests within this time gives one notification.
    static constexpr std::chrono::milliseconds notificationDelay{500};

    AudioPatch();
    ~AudioPatch() override;
    AudioPatch(const AudioPatch&) = delete;
    AudioPatch& operator=(const AudioPatch&) = delete;

    // --- Identity and fields --------------------------------------------------------------
    QString uniqueID() const override { return OrvPasteboardObject::uniqueID(); }
    QString name() const override;
    void setName(const QString& name);
    // None until a device was chosen or bound; kept while the device is absent.
    std::optional<QVariantMap> deviceDescription() const { return m_deviceDescription; }
    void setDeviceDescription(const std::optional<QVariantMap>& description) { m_deviceDescription = description; }
    bool useSystemDevice() const;
    void setUseSystemDevice(bool use);
    std::optional<double> deviceNominalSampleRate() const;
    std::uint64_t patchListIndex() const { return m_patchListIndex; }
    void setPatchListIndex(std::uint64_t index) { m_patchListIndex = index; }
    virtual QStringList settingsZones() const { return {}; }
    std::shared_ptr<OrvAudioDevice> device() const;
    bool rebuildingStream() const { return m_rebuildingStream; }
    void setRebuildingStream(bool rebuilding) { m_rebuildingStream = rebuilding; }
    std::optional<QVariantMap> tovra5MigrationDescription() const;
    void setTovra5MigrationDescription(const std::optional<QVariantMap>& description);

    // The recorded device's UID and channel counts (empty and 0 without a description),
    // also while that device is disconnected.
    QString deviceUID() const;
    std::uint64_t deviceInputChannels() const;
    std::uint64_t deviceOutputChannels() const;
    // The six keys "deviceUID", "deviceModelUID", "manufacturer", "name", "inputChannels"
    // and "outputChannels"; none for no device, device ID 0 or a device without a UID.
    static std::optional<QVariantMap> deviceDescriptionFromDevice(OrvAudioDevice* device);
    // Whether a device with exactly this description is connected now.
    static bool deviceWithDescriptionIsConnected(const QVariantMap& description);

    // --- The class side, answered by the concrete classes ---------------------------------
    virtual QString typeName() const { return QStringLiteral("audio patch"); }
    virtual QString patchUpdateNotificationName() const { return QStringLiteral(""); }
    virtual std::uint32_t systemAudioDeviceIDForPatchType() const { return 0; }
    virtual QString deviceNameWithChannelsFromDeviceDescription(const std::optional<QVariantMap>& description,
                                                                bool connected) const;
    // "Name - (8 Out)" from a recorded description, marked when the device is not connected.
    static QString deviceNameWithChannels(const std::optional<QVariantMap>& description, bool connected,
                                          const QString& channelsKey, const QString& direction);
    // The pane that owns the patch; null until the pane binds it.
    virtual AudioPatchSettings* settingsPane() const { return nullptr; }

    // --- Device binding -------------------------------------------------------------------
    // Re-resolves the device; true when the binding changed.
    bool updateDevice();
    // With true, first drops the device (without closing it), so a new one is looked up.
    bool updateDeviceForced(bool forced);
    virtual void updateLevelsAndEffects() {}
    virtual void updateInputSource() {}

    void audioDeviceDidOpen(AudioOutputDevice* device) override;
    void audioDeviceDidClose(AudioOutputDevice* device) override;
    void audioDeviceDidDie(AudioOutputDevice* device) override;
    void audioDeviceDidOverload(AudioOutputDevice* device) override;
    void audioDeviceNominalSampleRateDidChange(AudioOutputDevice* device) override;
    void audioDeviceStreamsDidChange(AudioOutputDevice* device) override;

    // --- The patch-changed notification -----------------------------------------------------
    // Posted under patchUpdateNotificationName() with the patch as object and its unique ID
    // as "uniqueID" in the user info. A request cancels the pending one and schedules a new
    // one notificationDelay later, so a burst gives one notification after its last request.
    void enqueueNotifyUpdatePatch();
    // Posts now, on the main thread's next turn; requests pending there collapse into one.
    // Any thread.
    void notifyUpdatePatch();

    // --- Menu texts ---------------------------------------------------------------------------
    QString nameForMenuItem() const;
    virtual QString deviceNameForMenuItem() const;
    virtual QVariantMap infoForPlaceholderMenuItem() const;
    QString description() const;

    // --- Channel names and OSC channel patterns ----------------------------------------------
    static QString nameForChannel(std::uint64_t channel, const QVariantMap& channelNames);
    static const QStringList& allChannelNumberStrings();
    static QStringList channelNumberStringsFrom(std::uint64_t from, std::uint64_t to);
    // The candidates the pattern matches (in their order), then the channels whose custom
    // name it matches, case-insensitively; with names involved the result is in ascending
    // numeric order. A malformed pattern matches nothing.
    static QStringList channelNumbersMatchingOSCPattern(const QString& pattern, const QStringList& channelNumberStrings,
                                                        const QVariantMap& channelNamesByNumber);

    // --- Equality, state, forms ---------------------------------------------------------------
    bool isEqual(const OrvPasteboardObject& other) const override;
    QString fileName() const override;

    QStringList stateKeys() const override;
    QSet<QString> transientStateKeys() const override { return {QStringLiteral("deviceNominalSampleRate")}; }
    QString canonicalStateKeyForKey(const QString& key) const override;
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const override;
    QVariant copyOfValueForStateKey(const QString& key) const override;
    void setValueForStateKey(const QVariant& value, const QString& key) override;
    // Records the key's value through the owning pane.
    virtual void updateStateValueForKey(const QString& key);

    // --- Warnings -------------------------------------------------------------------------------
    // Code 26 without a recorded device, 27 when it is recorded but not bound or dead
    // (category 7); cached until the next new binding. Subclasses append their own.
    QList<TovraWarningPtr> warnings() const override;
    QString warningSourceID() const override { return uniqueID(); }
    QString warningSourceNameForWarning(const TovraWarning&) const override { return QStringLiteral(""); }
    void fillInDetailsForWarning(TovraWarning&) override {}
    QString nameForWarningAction(const TovraWarningPtr&) const override { return QStringLiteral("Open Audio Settings"); }

    virtual QVariantMap dictionaryForOSC() const;
    // Sets every key of the dictionary whose value differs and notifies once. Only the
    // keys of oscSettableKeys() are accepted: any other key is refused, logged and
    // changes nothing. True when something was set.
    virtual bool updatePropertiesWithOSCDictionary(const QVariantMap& dictionary, double minVolumeDb);
    virtual QStringList oscSettableKeys() const { return {QStringLiteral("name")}; }

protected:
    // The keyed access behind the state and the OSC dictionary: one table per class.
    struct Property {
        std::function<QVariant(const AudioPatch&)> get;
        std::function<void(AudioPatch&, const QVariant&)> set;
    };
    using PropertyTable = QHash<QString, Property>;
    static const PropertyTable& basePropertyTable();
    virtual const PropertyTable& propertyTable() const { return basePropertyTable(); }
    // None (logged as an undefined key) for a key outside the table.
    QVariant valueForKey(const QString& key) const;
    void setValueForKey(const QVariant& value, const QString& key);

    // The patch of exactly class T in an archive, or none with the reason.
    template <typename T>
    static OrvPasteboardObjectPtr unarchivePatch(const QByteArray& data, OrvError& error)
    {
        std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
        if (!unarchiver) {
            return nullptr;
        }
        const QVariant root = unarchiver->decodeRootObjectOfClasses({orvArchiveClassName<T>()});
        if (unarchiver->error()) {
            error = *unarchiver->error();
            return nullptr;
        }
        auto patch = orvObjectCast<T>(root);
        if (patch == nullptr) {
            error = OrvError(OrvKeyedUnarchiver::errorDomain(), OrvKeyedUnarchiver::CorruptArchive,
                             QStringLiteral("the archive holds no %1").arg(T::recordClassName()));
        }
        return patch;
    }

    // A warning of this patch.
    TovraWarningPtr makeWarning(unsigned category, unsigned code) const;
    // The texts and icon of the warnings a patch class knows; other codes are left alone.
    struct WarningTexts {
        unsigned code;
        const char* simple;  // UTF-8
        const char* detail;
        const char* icon;
    };
    static void fillInWarningTexts(TovraWarning& warning, std::initializer_list<WarningTexts> texts);

    void encodePatchWithCoder(OrvKeyedArchiver& coder) const;
    void decodePatchWithCoder(OrvKeyedUnarchiver& coder);
    bool isEqualPatch(const AudioPatch& other) const;

private:
    void setDevice(std::shared_ptr<OrvAudioDevice> device);
    bool isBoundDevice(const AudioOutputDevice* device) const;

    mutable std::mutex m_lock;  // the name, the device, the rate and the migration record
    QString m_name = QStringLiteral("");
    std::optional<QVariantMap> m_deviceDescription;
    bool m_useSystemDevice = false;
    std::optional<double> m_deviceNominalSampleRate;
    std::uint64_t m_patchListIndex = notFound;
    std::shared_ptr<OrvAudioDevice> m_device;
    bool m_rebuildingStream = false;
    std::optional<QVariantMap> m_tovra5MigrationDescription;
    mutable std::optional<QList<TovraWarningPtr>> m_theWarnings;
    std::uint64_t m_pendingNotification = 0;
    bool m_hasPendingNotification = false;
    // Shared with the main-thread block that posts, so a patch that goes first is skipped.
    std::shared_ptr<std::atomic<bool>> m_postQueued = std::make_shared<std::atomic<bool>>(false);
};

using AudioPatchPtr = std::shared_ptr<AudioPatch>;
