/*
 * Connects an audio cue to the file it plays: it reports format, length and meters, gathers
 * warnings, and swaps or reloads the file. Changes of file run through
 * ensuringTimingsForFileChange, which remembers start, end and slices, performs the change and
 * fits them to the new length. reloadFile wraps two setFileTarget calls in one such run, so the
 * runs nest. Warnings are collected as bare codes in allWarnings, and fillInDetailsForWarning
 * supplies the wording for a given one.
 */
#include "audio/cue/AudioCue.h"

#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/OrvAudioSend.h"
#include "audio/engine/OrvAudioWaveform.h"
#include "core/OrvEnvironment.h"
#include "cues/CueWorkspace.h"
#include "log/warnings/TovraWarningTexts.h"

#include <QFileInfo>

namespace {

const QString kIoPane = QStringLiteral("audiocue.io");

// Copying the prototype lets every warning share its source and category while code and pane
// differ. A null pane leaves the user info unset, so the caller can choose it later.
TovraWarningPtr warningFrom(const TovraWarningPtr& prototype, unsigned code, const QString& pane)
{
    TovraWarningPtr warning = prototype->copy();
    warning->setCode(code);
    if (!pane.isNull()) {
        warning->setUserInfo(pane);
    }
    return warning;
}

}  // namespace

// --- Accessors ---------------------------------------------------------------------------

std::uint32_t AudioCue::fileChannels() const
{
    const std::uint32_t channels = audioFileFormatOnPrimary().value(QStringLiteral("fileChannels")).toUInt();
    // A missing format reads as 0 and is answered with the maximum, so callers that loop over
    // channels cover all possible ones.
    return channels == 0 ? maxFileChannels : std::min(channels, maxFileChannels);
}

double AudioCue::fileLengthInSeconds() const
{
    return audioFileFormatOnPrimary().value(QStringLiteral("fileLengthInSeconds")).toDouble();
}

double AudioCue::currentFileTimeInSeconds() const { return currentFileTimeInSecondsOnPrimary().toDouble(); }
double AudioCue::currentLogicalTime() const { return currentLogicalTimeOnPrimary().toDouble(); }

bool AudioCue::isAudioFileValid() const
{
    // Reads the raw value because fileChannels() turns 0 into the maximum and would make every
    // file look valid.
    return audioFileFormatOnPrimary().value(QStringLiteral("fileChannels")).toUInt() > 0;
}

void AudioCue::setWaveformVisibleChannel(std::optional<std::int64_t> channel)
{
    // No channel is stored as -1, so passing nothing and passing -1 count as the same value and
    // cause no notification.
    const std::int64_t value = channel.value_or(-1);
    if (value == m_waveformVisibleChannel) {
        return;
    }
    m_waveformVisibleChannel = value;
    stateKeyDidChange(QStringLiteral("waveformVisibleChannel"));
}

void AudioCue::setTrack(std::optional<std::int64_t> track)
{
    // As with the waveform channel, -1 stands for no track.
    const std::int64_t value = track.value_or(-1);
    if (value == m_track) {
        return;
    }
    m_track = value;
    stateKeyDidChange(QStringLiteral("track"));
    // Playback is stopped before the parameters are refreshed for the new track. A cue outside a
    // workspace skips the stop.
    if (workspace() != nullptr) {
        hardStop();
    }
    refreshAudioParameters();
}

namespace {
float largestMeter(const AudioCue& cue, bool peak)
{
    const OrvAudioFileSource* source = cue.audio();
    if (source == nullptr) {
        return 0.0F;
    }
    const AudioCueOutputPatchPtr patch = cue.audioOutputPatch();
    float largest = 0.0F;
    // Outputs are counted from 1 but the source's meters from 0, so output 1 reads meter 0.
    for (std::uint32_t c = 1; c <= cue.cueOutputChannels(); ++c) {
        // NDI output counts each channel without asking the patch. With neither NDI nor a patch,
        // only the object meters below contribute.
        if (cue.isUsingNDIAudioOutput() || (patch && patch->isRoutedAtRow(c))) {
            largest = std::max(largest, peak ? source->outPostLinearPeakHoldLevelAtChannel(c - 1) : source->outPostAverageLinearPowerAtChannel(c - 1));
        }
    }
    for (std::uint32_t o = 0; o < source->numObjects(); ++o) {
        largest = std::max(largest, peak ? source->objectOutPostLinearPeakHoldLevelAtChannel(o) : source->objectOutPostAverageLinearPowerAtChannel(o));
    }
    return largest;
}
}  // namespace

