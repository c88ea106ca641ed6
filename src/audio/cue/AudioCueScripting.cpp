// Script commands of audio cues beyond those of every cue with a channel matrix
// (CueScripting): the slice markers, and the level commands every script may send.

#include "audio/cue/AudioCue.h"

#include "audio/cue/CueScripting.h"

#include "cues/CueOSCSupport.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"

#include <algorithm>
#include <cmath>

// Built from m_slices alone, so the play settings of the stretch after the last marker, which
// m_lastSlice holds, are not part of the list.
QVariantList AudioCue::scriptSliceMarkers() const
{
    QVariantList markers;
    for (const AudioSlicePtr& slice : m_slices) {
        markers.append(oscDictionaryWithSlice(*slice));
    }
    return markers;
}

// Replaces the whole set or leaves it alone: candidates gather in a local list, and one bad time
// returns before setSlices() is reached. A record without both keys is dropped without an error.
void AudioCue::setScriptSliceMarkers(const QVariantList& markers, QString* error)
{
    if (markers.isEmpty()) {
        setSlices(AudioSliceList());
        return;
    }
    const double length = fileLengthInSeconds();
    AudioSliceList slices;
    for (const QVariant& marker : markers) {
        const QVariantMap record = marker.toMap();
        if (!record.contains(QStringLiteral("time")) || !record.contains(QStringLiteral("playCount"))) {
            continue;
        }
        bool isNumber = false;
        const double time = record.value(QStringLiteral("time")).toDouble(&isNumber);
        const std::int64_t count = record.value(QStringLiteral("playCount")).toLongLong();
        const bool forever = count < 0;
        // A time that is no number, or lies past the file's end, becomes the file length. A
        // negative count means endless: -1 is stored as count 1 with the loop flag set, while 3
        // stays 3.
        slices.append(AudioSlice::create(isNumber && !std::isnan(time) ? std::min(time, length) : length, forever ? 1 : count, forever));
    }
    std::stable_sort(slices.begin(), slices.end(), [](const AudioSlicePtr& a, const AudioSlicePtr& b) { return a->compare(*b) < 0; });
    AudioSliceList accepted;
    for (const AudioSlicePtr& slice : slices) {
        // Each marker is tested against those already accepted, so it is never measured against
        // itself, and the second of two equal times is refused.
        if (!isValidNewSliceTime(slice->time(), accepted)) {
            TLog::error(QStringLiteral("Error: script tried to set an invalid slice marker at time %1.").arg(slice->time(), 0, 'f', 3));
            if (error != nullptr) {
                *error = QStringLiteral("Invalid slice marker time.");
            }
            return;
        }
        accepted.append(slice);
    }
    setSlices(accepted);
}

void AudioCue::handleSetLevelScriptCommand(const QVariantMap& arguments) { CueScripting::handleSetLevel(*this, arguments); }

QVariant AudioCue::handleGetLevelScriptCommand(const QVariantMap& arguments) const { return CueScripting::handleGetLevel(*this, arguments); }
