// Random and playlist modes: which child a random group fires, and a playlist's order,
// its next and previous children, its loading and its advancing.

#include "cues/GroupCue.h"

#include "core/OrvMainThread.h"
#include "core/OrvNSArray.h"
#include "cues/CueWorkspace.h"
#include "cues/GroupCueLifeCycle.h"
#include "state/StateCollection.h"
#include "timeline/Timeline.h"

#include <QRandomGenerator>
#include <QSet>

#include <utility>

namespace {

const QString shuffleNotification = QStringLiteral("TovraGroupCueDidShuffleNotification");
const QString tokenKey = QStringLiteral("token");

}  // namespace

// --- Random mode -------------------------------------------------------------------------

bool GroupCue::validRandomIndex(std::int64_t index) const
{
    // Playlists pick by order, so every index is refused for them. Otherwise an index passes only
    // if it lies within the children and its child is armed, not running and not yet used in this
    // round.
    if (isPlaylist()) {
        return false;
    }
    const QList<CuePtr> children = cues();
    if (index < 0 || index >= children.size()) {
        return false;
    }
    const CuePtr& child = children.at(static_cast<qsizetype>(index));
    if (!child->armed() || child->isRunning()) {
        return false;
    }
    // The history is keyed by the index as text, as loadRandomChild writes it. It records
    // positions rather than cues, so after a reorder an entry stands for whichever child now holds
    // that position.
    if (m_usedIndices && m_usedIndices->contains(QString::number(index))) {
        return false;
    }
    // The count is still the previous load's: the child fired last may come again
    // straight away only when it was the only choice.
    if (index == m_lastRandomIndex) {
        return m_validRandomIndexCount <= 1;
    }
    return true;
}

// Empties the history but keeps the map in place. If no history has been begun, it stays absent
// until loadRandomChild creates it.
void GroupCue::markAllCuesUnusedForRandomPlayback()
{
    if (m_usedIndices) {
        m_usedIndices = QVariantMap();
    }
}

void GroupCue::loadRandomChild(double time, const QVariantMap& userData)
{
    // One pass over the children: with nothing eligible the history starts afresh and
    // nothing loads, so no state of the children can make this walk forever.
    const QList<CuePtr> children = cues();
    // Running and already used children are counted here too, because this is the length of a full
    // round and not the number of choices left now.
    const auto armed = std::count_if(children.cbegin(), children.cend(), [](const CuePtr& c) { return c->armed(); });
    QList<qsizetype> eligible;
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (validRandomIndex(i)) {
            eligible.append(i);
        }
    }
    // Stored only after the pass, since validRandomIndex reads the old value during it. If the
    // previous load had three choices and last fired index 2, index 2 is refused now; if it had
    // one, index 2 may be chosen again.
    m_validRandomIndexCount = eligible.size();
    if (eligible.isEmpty()) {
        markAllCuesUnusedForRandomPlayback();
        m_randomIndex = -1;
        return;
    }
    const quint32 r = QRandomGenerator::global()->generate();
    // The empty case has returned above, so the divisor is never zero. With eligible indices 0, 2
    // and 3 and r = 10, 10 % 3 = 1 picks index 2.
    const qsizetype chosen = eligible.at(static_cast<qsizetype>(r % static_cast<quint32>(eligible.size())));
    m_randomIndex = chosen;
    if (!m_usedIndices) {
        m_usedIndices = QVariantMap();
    }
    m_usedIndices->insert(QString::number(chosen), QVariant::fromValue(static_cast<qint64>(chosen)));
    // A round ends once as many children are used as are armed. With four children and one
    // disarmed, the third load empties the history, and from then on only m_lastRandomIndex can
    // hold back a child that has just played.
    if (m_usedIndices->size() >= armed) {
        m_usedIndices = QVariantMap();
    }
    lifeCycle().loadAt(*children.at(chosen), time, userData);
}

// --- Playlist position and order -----------------------------------------------------------

void GroupCue::setPlaylistPosition(const CuePtr& cue)
{
    if (!isPlaylist()) {
        return;
    }
    // Passing the group itself clears the position, as null does. A cue that is not contained in
    // the group is ignored, and the old position stays.
    const CuePtr position = cue.get() == this ? nullptr : cue;
    if (position && !containsCue(position.get())) {
        return;
    }
    m_playlistPosition = position;
}

