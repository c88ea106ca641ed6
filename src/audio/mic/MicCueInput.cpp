/*
 * Resolves a mic cue's stored patch and map IDs and pushes the outcome into m_audio as devices,
 * clock and input channels. The setters store a value, announce its state key and then push what
 * depends on it; setDevices(), setClock() and setChannels() do nothing until m_audio exists. A new
 * patch ID stops a loaded or running primary cue before the devices are exchanged, while a device
 * change reported by notification goes through pause, rebuild and resume. gotNewWorkspace()
 * settles which patches the cue uses and ends in a full refresh.
 */
#include "audio/mic/MicCue.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/file/AudioDeviceInputSource.h"
#include "core/OrvEnvironment.h"
#include "cues/CueWorkspace.h"
#include "log/TLog.h"

#include <algorithm>

std::shared_ptr<MicCueSettingsController> MicCue::micSettings() const { return MicCueInputSettingsLookup::forWorkspace(workspace()); }

AudioInputPatchPtr MicCue::audioInputPatch() const
{
    const auto settings = micSettings();
    return settings ? settings->inputPatchWithUniqueID(m_audioInputPatchID) : nullptr;
}

std::shared_ptr<AudioInputSource> MicCue::inputSource() const
{
    const AudioInputPatchPtr patch = audioInputPatch();
    return patch ? patch->inputSource() : nullptr;
}

bool MicCue::needsMicrophonePermission() const
{
    // Judged by the source m_audio holds now, not by the patch, so a newly chosen patch counts
    // only once setDevices() has handed its source over.
    return m_audio && std::dynamic_pointer_cast<AudioDeviceInputSource>(m_audio->inputSource()) != nullptr;
}

std::uint32_t MicCue::maxIn() const { return std::min(maxInputChannels, numChannelsIn()); }

std::uint32_t MicCue::maxChannelsIn() const
{
    const AudioInputPatchPtr patch = audioInputPatch();
    const std::uint64_t count = patch ? patch->deviceInputChannels() : 0;
    // A count of 0 is read as unknown and allows the full maxInputChannels. The comparison is made
    // in 64 bits before narrowing, so a huge count can't wrap to a small one.
    return count == 0 ? maxInputChannels : std::uint32_t(std::min<std::uint64_t>(maxInputChannels, count));
}

// True when at least one input can reach a cue output: the cell (r, c), the column's master in row
// 0 and the row's master in column 0 must all be above zero. The main level at (0, 0) isn't
// consulted.
bool MicCue::levelsMatrixRoutesAudio() const
{
    const auto matrix = levels();
    if (!matrix) {
        return false;
    }
    const std::uint32_t rows = std::min(numChannelsIn(), maxChannelsIn());
    const std::uint32_t columns = std::min(cueOutputChannels(), maxOut());
    for (std::uint32_t c = 1; c <= columns; ++c) {
        if (matrix->volumeAtRow(0, c) <= 0) {
            continue;
        }
        for (std::uint32_t r = 1; r <= rows; ++r) {
            if (matrix->volumeAtRow(r, c) > 0 && matrix->volumeAtRow(r, 0) > 0) {
                return true;
            }
        }
    }
    return false;
}

float MicCue::mainOutPostAverageLinearPower() const
{
    float power = 0;
    if (!m_audio) {
        return power;
    }
    const AudioCueOutputPatchPtr patch = audioOutputPatch();
    // The meters count channels from 0 and the patch's rows from 1. The result is the loudest
    // routed channel, not a sum.
    for (std::uint32_t c = 0; c < cueOutputChannels(); ++c) {
        if (patch && patch->isRoutedAtRow(c + 1)) {
            power = std::max(power, m_audio->outPostAverageLinearPowerAtChannel(c));
        }
    }
    return power;
}

void MicCue::setAudioInputPatch(const AudioInputPatchPtr& patch)
{
    setAudioInputPatchID(patch ? patch->uniqueID() : QString(QLatin1String("")));
}

