/*
 * Holds an ordered list of distinct cues and lets them be read and edited as though they were one.
 * Reads compare the cues' values and give either the common one or a mixed mark; the capability
 * questions mostly ask whether no cue objects. Writes run through forEachCueInTransaction, which
 * works on a snapshot of the list inside a transaction of the first cue's workspace. An inner
 * transaction opens nothing when one is already open, so setProperties and the step and toggle
 * methods can wrap several writes in one.
 */
#include "cues/CueBatch.h"

#include "core/OrvEnvironment.h"
#include "cues/Cue.h"
#include "cues/CueContainer.h"
#include "cues/CueProperty.h"
#include "cues/CueWorkspace.h"
#include "log/TLog.h"
#include "state/StateCollection.h"
#include "state/StateValue.h"

#include <QCollator>

#include <algorithm>

namespace {

const QString cuesCollection = QStringLiteral("cues");

bool containsValue(const QVariantList& values, const QVariant& value)
{
    return std::any_of(values.begin(), values.end(), [&](const QVariant& held) { return StateValue::isEqual(held, value); });
}

// The value of a dotted key path on one cue: the first key through its properties, every
// further key into the dictionary reached so far.
QVariant valueAlongPath(const Cue& cue, const QStringList& path)
{
    QVariant value = cue.valueForKey(path.first());
    for (qsizetype i = 1; i < path.size() && value.isValid(); ++i) {
        // A step into something that isn't a dictionary gives an invalid value, which ends the
        // loop. For "a.b.c" where a holds a number, b yields nothing and c is not looked up.
        value = value.metaType().id() == QMetaType::QVariantMap ? value.toMap().value(path.at(i)) : QVariant();
    }
    return value;
}

// The common value of the cues, read with the reader.
QVariant commonValue(const QList<CuePtr>& cues, const std::function<QVariant(const Cue&)>& read, bool* mixed)
{
    if (mixed != nullptr) {
        *mixed = false;
    }
    if (cues.isEmpty()) {
        return {};
    }
    const QVariant first = read(*cues.first());
    for (qsizetype i = 1; i < cues.size(); ++i) {
        // Comparing with the first cue is enough, and the first difference ends the reads: 3, 3,
        // 5, 3 stops at the 5. The invalid result alone can't be told from a value that the cues
        // all lack, hence the flag.
        if (!StateValue::isEqual(first, read(*cues.at(i)))) {
            if (mixed != nullptr) {
                *mixed = true;
            }
            return {};
        }
    }
    return first;
}

// The batch transaction: opened on the first cue's "cues" collection when none is open,
// and ended by whoever opened it, also when a callback throws.
class BatchTransaction {
public:
    BatchTransaction(const CuePtr& first, const QString& undoDescription, std::int64_t userTag)
    {
        CueWorkspace* workspace = first ? first->workspace() : nullptr;
        if (workspace == nullptr) {
            return;
        }
        StateCollectionPtr collection = workspace->getOrCreateStateCollectionNamed(cuesCollection);
        if (collection && collection->beginTransaction(undoDescription, userTag)) {
            // Kept only when this object did the opening; a nested one stays empty and its
            // destructor leaves the outer transaction running.
            m_opened = std::move(collection);
        }
    }
    ~BatchTransaction()
    {
        if (m_opened) {
            m_opened->endTransaction();
        }
    }
    BatchTransaction(const BatchTransaction&) = delete;
    BatchTransaction& operator=(const BatchTransaction&) = delete;

private:
    StateCollectionPtr m_opened;
};

}  // namespace

// --- CueBatchMixedToken -------------------------------------------------------------------

CueBatchMixedToken::CueBatchMixedToken(const QVariantList& values)
{
    m_values.reserve(std::max<qsizetype>(1, values.size()));
    for (const QVariant& value : values) {
        addValue(value);
    }
}

void CueBatchMixedToken::addValue(const QVariant& value)
{
    // Repeats are dropped here because operator== relies on both lists being free of them.
    if (!containsValue(m_values, value)) {
        m_values.append(value);
    }
}

bool CueBatchMixedToken::isMixedToken(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<CueBatchMixedToken>();
}

bool operator==(const CueBatchMixedToken& a, const CueBatchMixedToken& b)
{
    // Order doesn't matter. With no repeats on either side, equal sizes and a one-way check are
    // enough: 1, 2 equals 2, 1, while 1, 2 against 1, 3 fails at the 2.
    return a.m_values.size() == b.m_values.size()
           && std::all_of(a.m_values.begin(), a.m_values.end(), [&](const QVariant& value) { return containsValue(b.m_values, value); });
}