namespace {

// The first playable cue from the cue's neighbour in sequence on, one way round; with
// loop on the walk wraps to the other end. Each cue is visited once, so a playlist with
// nothing playable answers none.
CuePtr playableNeighbour(const Cue& cue, const QList<CuePtr>& children, bool loop, bool forward)
{
    // One step in the chosen direction. The wrap calls first() or last(), which need a non-empty
    // list, so both callers check for that before coming here.
    auto step = [&](const Cue& from) {
        CuePtr next = forward ? from.nextCueInSequence() : from.previousCueInSequence();
        if (!next && loop) {
            next = forward ? children.first() : children.last();
        }
        return next;
    };
    CuePtr next = step(cue);
    // The walk below ends on reaching the starting cue and never answers it. A looping playlist
    // with one child must still be able to repeat that child, so this case is settled first.
    if (children.size() == 1 && next.get() == &cue && cue.isPlayableInPlaylist()) {
        return next;
    }
    QSet<const Cue*> visited;
    // With A, B and C looping and C as the start, forward tries A, then B, then meets C and gives
    // up. The visited set ends a cycle that does not pass through the starting cue.
    while (next && !visited.contains(next.get()) && next.get() != &cue) {
        if (next->isPlayableInPlaylist()) {
            return next;
        }
        visited.insert(next.get());
        next = step(*next);
    }
    return nullptr;
}

}  // namespace

// Null means either that the group is not a playlist or that nothing playable follows.
// playlistAdvanceToCue takes a null target as the end of the playlist.
CuePtr GroupCue::cueInPlaylistAfter(const Cue& cue) const
{
    const QList<CuePtr> children = cues();
    return isPlaylist() && !children.isEmpty() ? playableNeighbour(cue, children, m_playlistLoop, true) : nullptr;
}

CuePtr GroupCue::cueInPlaylistBefore(const Cue& cue) const
{
    const QList<CuePtr> children = cues();
    return isPlaylist() && !children.isEmpty() ? playableNeighbour(cue, children, m_playlistLoop, false) : nullptr;
}

// Only the primary announces a shuffle. The flag chooses between posting the notification at once
// and queueing it; shuffleCues queues it.
void GroupCue::announceShuffle(bool immediately)
{
    if (!isPrimary()) {
        return;
    }
    if (immediately) {
        postCueNotification(shuffleNotification);
    } else {
        enqueueCueNotification(shuffleNotification);
    }
}

// With auto-shuffle on, only the separate order in m_autoShuffledCues is mixed and m_cues keeps
// its sequence. With it off, m_cues itself is reordered, and an existing shuffled order is
// replaced by the same sequence so that the two agree.
void GroupCue::shuffleCues()
{
    if (isCueCart()) {
        return;
    }
    if (isAutoShuffleEnabled()) {
        std::lock_guard lock(m_lock);
        // The first auto-shuffle starts from the children's own order; later ones mix the previous
        // result further.
        if (!m_autoShuffledCues) {
            m_autoShuffledCues = m_cues;
        }
        OrvNSArray::shuffle(*m_autoShuffledCues);
    } else {
        {
            std::lock_guard lock(m_lock);
            QList<CuePtr> shuffled = m_cues;
            OrvNSArray::shuffle(shuffled);
            m_cues = shuffled;
            if (m_autoShuffledCues) {
                m_autoShuffledCues = shuffled;
            }
            // Rebuilt under the same lock as the reorder, so no other holder of the lock sees the
            // new order with the old IDs. The state change is signalled only after the inner scope
            // has released the lock.
            rebuildUniqueIDs();
        }
        stateKeyDidChange(QStringLiteral("cuesUniqueIDs"));
    }
    announceShuffle(false);
    syncAutoShuffledCuesToPrimary();
}

void GroupCue::syncAutoShuffledCuesToPrimary()
{
    if (workspace() == nullptr) {
        return;
    }
    const StateCollectionPtr collection = workspace()->getCollectionNamed(stateCollectionName());
    if (!collection) {
        return;
    }
    // The transaction is ended below only if this call began it.
    const bool began = collection->beginTransaction(QStringLiteral("sync autoshuffled cues to primary"), 2);
    updateStateValueForKey(QStringLiteral("autoShuffledCuesUniqueIDs"));
    if (began) {
        collection->endTransaction();
    }
}

QStringList GroupCue::storedAutoShuffledCuesUniqueIDs() const
{
    std::lock_guard lock(m_lock);
    return m_autoShuffledCuesUniqueIDs;
}

// Overwrites the stored ID list, which relinkAutoShuffledWithObjects reads, with the IDs of the
// current shuffled order.
void GroupCue::resetTheAutoShuffledCuesUniqueIDs()
{
    std::lock_guard lock(m_lock);
    m_autoShuffledCuesUniqueIDs = autoShuffledCuesUniqueIDs();
}

// Turns the stored IDs back into cues, dropping unknown IDs, repeats and cues that belong to
// another parent. With children A, B, C, D and stored IDs C, X, A, C the result is C, A, B, D.
void GroupCue::relinkAutoShuffledWithObjects(const StateSourcesByID& objects)
{
    if (!isPlaylist()) {
        return;
    }
    std::lock_guard lock(m_lock);
    QList<CuePtr> order;
    for (const QString& uniqueID : std::as_const(m_autoShuffledCuesUniqueIDs)) {
        const CuePtr cue = std::dynamic_pointer_cast<Cue>(objects.value(uniqueID));
        if (!cue || order.contains(cue)) {
            continue;
        }
        const std::shared_ptr<CueContainer> parent = cue->parent();
        // The cast to CueContainer makes both sides the same pointer type. A cue without a parent
        // passes here and is left to the membership check that follows.
        if (parent && parent.get() != static_cast<const CueContainer*>(this)) {
            continue;
        }
        // Only children: the shuffled order is an order of the same cues.
        if (!m_cues.contains(cue)) {
            continue;
        }
        order.append(cue);
    }
    // Children the stored order does not name keep a place at its end.
    for (const CuePtr& child : std::as_const(m_cues)) {
        if (!order.contains(child)) {
            order.append(child);
        }
    }
    m_autoShuffledCues = order;
}

