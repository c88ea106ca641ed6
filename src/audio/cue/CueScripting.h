#pragma once

// Script commands of the cues with a channel matrix (audio and mic cues): one level cell,
// its gang, an input name, an output's mute or solo, and the remote get and set a script
// property goes through. Unlike the remote setters, a script may set a crosspoint above
// 0 dB: scripts are the show's own. A refused command answers its error text in `error`
// and changes nothing.
//
// The cue type answers levels(), setLevels(), workspace(), nameForInputChannel(),
// setName(), muteChannels(), soloChannels(), setMuteChannels() and setSoloChannels().

#include "audio/patch/AudioLevelMatrix.h"
#include "cues/CueOSCSupport.h"
#include "remote/TovraOSCMethodParams.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

class TovraOSCHandler;

namespace CueScripting {

constexpr int rangeError = -1720;
constexpr std::uint64_t rows = 25;

// Outputs 1 to 128; logs and explains a refusal.
bool checkOutput(std::int64_t output, const char* what, QString* error);

template <typename C>
double level(const C& cue, std::int64_t row, std::int64_t column, QString* error)
{
    const auto matrix = cue.levels();
    if (!CueOSC::checkScriptCell(row, column, "get a level", error) || !matrix) {
        return CueOSC::minVolumeDb(cue.workspace());
    }
    return float(CueOSC::linearToDb(cue.workspace(), matrix->initialLevelEntryAtRow(std::uint64_t(row), std::uint64_t(column)).level()));
}

template <typename C>
void setLevel(C& cue, std::int64_t row, std::int64_t column, double db, QString* error)
{
    const CueWorkspace* ws = cue.workspace();
    if (std::isnan(db)) {
        db = CueOSC::minVolumeDb(ws);
    }
    db = std::max(std::min(db, CueOSC::maxVolumeDb(ws)), CueOSC::minVolumeDb(ws));
    const auto matrix = cue.levels();
    if (!CueOSC::checkScriptCell(row, column, "set a level", error) || !matrix) {
        return;
    }
    auto copy = matrix->copy();
    copy->setInitialLevelEntry(AudioLevelEntry(float(CueOSC::dbToLinear(ws, db)), std::uint64_t(row), std::uint64_t(column), std::nullopt,
                                               AudioLevelEntry::initialLevelKey()));
    if (!copy->isEqual(*matrix)) {
        cue.setLevels(copy);
    }
}

template <typename C>
std::optional<QString> gang(const C& cue, std::int64_t row, std::int64_t column, QString* error)
{
    const auto matrix = cue.levels();
    if (!CueOSC::checkScriptCell(row, column, "get a gang", error) || !matrix) {
        return std::nullopt;
    }
    return matrix->gangEntryAtRow(std::uint64_t(row), std::uint64_t(column)).gang();
}

template <typename C>
void setGang(C& cue, std::int64_t row, std::int64_t column, const QString& name, QString* error)
{
    const auto matrix = cue.levels();
    if (!CueOSC::checkScriptCell(row, column, "set a gang", error) || !matrix) {
        return;
    }
    AudioLevelEntry entry(0.0F, std::uint64_t(row), std::uint64_t(column), std::nullopt, AudioLevelEntry::gangKey());
    entry.setGang(name.isEmpty() ? std::nullopt : std::optional<QString>(name));
    auto copy = matrix->copy();
    copy->setGangEntry(entry);
    if (!copy->isEqual(*matrix)) {
        cue.setLevels(copy);
    }
}

// Rows outside 0 to 24 are neither read nor written, without an error.
template <typename C>
std::optional<QString> inputChannelName(const C& cue, std::int64_t row)
{
    return std::uint64_t(row) < rows ? std::optional<QString>(cue.nameForInputChannel(std::uint32_t(row))) : std::nullopt;
}

template <typename C>
void setInputChannelName(C& cue, std::int64_t row, const QString& name)
{
    if (std::uint64_t(row) < rows) {
        cue.setName(name, std::uint32_t(row));
    }
}

template <typename C>
bool mute(const C& cue, std::int64_t output, bool solo, QString* error)
{
    if (!checkOutput(output, solo ? "get a solo value" : "get a mute value", error)) {
        return false;
    }
    const auto set = solo ? cue.soloChannels() : cue.muteChannels();
    return set && set->contains(std::uint64_t(output));
}

template <typename C>
void setMute(C& cue, std::int64_t output, bool value, bool solo, QString* error)
{
    if (!checkOutput(output, solo ? "set a solo value" : "set a mute value", error)) {
        return;
    }
    auto set = (solo ? cue.soloChannels() : cue.muteChannels()).value_or(std::set<std::uint64_t>());
    value ? (void)set.insert(std::uint64_t(output)) : (void)set.erase(std::uint64_t(output));
    solo ? cue.setSoloChannels(set) : cue.setMuteChannels(set);
}

// The level commands every script may send a cue: {"row", "column"[, "db"]}.
template <typename C>
QVariant handleGetLevel(const C& cue, const QVariantMap& arguments)
{
    QString error;
    return level(cue, arguments.value(QStringLiteral("row")).toInt(), arguments.value(QStringLiteral("column")).toInt(), &error);
}

template <typename C>
void handleSetLevel(C& cue, const QVariantMap& arguments)
{
    QString error;
    setLevel(cue, arguments.value(QStringLiteral("row")).toInt(), arguments.value(QStringLiteral("column")).toInt(),
             arguments.value(QStringLiteral("db")).toFloat(), &error);
}

// The remote get and set of one key on the cue, without access checks or undo grouping.
QVariant oscValue(const std::shared_ptr<TovraOSCHandler>& cue, const QString& key);
bool setOscValue(const std::shared_ptr<TovraOSCHandler>& cue, const QString& key, const QVariant& value);

}  // namespace CueScripting
