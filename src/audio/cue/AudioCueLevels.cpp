/*
 * Keeps the cue's level matrix and the volumes of its audio source in step. setCurrentLevels is
 * the full pass: it applies output settings, mutes, solos and duck to the matrix, silences the
 * source and then writes every cell. Edits of initial levels and trims go to the matrix first and
 * then push the edited cell and its gang. setLevelEntry, the path that fades use, pushes a single
 * cell. The rest filters and names the channels.
 */
#include "audio/cue/AudioCue.h"

#include "audio/cue/CueLevelHelpers.h"

#include "cues/CueWorkspace.h"
#include "log/TLog.h"

void AudioCue::setDefaultLevels()
{
    // A template cannot take its defaults from itself, and a cue without a workspace has no
    // template to ask, so both use the built-in levels.
    if (isCueTemplate() || workspace() == nullptr) {
        m_levels->setInitialLevelsToDefaultUpToRow(maxFileChannels, maxCueOutputs);
        setCurrentLevels();
        return;
    }
    // The template's levels and gangs, the cue's own trims.
    const auto own = m_levels->copy();
    // The cast also gives null when the template is of another class, and the built-in defaults
    // then step in.
    const auto templ = std::dynamic_pointer_cast<AudioCue>(workspace()->defaultCueTemplateOfType(QStringLiteral("audio")));
    if (templ && templ->levels()) {
        setLevels(templ->levels());
    } else {
        auto defaults = std::make_shared<AudioLevelMatrix>(matrixSize, matrixSize);
        defaults->setInitialLevelsToDefaultUpToRow(maxFileChannels, maxCueOutputs);
        setLevels(defaults);
    }
    // The trims were copied before setLevels replaced the matrix and go back last, so they win
    // over the template's.
    setJustTrim(own);
}

void AudioCue::setCurrentLevels()
{
    if (!m_audio || workspace() == nullptr || avoidingStateUpdate() || !m_levels) {
        return;
    }
    const AudioCueOutputSettingsPtr settings = audioSettings();
    CueLevelHelpers::applyOutputSettings(*m_levels, settings);
    if (m_muteChannels) {
        // The filtered list replaces the member itself, so channels dropped here do not return
        // when a larger patch is chosen later.
        m_muteChannels = filteredMuteChannels();
    }
    m_levels->setMuteChannels(m_muteChannels);
    if (m_soloChannels) {
        m_soloChannels = filteredSoloChannels();
    }
    // A channel solo list takes precedence over object solos, even if it is empty. For object
    // solos the largest 64-bit number is used as the only soloed channel, because no real output
    // has it.
    if (m_soloChannels) {
        m_levels->setSoloChannels(m_soloChannels);
    } else if (m_objects.soloObjects() && !m_objects.soloObjects()->isEmpty()) {
        // An object solo silences every cue output of the channel matrix.
        m_levels->setSoloChannels(Channels{std::uint64_t(-1)});
    } else {
        m_levels->setSoloChannels(std::nullopt);
    }
    {
        // The lock is held only while the duck entry is copied into the matrix, not during the
        // pushes below.
        std::lock_guard lock(m_duckLock);
        m_levels->setLevelEntry(m_duckLevelEntry);
    }
    // Silencing comes first so that the two early returns below leave the source silent instead of
    // at its former volumes.
    m_audio->setSilentVolumes();
    if (CueLevelHelpers::auditionSilences(settings, isAuditioning(), description())) {
        return;
    }
    if (!m_audio->isValid()) {
        return;
    }
    const std::uint32_t rows = maxIn();
    const std::uint32_t columns = maxOut();
    m_audio->setObjectMainVolume(m_levels->volumeAtRow(0, 0));
    // Both loops include their upper bound because index 0 is the main row or column. With 2
    // inputs and 4 outputs that makes 3 by 5, or 15 cells.
    for (std::uint32_t r = 0; r <= rows; ++r) {
        for (std::uint32_t c = 0; c <= columns; ++c) {
            if (r >= 1) {
                // Only the main row carries trims.
                AudioLevelEntry trim = m_levels->trimLevelEntryAtRow(r, c);
                if (trim.level() != 1.0F) {
                    trim.setLevel(1.0F);
                    // Ganging is switched off for this one write, as the reset would otherwise
                    // spread to the other cells of the gang, and switched on again straight after.
                    m_levels->setHonorGangs(false);
                    m_levels->setTrimLevelEntry(trim);
                    m_levels->setHonorGangs(true);
                }
            }
            // Read after the trim reset, so the volume sent already reflects the neutral trim.
            m_audio->setVolume(m_levels->volumeAtRow(r, c), r, c);
        }
    }
}

void AudioCue::resetAllLevels()
{
    if (!m_levels) {
        return;
    }
    m_levels->reset();
    setCurrentLevels();
    if (m_audio) {
        m_audio->flashAllVolumes();
    }
}

void AudioCue::audioSourceDidFinish(OrvAudioSource* source)
{
    (void)source;
    // A cue that is still loaded keeps its live levels, and only an unloaded one goes back to its
    // initial state.
    if (!isLoaded()) {
        resetAllLevels();
        resetAllObjects();
    }
}

