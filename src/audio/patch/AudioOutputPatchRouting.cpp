// The output patch on its device: levels, mute and solo, and the effect buses.
#include "audio/patch/AudioOutputPatch.h"

#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvAudioSend.h"
#include "core/OrvMainThread.h"
#include "log/TLog.h"

#include <algorithm>

namespace {

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// The outputs of the set that the device has; none for none or for nothing left.
std::optional<AudioOutputPatch::Channels> withinOutputs(const std::optional<AudioOutputPatch::Channels>& channels,
                                                        std::uint64_t outputs)
{
    if (!channels) {
        return std::nullopt;
    }
    // If no channel is kept, the result is an empty set and not nullopt: {5, 6} with 4 outputs
    // gives {}. updateLevels turns that into nullopt for the solos before they reach a matrix.
    AudioOutputPatch::Channels kept;
    for (const std::uint64_t channel : *channels) {
        if (channel <= outputs) {
            kept.insert(channel);
        }
    }
    return kept;
}

}  // namespace

// Gives the highest cue output row. An unset count means maxCueOutputs, while a count of 0 leaves
// just row 0, the row of main and device output levels.
std::uint64_t AudioOutputPatch::maxIn() const
{
    return m_cueOutputChannels ? std::min<std::uint64_t>(*m_cueOutputChannels, maxCueOutputs) : maxCueOutputs;
}

std::uint64_t AudioOutputPatch::maxOut() const
{
    std::uint64_t outputs = 0;
    if (const auto bound = device()) {
        outputs = bound->outputChannels();
    }
    // A bound device that reports no outputs is treated like no device: the patch's own output
    // count is used instead. The cap applies to both sources.
    if (outputs == 0) {
        outputs = deviceOutputChannels();
    }
    return std::min<std::uint64_t>(outputs, OrvAudioDevice::maxChannels);
}

// Gives both matrices the current utilities and the volume ceiling, converted from decibels to
// linear. Callers run it before reading volumes. It is const because it changes the matrices
// behind the pointers and not the patch's fields. True means the utilities were available, even if
// there was no matrix to prepare.
bool AudioOutputPatch::prepareMatrices() const
{
    if (m_audioSettings == nullptr) {
        return false;
    }
    const OrvAudioUtilitiesPtr utilities = m_audioSettings->audioUtilities();
    if (utilities == nullptr) {
        return false;
    }
    const auto maximum = static_cast<float>(utilities->dbToLinear(utilities->maxAbsoluteDb()));
    for (const auto& matrix : {m_levels, m_liveLevels}) {
        if (matrix != nullptr) {
            matrix->setUtilities(utilities);
            matrix->setMaxVolume(maximum);
        }
    }
    return true;
}

void AudioOutputPatch::setInitialLevel(double level, std::uint64_t row, std::uint64_t column)
{
    for (const auto& matrix : {m_levels, m_liveLevels}) {
        if (matrix != nullptr) {
            // Each matrix's own entry is read, changed and written back, so whatever else the
            // entry holds is kept separately for stored and live levels.
            AudioLevelEntry entry = matrix->initialLevelEntryAtRow(row, column);
            entry.setLevel(static_cast<float>(level));
            matrix->setInitialLevelEntry(entry);
        }
    }
    updateDeviceAndEditorWithLevelsAtRow(row, column);
}

// Changes what is heard without touching m_levels, and opens no transaction and sends no patch
// update.
void AudioOutputPatch::setInitialLiveLevel(double level, std::uint64_t row, std::uint64_t column)
{
    if (m_liveLevels == nullptr) {
        return;
    }
    AudioLevelEntry entry = m_liveLevels->initialLevelEntryAtRow(row, column);
    entry.setLevel(static_cast<float>(level));
    m_liveLevels->setInitialLevelEntry(entry);
    updateDeviceAndEditorWithLevelsAtRow(row, column);
}

