/*
 * Keeps an audio cue's player object matched to its workspace: output patch, clock, rate, source
 * file and levels. Joining a workspace first settles which patch the cue uses, then runs a full
 * refresh that unloads the player, rebinds file, device, clock and slices, and reloads it. Later
 * patch notifications take a lighter path that swaps the device while holding the playback
 * position. Both routes go through setDevice, and levels are applied after it because they belong
 * to the stream that the new device gets.
 */
#include "audio/cue/AudioCue.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNSString.h"
#include "cues/CueWorkspace.h"
#include "cues/CueWorkspaceLookup.h"
#include "log/TLog.h"

#include <QDir>

namespace AudioCueOutputSettingsLookup {
namespace {
// The function-local static is built on first use, so a call to set from another file's static
// initialiser still finds a constructed lookup.
CueWorkspaceLookup<AudioCueOutputSettings>& installed()
{
    static CueWorkspaceLookup<AudioCueOutputSettings> lookup;
    return lookup;
}
}  // namespace

void set(Lookup lookup) { installed().set(std::move(lookup)); }

AudioCueOutputSettingsPtr forWorkspace(const CueWorkspace* workspace) { return installed().forWorkspace(workspace); }
}  // namespace AudioCueOutputSettingsLookup

// With a patch, a running primary cue is paused, moved to the new device and resumed at the same
// file time. Without one there is nothing to play through, so a primary cue that is running or
// loaded is stopped.
void AudioCue::outputPatchIDDidChange()
{
    if (audioOutputPatch()) {
        const bool running = isRunning();
        if (running && isPrimary()) {
            hardPause();
        }
        const double fileTime = m_audio->currentFileTime();
        setDevice();
        setCurrentLevels();
        setCurrentObjectLevels();
        m_audio->goToFileTime(fileTime);
        if (running && isPrimary()) {
            resume();
        }
    } else if (isPrimary() && workspace() != nullptr && (isRunning() || isLoaded())) {
        hardStop();
    }
}

std::uint32_t AudioCue::maxIn() const
{
    return m_audio ? std::min(maxFileChannels, m_audio->fileChannels()) : 0;
}

// The clock is stored even when there is no player yet; refreshAudioParameters hands it over later
// through the overload without arguments.
void AudioCue::setClock(OrvAudioClock* clock)
{
    m_clock = clock;
    setClock();
}

void AudioCue::gotNewWorkspace()
{
    const AudioCueOutputSettingsPtr settings = audioSettings();
    // Without output settings the cue keeps the patch it names, for the settings that come.
    if (settings) {
        // The legacy number is cleared once it has been turned into a patch, so the migration runs
        // once. If settings are absent, the number stays for a later call.
        if (m_v4LegacyPatchNumber) {
            if (!m_audioOutputPatchID.isEmpty() && m_audioOutputPatchID != QStringLiteral("default")) {
                TLog::error(QStringLiteral("Error: Unexpected audio output patch already assigned to cue during v5 migration. %1, patch %2")
                                .arg(description(), m_audioOutputPatchID));
            }
            setAudioOutputPatch(settings->outputPatchWithLegacyType(QStringLiteral("Audio"), *m_v4LegacyPatchNumber));
            m_v4LegacyPatchNumber.reset();
        }
        if (m_audioOutputPatchID.isEmpty() && isCueTemplate()) {
            const QString version = OrvEnvironment::objectForKey(QStringLiteral("TovraOpeningFromVersionString")).toString();
            // Accepts exactly one digit from 0 to 5 after the prefix: "5.0 b3" has six characters
            // and passes, while "5.0 b6" fails on the digit and "5.0 b12" on the length.
            if (version.startsWith(QStringLiteral("5.0 b")) && version.size() == 6 && version.at(5).isDigit()
                && version.at(5).digitValue() <= 5) {
                m_audioOutputPatchID = QStringLiteral("default");
            }
        }
        if (m_audioOutputPatchID == QStringLiteral("default")) {
            setAudioOutputPatch(settings->outputPatchAtIndex(0));
        }
        // The cue names a patch that was not found, so try the details last seen for it. Only a
        // single match is taken; with two candidates the choice would be arbitrary, and the cue
        // stays unassigned.
        if (!audioOutputPatch() && !m_audioOutputPatchID.isEmpty() && m_audioOutputPatchID != QStringLiteral("ndi-output")) {
            const QList<AudioCueOutputPatchPtr> matching = settings->outputPatchesMatchingLastSeenPatchInfo(m_lastSeenAudioOutputPatchInfo);
            if (matching.size() == 1) {
                setAudioOutputPatch(matching.first());
            }
        }
    }
    forceRefreshState();
}