void AudioCue::pushCell(std::uint64_t row, std::uint64_t column)
{
    // One snapshot serves both the check and the read, so a replaced matrix cannot disappear in
    // between. Indices beyond 32 bits are refused because the casts below would wrap them onto
    // other cells.
    const auto matrix = levels();
    if (!m_audio || !matrix || row > 0xFFFFFFFFu || column > 0xFFFFFFFFu) {
        return;
    }
    const float gain = matrix->volumeAtRow(row, column);
    m_audio->setVolume(gain, std::uint32_t(row), std::uint32_t(column));
    // The main cell also sets the main volume of the objects, just as in the full pass.
    if (row == 0 && column == 0) {
        m_audio->setObjectMainVolume(gain);
    }
}

void AudioCue::pushGangOf(const AudioLevelEntry& entry)
{
    const AudioLevelEntry gang = m_levels->gangEntryAtRow(entry.row(), entry.column());
    if (!gang.gang() || gang.gang()->isEmpty()) {
        return;
    }
    for (const AudioLevelKnobsPtr& knobs : m_levels->knobsForGang(*gang.gang())) {
        // The edited cell is left out because the callers have already pushed it.
        if (knobs->row() != entry.row() || knobs->column() != entry.column()) {
            pushCell(knobs->row(), knobs->column());
        }
    }
}

void AudioCue::setInitialLevelEntry(const AudioLevelEntry& entry)
{
    if (!m_levels) {
        return;
    }
    // The matrix is changed before the pushes, since pushCell reads its gain from there and not
    // from the entry.
    m_levels->setInitialLevelEntry(entry);
    pushCell(entry.row(), entry.column());
    pushGangOf(entry);
}

void AudioCue::setTrimLevelEntry(const AudioLevelEntry& entry)
{
    if (!m_levels) {
        return;
    }
    m_levels->setTrimLevelEntry(entry);
    pushCell(entry.row(), entry.column());
    pushGangOf(entry);
}

// Also on fade clock threads: the matrix is read through one snapshot of its pointer.
bool AudioCue::setLevelEntry(const AudioLevelEntry& entry)
{
    const auto matrix = levels();
    if (!matrix || entry.userID()) {
        // Object entries belong to the cue's audio objects.
        return false;
    }
    // Row maxIn() and column maxOut() are still accepted, as index 0 is the main one and channels
    // count from 1.
    if (entry.row() > maxIn() || entry.column() > maxOut()) {
        return false;
    }
    if (!matrix->setLevelEntry(entry)) {
        return false;
    }
    // Only this cell is sent. Unlike the setters for initial levels and trims, nothing is pushed
    // for the rest of a gang.
    pushCell(entry.row(), entry.column());
    return true;
}

bool AudioCue::getLevelEntry(AudioLevelEntry& entry) const
{
    const auto matrix = levels();
    if (!matrix || entry.userID()) {
        // On this early return the caller's entry is left untouched.
        return false;
    }
    return CueLevelHelpers::readLevelEntry(*matrix, entry);
}

bool AudioCue::levelsMatrixRoutesAudio() const
{
    // If the file's format is unknown, fileChannels() gives the maximum and all possible input
    // rows are examined.
    return m_levels && m_levels->routesAnyAudioInRows(fileChannels(), std::min(cueOutputChannels(), maxOut()), false);
}

// Without a patch the outputs are not known, and every channel is kept.
std::optional<AudioCue::Channels> AudioCue::filteredMuteChannels() const
{
    return audioOutputPatch() ? CueLevelHelpers::channelsUpTo(m_muteChannels, cueOutputChannels()) : m_muteChannels;
}

std::optional<AudioCue::Channels> AudioCue::filteredSoloChannels() const
{
    return audioOutputPatch() ? CueLevelHelpers::channelsUpTo(m_soloChannels, cueOutputChannels()) : m_soloChannels;
}

QString AudioCue::nameForOutputChannel(std::uint32_t channel) const
{
    if (channel == 0) {
        return QStringLiteral("main");
    }
    const AudioCueOutputPatchPtr patch = audioOutputPatch();
    return patch ? patch->channelNameForChannel(channel) : QString::number(channel);
}

QString AudioCue::nameForInputChannel(std::uint32_t channel) const
{
    // A name given by the user comes first, then the file's channel order, then the bare number.
    // With an order of L and R, channel 2 is R and channel 3 is called 3.
    const QString stored = m_inputNames.value(QString::number(channel)).toString();
    if (!stored.isEmpty()) {
        return stored;
    }
    if (channel >= 1) {
        const QVariantList order = audioFileFormat().value(QStringLiteral("channelOrder")).toList();
        if (order.size() >= qsizetype(channel)) {
            return order.at(channel - 1).toString();
        }
    }
    return QString::number(channel);
}

void AudioCue::setInputNames(const QVariantMap& names)
{
    QVariantMap kept;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // Values that are not strings are dropped before the comparison, so a map that differs
        // only in those changes nothing and sends no notification.
        if (it.value().metaType() == QMetaType::fromType<QString>()) {
            kept.insert(it.key(), it.value());
        }
    }
    if (kept == m_inputNames) {
        return;
    }
    m_inputNames = kept;
    stateKeyDidChange(QStringLiteral("inputNames"));
}
