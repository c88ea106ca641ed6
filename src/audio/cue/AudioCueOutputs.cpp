/*
 * Connects audio cues to their workspace's output settings. A lookup installed by
 * installOverSettings finds one settings adapter per live settings object, and each patch query on
 * that adapter ends in adapterForPatch, which maps a settings patch to its one cue-side adapter.
 * The settings are held weakly and locked anew on each call, so queries still have an answer once
 * they are gone. m_lock guards the two caches, patch adapters and missing-patch warnings; a change
 * of the patch list empties the warnings, while stale adapters go at the next adapterForPatch
 * call.
 */
#include "audio/cue/AudioCueOutputs.h"

#include "audio/cue/AudioCue.h"

#include <algorithm>
#include <vector>

std::shared_ptr<AudioCueOutputSettingsAdapter> AudioCueOutputSettingsAdapter::create(
    const std::shared_ptr<AudioCueSettingsController>& settings)
{
    // Uses new because std::make_shared cannot reach the private constructor. The result must be
    // owned by a shared_ptr, as warningForMissingOutputPatchForCue calls shared_from_this().
    return std::shared_ptr<AudioCueOutputSettingsAdapter>(new AudioCueOutputSettingsAdapter(settings));
}

// m_notificationObject is kept only as an identity, so notificationObject() goes on answering the
// same pointer after the settings have been released.
AudioCueOutputSettingsAdapter::AudioCueOutputSettingsAdapter(const std::shared_ptr<AudioCueSettingsController>& settings)
    : m_settings(settings), m_notificationObject(settings.get())
{
    // The settings announce every change of their list with themselves as the object; the
    // shared warnings are handed out afresh after it, as cues recompute theirs.
    m_listObserver = OrvNotificationCenter::defaultCenter().addObserver(
        AudioOutputPatch::updateNotificationName(), m_notificationObject, [this](const OrvNotification&) {
            // warningForMissingOutputPatchForCue fills this list under the same lock; resetting it
            // makes the next call start a new one.
            std::lock_guard lock(m_lock);
            m_missingPatchWarnings.reset();
        });
}

AudioCueOutputSettingsAdapter::~AudioCueOutputSettingsAdapter() = default;

AudioCueOutputPatchPtr AudioCueOutputSettingsAdapter::adapterForPatch(const AudioOutputPatchPtr& patch) const
{
    if (patch == nullptr) {
        return nullptr;
    }
    const auto settings = m_settings.lock();
    std::lock_guard lock(m_lock);
    const QList<AudioOutputPatchPtr> listed = settings ? settings->audioOutputPatches() : QList<AudioOutputPatchPtr>();
    // Pruning comes before the search, so an unlisted patch cannot be answered from the cache.
    // With the settings gone, the list is empty and every cached adapter is dropped.
    m_patches.removeIf([&](const auto& adapter) { return !listed.contains(adapter->patch()); });
    for (const auto& adapter : std::as_const(m_patches)) {
        if (adapter->patch() == patch) {
            return adapter;
        }
    }
    // An adapter for an unlisted patch would be pruned by the next call, and a later request would
    // then yield a different pointer, so none is made.
    if (!listed.contains(patch)) {
        return nullptr;
    }
    auto adapter = std::make_shared<AudioCueOutputPatchAdapter>(patch);
    m_patches.append(adapter);
    return adapter;
}

AudioCueOutputPatchPtr AudioCueOutputSettingsAdapter::outputPatchWithUniqueID(const QString& uniqueID) const
{
    const auto settings = m_settings.lock();
    return settings && !uniqueID.isEmpty() ? adapterForPatch(settings->outputPatchWithUniqueID(uniqueID)) : nullptr;
}

AudioCueOutputPatchPtr AudioCueOutputSettingsAdapter::outputPatchAtIndex(std::size_t index) const
{
    const auto settings = m_settings.lock();
    return settings ? adapterForPatch(settings->outputPatchAtIndex(index)) : nullptr;
}

QList<AudioCueOutputPatchPtr> AudioCueOutputSettingsAdapter::outputPatchesMatchingLastSeenPatchInfo(const QVariantMap& info) const
{
    QList<AudioCueOutputPatchPtr> matching;
    if (const auto settings = m_settings.lock()) {
        for (const auto& patch : settings->outputPatchesMatchingLastSeenPatchInfo(info)) {
            // Patches that are no longer listed by the time they are looked up give null and are
            // left out, so callers get no null entries.
            if (auto adapter = adapterForPatch(patch)) {
                matching.append(std::move(adapter));
            }
        }
    }
    return matching;
}

AudioCueOutputPatchPtr AudioCueOutputSettingsAdapter::outputPatchWithLegacyType(const QString& type, std::int64_t number) const
{
    const auto settings = m_settings.lock();
    if (!settings || type.isEmpty()) {
        return nullptr;
    }
    for (const auto& patch : settings->audioOutputPatches()) {
        const std::optional<QVariantMap> migration = patch->tovra5MigrationDescription();
        if (!migration || migration->value(QStringLiteral("Type")).toString() != type) {
            continue;
        }
        bool ok = false;
        const double patchNumber = migration->value(QStringLiteral("PatchNumber")).toDouble(&ok);
        // The ok flag keeps a missing or non-numeric "PatchNumber", which converts to 0, from
        // matching number 0. The comparison is made in double, so a stored 2.0 matches 2 but 2.5
        // matches no number.
        if (ok && patchNumber == double(number)) {
            return adapterForPatch(patch);
        }
    }
    return nullptr;
}

