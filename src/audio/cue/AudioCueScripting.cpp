// Script commands and properties of audio cues: one level cell, its gang, an input name,
// an output's mute or solo, the slice markers and the output patch. Unlike the remote
// setters, a script may set a crosspoint above 0 dB: scripts are the show's own.

#include "audio/cue/AudioCue.h"

#include "cues/CueOSCSupport.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint64_t scriptRows = 25;

bool checkOutput(std::int64_t output, const char* what, QString* error)
{
    if (std::uint64_t(output - 1) < 128) {
        return true;
    }
    TLog::error(QStringLiteral("Error: script tried to %1 at channel (%2), which is out of range.").arg(QString::fromLatin1(what)).arg(output));
    if (error != nullptr) {
        *error = QStringLiteral("Channel out of range.");
    }
    return false;
}

}  // namespace

double AudioCue::scriptLevel(std::int64_t row, std::int64_t column, QString* error) const
{
    if (!CueOSC::checkScriptCell(row, column, "get a level", error) || !m_levels) {
        return CueOSC::minVolumeDb(workspace());
    }
    return float(CueOSC::linearToDb(workspace(), m_levels->initialLevelEntryAtRow(std::uint64_t(row), std::uint64_t(column)).level()));
}

void AudioCue::setScriptLevel(std::int64_t row, std::int64_t column, double db, QString* error)
{
    CueWorkspace* ws = workspace();
    if (std::isnan(db)) {
        db = CueOSC::minVolumeDb(ws);
    }
    db = std::max(std::min(db, CueOSC::maxVolumeDb(ws)), CueOSC::minVolumeDb(ws));
    if (!CueOSC::checkScriptCell(row, column, "set a level", error) || !m_levels) {
        return;
    }
    auto copy = m_levels->copy();
    copy->setInitialLevelEntry(AudioLevelEntry(float(CueOSC::dbToLinear(ws, db)), std::uint64_t(row), std::uint64_t(column), std::nullopt,
                                               AudioLevelEntry::initialLevelKey()));
    if (!copy->isEqual(*m_levels)) {
        setLevels(copy);
    }
}

std::optional<QString> AudioCue::scriptGang(std::int64_t row, std::int64_t column, QString* error) const
{
    if (!CueOSC::checkScriptCell(row, column, "get a gang", error) || !m_levels) {
        return std::nullopt;
    }
    return m_levels->gangEntryAtRow(std::uint64_t(row), std::uint64_t(column)).gang();
}

void AudioCue::setScriptGang(std::int64_t row, std::int64_t column, const QString& gang, QString* error)
{
    if (!CueOSC::checkScriptCell(row, column, "set a gang", error) || !m_levels) {
        return;
    }
    AudioLevelEntry entry(0.0F, std::uint64_t(row), std::uint64_t(column), std::nullopt, AudioLevelEntry::gangKey());
    entry.setGang(gang.isEmpty() ? std::nullopt : std::optional<QString>(gang));
    auto copy = m_levels->copy();
    copy->setGangEntry(entry);
    if (!copy->isEqual(*m_levels)) {
        setLevels(copy);
    }
}

std::optional<QString> AudioCue::scriptInputChannelName(std::int64_t row) const
{
    return std::uint64_t(row) < scriptRows ? std::optional<QString>(nameForInputChannel(std::uint32_t(row))) : std::nullopt;
}

void AudioCue::setScriptInputChannelName(std::int64_t row, const QString& name)
{
    if (std::uint64_t(row) < scriptRows) {
        setName(name, std::uint32_t(row));
    }
}

bool AudioCue::scriptMute(std::int64_t output, bool solo, QString* error) const
{
    if (!checkOutput(output, solo ? "get a solo value" : "get a mute value", error)) {
        return false;
    }
    const std::optional<Channels>& set = solo ? m_soloChannels : m_muteChannels;
    return set && set->contains(std::uint64_t(output));
}

void AudioCue::setScriptMute(std::int64_t output, bool value, bool solo, QString* error)
{
    if (!checkOutput(output, solo ? "set a solo value" : "set a mute value", error)) {
        return;
    }
    Channels set = (solo ? m_soloChannels : m_muteChannels).value_or(Channels());
    value ? (void)set.insert(std::uint64_t(output)) : (void)set.erase(std::uint64_t(output));
    solo ? setSoloChannels(set) : setMuteChannels(set);
}

QVariantList AudioCue::scriptSliceMarkers() const
{
    QVariantList markers;
    for (const AudioSlicePtr& slice : m_slices) {
        markers.append(oscDictionaryWithSlice(*slice));
    }
    return markers;
}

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
        slices.append(AudioSlice::create(isNumber && !std::isnan(time) ? std::min(time, length) : length, forever ? 1 : count, forever));
    }
    std::stable_sort(slices.begin(), slices.end(), [](const AudioSlicePtr& a, const AudioSlicePtr& b) { return a->compare(*b) < 0; });
    AudioSliceList accepted;
    for (const AudioSlicePtr& slice : slices) {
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

QVariant AudioCue::scriptOscValue(const QString& key)
{
    return TovraOSCMethodParams::paramsWithKey(key).valueForFirstActorInTarget(std::static_pointer_cast<TovraOSCHandler>(std::static_pointer_cast<AudioCue>(shared_from_this())));
}

bool AudioCue::setScriptOscValue(const QString& key, const QVariant& value)
{
    TovraOSCMethodParams params = TovraOSCMethodParams::paramsWithKey(key);
    params.setArgs({value});
    return params.setValueForFirstActorInTarget(std::static_pointer_cast<TovraOSCHandler>(std::static_pointer_cast<AudioCue>(shared_from_this())));
}

void AudioCue::handleSetLevelScriptCommand(const QVariantMap& arguments)
{
    QString error;
    setScriptLevel(arguments.value(QStringLiteral("row")).toInt(), arguments.value(QStringLiteral("column")).toInt(),
                   arguments.value(QStringLiteral("db")).toFloat(), &error);
}

QVariant AudioCue::handleGetLevelScriptCommand(const QVariantMap& arguments) const
{
    QString error;
    return scriptLevel(arguments.value(QStringLiteral("row")).toInt(), arguments.value(QStringLiteral("column")).toInt(), &error);
}