float AudioCue::mainOutPostAverageLinearPower() const { return largestMeter(*this, false); }
float AudioCue::mainOutPostLinearPeakHoldLevel() const { return largestMeter(*this, true); }

// --- Warnings ------------------------------------------------------------------------------

QList<TovraWarningPtr> AudioCue::allWarnings()
{
    QList<TovraWarningPtr> found = Cue::allWarnings();
    TovraWarningPtr prototype = TovraWarning::create();
    prototype->setSource(std::static_pointer_cast<TovraWarningSource>(cueForNotifications()));
    prototype->setCategory(1);

    const AudioCueOutputSettingsPtr settings = audioSettings();
    const int behaviour = settings ? settings->auditionBehaviorForAudio() : 0;
    // A loaded cue answers from its own audition flag, an unloaded one from the workspace's
    // setting, as that is how it would be played.
    const bool audition = (isAuditioning() && isLoaded()) || (!isLoaded() && workspace() != nullptr && workspace()->doAudition());
    // Audition with behaviour 2 overrides both category and pane. Otherwise the given pane is
    // used, and a null one leaves the warning as it was.
    const auto auditionVariant = [&](TovraWarningPtr& warning, const QString& pane) {
        if (audition && behaviour == 2) {
            warning->setCategory(2);
            warning->setUserInfo(QStringLiteral("Audio"));
        } else if (!pane.isNull()) {
            warning->setUserInfo(pane);
        }
    };

    // Without a usable target the file checks are skipped, and the base class's warnings with code
    // 77 are only pointed at the I/O pane.
    if (!fileTarget() || hasFileTargetWarnings()) {
        for (const TovraWarningPtr& warning : found) {
            if (warning->code() == 77) {
                warning->setUserInfo(kIoPane);
            }
        }
    } else {
        const OrvAudioFile* file = m_audio ? m_audio->file() : nullptr;
        OrvError error;
        const bool valid = file != nullptr && file->validFile(&error);
        // valid can be true only if m_audio exists, and a false value ends the test early, so a
        // null source is never dereferenced here.
        if (!valid || !m_audio->isValidFile()) {
            TovraWarningPtr warning = warningFrom(prototype, 101, kIoPane);
            if (file == nullptr && m_audio && m_audio->alias()) {
                // The source made no reader: ask one why.
                OrvAudioFile probe(m_audio->alias(), std::int32_t(m_track));
                // Only the error matters, so the result is ignored.
                probe.validFile(&error);
            }
            // An error without a domain is not attached, and fillInDetailsForWarning then chooses
            // its text from the state of the path instead.
            if (!error.domain().isEmpty()) {
                warning->setError(error);
            }
            found.append(warning);
        }
    }

    // Output: without output settings (none installed) nothing can be said about the patch.
    if (settings) {
        // Audition with behaviour 2 plays through the audition patch, so that one is examined in
        // place of the cue's own.
        const AudioCueOutputPatchPtr patch = audition && behaviour == 2 ? settings->auditionOutputPatch() : audioOutputPatch();
        if (!patch) {
            TovraWarningPtr warning = warningFrom(prototype, 86, QString());
            auditionVariant(warning, kIoPane);
            // The parent warning concerns the cue's own missing patch, so it is left off during
            // audition.
            if (!audition) {
                warning->setParentWarning(settings->warningForMissingOutputPatchForCue(*this));
            }
            found.append(warning);
        } else {
            for (const TovraWarningPtr& patchWarning : patch->warnings()) {
                TovraWarningPtr warning = warningFrom(prototype, 87, QString());
                warning->setParentWarning(patchWarning);
                if (audition) {
                    // During audition the patch's codes 30 and 31 get no special treatment.
                    // Outside it they move to category 4 and carry no pane.
                    auditionVariant(warning, kIoPane);
                } else if (patchWarning->code() == 30 || patchWarning->code() == 31) {
                    warning->setCategory(4);
                } else {
                    warning->setUserInfo(kIoPane);
                }
                found.append(warning);
            }
            // Missing effects on the device or the send are not reported when auditioning with
            // behaviour 1.
            if (!(audition && behaviour == 1)) {
                if (m_audio && m_audio->device() && m_audio->device()->hasMissingEffects()) {
                    TovraWarningPtr warning = warningFrom(prototype, 105, QString());
                    auditionVariant(warning, QString());
                    found.append(warning);
                }
                if (m_audio && m_audio->send() && m_audio->send()->hasMissingEffects()) {
                    TovraWarningPtr warning = warningFrom(prototype, 104, QString());
                    auditionVariant(warning, QString());
                    found.append(warning);
                }
            }
        }
    }
    if (m_effectChain.broken()) {
        found.append(warningFrom(prototype, 102, QStringLiteral("audiocue.effects")));
    }
    if (m_slicedCueHasOnlyZeroCountSlices) {
        found.append(warningFrom(prototype, 103, QStringLiteral("audiocue.timeandloops")));
    }
    const auto trim = [&](unsigned code) {
        TovraWarningPtr warning = warningFrom(prototype, code, QStringLiteral("audiocue.trim"));
        warning->setCategory(4);
        found.append(warning);
    };
    if (m_muteChannels && !m_muteChannels->empty()) {
        trim(106);
    }
    if (m_soloChannels && !m_soloChannels->empty()) {
        trim(107);
    }
    // Objects reuse the channel codes, so a cue with both muted channels and muted objects lists
    // code 106 twice.
    if (m_objects.muteObjects() && !m_objects.muteObjects()->isEmpty()) {
        trim(106);
    }
    if (m_objects.soloObjects() && !m_objects.soloObjects()->isEmpty()) {
        trim(107);
    }
    return found;
}