void MicCue::outputPatchIDDidChange()
{
    // Read before stop(), because the restart below depends on the state from before the change.
    const bool running = isRunning();
    if (isPrimary() && workspace() != nullptr && (running || isLoaded())) {
        stop();
    }
    // With no patch to play to, the path is left alone and the cue stays stopped.
    if (audioOutputPatch()) {
        rebuildPath();
        if (running && isPrimary()) {
            start();
        }
    }
}

void MicCue::setAudioInputPatchID(const QString& uniqueID)
{
    const QString value = uniqueID.isNull() ? QString(QLatin1String("")) : uniqueID;
    if (value == m_audioInputPatchID) {
        return;
    }
    m_audioInputPatchID = value;
    stateKeyDidChange(QStringLiteral("audioInputPatchID"));
    const bool running = isRunning();
    if (isPrimary() && workspace() != nullptr && (running || isLoaded())) {
        stop();
    }
    // Runs even when the new ID finds no patch, so that m_audio drops the old input source; the
    // clock, the levels and the restart wait for a real patch.
    setDevices();
    if (audioInputPatch()) {
        setClock();
        setCurrentLevels();
        setCurrentObjectLevels();
        if (running && isPrimary()) {
            start();
        }
    }
    updateLastSeenAudioInputPatchInfo();
    warningsNeedRefresh();
}

void MicCue::updateLastSeenAudioInputPatchInfo()
{
    // An ID that finds no patch keeps the old info, because gotNewWorkspace() searches with it for
    // a replacement. Only an empty ID clears it.
    if (const AudioInputPatchPtr patch = audioInputPatch()) {
        m_lastSeenAudioInputPatchInfo = patch->infoForPlaceholderMenuItem();
    } else if (m_audioInputPatchID.isEmpty()) {
        m_lastSeenAudioInputPatchInfo.clear();
    }
}

void MicCue::setChannels(std::int64_t channels)
{
    // A request outside the range is pinned, not refused: -3 is stored as 0.
    m_channels = std::clamp<std::int64_t>(channels, 0, maxInputChannels);
    stateKeyDidChange(QStringLiteral("channels"));
    setChannels();
    setCurrentLevels();
    warningsNeedRefresh();
}

void MicCue::setChannelOffset(std::int64_t offset)
{
    m_channelOffset = std::clamp<std::int64_t>(offset, 0, 1024);
    stateKeyDidChange(QStringLiteral("channelOffset"));
    setChannels();
    setCurrentLevels();
    warningsNeedRefresh();
}

void MicCue::setAudioMapID(const QString& uniqueID, bool remapLevels)
{
    const QString value = uniqueID.isNull() ? QString(QLatin1String("")) : uniqueID;
    if (value == audioMapID()) {
        return;
    }
    // Fetched before the new ID is stored, while mapObjects() still answers for the old map.
    const AudioObjectCollectionPtr oldMapObjects = mapObjects();
    storeAudioMapID(value);
    stateKeyDidChange(QStringLiteral("audioMapIDForState"));
    // The levels of the old map's objects go to the new map's objects at the same places.
    const AudioObjectCollectionPtr newMapObjects = mapObjects();
    if (remapLevels && oldMapObjects && oldMapObjects->count() > 0 && newMapObjects && newMapObjects->count() > 0) {
        remapObjectLevelsFromOldObjects(*oldMapObjects, *newMapObjects);
    }
    setCurrentObjectLevels();
}

void MicCue::setDevices()
{
    if (!m_audio || workspace() == nullptr || avoidingStateUpdate() || isCueTemplate()) {
        return;
    }
    // The devices are exchanged while m_audio is unloaded, and it is loaded again only if it was
    // before. refreshAudioParameters() unloads first, so there this reads false and leaves the
    // loading to that method.
    const bool loaded = m_audio->isLoaded();
    m_audio->setIsLoaded(false);
    const AudioCueOutputPatchPtr patch = playingOutputPatch();
    m_audio->setDevice(patch ? patch->device() : nullptr);
    m_audio->setInputSource(inputSource());
    m_audio->setSend(patch ? patch->cueOutputEffectsSend() : nullptr);
    if (loaded) {
        m_audio->setIsLoaded(true);
    }
}

