/*
 * Gives scripts their view of a cue: values are converted to and from the forms scripts use, and
 * load and start commands are passed on to the cue's ordinary operations. Setters convert first
 * and then go through the cue's typed setters. Levels cross between linear gain and decibels
 * within the workspace's volume range. An accessibility text is put together here as well.
 */
#include "cues/Cue.h"

#include "core/OrvEnvironment.h"
#include "cues/CueOSCSupport.h"
#include "log/TLog.h"

#include <cmath>
#include <limits>

QVariantMap Cue::scriptCartPosition() const
{
    const QVariantList position = cartPosition();
    // The row is the first element and the column the last, so a list holding only 3 answers 3 for
    // both, and an empty list answers 0 for both.
    const auto element = [&position](bool last) -> QVariant {
        if (position.isEmpty()) {
            return 0U;
        }
        return position.value(last ? position.size() - 1 : 0).toUInt();
    };
    return {{QStringLiteral("row"), element(false)}, {QStringLiteral("column"), element(true)}};
}

double Cue::duckLevelScripting() const
{
    return CueOSC::linearToDb(workspace(), duckLevel());
}

void Cue::setDuckLevelScripting(const QVariant& value)
{
    std::optional<double> db;
    if (value.metaType() == QMetaType::fromType<QString>()) {
        const QString text = value.toString().trimmed();
        // Both spellings ask for silence; minus infinity stands for it until the floor is known
        // below.
        if (text.isEmpty() || text.compare(QStringLiteral("-INF"), Qt::CaseInsensitive) == 0) {
            db = -std::numeric_limits<double>::infinity();
        } else {
            bool ok = false;
            const double number = text.toDouble(&ok);
            if (ok) {
                db = number;
            }
        }
    } else if (CueValue::isNumber(value)) {
        const double number = value.toDouble();
        if (!std::isnan(number)) {
            db = number;
        }
    }
    if (!db) {
        return;
    }
    // The floor replaces minus infinity, so the conversion works from the lowest level of this
    // workspace's range.
    if (std::isinf(*db) && *db < 0) {
        db = CueOSC::minVolumeDb(workspace());
    }
    setDuckLevel(CueOSC::dbToLinear(workspace(), *db));
}

int Cue::scriptTimecodeField(int field) const
{
    const OrvTimecode& code = timecode();
    switch (field) {
    case 0: return code.hours();
    case 1: return code.minutes();
    case 2: return code.seconds();
    case 3: return code.frames();
    case 4: return code.bits();
    default: return 0;
    }
}

void Cue::setScriptTimecodeField(int field, int value)
{
    // The change is made on a copy and stored through setTimecode. An unknown field returns before
    // that, so nothing is set.
    OrvTimecode code = timecode();
    switch (field) {
    case 0: code.setHours(value); break;
    case 1: code.setMinutes(value); break;
    case 2: code.setSeconds(value); break;
    case 3: code.setFrames(value); break;
    case 4: code.setBits(value); break;
    default: return;
    }
    setTimecode(code);
}

QString Cue::scriptTimecodeString() const
{
    return timecode().stringRepresentation();
}

void Cue::setScriptTimecodeString(const QString& text)
{
    // The text is read at the cue's present frame rate, which therefore stays as it is.
    setTimecode(OrvTimecode::timecodeWithFramerate(timecode().framerate(), text));
}

void Cue::handleLoadScriptCommand(std::optional<double> time)
{
    if (!time) {
        load();
        return;
    }
    double seconds = *time;
    if (!std::isfinite(seconds)) {
        return;
    }
    // A negative time counts back from the end of the sequence: with a maximum of 60, -10 loads at
    // 50.
    if (seconds < 0.0) {
        seconds += maxTimeInCueSequence();
    }
    loadAt(seconds);
}

void Cue::handleStartScriptCommand()
{
    if (OrvEnvironment::logLevel() >= 3) {
        TLog::log(QStringLiteral("trigger via script start: %1").arg(description()));
    }
    // Set ahead of the trigger, so that it already holds while trigger runs.
    setRecordWhenTriggered(true);
    trigger(scriptTriggerSource);
}

QVariant Cue::handleGetLevelScriptCommand(const QVariantMap& arguments) const
{
    (void)arguments;
    // The floor is answered whatever the arguments name.
    return CueOSC::minVolumeDb(workspace());
}

// An unnamed cue numbered 12 of type Audio, without a default name, gives "cue 12, Audio cue,
// unnamed".
QString Cue::accessibilityDescription() const
{
    QStringList parts;
    if (!number().isEmpty()) {
        parts.append(QStringLiteral("cue %1").arg(number()));
    }
    parts.append(QStringLiteral("%1 cue").arg(type()));
    if (!name().isEmpty()) {
        parts.append(name());
    } else if (!defaultName().isEmpty()) {
        parts.append(defaultName());
    } else {
        parts.append(QStringLiteral("unnamed"));
    }
    return parts.join(QStringLiteral(", "));
}