void AudioCue::setDevice()
{
    if (!m_audio || workspace() == nullptr || avoidingStateUpdate() || isCueTemplate()) {
        return;
    }
    const AudioCueOutputPatchPtr patch = playingOutputPatch();
    const bool loaded = m_audio->isLoaded();
    // The player is unloaded before its device and send change, and reloaded only if it was loaded
    // on entry and the new device is not null.
    m_audio->setIsLoaded(false);
    m_audio->setDevice(patch ? patch->device() : nullptr);
    m_audio->setSend(patch ? patch->cueOutputEffectsSend() : nullptr);
    if (loaded && m_audio->device()) {
        m_audio->setIsLoaded(true);
    }
}

void AudioCue::setClock()
{
    if (!m_audio) {
        return;
    }
    m_audio->setClock(m_clock);
    m_audio->followTheClock();
}

void AudioCue::setRate()
{
    if (!m_audio) {
        return;
    }
    // Dropping the live rate makes liveRate fall back to m_rate. With m_rate at 1.0 and a live
    // rate of 1.5, liveRate goes from 1.5 back to 1.0 here.
    m_liveRate.reset();
    m_audio->setRate(m_rate);
    m_audio->setDoPitchShift(m_doPitchShift);
}

double AudioCue::liveRate() const { return m_liveRate.value_or(m_rate); }

void AudioCue::setLiveRate(double rate)
{
    m_liveRate = rate;
    if (m_audio) {
        m_audio->setRate(rate);
    }
    // Returning to 1.0 does not clear the flag, so it records that the rate was changed at some
    // point, not that it differs now.
    if (rate != 1.0) {
        m_rateAdjustedThisPlayback = true;
    }
}

// shared_from_this throws std::bad_weak_ptr unless a shared_ptr already owns the cue, so this
// cannot be used from the constructor.
std::shared_ptr<OrvFileWatcherDelegate> AudioCue::watcherSelf()
{
    // The watcher holds the cue weakly, through the cue's own control block.
    return std::shared_ptr<OrvFileWatcherDelegate>(shared_from_this(), static_cast<OrvFileWatcherDelegate*>(this));
}

void AudioCue::setAlias()
{
    if (!m_audio || workspace() == nullptr || isRemote()) {
        return;
    }
    // The old observer goes before the AvoidAliasUpdate check, so that early return leaves the cue
    // watching nothing.
    if (m_watching) {
        OrvFileWatcher::sharedWatcher().removeObserver(this);
        m_watching = false;
    }
    if (OrvEnvironment::objectForKey(QStringLiteral("AvoidAliasUpdate")).isValid()) {
        return;
    }
    OrvAliasPtr fromRelative;
    QString absolute;
    const QString relative = relativePath();
    const QString base = workspace()->basePathForWorkspaceOrImport();
    if (!relative.isEmpty() && !base.isEmpty()) {
        // A base of /show with ../audio/a.wav gives /audio/a.wav. The path is also kept as a
        // fallback for the watcher below.
        absolute = QDir::cleanPath(QDir(base).absoluteFilePath(relative));
        fromRelative = OrvAlias::aliasWithPath(absolute);
        if (fromRelative && !workspace()->basePath().isEmpty()) {
            fromRelative->updateRelativeToBasePath(workspace()->basePath());
        }
    }
    if (m_track >= 0) {
        m_audio->setTrack(std::int32_t(m_track));
    }
    m_audio->setAlias(fromRelative);
    OrvAliasPtr target = fileTarget();
    // The file found through the relative path wins over the stored target if it is valid, and
    // replaces a target that differs. Otherwise the player falls back to the stored target.
    if (fromRelative && m_audio->isValidFile()) {
        if (!target || !target->isEqual(fromRelative)) {
            Cue::setFileTarget(fromRelative);
        }
    } else {
        m_audio->setAlias(target);
        if (target && m_audio->isValidFile() && !workspace()->basePath().isEmpty()) {
            target->updateRelativeToBasePath(workspace()->basePath());
            Cue::setFileTarget(target);
        }
    }
    QString watched;
    if (m_audio->alias()) {
        watched = m_audio->alias()->path();
    }
    // Falling back to the expected path, then to the target's own, lets the cue watch a location
    // even when the player's alias yields no path.
    if (watched.isEmpty()) {
        watched = absolute;
    }
    if (watched.isEmpty() && target) {
        watched = target->path();
    }
    if (!watched.isEmpty()) {
        OrvFileWatcher::sharedWatcher().addObserver(watcherSelf(), watched);
        m_watching = true;
    }
    updateSlicesFromFile();
}

