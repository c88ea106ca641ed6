/*
 * Gives an audio patch its input side: a live input for the bound device, the device's name in
 * menus, and the texts of its warnings. updateInputSource() compares the device now bound with the
 * one the current input was made for and builds a new input only when the device object differs;
 * inputSource() hands out the result under the same lock. The factory that builds inputs is shared
 * by all patches, and a device bound before it is installed leaves the patch without an input
 * until a later update.
 */
#include "audio/patch/AudioInputPatch.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/file/AudioInputSource.h"
#include "log/TLog.h"

namespace {

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// The static is built on first use, so it is ready whatever order other files initialise in. It
// starts empty, which updateInputSource() tests before calling it.
AudioInputPatch::InputSourceFactory& inputSourceFactory()
{
    static AudioInputPatch::InputSourceFactory factory;
    return factory;
}

}  // namespace

void AudioInputPatch::setInputSourceFactory(InputSourceFactory factory) { inputSourceFactory() = std::move(factory); }

AudioInputPatch::~AudioInputPatch() = default;

const OrvPasteboardClass& AudioInputPatch::staticPasteboardClass()
{
    static const OrvPasteboardClassOf<AudioInputPatch, OrvSettingsRecordClass> recordClass(recordClassName());
    return recordClass;
}

QString AudioInputPatch::classNameForCoder() const { return orvArchiveClassName<AudioInputPatch>(); }

OrvPasteboardObjectPtr AudioInputPatch::unarchiveRecord(const QByteArray& data, OrvError& error) const
{
    return unarchivePatch<AudioInputPatch>(data, error);
}

std::shared_ptr<AudioInputPatch> AudioInputPatch::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto patch = std::make_shared<AudioInputPatch>();
    patch->decodePatchWithCoder(coder);
    return patch;
}

std::uint32_t AudioInputPatch::systemAudioDeviceIDForPatchType() const { return OrvAudioDevice::defaultInputDeviceID(); }

QString AudioInputPatch::deviceNameWithChannelsFromDeviceDescription(const std::optional<QVariantMap>& description,
                                                                   bool connected) const
{
    return deviceNameWithChannels(description, connected, text("inputChannels"), text("In"));
}

// Only a patch that follows the system device gets the prefix: a base name "X" becomes "System
// Input - X", while a chosen device stays "X".
QString AudioInputPatch::deviceNameForMenuItem() const
{
    const QString result = AudioPatch::deviceNameForMenuItem();
    return useSystemDevice() ? prependSystemInputToDeviceName(result) : result;
}

std::shared_ptr<AudioInputSource> AudioInputPatch::inputSource() const
{
    const std::lock_guard lock(m_sourceLock);
    return m_inputSource;
}

void AudioInputPatch::updateInputSource()
{
    const std::shared_ptr<OrvAudioDevice> bound = device();
    // Declared outside the locked scopes so that the old input is released only after the lock is
    // dropped, on the early return as well as at the end.
    std::shared_ptr<AudioInputSource> replaced;
    {
        const std::lock_guard lock(m_sourceLock);
        if (bound == nullptr) {
            replaced = std::exchange(m_inputSource, nullptr);
            m_inputDevice.reset();
            return;
        }
        // A null input fails this test even for the same device, so a creation that failed is
        // tried again on the next update. A device that has since gone locks to null and cannot
        // match.
        if (m_inputSource != nullptr && m_inputDevice.lock() == bound) {
            return;
        }
    }
    // Every new binding is a new device object, and so a new input.
    std::shared_ptr<AudioInputSource> made = inputSourceFactory() ? inputSourceFactory()(bound) : nullptr;
    // A failure is logged but does not return: the null result still replaces the old input, which
    // belonged to another device.
    if (made == nullptr) {
        TLog::log(QStringLiteral("AudioInputPatch: Could not create AudioDeviceInputSource: %1").arg(description()));
    }
    // The lock is taken again only now, so readers of inputSource() do not wait while the factory
    // sets up the device.
    const std::lock_guard lock(m_sourceLock);
    replaced = std::exchange(m_inputSource, std::move(made));
    m_inputDevice = bound;
}

bool AudioInputPatch::isEqual(const OrvPasteboardObject& other) const
{
    // Another kind of pasteboard object casts to null and compares unequal.
    const auto* patch = dynamic_cast<const AudioInputPatch*>(&other);
    return patch != nullptr && isEqualPatch(*patch);
}

QList<TovraWarningPtr> AudioInputPatch::warnings() const
{
    QList<TovraWarningPtr> list = AudioPatch::warnings();
    if (deviceInputChannels() < 1) {
        // The second number selects the text in fillInDetailsForWarning(), so the two have to
        // change together.
        list.append(makeWarning(7, 29));
    }
    return list;
}

QString AudioInputPatch::warningSourceNameForWarning(const TovraWarning&) const
{
    return QStringLiteral("Audio Input Patch '%1'").arg(nameForMenuItem());
}

void AudioInputPatch::fillInDetailsForWarning(TovraWarning& warning)
{
    fillInWarningTexts(warning, {
        {26, "No audio input device selected.",
         "Assign an audio device to this audio input patch in Workspace Settings \u2192 Audio \u2192 Inputs.", "workspace-warning"},
        {27, "Audio input device missing.",
         "Reconnect, turn on, or otherwise troubleshoot the audio device assigned to this audio input patch.", "status-disconnected"},
        {29, "Audio device has no inputs.", "Assign an audio device with at least one input channel to this audio input patch.",
         "workspace-warning"},
    });
}

void AudioInputPatch::performWarningAction(const TovraWarningPtr&)
{
    // The settings pointer is null until an owner is set and after it is cleared; the action then
    // does nothing.
    if (m_micSettings != nullptr) {
        m_micSettings->editInputPatch(*this);
    }
}
