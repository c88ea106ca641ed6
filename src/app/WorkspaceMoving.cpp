/*
 * Moves cues between groups as one recorded change. canMoveCues reduces the given cues to those
 * that may go, moveCues takes them out of their parents and puts them in front of an anchor, and
 * scriptMoveCues turns a position relative to a cue into the group and anchor that moveCues needs.
 * A null anchor means the end of the target group. Recording of a group's child list is stopped
 * before the group changes and has to be resumed for every group touched.
 */
#include "app/Workspace.h"

#include "log/TLog.h"
#include "state/StateController.h"

#include <algorithm>

namespace {

const QString cuesCollection = QStringLiteral("cues");
const QString cuesUniqueIDsKey = QStringLiteral("cuesUniqueIDs");

// A group does not count as holding itself, and a cue that is not a group holds nothing.
bool holds(const CuePtr& ancestor, const Cue* cue)
{
    const auto group = std::dynamic_pointer_cast<GroupCue>(ancestor);
    return group && group.get() != cue && group->containsCue(cue);
}

}  // namespace

QList<CuePtr> Workspace::canMoveCues(const QList<CuePtr>& cues, const CuePtr& targetCue, const CuePtr& anchor, OrvError* error) const
{
    const auto target = std::dynamic_pointer_cast<GroupCue>(targetCue);
    if (!target) {
        return {};
    }
    // Every given cue counts against a limited target, also those already inside it.
    const int capacity = target->capacity();
    // With a capacity of 8 and 6 children, 2 cues pass this test and 3 are refused as a whole.
    // Zero or less means no limit. The signed types let an overfull group give a negative
    // remainder instead of a huge one.
    if (capacity > 0 && cues.size() > static_cast<qsizetype>(capacity) - static_cast<qsizetype>(target->countOfCues())) {
        return {};
    }
    QList<CuePtr> movable;
    for (const CuePtr& cue : cues) {
        // The anchor has to stay in place, since moveCues looks up its index in the target for
        // each insertion.
        if (!cue || cue == anchor || movable.contains(cue) || !target->canContainCue(*cue)) {
            continue;
        }
        // Never into itself or one of its own descendants.
        if (cue == targetCue || holds(cue, target.get())) {
            continue;
        }
        // A shuffled group takes cues from elsewhere only at its end. One of its own children is
        // refused and reported through error, though other cues may still be returned.
        if (target->isAutoShuffleEnabled()) {
            if (cue->parentCue() == targetCue) {
                if (error != nullptr) {
                    *error = OrvError(QStringLiteral("TovraErrorDomain"), -99, QStringLiteral("isAnyCueInsideAutoShuffledPlaylist"));
                }
                continue;
            }
            if (anchor) {
                continue;
            }
        }
        // It goes along with a given ancestor.
        const bool carried = std::any_of(cues.begin(), cues.end(), [&cue](const CuePtr& other) { return other && holds(other, cue.get()); });
        // Given a group and its child, only the group is moved and the child stays inside it;
        // moving both would pull the child out beside its parent.
        if (!carried) {
            movable.append(cue);
        }
    }
    return movable;
}

bool Workspace::moveCues(const QList<CuePtr>& cues, const CuePtr& targetCue, const CuePtr& anchor)
{
    const QList<CuePtr> movable = canMoveCues(cues, targetCue, anchor);
    const auto target = std::dynamic_pointer_cast<GroupCue>(targetCue);
    if (movable.isEmpty() || !target) {
        return false;
    }
    const bool opened = m_stateController->beginTransaction(QStringLiteral("moving cues"), 3, cuesCollection);
    // Each group's child list is recorded once at the end, not at every step of the move.
    QList<std::shared_ptr<GroupCue>> touched{target};
    m_stateController->stopStoringChangesForKey(cuesUniqueIDsKey, target.get());
    for (const CuePtr& cue : movable) {
        const CuePtr keepAlive = cue;
        if (const auto parent = std::dynamic_pointer_cast<GroupCue>(cue->parentCue())) {
            // Each parent is stopped once, before its first removal, so that every stop has
            // exactly one resume below.
            if (!touched.contains(parent)) {
                touched.append(parent);
                m_stateController->stopStoringChangesForKey(cuesUniqueIDsKey, parent.get());
            }
            parent->removeCue(cue.get());
        }
        // Looked up again for each cue, because removals and insertions shift the anchor. With the
        // anchor at 2, the first new cue goes in at 2 and pushes it to 3, where the second goes
        // in, so the given order is kept.
        const qsizetype at = anchor ? target->indexOfCue(anchor.get()) : GroupCue::notFound;
        const std::uint64_t index = at == GroupCue::notFound ? target->countOfCues() : static_cast<std::uint64_t>(at);
        if (target->insertCueAtIndex(cue, index)) {
            TLog::error(QStringLiteral("Error: could not move %1 into %2.").arg(cue->description(), target->description()));
        }
    }
    for (const std::shared_ptr<GroupCue>& group : touched) {
        m_stateController->resumeStoringChangesAndUpdateValueForKey(cuesUniqueIDsKey, group.get());
    }
    if (opened) {
        m_stateController->endTransactionForCollectionNamed(cuesCollection);
    }
    return true;
}

// An anchor that is itself being moved would be left out by canMoveCues, so before and after
// search for a sibling that stays. errorOut is filled only for replacing; other refusals just
// return false.
bool Workspace::scriptMoveCues(const QList<CuePtr>& cues, const CuePtr& targetCue, MovePosition position, OrvError* errorOut)
{
    if (cues.isEmpty() || !targetCue) {
        return false;
    }
    std::shared_ptr<GroupCue> group;
    CuePtr anchor;
    switch (position) {
    case MovePosition::after:
    case MovePosition::before: {
        group = std::dynamic_pointer_cast<GroupCue>(targetCue->parentCue());
        if (!group) {
            return false;
        }
        const QList<CuePtr> siblings = group->cues();
        qsizetype at = siblings.indexOf(targetCue);
        if (position == MovePosition::after) {
            // The first sibling after the target that stays where it is.
            for (++at; at < siblings.size() && cues.contains(siblings.at(at)); ++at) {
            }
        } else {
            // The target, or the nearest sibling before it that stays where it is; when
            // every one before it moves too, they go to the front, ahead of the first
            // sibling that stays (not to the end, where nobody asked them to go).
            qsizetype back = at;
            for (; back >= 0 && cues.contains(siblings.at(back)); --back) {
            }
            if (back < 0) {
                // For siblings 1, 2, 3 and a move of 1 and 2 to before 2, the backward search runs
                // out at -1 and this one stops at 3.
                for (back = 0; back < siblings.size() && cues.contains(siblings.at(back)); ++back) {
                }
            }
            at = back;
        }
        anchor = at >= 0 && at < siblings.size() ? siblings.at(at) : nullptr;
        break;
    }
    case MovePosition::beginning:
    case MovePosition::end:
        group = std::dynamic_pointer_cast<GroupCue>(targetCue);
        if (!group) {
            return false;
        }
        anchor = position == MovePosition::beginning ? group->objectInCuesAtIndex(0) : nullptr;
        break;
    case MovePosition::replacing:
        if (errorOut != nullptr) {
            *errorOut = OrvError(QStringLiteral("TovraErrorDomain"), -1703,
                                 QStringLiteral("You cannot move/duplicate a cue with replacing. Try deleting the cue to be replaced first."));
        }
        return false;
    }
    return moveCues(cues, group, anchor);
}