// Must follow setDevices(), since it reads the source m_audio holds. With no source, or one that
// isn't a clock, the cast passes null.
void MicCue::setClock()
{
    if (!m_audio) {
        return;
    }
    // The live input sets the pace; the source leads it rather than chasing a position.
    m_audio->setClock(dynamic_cast<OrvAudioClock*>(m_audio->inputSource().get()));
    m_audio->leadTheClock();
}

void MicCue::setChannels()
{
    if (!m_audio) {
        return;
    }
    m_audio->setMicChannelOffset(std::uint32_t(m_channelOffset));
    m_audio->setMicChannels(std::uint32_t(m_channels));
}

// The clock needs the new source, so devices go first. Levels go after them because setDevices()
// may load the stream again, and a fresh load starts from default routing. Channel count and
// offset are not pushed here.
void MicCue::rebuildPath()
{
    setDevices();
    setClock();
    setCurrentEffects();
    setCurrentLevels();
    setCurrentObjectLevels();
}

void MicCue::pauseRebuildResume()
{
    const bool running = isRunning();
    if (running && isPrimary()) {
        hardPause();
    }
    rebuildPath();
    if (running && isPrimary()) {
        resume();
    }
}

void MicCue::refreshAudioParameters()
{
    if (!m_audio || avoidingStateUpdate()) {
        return;
    }
    // A remote cue gets its levels only; devices, clock and effects are skipped.
    if (isRemote()) {
        setCurrentLevels();
        return;
    }
    // Unlike pauseRebuildResume(), this doesn't start the cue again.
    if (isPrimary() && workspace() != nullptr && isRunning()) {
        stop();
    }
    const bool loaded = m_audio->isLoaded();
    m_audio->setIsLoaded(false);
    setDevices();
    setClock();
    setChannels();
    setCurrentEffects();
    if (loaded) {
        m_audio->setIsLoaded(true);
    }
    // After the load: loading builds the stream afresh with its default routing.
    setCurrentLevels();
    setCurrentObjectLevels();
    warningsNeedRefresh();
}

// Goes from the surest source to the weakest: the legacy patch number, the "default" placeholder,
// then a match on the last seen info for an ID that still finds no patch.
void MicCue::gotNewWorkspace()
{
    const AudioCueOutputSettingsPtr outputs = audioSettings();
    const auto inputs = micSettings();
    if (m_v4LegacyPatchNumber) {
        if (!m_audioOutputPatchID.isEmpty() && m_audioOutputPatchID != QStringLiteral("default")) {
            TLog::error(QStringLiteral("Error: Unexpected audio output patch already assigned to cue during v5 migration. %1, patch %2")
                            .arg(description(), m_audioOutputPatchID));
        }
        if (outputs) {
            setAudioOutputPatch(outputs->outputPatchWithLegacyType(QStringLiteral("Mic"), *m_v4LegacyPatchNumber));
        }
        if (inputs) {
            setAudioInputPatch(inputs->inputPatchWithLegacyType(QStringLiteral("Mic"), *m_v4LegacyPatchNumber));
        }
        // One number picks both the output and the input patch. It is dropped afterwards so that a
        // later workspace doesn't override patches chosen since.
        m_v4LegacyPatchNumber.reset();
    }
    if (isCueTemplate()) {
        const QString version = OrvEnvironment::objectForKey(QStringLiteral("TovraOpeningFromVersionString")).toString();
        // "5.0 b3" passes, with six characters and a last digit of at most 5; "5.0 b7" and "5.0
        // b12" don't. An empty ID then becomes "default", which the steps below turn into the
        // first patch.
        const bool early = version.startsWith(QStringLiteral("5.0 b")) && version.size() == 6 && version.at(5).isDigit()
                           && version.at(5).digitValue() <= 5;
        if (early && m_audioOutputPatchID.isEmpty()) {
            m_audioOutputPatchID = QStringLiteral("default");
        }
        if (early && m_audioInputPatchID.isEmpty()) {
            m_audioInputPatchID = QStringLiteral("default");
        }
    }
    if (outputs && m_audioOutputPatchID == QStringLiteral("default")) {
        setAudioOutputPatch(outputs->outputPatchAtIndex(0));
    }
    if (inputs && m_audioInputPatchID == QStringLiteral("default")) {
        setAudioInputPatch(inputs->inputPatchAtIndex(0));
    }
    if (outputs && !audioOutputPatch() && !m_audioOutputPatchID.isEmpty() && m_audioOutputPatchID != QStringLiteral("ndi-output")) {
        const auto matching = outputs->outputPatchesMatchingLastSeenPatchInfo(m_lastSeenAudioOutputPatchInfo);
        // Only a single match is taken. With two candidates the choice would be a guess, so the
        // cue keeps its unresolved ID.
        if (matching.size() == 1) {
            setAudioOutputPatch(matching.first());
        }
    }
    if (inputs && !audioInputPatch() && !m_audioInputPatchID.isEmpty()) {
        const auto matching = inputs->inputPatchesMatchingLastSeenPatchInfo(m_lastSeenAudioInputPatchInfo);
        if (matching.size() == 1) {
            setAudioInputPatch(matching.first());
        }
    }
    refreshAudioParameters();
}

