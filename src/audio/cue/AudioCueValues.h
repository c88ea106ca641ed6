#pragma once

#include "audio/cue/AudioOutputCue.h"
#include "cues/CueProperty.h"

#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <optional>

// The shapes the cue's sets and counts take in archives and in state: sets as sorted
// lists, counts as numbers. Read back from outside input, so anything else is refused.
namespace AudioCueValues {

inline QVariantList listOfChannels(const std::optional<AudioOutputCue::Channels>& channels)
{
    QVariantList list;
    if (channels) {
        for (const std::uint64_t c : *channels) {
            list.append(QVariant::fromValue<qulonglong>(c));
        }
    }
    return list;
}

inline std::optional<AudioOutputCue::Channels> channelsOfValue(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<QVariantList>()) {
        return std::nullopt;
    }
    AudioOutputCue::Channels channels;
    for (const QVariant& item : value.toList()) {
        const std::optional<double> number = CueValue::toDouble(item);
        if (number && *number >= 0 && *number <= 1e6) {
            channels.insert(std::uint64_t(*number));
        }
    }
    return channels;
}

inline QVariantList listOfStrings(const std::optional<QSet<QString>>& set)
{
    QVariantList list;
    if (set) {
        QStringList sorted(set->cbegin(), set->cend());
        sorted.sort();
        for (const QString& s : sorted) {
            list.append(s);
        }
    }
    return list;
}

inline std::optional<QSet<QString>> stringsOfValue(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<QVariantList>()) {
        return std::nullopt;
    }
    QSet<QString> set;
    for (const QVariant& item : value.toList()) {
        if (const auto text = CueValue::toString(item)) {
            set.insert(*text);
        }
    }
    return set;
}

// A count no show means is held at a bound instead of overflowing.
inline std::optional<std::int64_t> countOfValue(const QVariant& value)
{
    const std::optional<double> number = CueValue::toDouble(value);
    return number ? std::optional<std::int64_t>(std::int64_t(std::clamp(*number, -1e9, 1e9))) : std::nullopt;
}

}  // namespace AudioCueValues
