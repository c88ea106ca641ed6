#pragma once
// What marks and filter lines share: their one-row level matrices and their range-checked
// number fields.

#include "audio/patch/AudioLevelMatrix.h"

#include <QVariant>

#include <cmath>
#include <memory>

namespace OrvMapObjectSupport {

// One row by 1025 columns: the main level and the 1024 cue outputs.
inline constexpr std::uint64_t levelColumns = 1025;

// Unity on the main cell, every output silent.
inline std::shared_ptr<AudioLevelMatrix> newOutputLevels()
{
    auto levels = std::make_shared<AudioLevelMatrix>(1, levelColumns);
    levels->setInitialLevelEntry(AudioLevelEntry(1.0F, 0, 0, std::nullopt, AudioLevelEntry::initialLevelKey()));
    return levels;
}

// A fresh matrix holding the source's initial levels and level utilities, sharing nothing.
inline std::shared_ptr<AudioLevelMatrix> copyOfOutputLevels(const std::shared_ptr<AudioLevelMatrix>& source)
{
    auto levels = std::make_shared<AudioLevelMatrix>(1, levelColumns);
    if (source) {
        levels->setInitialLevelsFromLevels(*source);
        levels->setUtilities(source->utilities());
    }
    return levels;
}

// A number within the closed range; anything else is no value to take.
inline bool isNumberWithin(const QVariant& value, double low, double high)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    const bool numeric = value.typeId() != QMetaType::QString && value.typeId() != QMetaType::Bool;
    return ok && numeric && std::isfinite(number) && number >= low && number <= high;
}

inline bool levelsHaveSameVolumes(const std::shared_ptr<AudioLevelMatrix>& a, const std::shared_ptr<AudioLevelMatrix>& b)
{
    return a == b || (a && b && a->hasSameVolumesAs(*b));
}

}  // namespace OrvMapObjectSupport
