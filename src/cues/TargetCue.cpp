/*
 * Redirects another cue at run time: when its action starts, it looks up the cue that has the
 * stored number and hands it to its own target as a temporary cue target. The number is kept as
 * text and resolved at each start and at each collection of warnings, so a renumbered or deleted
 * cue is noticed without any link to maintain. The number reaches the object through the property
 * table, the archive or the setter, and the setter has the warnings collected again.
 */
#include "cues/TargetCue.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CuePropertyBuilders.h"
#include "cues/CueWorkspace.h"
#include "log/TovraWarning.h"

namespace {

const QString numberKey = QStringLiteral("targetCueNumber");
// The inspector tab where the new target's number is entered.
const QString cueNumberPane = QStringLiteral("targetcue.cuenumber");

}  // namespace

const CuePropertyTable& TargetCue::propertyTable() const
{
    using namespace CuePropertyBuilders;
    static const CuePropertyTable table(&Cue::basePropertyTable(), {
        stringProperty<TargetCue>(numberKey, &TargetCue::targetCueNumber, &TargetCue::setTargetCueNumber,
                                  "target cue number", "target cue numbers"),
    });
    return table;
}

void TargetCue::initDefaults()
{
    TargetActionCue::initDefaults();
    m_targetCueNumber = QString(QLatin1String(""));
}

void TargetCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    coder.encodeObject(m_targetCueNumber, numberKey);
}

void TargetCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    const QVariant value = decodedValue(coder, numberKey, QStringLiteral("NSString"));
    // An archived value that gives no text leaves the number as it was. A usable one goes through
    // the setter, so it gets the same null handling and notifications as an edit.
    if (const std::optional<QString> text = CueValue::toString(value)) {
        setTargetCueNumber(*text);
    }
}

bool TargetCue::canHandleCue(const Cue& cue) const
{
    return cue.hasCueTargets() && cue.type() != QStringLiteral("Fade");
}

QSet<QString> TargetCue::keysForCoreProperties() const
{
    QSet<QString> keys = Cue::keysForCoreProperties();
    keys.insert(numberKey);
    return keys;
}

QString TargetCue::defaultName() const
{
    return nameWithTarget(QStringLiteral("target"), QStringLiteral("target %1"));
}

QList<TovraWarningPtr> TargetCue::allWarnings()
{
    QList<TovraWarningPtr> found = Cue::allWarnings();
    unsigned code = 0;
    if (m_targetCueNumber.isEmpty()) {
        code = missingNewTargetWarning;
    } else {
        CueWorkspace* space = workspace();
        // Without a workspace no number can be resolved, so a filled-in number then counts as
        // invalid, not as missing.
        if (space == nullptr || !space->cueWithNumber(m_targetCueNumber)) {
            code = invalidNewTargetWarning;
        }
    }
    if (code != 0) {
        TovraWarningPtr warning = TovraWarning::create();
        warning->setSource(std::static_pointer_cast<TovraWarningSource>(shared_from_this()));
        warning->setCategory(1);
        warning->setCode(code);
        warning->setUserInfo(cueNumberPane);
        found.append(warning);
    }
    return found;
}

void TargetCue::fillInDetailsForWarning(TovraWarning& warning)
{
    const unsigned code = warning.code();
    // Codes other than the two of this class come from the base warnings and get their texts
    // there.
    if (code != missingNewTargetWarning && code != invalidNewTargetWarning) {
        Cue::fillInDetailsForWarning(warning);
        return;
    }
    warning.setSimpleDescription(code == invalidNewTargetWarning ? QStringLiteral("Invalid new target.")
                                                                 : QStringLiteral("Missing new target."));
    warning.setDetailDescription(QStringLiteral("Enter the cue number of the new target in the Cue Number tab of the inspector."));
}

void TargetCue::setTargetCueNumber(const QString& number)
{
    // Null is turned into an empty string before it is stored, so the member and the archive hold
    // a real string.
    const QString value = number.isNull() ? QString(QLatin1String("")) : number;
    // Setting the same number again stops here and causes neither a change notice nor a new
    // collection of warnings.
    if (value == m_targetCueNumber) {
        return;
    }
    m_targetCueNumber = value;
    stateKeyDidChange(numberKey);
    // Whether the number names a cue decides whether the cue is broken.
    warningsNeedRefresh();
}

void TargetCue::startAction(const TimelineTime& time)
{
    (void)time;
    const CuePtr target = currentCueTarget();
    if (!target) {
        return;
    }
    CueWorkspace* space = workspace();
    const CuePtr newTarget = space != nullptr ? space->cueWithNumber(m_targetCueNumber) : nullptr;
    if (!newTarget) {
        // No cue has the number: the target goes back to its own cue target rather than
        // keep one an earlier target cue gave it.
        target->setTempCueTarget(nullptr);
        return;
    }
    // The target decides by its own rule whether it accepts the new cue. If it refuses, its
    // temporary target stays as it is.
    if (target->canHandleCue(*newTarget)) {
        target->setTempCueTarget(newTarget);
    }
}