// The level reaches both matrices, the device and the editor first, even without audio settings.
// The flag then decides how it is announced: a final level records the whole "levels" state under
// one undo description, while an intermediate one sends just its row, column and value.
void AudioOutputPatch::setLevel(double level, std::uint64_t row, std::uint64_t column, bool isFinalLevel)
{
    setInitialLevel(level, row, column);
    if (m_audioSettings == nullptr) {
        return;
    }
    if (isFinalLevel) {
        // The returned flag has to be handed to endTransaction, so the two calls must stay paired
        // around the state update.
        const bool opened = m_audioSettings->beginTransactionWithUndoDescription(text("update audio output patch routing levels"));
        updateStateValueForKey(text("levels"));
        m_audioSettings->endTransaction(opened);
    } else {
        m_audioSettings->sendUpdateOfPatch(
            *this, {{text("initialLevel"), QVariantMap{{text("row"), qulonglong(row)}, {text("column"), qulonglong(column)}, {text("level"), level}}}});
    }
}

void AudioOutputPatch::updateStateValueForKey(const QString& key)
{
    // A key without a canonical form is passed on unchanged.
    AudioPatch::updateStateValueForKey(canonicalStateKeyForKey(key).isNull() ? key : canonicalStateKeyForKey(key));
}

void AudioOutputPatch::updateDeviceAndEditorWithLevelsAtRow(std::uint64_t row, std::uint64_t column)
{
    // The device gets the matrix's resulting volume and not the raw level just written. A closed
    // device is skipped here; updateLevels sends the whole grid when it runs with the device open.
    if (const auto bound = device(); bound != nullptr && bound->isOpen() && m_liveLevels != nullptr) {
        bound->setVolume(m_liveLevels->volumeAtRow(row, column), static_cast<std::uint32_t>(row),
                         static_cast<std::uint32_t>(column));
    }
    // From a fade's thread too: the editor is only touched on the main thread.
    const std::weak_ptr<OrvPasteboardObject> weak = weak_from_this();
    // The task captures a weak pointer, so a patch destroyed before the task runs is skipped and
    // not kept alive by it.
    OrvMainThread::post([weak, row, column] {
        const auto self = std::dynamic_pointer_cast<AudioOutputPatch>(weak.lock());
        if (self == nullptr) {
            return;
        }
        if (const auto open = self->editor()) {
            open->enqueueRefreshForLevelsRow(row, column);
        }
    });
}