void AudioCue::fillInDetailsForWarning(TovraWarning& warning)
{
    const unsigned code = warning.code();
    // Codes outside this set, such as 86 and 87 from allWarnings, are worded by the base class.
    const bool own = code == 77 || code == 78 || (code >= 101 && code <= 108);
    if (!own) {
        Cue::fillInDetailsForWarning(warning);
        return;
    }
    if (code != 101) {
        TovraWarningTexts::fillIn(warning, TovraWarningSourceKind::AudioCue, TovraWarningCase::Plain);
        return;
    }
    const std::optional<OrvError>& error = warning.error();
    // Error code 1 is treated like having no error at all, and falls through to the look at the
    // path below.
    if (error && error->code() != 1) {
        TovraWarningTexts::fillIn(warning, TovraWarningSourceKind::AudioCue, TovraWarningCase::Plural);
        // fillIn must run first because it supplies the template. The first arg fills the
        // lowest-numbered marker with the code, the second the next one with the message.
        warning.setDetailDescription(warning.detailDescription().arg(error->code()).arg(error->message()));
        return;
    }
    const QString path = m_audio && m_audio->alias() ? m_audio->alias()->lastKnownFullPath() : QString();
    const QFileInfo info(path);
    // A file that exists but cannot be read gets its own wording. An empty path or a missing file
    // ends at the plain text.
    if (!path.isEmpty() && info.exists() && !info.isReadable()) {
        TovraWarningTexts::fillIn(warning, TovraWarningSourceKind::AudioCue, TovraWarningCase::Alternate);
        return;
    }
    TovraWarningTexts::fillIn(warning, TovraWarningSourceKind::AudioCue, TovraWarningCase::Plain);
}

// --- File target and reload -------------------------------------------------------------------

void AudioCue::setFileTarget(const OrvAliasPtr& target)
{
    const OrvAliasPtr old = fileTarget();
    const bool hadTarget = static_cast<bool>(old);
    // Both flags are taken before the base class replaces the target, since afterwards they would
    // describe the new one.
    const bool hadRelativePath = !relativePath().isEmpty();
    // The old reference goes as a whole, its relative path with it.
    Cue::setFileTarget(target);
    ensuringTimingsForFileChange([this] {
        // The source gets its new alias inside the wrapped change, so the length read afterwards
        // belongs to the new file.
        setAlias();
        refreshAudioParameters();
    });
    updateStateValueForKey(QStringLiteral("audioFileFormatOnPrimary"));
    updateStateValueForKey(QStringLiteral("trackFormatsOnPrimary"));
    updateStateValueForKey(QStringLiteral("humanAudioFormatsOnPrimary"));
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
    warningsNeedRefresh();
    const bool saving = OrvEnvironment::objectForKey(QStringLiteral("saving_to_disk")).toBool();
    // Only a first target gets its relative path here, and not while saving or before the
    // workspace has a base path.
    if (!saving && !hadTarget && !hadRelativePath && workspace() != nullptr && !workspace()->basePath().isEmpty()) {
        if (const OrvAliasPtr stored = fileTarget()) {
            stored->updateRelativeToBasePath(workspace()->basePath());
            // Calls the base class directly, which stores the updated reference without running
            // the timing change a second time.
            Cue::setFileTarget(stored);
        }
    }
}

