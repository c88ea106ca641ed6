/*
 * Answers questions about a workspace's audio output patches by reading its settings at each call,
 * so nothing is cached here and a change to the patches shows at the next question.
 */
#include "timecode/TimecodeCueAudioPatches.h"

#include "audio/patch/AudioCueSettingsController.h"

QList<TimecodeCuePatch> TimecodeCueAudioPatches::audioOutputPatches() const
{
    // Keeps the order of the settings, which matters because remote control numbers patches by
    // their position in this list.
    QList<TimecodeCuePatch> list;
    for (const AudioOutputPatchPtr& patch : m_settings.audioOutputPatches()) {
        list.append({patch->uniqueID(), patch->name(), patch->infoForPlaceholderMenuItem()});
    }
    return list;
}

std::shared_ptr<AudioOutputDevice> TimecodeCueAudioPatches::audioOutputDevice(const QString& uniqueID) const
{
    const AudioOutputPatchPtr patch = m_settings.outputPatchWithUniqueID(uniqueID);
    return patch ? patch->device() : nullptr;
}

QString TimecodeCueAudioPatches::audioOutputPatchForLegacyNumber(int number) const
{
    // Migration from the previous major version left on each patch the type and number
    // of the patch it was made from.
    for (const AudioOutputPatchPtr& patch : m_settings.audioOutputPatches()) {
        const QVariantMap description = patch->tovra5MigrationDescription().value_or(QVariantMap());
        bool ok = false;
        // A patch without a migration description gives an invalid value here, so ok stays false
        // and it cannot pass for a patch numbered 0.
        const int patchNumber = description.value(QStringLiteral("PatchNumber")).toInt(&ok);
        if (ok && patchNumber == number && description.value(QStringLiteral("Type")).toString() == QStringLiteral("Audio")) {
            return patch->uniqueID();
        }
    }
    // Reached when no patch carries the number; when several do, the first in list order has
    // already been returned.
    return {};
}

QStringList TimecodeCueAudioPatches::audioOutputPatchesMatching(const QVariantMap& info) const
{
    QStringList ids;
    for (const AudioOutputPatchPtr& patch : m_settings.outputPatchesMatchingLastSeenPatchInfo(info)) {
        ids.append(patch->uniqueID());
    }
    return ids;
}

std::shared_ptr<TovraOSCHandler> TimecodeCueAudioPatches::audioOutputPatchOscTarget(const QString& uniqueID) const
{
    return m_settings.outputPatchWithUniqueID(uniqueID);
}