// Order matters here: mutes and solos go into the matrices before the loops read volumes,
// otherwise the device would get values based on the previous sets. The feed count is passed on
// first, even if the matrices cannot be prepared.
void AudioOutputPatch::updateLevels()
{
    const auto bound = device();
    if (bound != nullptr && m_cueOutputChannels) {
        bound->setFeedChannels(*m_cueOutputChannels);
    }
    if (!prepareMatrices()) {
        return;
    }
    // The matrices hear only the outputs the device has now. The patch keeps the rest:
    // a show opened on a smaller device gets its mutes and solos back with the device.
    const std::uint64_t outputs = deviceOutputChannels();
    const auto mutes = withinOutputs(m_muteChannels, outputs);
    const auto solos = withinOutputs(m_soloChannels, outputs);
    for (const auto& matrix : {m_levels, m_liveLevels}) {
        if (matrix != nullptr) {
            matrix->setMuteChannels(mutes);
            matrix->setSoloChannels(solos && !solos->empty() ? solos : std::nullopt);
        }
    }
    if (bound == nullptr || !bound->isOpen() || m_liveLevels == nullptr) {
        return;
    }
    const std::uint64_t rows = maxIn();
    const std::uint64_t columns = maxOut();
    // Both loops start at 0 to include the main and output levels and the first column. With 2 cue
    // outputs and 2 device outputs, that makes 3 rows by 3 columns, or 9 volumes.
    for (std::uint64_t r = 0; r <= rows; ++r) {
        for (std::uint64_t c = 0; c <= columns; ++c) {
            bound->setVolume(m_liveLevels->volumeAtRow(r, c), static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
        }
    }
}

void AudioOutputPatch::updateLevelsAndEffects()
{
    updateCueOutputEffects();
    updateDeviceOutputEffectsAndLevels();
}

// Picks the buses in use from a list with one slot per channel. A bus with several channels also
// covers the slots after it: if slot 0 holds a 2-channel bus, slot 1 is skipped and slot 2 is
// looked at next. Each bus picked also has its state saved.
AudioOutputPatch::Busses AudioOutputPatch::activeBusses(const Busses& busses)
{
    Busses active;
    std::uint32_t skip = 0;
    for (const auto& bus : busses) {
        if (skip > 0) {
            --skip;
            continue;
        }
        if (bus == nullptr) {
            continue;
        }
        active.append(bus);
        // The test for 2 or more keeps a bus with 0 channels from wrapping the unsigned
        // subtraction round to a huge skip.
        skip = bus->channels() >= 2 ? bus->channels() - 1 : 0;
        bus->saveState();
    }
    return active;
}

void AudioOutputPatch::updateCueOutputEffects()
{
    // The flag stops a nested call from rebuilding the send while it is half changed. It is
    // cleared at the end of the method, so an early return added after it is set must clear it
    // too.
    if (rebuildingStream()) {
        return;
    }
    if (!m_cueOutputEffects) {
        TLog::log(QStringLiteral("%1: Output Effects is unavailable.").arg(description()));
        m_send.reset();
        return;
    }
    const Busses active = activeBusses(*m_cueOutputEffects);
    setRebuildingStream(true);
    const auto bound = device();
    // One bus with effects is enough to need the send, which then gets the whole active list,
    // including buses without effects. Effects without a device take the other branch, which
    // empties, detaches and releases an existing send.
    const bool withEffects = std::any_of(active.cbegin(), active.cend(), [](const auto& bus) { return bus->hasEffects(); });
    if (withEffects && bound != nullptr) {
        if (m_send == nullptr) {
            m_send = std::make_shared<OrvAudioSend>();
        }
        if (m_send->device() != bound) {
            m_send->setDevice(bound);
        }
        m_send->setEffectBusses(active);
    } else if (m_send != nullptr) {
        m_send->setEffectBusses({});
        m_send->setDevice(nullptr);
        m_send.reset();
    }
    setRebuildingStream(false);
}

void AudioOutputPatch::updateDeviceOutputEffectsAndLevels()
{
    const auto bound = device();
    if (!m_patchOutputEffects) {
        TLog::log(QStringLiteral("%1: Patch Output Effects is unavailable.").arg(description()));
        if (bound != nullptr) {
            bound->setEffectBusses({});
        }
    } else {
        const Busses active = activeBusses(*m_patchOutputEffects);
        const bool withEffects = std::any_of(active.cbegin(), active.cend(), [](const auto& bus) { return bus->hasEffects(); });
        if (withEffects) {
            if (bound != nullptr) {
                bound->setEffectBusses(active);
            }
        } else {
            for (const auto& bus : *m_patchOutputEffects) {
                bus->uninitializeEffects();
            }
            if (bound != nullptr) {
                bound->setEffectBusses({});
            }
        }
    }
    // The levels are sent whichever branch ran, so a patch without output effects still gets its
    // volumes to the device.
    updateLevels();
}

void AudioOutputPatch::applyChannels(std::optional<Channels>& field, const std::optional<Channels>& channels,
                                     const QString& stateKey, const QString& undoDescription)
{
    // An empty set is stored as nullopt, so "no channels" has one form. Clearing a patch that has
    // no mutes therefore compares equal and returns without an undo step or a notification.
    const std::optional<Channels> value = channels && !channels->empty() ? channels : std::nullopt;
    if (value == field) {
        return;
    }
    // field refers to m_muteChannels or m_soloChannels, which updateLevels reads, so it must be
    // assigned before that call.
    field = value;
    updateLevels();
    if (m_audioSettings != nullptr) {
        const bool opened = m_audioSettings->beginTransactionWithUndoDescription(undoDescription);
        updateStateValueForKey(stateKey);
        m_audioSettings->endTransaction(opened);
    }
    refreshEditor();
    enqueueNotifyUpdatePatch();
}

void AudioOutputPatch::setMuteChannels(const std::optional<Channels>& channels)
{
    applyChannels(m_muteChannels, channels, text("muteChannels"), text("update audio output patch mute channels"));
}

void AudioOutputPatch::setSoloChannels(const std::optional<Channels>& channels)
{
    applyChannels(m_soloChannels, channels, text("soloChannels"), text("update audio output patch solo channels"));
}

// Applies the same test as routingForOSC to one row, but does not need a bound device, since
// maxOut() can fall back on the patch's own output count. For row 0 both factors are the same
// entry, so one non-zero output level is enough.
bool AudioOutputPatch::isRoutedAtRow(std::uint64_t row)
{
    if (m_liveLevels == nullptr) {
        return false;
    }
    prepareMatrices();
    if (row > maxIn()) {
        return false;
    }
    const std::uint64_t columns = maxOut();
    for (std::uint64_t c = 1; c <= columns; ++c) {
        if (m_liveLevels->volumeAtRow(row, c) != 0 && m_liveLevels->volumeAtRow(0, c) != 0) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- warnings

QList<TovraWarningPtr> AudioOutputPatch::warnings() const
{
    QList<TovraWarningPtr> list = AudioPatch::warnings();
    if (deviceOutputChannels() < 1) {
        list.append(makeWarning(7, 28));
    }
    // This looks at the patch's own set and not at the part the device can use, so a mute on
    // output 9 still warns with a 4-output device.
    if (m_muteChannels && !m_muteChannels->empty()) {
        list.append(makeWarning(12, 30));
    }
    if (m_soloChannels && !m_soloChannels->empty()) {
        list.append(makeWarning(12, 31));
    }
    return list;
}

QString AudioOutputPatch::warningSourceNameForWarning(const TovraWarning&) const
{
    return QStringLiteral("Audio Output Patch '%1'").arg(nameForMenuItem());
}

void AudioOutputPatch::fillInDetailsForWarning(TovraWarning& warning)
{
    fillInWarningTexts(warning, {
        {26, "No audio output device selected.",
         "Assign an audio device to this audio output patch in Workspace Settings \u2192 Audio \u2192 Outputs.", "workspace-warning"},
        {27, "Audio output device missing.",
         "Reconnect, turn on, or otherwise troubleshoot the audio device assigned to this audio output patch.", "status-disconnected"},
        {28, "Audio device has no outputs.", "Assign an audio device with at least one output channel to this audio output patch.",
         "workspace-warning"},
        {30, "Audio output patch has mutes enabled.", "One or more outputs of this patch are muted.", "status-warned"},
        {31, "Audio output patch has solos enabled.", "One or more outputs of this patch are soloed.", "status-warned"},
    });
}

QString AudioOutputPatch::nameForWarningAction(const TovraWarningPtr& warning) const
{
    // The same two codes make performWarningAction pass true to showOutputPatch, so the button
    // text and the action must be changed together.
    if (warning != nullptr && (warning->code() == 30 || warning->code() == 31)) {
        return QStringLiteral("Open Audio Patch Routing");
    }
    return AudioPatch::nameForWarningAction(warning);
}

void AudioOutputPatch::performWarningAction(const TovraWarningPtr& warning)
{
    if (m_audioSettings != nullptr && warning != nullptr) {
        m_audioSettings->showOutputPatch(*this, warning->code() == 30 || warning->code() == 31);
    }
}
