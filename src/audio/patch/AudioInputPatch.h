#pragma once

#include "audio/patch/AudioPatch.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class AudioInputPatch;
class AudioInputSource;
class OrvAudioDevice;

// What an input patch needs of the audio input settings that own it.
class AudioInputPatchSettings : public AudioPatchSettings {
public:
    using AudioPatchSettings::AudioPatchSettings;
    // Shows the Audio Inputs tab with the patch selected.
    virtual void editInputPatch(AudioInputPatch& patch) = 0;
};

// The patch through which live sound enters a workspace: mic cues name an input patch,
// and the patch holds the live input of its device's input channels. Naming, binding,
// device events, the notification, archive, state and dictionary forms are the base's;
// its archive and state are exactly the base's.
//
// The live input is made through a factory (the device-input class of the engine's
// file layer, installed by the application); without one no input is made. Main thread.
class AudioInputPatch : public AudioPatch {
public:
    static QString recordClassName() { return QStringLiteral("AudioInputPatch"); }
    static QString settingsIdentifierSuffix() { return QStringLiteral(".settings.audio.input.patch"); }
    static QString updateNotificationName() { return QStringLiteral("TovraUpdateAudioInputPatch"); }
    static QString collectionName() { return QStringLiteral("settings/mic"); }

    // Makes the live input of a device, or none when the device's input cannot be set up.
    using InputSourceFactory = std::function<std::shared_ptr<AudioInputSource>(const std::shared_ptr<OrvAudioDevice>& device)>;
    static void setInputSourceFactory(InputSourceFactory factory);

    AudioInputPatch() = default;
    ~AudioInputPatch() override;

    // --- The record and archive class side --------------------------------------------------
    static QString archiveClassName() { return recordClassName(); }
    static QStringList archiveClassChain()
    {
        return {recordClassName(), QStringLiteral("AudioPatch"), QStringLiteral("OrvPasteboardObject"), QStringLiteral("NSObject")};
    }
    static const OrvPasteboardClass& staticPasteboardClass();
    const OrvPasteboardClass& pasteboardClass() const override { return staticPasteboardClass(); }
    QString classNameForCoder() const override;
    QString settingsIdentifier() const override { return settingsIdentifierWithSuffix(settingsIdentifierSuffix()); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override { encodePatchWithCoder(coder); }
    static std::shared_ptr<AudioInputPatch> initWithCoder(OrvKeyedUnarchiver& coder);

    QString patchUpdateNotificationName() const override { return updateNotificationName(); }
    std::uint32_t systemAudioDeviceIDForPatchType() const override;
    QString stateClassName() const override { return recordClassName(); }
    QString stateCollectionName() const override { return collectionName(); }
    QString deviceNameWithChannelsFromDeviceDescription(const std::optional<QVariantMap>& description,
                                                        bool connected) const override;
    static QString prependSystemInputToDeviceName(const QString& name) { return QStringLiteral("System Input - ") + name; }
    QString deviceNameForMenuItem() const override;

    // Plain pointer: the settings own their patches and clear this before they go.
    AudioInputPatchSettings* micSettings() const { return m_micSettings; }
    void setMicSettings(AudioInputPatchSettings* settings) { m_micSettings = settings; }
    AudioPatchSettings* settingsPane() const override { return m_micSettings; }

    // The live input of the bound device; none without a device or when it failed.
    std::shared_ptr<AudioInputSource> inputSource() const;
    // Keeps the input while the bound device object is the one it was made for; makes a
    // new one for a new device object; drops it without a device.
    void updateInputSource() override;
    bool isEqual(const OrvPasteboardObject& other) const override;

    // The base's warnings, then 29 when the recorded device has no inputs.
    QList<TovraWarningPtr> warnings() const override;
    QString warningSourceNameForWarning(const TovraWarning& warning) const override;
    void fillInDetailsForWarning(TovraWarning& warning) override;
    void performWarningAction(const TovraWarningPtr& warning) override;

protected:
    OrvPasteboardObjectPtr unarchiveRecord(const QByteArray& data, OrvError& error) const override;

private:
    AudioInputPatchSettings* m_micSettings = nullptr;
    mutable std::mutex m_sourceLock;
    std::shared_ptr<AudioInputSource> m_inputSource;
    // The device object the input was made for (the input's own device).
    std::weak_ptr<OrvAudioDevice> m_inputDevice;
};

using AudioInputPatchPtr = std::shared_ptr<AudioInputPatch>;