void AudioCue::refreshAudioParameters()
{
    if (!m_audio || avoidingStateUpdate()) {
        return;
    }
    if (isRemote()) {
        setCurrentLevels();
        return;
    }
    if (isPrimary() && workspace() != nullptr && isRunning()) {
        stop();
    }
    const bool loaded = m_audio->isLoaded();
    // setDevice also reloads a player it finds loaded. Unloading first leaves the single reload to
    // the end, once file, device, clock and slices are all in place.
    m_audio->setIsLoaded(false);
    setAlias();
    setDevice();
    setClock();
    setSlices();
    if (loaded && m_audio->device()) {
        m_audio->setIsLoaded(true);
    }
    // After the load: loading builds the stream afresh with its default routing.
    setCurrentLevels();
    setCurrentObjectLevels();
    refreshFadeParameters();
    // A new file may have fewer channels: a visible channel of 6 is reset for a stereo file, while
    // 2 is kept.
    if (m_waveformVisibleChannel > std::int64_t(fileChannels())) {
        setWaveformVisibleChannel(-1);
    }
    warningsNeedRefresh();
}

void AudioCue::forceRefreshState()
{
    ensuringTimingsForFileChange([this] { refreshAudioParameters(); });
}

// The caller must have checked m_audio. The running state is sampled before the pause, so the
// decision to resume reflects the state on entry. If the new device is null, the cue is neither
// moved to the old time nor resumed.
void AudioCue::rebindKeepingFileTime(bool stopWhenLoadedAndIdle)
{
    const bool running = isRunning();
    if (isPrimary()) {
        if (stopWhenLoadedAndIdle && isLoaded() && !running) {
            hardStop();
        } else if (running) {
            hardPause();
        }
    }
    const double fileTime = m_audio->currentFileTime();
    setDevice();
    setCurrentLevels();
    setCurrentObjectLevels();
    if (m_audio->device()) {
        m_audio->goToFileTime(fileTime);
        if (running && isPrimary()) {
            resume();
        }
    }
}

void AudioCue::updatePatch(const OrvNotification& notification)
{
    if (!m_audio || workspace() == nullptr) {
        return;
    }
    const AudioCueOutputSettingsPtr settings = audioSettings();
    if (!settings) {
        return;
    }
    const bool audition = workspace()->doAudition() || isAuditioning();
    // Notices from the settings object itself always go on. Others must concern this cue's own
    // patch or, while auditioning, come from the audition object and list Audio among their output
    // types.
    if (notification.object != settings->notificationObject()) {
        const AudioCueOutputPatchPtr own = audioOutputPatch();
        const bool mine = (own && notification.object == own->notificationObject())
                          || notification.userInfo.value(QStringLiteral("uniqueID")).toString() == m_audioOutputPatchID;
        if (!audition || mine) {
            if (!mine) {
                return;
            }
        } else if (notification.object == nullptr || notification.object != settings->auditionNotificationObject()
                   || !notification.userInfo.value(QStringLiteral("outputTypes")).toStringList().contains(QStringLiteral("Audio"))) {
            return;
        }
    }
    AudioCueOutputPatchPtr patch = audition && settings->auditionBehaviorForAudio() == 2 ? settings->auditionOutputPatch() : audioOutputPatch();
    if (!patch) {
        refreshAudioParameters();
        return;
    }
    // The channel count is compared with the last-seen record, so a patch that went from 2 to 4
    // outputs on the same device still causes a rebind. This must happen before that record is
    // updated at the end.
    const bool same = patch->device() && patch->device() == m_audio->device() && patch->cueOutputEffectsSend() == m_audio->send()
                      && m_lastSeenAudioOutputPatchInfo.value(QStringLiteral("cueOutputChannels")).toLongLong() == patch->cueOutputChannels();
    if (!same) {
        rebindKeepingFileTime(true);
    }
    warningsNeedRefresh();
    updateLastSeenAudioOutputPatchInfo();
}
