/*
 * Keeps the volumes in m_audio in step with the cue's level matrix. setCurrentLevels() pushes the
 * whole matrix with mute, solo and duck applied, while the entry setters change the matrix first
 * and then push just the touched cells through pushCell(). Row 0 and column 0 hold the masters,
 * and cell (0, 0) is the main level, which also goes out as the object main volume. A matrix
 * change without such a push isn't heard.
 */
#include "audio/mic/MicCue.h"

#include "audio/cue/CueLevelHelpers.h"

#include "cues/CueWorkspace.h"
#include "log/TLog.h"

void MicCue::setDefaultLevels()
{
    const auto own = levels();
    std::shared_ptr<AudioLevelMatrix> defaults;
    if (workspace() != nullptr) {
        if (const auto templ = std::dynamic_pointer_cast<MicCue>(workspace()->defaultCueTemplateOfType(type()))) {
            // A copy, because the trim set below would otherwise alter the template's own matrix.
            defaults = templ->levels() ? templ->levels()->copy() : nullptr;
        }
    }
    if (!defaults) {
        defaults = std::make_shared<AudioLevelMatrix>(matrixSize, matrixSize);
        defaults->setInitialLevelsToDefaultUpToRow(maxInputChannels, maxCueOutputs);
        // Comes after the defaults because it overrides cell (0, 0); in the other order the
        // default would win.
        defaults->setInitialLevelsToSilentUpToRow(0, 0);
    }
    // Defaults replace the initial levels, but the trim of the cue's present matrix is carried
    // over.
    if (own) {
        defaults->setTrimFromLevels(*own);
    }
    setLevels(defaults);
}

std::uint64_t MicCue::matrixRows() const { return maxIn(); }

void MicCue::pushMainGain(const std::shared_ptr<AudioLevelMatrix>& matrix)
{
    const float gain = matrix->volumeAtRow(0, 0);
    m_audio->setVolume(gain, 0, 0);
    m_audio->setObjectMainVolume(gain);
}

// Reads the volume back from the matrix instead of taking it from the caller's entry, so mute,
// solo and duck set on the matrix count here too.
void MicCue::pushCell(std::uint64_t row, std::uint64_t column)
{
    const auto matrix = levels();
    if (!m_audio || !matrix) {
        return;
    }
    if (row == 0 && column == 0) {
        pushMainGain(matrix);
        return;
    }
    m_audio->setVolume(matrix->volumeAtRow(row, column), std::uint32_t(row), std::uint32_t(column));
}

void MicCue::setInitialLevelEntry(const AudioLevelEntry& entry)
{
    const auto matrix = levels();
    if (!matrix) {
        return;
    }
    matrix->setInitialLevelEntry(entry);
    pushCell(entry.row(), entry.column());
    // The matrix may have moved the other knobs of the gang along with this one, so their cells
    // are pushed as well.
    if (const QString gang = matrix->gangEntryAtRow(entry.row(), entry.column()).gang().value_or(QString()); !gang.isEmpty()) {
        for (const auto& knob : matrix->knobsForGang(gang)) {
            pushCell(knob->row(), knob->column());
        }
    }
}

void MicCue::setTrimLevelEntry(const AudioLevelEntry& entry)
{
    const auto matrix = levels();
    if (!matrix) {
        return;
    }
    matrix->setTrimLevelEntry(entry);
    pushCell(entry.row(), entry.column());
    if (const QString gang = matrix->gangEntryAtRow(entry.row(), entry.column()).gang().value_or(QString()); !gang.isEmpty()) {
        for (const auto& knob : matrix->knobsForGang(gang)) {
            pushCell(knob->row(), knob->column());
        }
    }
}

void MicCue::resetAllLevels()
{
    if (const auto matrix = levels()) {
        matrix->reset();
    }
    setCurrentLevels();
    if (m_audio) {
        m_audio->flashAllVolumes();
    }
}

