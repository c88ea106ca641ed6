#pragma once

#include "audio/cue/AudioCueOutputPatch.h"
#include "audio/patch/AudioLevelMatrix.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

// Level-matrix bookkeeping shared by the cues that own a channel matrix (audio and mic cues).
namespace CueLevelHelpers {

using Channels = std::set<std::uint64_t>;

// Keeps a copy, never the caller's matrix: the render side reads the stored one.
void storeCopy(std::mutex& lock, std::shared_ptr<AudioLevelMatrix>& slot, const std::shared_ptr<AudioLevelMatrix>& levels);

// A copy of `own` with one part taken over from `from`; null when either is missing.
std::shared_ptr<AudioLevelMatrix> copyTakingOver(const std::shared_ptr<AudioLevelMatrix>& own,
    const std::shared_ptr<AudioLevelMatrix>& from, void (AudioLevelMatrix::*takeOver)(const AudioLevelMatrix&));

// The patch's utilities and volume ceiling, when the settings have utilities.
void applyOutputSettings(AudioLevelMatrix& matrix, const AudioCueOutputSettingsPtr& settings);

// True (and logged at high log levels) when auditioning with the audition set to no output.
bool auditionSilences(const AudioCueOutputSettingsPtr& settings, bool auditioning, const QString& description);

// Copies level, owner and gang of the stored entry at the entry's cell and key.
bool readLevelEntry(const AudioLevelMatrix& matrix, AudioLevelEntry& entry);

// The channels up to `limit`; none left means "none".
std::optional<Channels> channelsUpTo(const std::optional<Channels>& channels, std::uint32_t limit);
// Stores the channels (empty as none); false when that is what the slot held.
bool replaceChannels(std::optional<Channels>& slot, std::optional<Channels> channels);
Channels withChannel(const std::optional<Channels>& channels, bool on, std::uint64_t channel);

// The names with `channel` renamed; an empty name removes it.
QVariantMap namesWith(QVariantMap names, const QString& name, std::uint32_t channel);

}  // namespace CueLevelHelpers
