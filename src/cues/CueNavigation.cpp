// A cue's neighbours in the cue tree and in its continue sequence.

#include "cues/Cue.h"

#include "core/OrvEnvironment.h"
#include "cues/CueContainer.h"
#include "log/TLog.h"

#include <algorithm>
#include <limits>

namespace {

// Holds the list of cues already counted while maxTimeInCueSequence runs. Whether a valid list is
// stored here also tells if a calculation is under way.
const QString visitedKey = QStringLiteral("TovraCuesVisitedInMaxTimeCalculation");

// A container's own mode wins; other cues fall back on their kind: 0 for a cue list, 5 for a cart
// and -1 for the rest, which matches none of the modes tested in this code.
int groupModeOf(const Cue& cue)
{
    if (const auto* group = dynamic_cast<const CueContainer*>(&cue)) {
        return group->groupMode();
    }
    if (cue.isCueList()) {
        return 0;
    }
    return cue.isCueCart() ? 5 : -1;
}

// A cue list or cart ends every sequence.
bool endsSequences(const Cue& cue)
{
    if (!cue.isGroup()) {
        return false;
    }
    const int mode = groupModeOf(cue);
    return mode == 0 || mode == 5;
}

// The address as a number, so that it fits in a QVariantList. It is only compared, never turned
// back into a pointer.
quintptr identity(const Cue& cue)
{
    return reinterpret_cast<quintptr>(&cue);
}

}  // namespace

// The largest 64-bit value means "not found"; removeCue tests for exactly this number.
std::int64_t Cue::indexOfCue(const Cue& cue) const
{
    (void)cue;
    return std::numeric_limits<std::int64_t>::max();
}

void Cue::removeCue(const Cue& cue)
{
    const std::int64_t index = indexOfCue(cue);
    if (index >= 0 && index != std::numeric_limits<std::int64_t>::max()) {
        removeObjectFromCuesAtIndex(static_cast<std::uint64_t>(index));
    }
}

CuePtr Cue::priorCue() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    return group ? group->cueBefore(*this) : nullptr;
}

CuePtr Cue::nextCue() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    return group ? group->cueAfter(*this) : nullptr;
}

// Row first, then column: cartPositionValue picks them by index. Without a parent both are 0.
QVariantList Cue::cartPosition() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    const unsigned row = group ? group->rowForCue(*this) : 0;
    const unsigned column = group ? group->columnForCue(*this) : 0;
    return {QVariant::fromValue(row), QVariant::fromValue(column)};
}

// The search starts at the parent, so a playlist never finds itself, only one that encloses it.
std::shared_ptr<CueContainer> Cue::nearestPlaylistParent() const
{
    std::shared_ptr<CueContainer> group = m_parent.lock();
    // Each step goes one level up a tree, so the walk ends at the root.
    while (group) {
        if (group->isPlaylist()) {
            return group;
        }
        const auto groupCue = std::dynamic_pointer_cast<Cue>(group);
        group = groupCue ? groupCue->parent() : nullptr;
    }
    return nullptr;
}

CuePtr Cue::nextCueInSequence() const
{
    QSet<const Cue*> visited;
    return nextCueInSequenceWithVisitedCues(visited);
}

CuePtr Cue::previousCueInSequence() const
{
    QSet<const Cue*> visited;
    return previousCueInSequenceWithVisitedCues(visited);
}

// The visited set is shared by the whole recursion. Without it, a looping playlist of skipped cues
// would send the walk round forever.
CuePtr Cue::nextCueInSequenceWithVisitedCues(QSet<const Cue*>& visited) const
{
    if (visited.contains(this)) {
        return nullptr;
    }
    visited.insert(this);
    if (isGroup()) {
        if (endsSequences(*this)) {
            return nullptr;
        }
        if (groupModeOf(*this) == 1) {
            // A mode 1 group leads into its first child that is not skipped. If there is none, the
            // search goes on behind the group.
            for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
                if (child && !child->isDisarmedAndSkipped()) {
                    return child;
                }
            }
        }
    }
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    const CuePtr next = group ? group->cueAfter(*this) : nullptr;
    if (!next) {
        const std::shared_ptr<CueContainer> playlist = nearestPlaylistParent();
        if (!playlist || !playlist->playlistLoop()) {
            return nullptr;
        }
        const QList<CuePtr> flattened = playlist->flattenedCues();
        // Only the very last cue of the playlist, nested cues included, may wrap round to the
        // start.
        if (flattened.isEmpty() || flattened.last().get() != this) {
            return nullptr;
        }
        const QList<CuePtr> children = playlist->cues();
        CuePtr candidate = children.isEmpty() ? nullptr : children.first();
        // Tries cues from the top until one is playable. Arriving back at this cue gives null, so
        // a playlist with a single child does not loop onto itself.
        while (candidate && candidate.get() != this) {
            if (candidate->isPlayableInPlaylist()) {
                return candidate;
            }
            candidate = candidate->nextCueInSequenceWithVisitedCues(visited);
        }
        return nullptr;
    }
    if (next->isDisarmedAndSkipped()) {
        return next->nextCueInSequenceWithVisitedCues(visited);
    }
    return next;
}

