/*
 * Keeps a load time and, when started, loads the current target at that position. Edits through
 * the property table, archive reads and automatic targeting all go through setTime, so they share
 * its check for finite numbers and its change notice. The stored time keeps its sign; a negative
 * one becomes a position only in startAction, against the length the target's sequence has at that
 * moment.
 */
#include "cues/LoadCue.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNSString.h"
#include "cues/CuePropertyBuilders.h"

#include <cmath>

namespace {

const QString timeKey = QStringLiteral("time");
const QString archiveKey = QStringLiteral("loadTime");

}  // namespace

const CuePropertyTable& LoadCue::propertyTable() const
{
    using namespace CuePropertyBuilders;
    static const CuePropertyTable table(&Cue::basePropertyTable(), {
        stateProperty<LoadCue>(
            timeKey, QMetaType::fromType<double>(), [](const LoadCue& cue) { return QVariant(cue.time()); },
            // A missing value stores 0, as the archive reads it.
            [](LoadCue& cue, const QVariant& value) { cue.setTime(CueValue::toDouble(value).value_or(0.0)); }, "load time",
            "load times"),
    });
    return table;
}

void LoadCue::initDefaults()
{
    TargetActionCue::initDefaults();
    m_time = 0.0;
}

void LoadCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    coder.encodeObject(m_time, archiveKey);
}

void LoadCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    const QVariant value = decodedValue(coder, archiveKey, QStringLiteral("NSNumber"));
    // An archive without the key leaves the time as it was.
    if (value.isValid()) {
        setTime(CueValue::toDouble(value).value_or(0.0));
    }
}

QSet<QString> LoadCue::keysForCoreProperties() const
{
    QSet<QString> keys = Cue::keysForCoreProperties();
    keys.insert(timeKey);
    return keys;
}

void LoadCue::setTime(double seconds)
{
    // Done before the comparison because NaN never equals itself: stored as it is, it would
    // announce a change on every call.
    const double value = std::isfinite(seconds) ? seconds : 0.0;
    if (value == m_time) {
        return;
    }
    m_time = value;
    stateKeyDidChange(timeKey);
}

QString LoadCue::defaultName() const
{
    const CuePtr target = currentCueTarget();
    if (!target) {
        return QString(QLatin1String(""));
    }
    // The full name includes the target's display name, which in a cycle could lead back to this
    // cue, so the plain word is used.
    if (cueTargetGraphHasCycles()) {
        return QStringLiteral("load");
    }
    const QString time = OrvNSString::stringByFormattingSeconds(m_time, 3, m_time >= 3600.0, false);
    return QStringLiteral("load %1 to %2").arg(target->displayName(), time);
}

void LoadCue::autoTargetCue(const CuePtr& target)
{
    TargetActionCue::autoTargetCue(target);
    // The base class may not have taken the target, hence the check of cueTarget. A time other
    // than 0 is never overwritten. A target 2 s into its pre-wait and 0 s into its action gives 2.
    if (target && cueTarget() == target && m_time == 0.0 && target->isLoaded()) {
        setTime(target->preWaitElapsed() + target->actionElapsed());
    }
}

void LoadCue::startAction(const TimelineTime& time)
{
    const CuePtr target = currentCueTarget();
    if (!target) {
        return;
    }
    double position = m_time;
    // A time of -10 on a sequence of 60 s loads at 50 s.
    if (position < 0.0) {
        position += target->maxTimeInCueSequence();
    }
    // A load cue prepares the target for the real show, whatever this start auditions.
    QVariantMap userData = time.mutableUserData();
    userData.insert(QStringLiteral("auditioning"), false);
    target->loadAtUserData(position, userData);
}
