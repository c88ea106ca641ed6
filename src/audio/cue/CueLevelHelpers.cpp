/*
 * Edits level matrices and channel sets by value: the matrix helpers copy a matrix or fill one in,
 * and the set and name helpers take a collection and return the changed one for the caller to
 * store. No state is kept here; storeCopy and replaceChannels write only to the slot they are
 * given. An empty channel set and no set mean the same, and nonEmpty folds the first into the
 * second so that sets can be compared directly.
 */
#include "audio/cue/CueLevelHelpers.h"

#include "audio/patch/OrvAudioUtilities.h"
#include "core/OrvEnvironment.h"
#include "log/TLog.h"

namespace CueLevelHelpers {

namespace {

// An empty set means "none".
std::optional<Channels> nonEmpty(std::optional<Channels> channels)
{
    return channels && !channels->empty() ? channels : std::nullopt;
}

}  // namespace

void storeCopy(std::mutex& lock, std::shared_ptr<AudioLevelMatrix>& slot, const std::shared_ptr<AudioLevelMatrix>& levels)
{
    std::lock_guard guard(lock);
    // The copy is made while the lock is held, so a reader taking the same lock gets either the
    // old matrix or the finished new one. `levels` must not be null.
    slot = levels->copy();
}

std::shared_ptr<AudioLevelMatrix> copyTakingOver(const std::shared_ptr<AudioLevelMatrix>& own,
    const std::shared_ptr<AudioLevelMatrix>& from, void (AudioLevelMatrix::*takeOver)(const AudioLevelMatrix&))
{
    if (!own || !from) {
        return nullptr;
    }
    // The member pointer picks which part of `from` overwrites the copy; `own` itself stays
    // unchanged.
    auto copy = own->copy();
    ((*copy).*takeOver)(*from);
    return copy;
}

void applyOutputSettings(AudioLevelMatrix& matrix, const AudioCueOutputSettingsPtr& settings)
{
    if (!settings) {
        return;
    }
    if (const OrvAudioUtilitiesPtr utilities = settings->audioUtilities()) {
        matrix.setUtilities(utilities);
        matrix.setMaxVolume(float(utilities->dbToLinear(settings->maxVolume())));
    }
}

bool auditionSilences(const AudioCueOutputSettingsPtr& settings, bool auditioning, const QString& description)
{
    if (!auditioning || !settings || settings->auditionBehaviorForAudio() != 1) {
        return false;
    }
    if (OrvEnvironment::logLevel() >= 3) {
        TLog::log(QStringLiteral("Audition: Muting %1 due to No Output setting.").arg(description));
    }
    return true;
}

bool readLevelEntry(const AudioLevelMatrix& matrix, AudioLevelEntry& entry)
{
    const std::optional<AudioLevelEntry> found = matrix.levelEntryAtRow(entry.row(), entry.column(), entry.key());
    if (!found) {
        return false;
    }
    entry.setLevel(found->level());
    entry.setOwner(found->owner());
    entry.setGang(found->gang());
    return true;
}

std::optional<Channels> channelsUpTo(const std::optional<Channels>& channels, std::uint32_t limit)
{
    if (!channels || channels->empty()) {
        return std::nullopt;
    }
    Channels kept;
    for (const std::uint64_t c : *channels) {
        // The limit itself is kept: {1, 2, 5} with a limit of 2 gives {1, 2}, and {5} gives none.
        if (c <= limit) {
            kept.insert(c);
        }
    }
    return nonEmpty(std::move(kept));
}

bool replaceChannels(std::optional<Channels>& slot, std::optional<Channels> channels)
{
    // Folding comes before the comparison, so clearing a slot that is already clear reports no
    // change.
    channels = nonEmpty(std::move(channels));
    if (channels == slot) {
        return false;
    }
    slot = std::move(channels);
    return true;
}

Channels withChannel(const std::optional<Channels>& channels, bool on, std::uint64_t channel)
{
    Channels result = channels.value_or(Channels{});
    on ? (void)result.insert(channel) : (void)result.erase(channel);
    return result;
}

QVariantMap namesWith(QVariantMap names, const QString& name, std::uint32_t channel)
{
    if (name.isEmpty()) {
        names.remove(QString::number(channel));
    } else {
        names.insert(QString::number(channel), name);
    }
    return names;
}

}  // namespace CueLevelHelpers
