/*
 * Holds one number of seconds that serves both as the cue's duration and, outside playlists and
 * carts, as its post-wait. Edits of either property and values from the archive end in
 * setDuration, which cleans the value, stores it and passes it on to the base class. The default
 * name is worked out from the current duration.
 */
#include "cues/WaitCue.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNSString.h"
#include "cues/CueContainer.h"
#include "cues/CuePropertyBuilders.h"

#include <cmath>

const CuePropertyTable& WaitCue::propertyTable() const
{
    using namespace CuePropertyBuilders;
    static const CuePropertyTable table(&Cue::basePropertyTable(), {
        doubleProperty<WaitCue>(QStringLiteral("postWait"), &WaitCue::duration, &WaitCue::setPostWait, "post-wait", "post-waits"),
    });
    return table;
}

void WaitCue::initDefaults()
{
    Cue::initDefaults();
    m_theDuration = 1.0;
}

void WaitCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    coder.encodeObject(m_theDuration, QStringLiteral("duration"));
}

void WaitCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    // An archive without the key, or a coder already in error, leaves the duration untouched.
    if (coder.hasError() || !coder.containsValueForKey(QStringLiteral("duration"))) {
        return;
    }
    const QVariant value = coder.decodeObjectOfClasses({QStringLiteral("NSNumber")}, QStringLiteral("duration"));
    if (coder.hasError()) {
        return;
    }
    // A stored value that is no finite number reads as no wait, as setting it would.
    setDuration(CueValue::toDouble(value).value_or(0.0));
}

void WaitCue::setDuration(double seconds)
{
    const double value = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    // Compared before the member is overwritten; the base gets the value even when it is
    // unchanged, but the change notice is skipped.
    const bool changed = value != m_theDuration;
    m_theDuration = value;
    Cue::setDuration(value);
    if (changed) {
        stateKeyDidChange(QStringLiteral("duration"));
    }
}

bool WaitCue::isActionRunning() const
{
    return Cue::isActionRunning() || !runningToken().isEmpty();
}

QString WaitCue::defaultName() const
{
    // Rounding to float first hides tiny errors: 59.999999999 becomes 60 and takes the minutes
    // form, and 1.0000000001 reads as "1 second".
    const auto d = static_cast<float>(currentDuration());
    const bool whole = d == std::round(d);
    if (d < 60.0F) {
        if (d == 1.0F) {
            return QStringLiteral("wait 1 second");
        }
        return QStringLiteral("wait %1 seconds").arg(static_cast<double>(d), 0, 'f', whole ? 0 : 2);
    }
    return QStringLiteral("wait %1").arg(OrvNSString::stringByFormattingSeconds(static_cast<double>(d), whole ? 0 : 2));
}

double WaitCue::postWait() const
{
    const std::shared_ptr<CueContainer> group = parent();
    if (group && (group->isPlaylist() || group->isCueCart())) {
        return Cue::postWait();
    }
    return currentDuration();
}