double AudioCueOutputSettingsAdapter::maxVolume() const
{
    const auto settings = m_settings.lock();
    // The qualified call picks the base class default of 12.0 decibels; an unqualified one would
    // dispatch back to this override.
    return settings ? settings->maxVolume() : AudioCueOutputSettings::maxVolume();
}

OrvAudioUtilitiesPtr AudioCueOutputSettingsAdapter::audioUtilities() const
{
    const auto settings = m_settings.lock();
    return settings ? settings->audioUtilities() : nullptr;
}

TovraWarningPtr AudioCueOutputSettingsAdapter::warningForMissingOutputPatchForCue(const Cue& cue) const
{
    // Builds a candidate first, then looks for an equal one already handed out, so cues whose
    // warnings compare equal share a single object. The last-seen patch info is set only for an
    // AudioCue; other cues give a candidate without it.
    TovraWarningPtr warning = TovraWarning::create();
    // This method is const but the source is passed as non-const, hence the cast.
    warning->setSource(std::const_pointer_cast<AudioCueOutputSettingsAdapter>(shared_from_this()));
    warning->setCategory(missingPatchCategory);
    warning->setCode(missingPatchCode);
    if (const auto* audioCue = dynamic_cast<const AudioCue*>(&cue)) {
        warning->setUserInfo(audioCue->lastSeenAudioOutputPatchInfo());
    }
    std::lock_guard lock(m_lock);
    if (!m_missingPatchWarnings) {
        m_missingPatchWarnings.emplace();
    }
    for (const TovraWarningPtr& held : std::as_const(*m_missingPatchWarnings)) {
        if (held->isEqual(*warning)) {
            return held;
        }
    }
    m_missingPatchWarnings->append(warning);
    return warning;
}

QString AudioCueOutputSettingsAdapter::warningSourceID() const
{
    const auto settings = m_settings.lock();
    return settings ? settings->stateCollectionName() : AudioOutputPatch::collectionName();
}

void AudioCueOutputSettingsAdapter::fillInDetailsForWarning(TovraWarning& warning)
{
    // Warnings with another code keep their texts and icon.
    if (warning.code() != missingPatchCode) {
        return;
    }
    warning.setSimpleDescription(QStringLiteral("Audio output patch missing."));
    warning.setDetailDescription(QStringLiteral("Select a valid audio output patch in the I/O tab of the inspector."));
    warning.setIconName(QStringLiteral("workspace-warning"));
}

QString AudioCueOutputSettingsAdapter::nameForWarningAction(const TovraWarningPtr& warning) const
{
    if (warning && warning->code() == missingPatchCode) {
        // Zero or one child warning gives the singular label, two or more the plural.
        return warning->childWarnings().size() < 2 ? QStringLiteral("Inspect Cue ⌘I") : QStringLiteral("Inspect Cues ⌘I");
    }
    return QStringLiteral("Open Audio Settings");
}

QStringList AudioCueOutputPatch::cueOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart,
                                                                     std::uint32_t maxOutputs) const
{
    // The cap bounds both the names gathered and the numbers offered: 128 cue outputs with
    // maxOutputs 64 leave channels 1 to 64.
    const std::uint32_t outputs = std::min(cueOutputChannels(), maxOutputs);
    QVariantMap names;
    for (std::uint32_t channel = 1; channel <= outputs; ++channel) {
        const QString name = channelNameForChannel(channel);
        // Only names that add something to the number are passed on. Channel 3 named "3", which is
        // also the base class's default name, is skipped.
        if (!name.isEmpty() && name != QString::number(channel)) {
            names.insert(QString::number(channel), name);
        }
    }
    return AudioPatch::channelNumbersMatchingOSCPattern(pattern, AudioPatch::channelNumberStringsFrom(channelStart, outputs), names);
}

namespace AudioCueOutputSettingsLookup {

void installOverSettings(SettingsOf settingsOf)
{
    // An empty function clears the installed lookup instead of wrapping something that cannot be
    // called.
    if (!settingsOf) {
        set(nullptr);
        return;
    }
    struct Adapters {
        std::mutex lock;
        std::vector<std::shared_ptr<AudioCueOutputSettingsAdapter>> list;
    };
    // Held through a shared_ptr because std::function needs a copyable callable and a mutex is not
    // copyable; copies of the lookup then share one list.
    auto adapters = std::make_shared<Adapters>();
    set([settingsOf = std::move(settingsOf), adapters](const CueWorkspace& workspace) -> AudioCueOutputSettingsPtr {
        const std::shared_ptr<AudioCueSettingsController> settings = settingsOf(workspace);
        if (settings == nullptr) {
            return nullptr;
        }
        std::lock_guard lock(adapters->lock);
        // Entries whose settings have expired are removed on each lookup that finds settings,
        // which keeps the list from growing as workspaces come and go. The local shared_ptr keeps
        // the settings being looked up alive meanwhile.
        std::erase_if(adapters->list, [](const auto& adapter) { return adapter->settings() == nullptr; });
        for (const auto& adapter : adapters->list) {
            if (adapter->settings() == settings) {
                return adapter;
            }
        }
        adapters->list.push_back(AudioCueOutputSettingsAdapter::create(settings));
        return adapters->list.back();
    });
}

}  // namespace AudioCueOutputSettingsLookup
