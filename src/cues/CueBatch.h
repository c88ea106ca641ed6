#pragma once

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>

class Cue;
using CuePtr = std::shared_ptr<Cue>;

// The marker an editor puts in place of a value that differs between the selected cues,
// carrying the distinct values found. A value type: copies are deep.
class CueBatchMixedToken {
public:
    CueBatchMixedToken() { m_values.reserve(1); }
    // Keeps each distinct value once, in the order first met.
    explicit CueBatchMixedToken(const QVariantList& values);

    const QVariantList& values() const { return m_values; }
    // A value equal to one already held (by value, as state values compare) is not added.
    void addValue(const QVariant& value);

    // Whether the variant holds a token.
    static bool isMixedToken(const QVariant& value);

    // The same distinct values, in any order.
    friend bool operator==(const CueBatchMixedToken& a, const CueBatchMixedToken& b);

private:
    QVariantList m_values;
};

Q_DECLARE_METATYPE(CueBatchMixedToken)

// The selected cues edited as one: reads answer the value the cues share (none when it
// differs), the availability questions hold only when every cue answers yes, and every
// write reaches each cue through its property table inside one transaction on the
// workspace's "cues" collection, which is one undo step.
//
// Main thread only. The batch holds its cues strongly, in selection order, each once
// (cues compare as Cue::isEqual does). The transaction is opened on the first cue's
// workspace; a batch whose first cue has none writes without one.
class CueBatch {
public:
    // User tags of batch transactions: editing needs edit access, flagging view access.
    static constexpr std::int64_t editAccessTag = 3;
    static constexpr std::int64_t viewAccessTag = 2;

    CueBatch() = default;
    explicit CueBatch(const QList<CuePtr>& cues);
    ~CueBatch();
    CueBatch(const CueBatch&) = delete;
    CueBatch& operator=(const CueBatch&) = delete;

    // --- Membership ------------------------------------------------------------------------
    // Duplicates and null cues are dropped; the order is kept.
    void setCues(const QList<CuePtr>& cues);
    QList<CuePtr> cues() const { return m_cues; }
    qsizetype count() const { return m_cues.size(); }
    // Null for an empty batch.
    CuePtr firstCue() const;
    CuePtr lastCue() const;
    // Null past the end.
    CuePtr objectAtIndex(std::uint64_t index) const;
    bool containsCue(const Cue& cue) const;
    bool containsCueWithUniqueID(const QString& uniqueID) const;
    // The distinct unique IDs, sorted case-insensitively in the user's locale.
    QStringList sortedUniqueIDs() const;
    bool containsCueList() const;
    // A group that starts its first child and enters it.
    bool containsSoftShellGroup() const;
    // "<CueBatch: N cues>".
    QString description() const;

    // --- What every cue allows (an empty batch answers yes) ---------------------------------
    bool canHaveSettingsTargets() const;
    bool canHaveCueTargets() const;
    bool hasFileTargets() const;
    bool allowsEditingContinue() const;
    bool allowsEditingDuration() const;
    bool allowsEditingStartTime() const;
    bool allowsEditingEndTime() const;
    bool canHandleFile(const QString& path) const;
    // Whether the cue accepts every cue of the batch as its target.
    bool canHandleCue(const Cue& cue) const;
    // Whether any cue has file targets (no for an empty batch).
    bool canAnyHaveFileTargets() const;
    // A batch is no cue type: as a type it handles neither files nor cues.
    static bool typeCanHandleFile(const QString& path) { (void)path; return false; }
    static bool typeCanHandleCue(const Cue& cue) { (void)cue; return false; }

    // --- Reads -------------------------------------------------------------------------------
    // The value every cue has for the key, or invalid when they differ (mixed set) or the
    // batch is empty. A cue without a value and a cue with one differ.
    QVariant valueForKey(const QString& key, bool* mixed = nullptr) const;
    QVariant numberForKey(const QString& key) const { return valueForKey(key); }
    // The same along a dotted path: the first key through the cue's properties, each
    // further key into the dictionary found.
    QVariant valueForKeyPath(const QString& keyPath, bool* mixed = nullptr) const;
    bool hasMixedValuesForKey(const QString& key) const;
    bool hasMixedValuesForKeyPath(const QString& keyPath) const;
    bool hasEqualValuesForKey(const QString& key) const { return !hasMixedValuesForKey(key); }
    bool hasEqualValuesForKeyPath(const QString& keyPath) const { return !hasMixedValuesForKeyPath(keyPath); }
    bool hasAnyValuesForKey(const QString& key) const;
    // The distinct values over the cues; cues without a value add nothing.
    QVariantList valuesForKey(const QString& key) const;
    // For a boolean property: 1 on, 0 off, -1 mixed.
    int stateValueForKey(const QString& key) const;
    // The property keys every cue of the batch can edit; none for an empty batch.
    QSet<QString> availableKeys() const;
    // The available keys whose values do not differ.
    QSet<QString> keysForEqualProperties() const;

    // --- Writes (each one transaction on "cues", joining one already open) -------------------
    void setValueForKey(const QVariant& value, const QString& key);
    void each(const std::function<void(const CuePtr&)>& callback);
    void performBlockInTransaction(const QString& undoDescription, const std::function<void(const CuePtr&)>& callback);
    void performBlockInTransaction(const QString& undoDescription, std::int64_t userTag,
                                   const std::function<void(const CuePtr&)>& callback);
    // Copies the keys that both batches can edit and on which the source's cues agree.
    void setProperties(const QSet<QString>& keys, const CueBatch& source);
    // One-step edits of the cue list's click targets: the first cue steps, the batch follows.
    void cycleContinueMode();
    void cycleTargetType();
    void toggleFlagged();

    // True while a write goes through the cues and has not reached the last one: editors
    // of the batch's cues skip refreshing until it turns false.
    bool settingValues() const { return m_settingValues; }
    void setSettingValues(bool settingValues) { m_settingValues = settingValues; }

private:
    template <typename Answer>
    bool every(Answer answer) const;
    void forEachCueInTransaction(const QString& undoDescription, std::int64_t userTag,
                                 const std::function<void(const CuePtr&)>& callback);
    // Cycles the first cue with the step, then writes its new value of the key to all.
    void stepFirstCueAndFollow(const std::function<void(Cue&)>& step, const QString& key);
    bool mayEditHere() const;

    bool m_settingValues = false;
    QList<CuePtr> m_cues;
};