// Relinks the groups below this one at every depth, but not this group itself; a caller that needs
// that calls relinkAutoShuffledWithObjects as well.
void GroupCue::recursivelyRelinkAutoShuffledWithObjects(const StateSourcesByID& objects)
{
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (const auto childGroup = std::dynamic_pointer_cast<GroupCue>(child)) {
            childGroup->relinkAutoShuffledWithObjects(objects);
            childGroup->recursivelyRelinkAutoShuffledWithObjects(objects);
        }
    }
}

// --- Playlist playback ---------------------------------------------------------------------

void GroupCue::loadPlaylist(double time, const QVariantMap& userData)
{
    QVariantMap data = userData;
    const QString token = data.value(tokenKey).toString();
    // A plain token is marked as belonging to the first cue: "abc" becomes "first-abc". Tokens
    // that already carry either prefix, and empty ones, pass unchanged, so loading again with the
    // same data does not stack prefixes.
    if (!token.isEmpty() && !token.startsWith(QStringLiteral("first-")) && !token.startsWith(QStringLiteral("force-"))) {
        data.insert(tokenKey, QStringLiteral("first-%1").arg(token));
    }
    if (m_playlistShuffle) {
        // Each load starts a new order; the load times stay with the positions.
        std::vector<std::optional<double>> loadTimes;
        // Must be read before the shuffle. If A, B, C have load times 1, none and 2 and the new
        // order is C, A, B, then C gets 1, A gets 0 and B gets 2. A missing load time comes back
        // as an explicit 0.
        for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
            loadTimes.push_back(child->loadTime().value_or(0.0));
        }
        shuffleCues();
        const QList<CuePtr> reordered = cues();
        for (qsizetype i = 0; i < reordered.size() && static_cast<std::size_t>(i) < loadTimes.size(); ++i) {
            reordered.at(i)->setLoadTime(loadTimes.at(static_cast<std::size_t>(i)));
        }
    }
    // The list is read again because the shuffle may have changed it. If no child is playable, the
    // position is not touched here.
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (child->isPlayableInPlaylist()) {
            setPlaylistPosition(child);
            break;
        }
    }
    if (const CuePtr position = playlistPosition()) {
        lifeCycle().loadAt(*position, time, data);
    }
}

// Moves playback from current to target, where a null target means the playlist has ended. Does
// nothing outside playlist mode or during a panic.
void GroupCue::playlistAdvanceToCue(const CuePtr& target, const CuePtr& current, const TimelineTime& time)
{
    if (!isPlaylist() || doPanic()) {
        return;
    }
    TimelineTime when = time;
    // A time without a timeline is replaced by the present moment on the application timeline,
    // carrying the workspace's audition state so that the started cue follows it.
    if (!when.timeline()) {
        const bool auditioning = workspace() != nullptr && workspace()->doAudition();
        when = Timeline::currentTimeOfTimeline(applicationTimeline(), {{QStringLiteral("auditioning"), auditioning}});
    }
    if (target && target->isRunning()) {
        // The hard stop completes before the new start.
        std::weak_ptr<Cue> weak = target;
        auto restart = [weak, when] {
            if (const CuePtr cue = weak.lock()) {
                cue->hardStop();
                cue->start(when);
            }
        };
        if (const std::shared_ptr<Timeline> timeline = when.timeline()) {
            timeline->clock()->performOnMainThreadAfter(0.001, std::move(restart));
        } else {
            OrvMainThread::post(std::move(restart));
        }
        return;
    }
    if (target) {
        target->start(when);
        // The target starts before the current cue is told to stop. With crossfade on, current is
        // left running here.
        if (!m_playlistCrossfade && current) {
            current->stop();
        }
        return;
    }
    if (m_playlistCrossfade) {
        playlistCrossfadeToCue(nullptr, current, when);
    } else if (current) {
        current->stop();
    }
}

// At the last playable child without loop there is no next cue, so advancing ends the playlist:
// current is stopped, or faded when crossfade is on.
void GroupCue::playlistAdvanceNext(const TimelineTime& time)
{
    if (const CuePtr position = playlistPosition()) {
        playlistAdvanceToCue(cueInPlaylistAfter(*position), position, time);
    }
}

// The same holds backwards: from the first playable child without loop, this stops or fades the
// current cue instead of restarting it.
void GroupCue::playlistAdvancePrevious(const TimelineTime& time)
{
    if (const CuePtr position = playlistPosition()) {
        playlistAdvanceToCue(cueInPlaylistBefore(*position), position, time);
    }
}