void AudioCue::ensuringTimingsForFileChange(const std::function<void()>& change)
{
    // Start, end, duration and slices are all noted before the change, because the change itself
    // may overwrite them.
    const double start = m_startTime;
    const double end = m_endTime;
    // A plain number rather than an optional: g++ 12 in Release reads the optional's value
    // as maybe uninitialised below.
    const double previous = lastSeenFileDuration().value_or(0.0);
    const AudioSliceList markers = copyOfSlices(m_slices);

    change();

    // With no playable file nothing is fitted. In reloadFile the first call clears the target and
    // leaves here, so the refit waits for the second.
    if (!fileTarget() || !m_audio || !m_audio->isValidFile()) {
        return;
    }
    const double length = m_audio->fileLengthInSeconds();
    if (length > 0) {
        setLastSeenFileDuration(length);
    }
    if (start >= length) {
        // The start lies beyond the new file: the whole file plays.
        m_startTime = 0.0;
        // The start is already zero at this point, so the new end is not set while the old start
        // still lies beyond it.
        setEndTime(length);
        setStartTime(0.0);
    } else {
        double newEnd = end;
        if (previous > 0) {
            // An end of 0, or within 0.01 s of the old length, means playing to the end and
            // follows the file. With an old length of 60, an end of 60 becomes 90 in a 90 s file,
            // while an end of 30 stays 30. In a 20 s file that end of 30 is cut to 20.
            newEnd = (end == 0.0 || std::abs(end - previous) <= 0.01) ? length : (length >= end ? end : length);
        } else {
            // With no earlier length known, a positive end cannot be recognised as the end of the
            // file. An end of 60 therefore stays 60 in a 90 s file, and only 0 or less follows the
            // length.
            newEnd = end <= 0.0 ? length : (length >= end ? end : length);
        }
        setEndTime(newEnd);
        setStartTime(start);
    }
    if (!markers.isEmpty()) {
        // Slices go back last, once start and end have their new values.
        setSlices(markers);
    }
}

void AudioCue::reloadFile()
{
    // Waveforms are dropped while the alias still leads to the path, since the steps below clear
    // it. The entry for -1 is dropped besides those of the single channels.
    if (m_audio && m_audio->alias()) {
        const QString path = m_audio->alias()->path();
        if (!path.isEmpty()) {
            OrvAudioWaveform::invalidateWaveformForPath(path, std::int32_t(m_track), -1);
            for (std::uint32_t channel = 0; channel < fileChannels(); ++channel) {
                OrvAudioWaveform::invalidateWaveformForPath(path, std::int32_t(m_track), std::int32_t(channel));
            }
        }
    }
    // This outer run holds the values from before both target changes and applies them again
    // afterwards, whatever the inner runs made of them.
    ensuringTimingsForFileChange([this] {
        const OrvAliasPtr target = fileTarget();
        const OrvAliasPtr fresh = target ? OrvAlias::aliasWithURL(target->url()) : nullptr;
        if (m_audio) {
            // The source keeps a reader of a reference it already has: forget it so the file
            // is opened again from disk.
            m_audio->setAlias(nullptr);
        }
        setFileTarget(nullptr);
        // If no new alias can be made from the URL, the old target is put back so the cue does not
        // lose its file.
        setFileTarget(fresh ? fresh : target);
    });
}

// New, changed and removed files are handled alike. If the file is gone, the reload finds no valid
// source and the timings are not fitted.
void AudioCue::watcherObservedNewOrRenamedFileAtPath(OrvFileWatcher&, const QString&) { reloadFile(); }
void AudioCue::watcherObservedModifiedFileAtPath(OrvFileWatcher&, const QString&) { reloadFile(); }
void AudioCue::watcherObservedRemovedFileAtPath(OrvFileWatcher&, const QString&) { reloadFile(); }