// --- Membership ---------------------------------------------------------------------------

CueBatch::CueBatch(const QList<CuePtr>& cues)
{
    setCues(cues);
}

CueBatch::~CueBatch()
{
    if (OrvEnvironment::objectForKey(QStringLiteral("LogDealloc")).isValid()) {
        TLog::debug(QStringLiteral("dealloc CueBatch %1").arg(description()));
    }
}

void CueBatch::setCues(const QList<CuePtr>& cues)
{
    m_cues.clear();
    for (const CuePtr& cue : cues) {
        // Drops nulls and repeats and keeps the first place of a cue: A, null, B, A becomes A, B.
        // The loops in this class dereference the held pointers untested and depend on this.
        if (cue && !containsCue(*cue)) {
            m_cues.append(cue);
        }
    }
}

CuePtr CueBatch::firstCue() const
{
    return m_cues.isEmpty() ? nullptr : m_cues.first();
}

CuePtr CueBatch::lastCue() const
{
    return m_cues.isEmpty() ? nullptr : m_cues.last();
}

CuePtr CueBatch::objectAtIndex(std::uint64_t index) const
{
    // Compared unsigned before the cast, so an index too large for qsizetype is refused here and
    // can't turn negative.
    return index < static_cast<std::uint64_t>(m_cues.size()) ? m_cues.at(static_cast<qsizetype>(index)) : nullptr;
}

bool CueBatch::containsCue(const Cue& cue) const
{
    return std::any_of(m_cues.begin(), m_cues.end(), [&](const CuePtr& held) { return held->isEqual(cue); });
}

bool CueBatch::containsCueWithUniqueID(const QString& uniqueID) const
{
    return std::any_of(m_cues.begin(), m_cues.end(), [&](const CuePtr& held) { return held->uniqueID() == uniqueID; });
}