void MicCue::updatePatch(const OrvNotification& notification)
{
    if (!m_audio || workspace() == nullptr) {
        return;
    }
    const AudioCueOutputSettingsPtr outputs = audioSettings();
    const auto inputs = micSettings();
    const bool audition = workspace()->doAudition() || isAuditioning();
    const AudioCueOutputPatchPtr ownOutput = audioOutputPatch();
    const AudioInputPatchPtr ownInput = audioInputPatch();
    const QString changedID = notification.userInfo.value(QStringLiteral("uniqueID")).toString();
    // Settings objects, the cue's own patches and a matching "uniqueID" all count. The test for an
    // empty changedID keeps an unpatched cue, whose ID is empty too, from matching a notification
    // that names no patch.
    bool concerns = (outputs && notification.object == outputs->notificationObject()) || (inputs && notification.object == inputs.get())
                    || (ownOutput && notification.object == ownOutput->notificationObject()) || (ownInput && notification.object == ownInput.get())
                    || (!changedID.isEmpty() && (changedID == m_audioOutputPatchID || changedID == m_audioInputPatchID));
    if (!concerns && audition && outputs && notification.object != nullptr && notification.object == outputs->auditionNotificationObject()
        && notification.userInfo.value(QStringLiteral("outputTypes")).toStringList().contains(QStringLiteral("Audio"))) {
        concerns = true;
    }
    if (!concerns) {
        return;
    }
    const AudioCueOutputPatchPtr output = audition && outputs && outputs->auditionBehaviorForAudio() == 2 ? outputs->auditionOutputPatch() : ownOutput;
    // With one side missing there is nothing to compare, so everything is refreshed. The last seen
    // info stays as it was, ready for a later match.
    if (!ownInput || !output) {
        refreshAudioParameters();
        return;
    }
    // A device that came, went or changed its streams: the live path is built again around
    // a pause, so a running cue plays on with the new device.
    const bool inputChanged = m_audio->inputSource() != ownInput->inputSource();
    const bool outputChanged = output->device() != m_audio->device() || output->cueOutputEffectsSend() != m_audio->send()
                               || m_lastSeenAudioOutputPatchInfo.value(QStringLiteral("cueOutputChannels")).toLongLong() != output->cueOutputChannels();
    // A change that leaves source, device, send and channel count alone, such as a new name,
    // doesn't interrupt playback.
    if (inputChanged || outputChanged) {
        pauseRebuildResume();
    }
    warningsNeedRefresh();
    // Renewed only after the comparison above, which reads the old cueOutputChannels; renewing it
    // earlier would hide a change from 8 to 16 channels.
    updateLastSeenAudioOutputPatchInfo();
    updateLastSeenAudioInputPatchInfo();
}