CuePtr Cue::previousCueInSequenceWithVisitedCues(QSet<const Cue*>& visited) const
{
    if (visited.contains(this)) {
        return nullptr;
    }
    visited.insert(this);
    if (endsSequences(*this)) {
        return nullptr;
    }
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    CuePtr previous = group ? group->cueBefore(*this) : nullptr;
    if (previous && previous->countOfCues() > 0 && groupModeOf(*previous) == 1) {
        const QList<CuePtr> children = previous->cues();
        // Coming from behind a mode 1 group, the step back lands on its last child. If this cue is
        // the group's first child, the group itself stays the answer, since its last child would
        // lie ahead.
        if (!children.isEmpty() && children.first().get() != this) {
            previous = children.last();
        }
    }
    if (!previous) {
        const std::shared_ptr<CueContainer> playlist = nearestPlaylistParent();
        if (!playlist || !playlist->playlistLoop()) {
            return nullptr;
        }
        const QList<CuePtr> children = playlist->cues();
        // Wrapping backwards is reserved for the playlist's first direct child; the candidates
        // then run from the last child towards the front.
        if (children.isEmpty() || children.first().get() != this) {
            return nullptr;
        }
        CuePtr candidate = children.last();
        while (candidate && candidate.get() != this) {
            if (candidate->isPlayableInPlaylist()) {
                return candidate;
            }
            candidate = candidate->previousCueInSequenceWithVisitedCues(visited);
        }
        return nullptr;
    }
    if (previous->isDisarmedAndSkipped()) {
        return previous->previousCueInSequenceWithVisitedCues(visited);
    }
    return previous;
}

namespace {
// The cue beside a playlist in the playlist's own parent: a playlist is one position.
CuePtr besidePlaylist(const std::shared_ptr<CueContainer>& playlist, bool after)
{
    const auto playlistCue = std::dynamic_pointer_cast<Cue>(playlist);
    const std::shared_ptr<CueContainer> outer = playlistCue ? playlistCue->parent() : nullptr;
    if (!outer) {
        return nullptr;
    }
    return after ? outer->cueAfter(*playlistCue) : outer->cueBefore(*playlistCue);
}
}  // namespace

// Skips the cues that the given one sets off by continuing. With A and B continuing, C not
// continuing and D after it, the position after A is D. From inside a playlist the answer is the
// cue beside the whole playlist.
CuePtr Cue::nextPlaybackPositionAfter(const CuePtr& cue)
{
    if (!cue) {
        return nullptr;
    }
    if (const std::shared_ptr<CueContainer> group = cue->parent(); group && group->isPlaylist()) {
        return besidePlaylist(group, true);
    }
    QSet<const Cue*> seen;
    CuePtr current = cue;
    while (current->continueMode() != 0 && !current->isDisarmedAndSkipped() && !seen.contains(current.get())) {
        seen.insert(current.get());
        current = current->nextCueInSequence();
        if (!current) {
            return nullptr;
        }
    }
    // The continue chain has closed into a loop and has no end to step past, so the cue where it
    // closes is returned.
    if (seen.contains(current.get())) {
        return current;
    }
    return current->nextCueInSequence();
}

CuePtr Cue::previousPlaybackPositionBefore(const CuePtr& cue)
{
    if (!cue) {
        return nullptr;
    }
    if (const std::shared_ptr<CueContainer> group = cue->parent(); group && group->isPlaylist()) {
        return besidePlaylist(group, false);
    }
    QSet<const Cue*> seen;
    CuePtr result = cue->previousCueInSequence();
    while (result && !seen.contains(result.get())) {
        seen.insert(result.get());
        const CuePtr before = result->previousCueInSequence();
        // Moves back to the head of a chain: as long as the cue before continues into this one, it
        // is the better answer. With A not continuing, B continuing into C and then D, the
        // position before D is B.
        if (!before || before->continueMode() == 0) {
            break;
        }
        result = before;
    }
    return result;
}

double Cue::maxTimeInCueSequence() const
{
    if (OrvEnvironment::objectForKey(visitedKey).isValid()) {
        TLog::error(QStringLiteral("Error: must not call maxTimeInCueSequence recursively."));
        return 0.0;
    }
    // An empty list is still a valid variant, which is how maxTimeInAnyCueSequence knows that a
    // calculation was started.
    OrvEnvironment::setObject(QVariantList(), visitedKey);
    const double result = maxTimeInAnyCueSequence();
    // The invalid variant marks the calculation as finished. If the list stayed, the next call
    // would be taken for a recursive one and return 0.
    OrvEnvironment::setObject(QVariant(), visitedKey);
    return result;
}

double Cue::maxTimeInAnyCueSequence() const
{
    const QVariant stored = OrvEnvironment::objectForKey(visitedKey);
    if (!stored.isValid()) {
        TLog::error(QStringLiteral("Error: no dictionary of visited cues available when traversing cue sequences."));
        return 0.0;
    }
    QVariantList visited = stored.toList();
    const QVariant me = QVariant::fromValue(identity(*this));
    // A cue that was already counted adds nothing, which also ends the recursion in a looping
    // sequence.
    if (visited.contains(me)) {
        return 0.0;
    }
    visited.append(me);
    // toList gave a copy, so the longer list must be stored before descending, or the cues further
    // on would not see this one as visited.
    OrvEnvironment::setObject(visited, visitedKey);
    return std::max(maxTimeInBaseSequence(), maxTimeInBranchSequence());
}

double Cue::maxTimeInBaseSequence() const
{
    const double wait = preWait();
    const double duration = currentDuration();
    const double post = logicalPostWait();
    if (continueMode() == 0) {
        return isDisarmedAndSkipped() ? 0.0 : wait + std::max(duration, post);
    }
    const CuePtr next = nextCueInSequence();
    const double rest = next ? next->maxTimeInAnyCueSequence() : 0.0;
    if (isDisarmedAndSkipped()) {
        return rest;
    }
    // The rest starts after the post-wait and may end before this cue does. With wait 1, duration
    // 10 and post 2, a rest of 5 gives 11 and a rest of 12 gives 15.
    return duration > post + rest ? wait + duration : wait + post + rest;
}