void MicCue::setCurrentLevels()
{
    const auto matrix = levels();
    if (!m_audio || workspace() == nullptr || !matrix) {
        return;
    }
    const AudioCueOutputSettingsPtr settings = audioSettings();
    CueLevelHelpers::applyOutputSettings(*matrix, settings);
    if (m_muteChannels) {
        // The filtered set replaces the stored one, so a mute beyond the present number of cue
        // outputs is forgotten, not just passed over.
        m_muteChannels = filteredMuteChannels();
    }
    matrix->setMuteChannels(m_muteChannels);
    if (m_soloChannels) {
        m_soloChannels = filteredSoloChannels();
    }
    // A channel solo takes precedence, and an object solo matters only without one. The index
    // std::uint64_t(-1) lies beyond maxCueOutputs, so no cue output matches it.
    if (m_soloChannels) {
        matrix->setSoloChannels(m_soloChannels);
    } else if (m_objects.soloObjects()) {
        // An object solo silences every cue output of the channel matrix.
        matrix->setSoloChannels(Channels{std::uint64_t(-1)});
    } else {
        // Cleared explicitly, or the matrix would keep the solo of an earlier call.
        matrix->setSoloChannels(std::nullopt);
    }
    {
        // The lock covers only the reading of the duck entry, not the pushes that follow.
        std::lock_guard lock(m_duckLock);
        matrix->setLevelEntry(m_duckLevelEntry);
    }
    // Silences everything first, so cells outside the loops below don't keep an old volume and the
    // early return for auditioning leaves silence.
    m_audio->setSilentVolumes();
    if (CueLevelHelpers::auditionSilences(settings, isAuditioning(), description())) {
        return;
    }
    m_audio->setObjectMainVolume(matrix->volumeAtRow(0, 0));
    const std::uint32_t rows = maxIn();
    // Both loops include index 0 for the masters: two inputs make rows 0, 1 and 2.
    for (std::uint32_t r = 0; r <= rows; ++r) {
        for (std::uint32_t c = 0; c <= maxCueOutputs; ++c) {
            m_audio->setVolume(matrix->volumeAtRow(r, c), r, c);
        }
    }
}

bool MicCue::setLevelEntry(const AudioLevelEntry& entry)
{
    const auto matrix = levels();
    if (!matrix || entry.row() > maxIn() || entry.column() > maxCueOutputs) {
        return false;
    }
    // A refusal by the matrix leaves m_audio untouched. Only this one cell is pushed, without the
    // gang.
    if (!matrix->setLevelEntry(entry)) {
        return false;
    }
    pushCell(entry.row(), entry.column());
    return true;
}

bool MicCue::getLevelEntry(AudioLevelEntry& entry) const
{
    const auto matrix = levels();
    if (!matrix) {
        return false;
    }
    return CueLevelHelpers::readLevelEntry(*matrix, entry);
}

// --- Mute and solo -------------------------------------------------------------------------

std::optional<MicCue::Channels> MicCue::filteredMuteChannels() const { return CueLevelHelpers::channelsUpTo(m_muteChannels, cueOutputChannels()); }

std::optional<MicCue::Channels> MicCue::filteredSoloChannels() const { return CueLevelHelpers::channelsUpTo(m_soloChannels, cueOutputChannels()); }

// --- Channel names -------------------------------------------------------------------------

QString MicCue::nameForOutputChannel(std::uint32_t channel) const
{
    if (channel == 0) {
        return QStringLiteral("main");
    }
    const AudioCueOutputPatchPtr patch = audioOutputPatch();
    return patch ? patch->channelNameForChannel(channel) : QString();
}

QString MicCue::nameForInputChannel(std::uint32_t channel) const
{
    // An unnamed channel answers with its number, so channel 3 reads "3".
    const QString name = m_inputNames.value(QString::number(channel)).toString();
    return name.isEmpty() ? QString::number(channel) : name;
}

void MicCue::setInputNames(const QVariantMap& names)
{
    m_inputNames = names;
    stateKeyDidChange(QStringLiteral("inputNames"));
}
