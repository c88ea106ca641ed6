#pragma once

// Helpers shared by the cue's remote-control operations (CueOSC*.cpp); not for other
// callers.

#include "remote/TovraOSCActor.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <vector>

class Cue;
class CueWorkspace;

namespace CueOSC {

// The unique ID under which the workspace's root group is given over OSC.
inline const QString rootUniqueID = QStringLiteral("__root__");

// The cue's own get of a key, as a remote get would answer it (invalid for none).
QVariant currentValue(Cue& cue, const QString& key);

// "Error: Invalid arguments for OSC command: PATH - ARGS" (and the suffix), at error
// level, when the process log level is above 0.
void logInvalidArguments(const TovraOSCActor& actor, const QString& suffix = QString());
// The arguments as the log lines show them.
QString describeArguments(const QVariantList& args);

// The number a set asks for: the first argument, or, with a change type, the current
// value moved by it. None refuses the set: a missing or non-numeric argument (logged), a
// relative change without a current value, or one that would not give a finite number.
std::optional<double> requestedNumber(const TovraOSCActor& actor, const std::optional<double>& current);
// The integer a set of an enumerated key asks for: the first argument, or, with a change
// type, the current value (an internal query of the key) stepped by it with wrap-around
// in minValue..maxValue. None refuses the set: a further address part, a missing or
// non-numeric argument (logged), a current value that cannot be read or lies outside the
// range, or a number beyond int.
std::optional<int> requestedStep(Cue& cue, const TovraOSCActor& actor, const QString& key, std::int64_t minValue,
                                 std::int64_t maxValue);
// A boolean key of the cue's property table set through the actor's boolean rules
// ("toggle", boolean-like arguments); true when the cue then holds the value.
bool setFlag(Cue& cue, const TovraOSCActor& actor, const QString& key);

// The workspace's conversions between linear gain and decibels; without a workspace the
// default volume range applies.
double minVolumeDb(const CueWorkspace* workspace);
double maxVolumeDb(const CueWorkspace* workspace);
// The floor for a gain of 0 or less, else the larger of the floor and 20·log10(gain).
double linearToDb(const CueWorkspace* workspace, double gain);
// 0 for a value that is not a number and below the floor; a short ramp just above it.
double dbToLinear(const CueWorkspace* workspace, double db);

// "targetMode" (stepped with wrap-around in 0...2), "patchTargetID" and
// "audioMapTargetID" of a type that targets settings: the table entries, the get and the
// set; none for another key.
std::vector<TovraOSCMethodPtr> settingsTargetMethods();
std::optional<QVariant> settingsTargetValue(const Cue& cue, const QString& key);
std::optional<bool> setSettingsTargetValue(Cue& cue, const TovraOSCActor& actor, const QString& key);

// Whether a script names a level cell (rows 0...24, columns 0...128; negative numbers
// fail as well: they are compared unsigned). A refusal logs "Error: script tried to WHAT
// at (ROW, COLUMN), which is out of range." and answers the script error's text.
bool checkScriptCell(std::int64_t row, std::int64_t column, const char* what, QString* error);

}  // namespace CueOSC