QStringList CueBatch::sortedUniqueIDs() const
{
    QStringList ids;
    for (const CuePtr& cue : m_cues) {
        if (!ids.contains(cue->uniqueID())) {
            ids.append(cue->uniqueID());
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return ids;
}

bool CueBatch::containsCueList() const
{
    return std::any_of(m_cues.begin(), m_cues.end(), [](const CuePtr& cue) { return cue->isCueList(); });
}

bool CueBatch::containsSoftShellGroup() const
{
    return std::any_of(m_cues.begin(), m_cues.end(), [](const CuePtr& cue) {
        const auto* group = dynamic_cast<const CueContainer*>(cue.get());
        return cue->isGroup() && group != nullptr && group->groupMode() == 1;
    });
}

QString CueBatch::description() const
{
    return QStringLiteral("<CueBatch: %1 cues>").arg(m_cues.size());
}

// --- What every cue allows ----------------------------------------------------------------

template <typename Answer>
bool CueBatch::every(Answer answer) const
{
    // An empty batch answers true, since no cue objects; canAnyHaveFileTargets answers false for
    // it. Callers that need at least one cue must check that themselves.
    return std::all_of(m_cues.begin(), m_cues.end(), [&](const CuePtr& cue) { return answer(*cue); });
}

bool CueBatch::canHaveSettingsTargets() const
{
    return every([](const Cue& cue) { return cue.canHaveSettingsTargets(); });
}

bool CueBatch::canHaveCueTargets() const
{
    return every([](const Cue& cue) { return cue.hasCueTargets(); });
}

bool CueBatch::hasFileTargets() const
{
    return every([](const Cue& cue) { return cue.hasFileTargets(); });
}

bool CueBatch::allowsEditingContinue() const
{
    return every([](const Cue& cue) { return cue.allowsEditingContinue(); });
}

bool CueBatch::allowsEditingDuration() const
{
    return every([](const Cue& cue) { return cue.allowsEditingDuration(); });
}

bool CueBatch::allowsEditingStartTime() const
{
    return every([](const Cue& cue) { return cue.allowsEditingStartTime(); });
}

bool CueBatch::allowsEditingEndTime() const
{
    return every([](const Cue& cue) { return cue.allowsEditingEndTime(); });
}

bool CueBatch::canHandleFile(const QString& path) const
{
    return every([&](const Cue& cue) { return cue.canHandleFile(path); });
}

bool CueBatch::canHandleCue(const Cue& target) const
{
    // The question is turned round: the target is asked about the cues of the batch, not the cues
    // about the target.
    return every([&](const Cue& cue) { return target.canHandleCue(cue); });
}

bool CueBatch::canAnyHaveFileTargets() const
{
    return std::any_of(m_cues.begin(), m_cues.end(), [](const CuePtr& cue) { return cue->hasFileTargets(); });
}

// --- Reads ---------------------------------------------------------------------------------

QVariant CueBatch::valueForKey(const QString& key, bool* mixed) const
{
    return commonValue(m_cues, [&](const Cue& cue) { return cue.valueForKey(key); }, mixed);
}

QVariant CueBatch::valueForKeyPath(const QString& keyPath, bool* mixed) const
{
    const QStringList path = keyPath.split(QLatin1Char('.'));
    return commonValue(m_cues, [&](const Cue& cue) { return valueAlongPath(cue, path); }, mixed);
}

bool CueBatch::hasMixedValuesForKey(const QString& key) const
{
    bool mixed = false;
    valueForKey(key, &mixed);
    return mixed;
}

bool CueBatch::hasMixedValuesForKeyPath(const QString& keyPath) const
{
    bool mixed = false;
    valueForKeyPath(keyPath, &mixed);
    return mixed;
}

bool CueBatch::hasAnyValuesForKey(const QString& key) const
{
    return std::any_of(m_cues.begin(), m_cues.end(), [&](const CuePtr& cue) { return cue->valueForKey(key).isValid(); });
}

QVariantList CueBatch::valuesForKey(const QString& key) const
{
    QVariantList values;
    for (const CuePtr& cue : m_cues) {
        const QVariant value = cue->valueForKey(key);
        // Missing values are left out and the rest keep the order of first appearance: 2, none, 1,
        // 2 gives 2, 1.
        if (value.isValid() && !containsValue(values, value)) {
            values.append(value);
        }
    }
    return values;
}

// Gives 1 when the cues agree on true, 0 when they agree on false or on having no value, and -1
// when they differ. Values are compared by truth, not by equality, and false beside a missing
// value counts as a difference. An empty batch gives 0.
int CueBatch::stateValueForKey(const QString& key) const
{
    // Any value that is not a number counts as true, as an object would.
    const auto truth = [](const QVariant& value) { return CueValue::toBool(value).value_or(true); };
    const QVariant first = m_cues.isEmpty() ? QVariant() : m_cues.first()->valueForKey(key);
    for (const CuePtr& cue : m_cues) {
        const QVariant value = cue->valueForKey(key);
        if (first.isValid() != value.isValid() || (first.isValid() && truth(first) != truth(value))) {
            return -1;
        }
    }
    return first.isValid() && truth(first) ? 1 : 0;
}

QSet<QString> CueBatch::availableKeys() const
{
    if (m_cues.isEmpty()) {
        return {};
    }
    QSet<QString> keys = m_cues.first()->keysForCoreProperties();
    for (qsizetype i = 1; i < m_cues.size(); ++i) {
        keys.intersect(m_cues.at(i)->keysForCoreProperties());
    }
    if (!allowsEditingDuration()) {
        keys.remove(QStringLiteral("duration"));
    }
    if (!hasFileTargets()) {
        keys.remove(QStringLiteral("fileTarget"));
    }
    if (!canHaveCueTargets()) {
        keys.remove(QStringLiteral("cueTarget"));
    }
    if (!allowsEditingContinue()) {
        keys.remove(QStringLiteral("continueMode"));
    }
    return keys;
}

QSet<QString> CueBatch::keysForEqualProperties() const
{
    QSet<QString> keys = availableKeys();
    if (m_cues.size() < 2) {
        return keys;
    }
    for (auto it = keys.begin(); it != keys.end();) {
        it = hasMixedValuesForKey(*it) ? keys.erase(it) : std::next(it);
    }
    return keys;
}

// --- Writes --------------------------------------------------------------------------------

void CueBatch::forEachCueInTransaction(const QString& undoDescription, std::int64_t userTag,
                                       const std::function<void(const CuePtr&)>& callback)
{
    if (m_cues.isEmpty()) {
        return;
    }
    // A callback may change the selection; the write goes to the cues it started with.
    const QList<CuePtr> cues = m_cues;
    // Declared before resetFlag, so it is destroyed after it: m_settingValues is false again by
    // the time the transaction ends, also when a callback throws.
    const BatchTransaction transaction(cues.first(), undoDescription, userTag);
    struct Flag {
        bool& flag;
        ~Flag() { flag = false; }
    } const resetFlag{m_settingValues};
    m_settingValues = true;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        // The flag drops before the last callback, not after it: with three cues the callbacks
        // start under true, true, false, and with a single cue under false. Code that watches it
        // can leave its work to the last write.
        if (i == cues.size() - 1) {
            m_settingValues = false;
        }
        callback(cues.at(i));
    }
}

void CueBatch::setValueForKey(const QVariant& value, const QString& key)
{
    forEachCueInTransaction(QString(), editAccessTag, [&](const CuePtr& cue) { cue->setValueForKey(value, key); });
}

void CueBatch::each(const std::function<void(const CuePtr&)>& callback)
{
    performBlockInTransaction(QString(), callback);
}

void CueBatch::performBlockInTransaction(const QString& undoDescription, const std::function<void(const CuePtr&)>& callback)
{
    performBlockInTransaction(undoDescription, editAccessTag, callback);
}

void CueBatch::performBlockInTransaction(const QString& undoDescription, std::int64_t userTag,
                                         const std::function<void(const CuePtr&)>& callback)
{
    if (callback) {
        forEachCueInTransaction(undoDescription, userTag, callback);
    }
}

void CueBatch::setProperties(const QSet<QString>& requested, const CueBatch& source)
{
    if (m_cues.isEmpty()) {
        return;
    }
    // A key must pass three tests: this batch allows it, the caller asked for it, and the source
    // offers it. An empty source offers none, so nothing is written.
    QSet<QString> keys = availableKeys();
    keys.intersect(requested);
    keys.intersect(source.availableKeys());

    // Some properties constrain others: the aspect ratio and the audio objects before
    // the values they shape, the range ends again after everything else (each may have
    // been clamped by the other), and the styled text last.
    QStringList ordered;
    for (const char* first : {"preserveAspectRatio", "justObjectCount", "justObjectMap"}) {
        if (keys.remove(QString::fromLatin1(first))) {
            ordered.append(QString::fromLatin1(first));
        }
    }
    const bool styledText = keys.remove(QStringLiteral("attributedString"));
    QStringList rest(keys.begin(), keys.end());
    // A QSet has no fixed order, so sorting makes the order of writes repeatable. It also puts
    // endTime before startTime, and the loop below adds both again without removing them:
    // duration, startTime and endTime are written as duration, endTime, startTime, startTime,
    // endTime.
    rest.sort();
    ordered.append(rest);
    for (const char* again : {"startTime", "endTime"}) {
        if (keys.contains(QString::fromLatin1(again))) {
            ordered.append(QString::fromLatin1(again));
        }
    }
    if (styledText) {
        ordered.append(QStringLiteral("attributedString"));
    }

    // Stays open across the keys, so the writes of the single setValueForKey calls join it.
    const BatchTransaction transaction(m_cues.first(), QString(), editAccessTag);
    for (const QString& key : ordered) {
        bool mixed = false;
        const QVariant value = source.valueForKey(key, &mixed);
        // A mixed value has no single result to copy and leaves the cues as they are; a value
        // missing throughout the source is still passed on.
        if (!mixed) {
            setValueForKey(value, key);
        }
    }
}

// The caller must have ruled out an empty batch, since first() needs a cue. A cue without a
// workspace has nothing to ask and may be edited.
bool CueBatch::mayEditHere() const
{
    CueWorkspace* workspace = m_cues.first()->workspace();
    return workspace == nullptr || workspace->canEditIfRemote();
}

void CueBatch::stepFirstCueAndFollow(const std::function<void(Cue&)>& step, const QString& key)
{
    if (m_cues.isEmpty() || !mayEditHere()) {
        return;
    }
    const CuePtr first = m_cues.first();
    const BatchTransaction transaction(first, QString(), editAccessTag);
    step(*first);
    // The first cue's new value goes to the whole batch, so the cues end up alike: if the step
    // takes the first from 0 to 1, a second cue at 2 is also set to 1 and isn't stepped itself.
    setValueForKey(first->valueForKey(key), key);
}

void CueBatch::cycleContinueMode()
{
    stepFirstCueAndFollow([](Cue& cue) { cue.cycleContinueMode(); }, QStringLiteral("continueMode"));
}

void CueBatch::cycleTargetType()
{
    stepFirstCueAndFollow([](Cue& cue) { cue.cycleTargetType(); }, QStringLiteral("targetMode"));
}

void CueBatch::toggleFlagged()
{
    if (m_cues.isEmpty()) {
        return;
    }
    // Opened first so that viewAccessTag marks the transaction; setValueForKey asks for one with
    // editAccessTag, which opens nothing while this one is running.
    const BatchTransaction transaction(m_cues.first(), QString(), viewAccessTag);
    // The first cue decides: if it is flagged and the second isn't, both are set to unflagged.
    setValueForKey(!m_cues.first()->flagged(), QStringLiteral("flagged"));
}
