// What a group reports of its running: duration, longest branch, progress, and the
// flags it derives from its children.

#include "cues/GroupCue.h"

#include "cues/GroupCueLifeCycle.h"

#include <algorithm>
#include <cmath>

// The group's mode decides how child times combine: timeline children run side by side, so the
// longest wins, while playlist children follow each other, so their times add up. Other modes use
// the base duration. An empty timeline or playlist gives 0.
double GroupCue::duration() const
{
    const QList<CuePtr> children = cues();
    if (isTimeline()) {
        double longest = 0.0;
        for (const CuePtr& child : children) {
            if (!lifeCycle().isDisarmedAndSkipped(*child)) {
                longest = std::max(longest, child->preWait() + child->currentDuration());
            }
        }
        return longest;
    }
    if (isPlaylist()) {
        double total = 0.0;
        qsizetype armed = 0;
        for (const CuePtr& child : children) {
            // Tested before the armed check, so even a disarmed infinite child makes the total 0,
            // which percentActionComplete then reads as no progress.
            if (child->infiniteCueInPlaylist()) {
                return 0.0;
            }
            if (child->armed()) {
                total += child->preWait() + child->currentDuration();
                ++armed;
            }
        }
        // The offset applies at each join between armed children, and a loop adds one more join
        // from last to first. Three children of 10 s with an offset of -2 give 30 - 4 = 26 s, or
        // 30 - 6 = 24 s when looping.
        if (m_playlistCrossfade && armed >= 2) {
            total += m_playlistOffsetTime * static_cast<double>(m_playlistLoop ? armed : armed - 1);
        }
        return total;
    }
    return Cue::duration();
}

double GroupCue::maxTimeInBranchSequence() const
{
    if (lifeCycle().isDisarmedAndSkipped(*this)) {
        return 0.0;
    }
    const QList<CuePtr> children = cues();
    switch (m_groupMode) {
    case ModeStartFirstAndGo: {
        const CuePtr first = firstLogicalChildCue();
        return first ? preWait() + first->maxTimeInAnyCueSequence() : 0.0;
    }
    case ModeTimeline: {
        double longest = 0.0;
        for (const CuePtr& child : children) {
            if (!lifeCycle().isDisarmedAndSkipped(*child)) {
                // The group's own pre-wait is added per branch, so a timeline whose children are
                // all skipped stays at 0 instead of reporting that pre-wait.
                longest = std::max(longest, preWait() + child->maxTimeInAnyCueSequence());
            }
        }
        return longest;
    }
    case ModePlaylist:
        return children.isEmpty() ? 0.0 : preWait() + duration();
    default:
        return 0.0;
    }
}

float GroupCue::percentActionComplete() const
{
    if (isTimeline()) {
        CuePtr longest;
        double best = 0.0;
        for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
            const double total = child->preWait() + child->currentDuration();
            // The strict comparison keeps the first of equally long children and leaves longest
            // null when no total is above 0, so the division by best below never meets a zero.
            if (total > best) {
                best = total;
                longest = child;
            }
        }
        if (!longest || !longest->isRunning()) {
            return 0.0F;
        }
        // With a pre-wait of 2 s and a duration of 8 s, best is 10 and share is 0.2. Halfway
        // through the pre-wait the result is 0.5 * 0.2 = 0.1; halfway through the action it is 0.2
        // + 0.5 * 0.8 = 0.6.
        const double share = longest->preWait() / best;
        const double waiting = static_cast<double>(longest->percentPreWaitElapsed()) * share;
        const double acting = share + static_cast<double>(longest->percentActionComplete()) * (1.0 - share);
        return static_cast<float>(waiting > 0.0 && waiting < share ? waiting : acting);
    }
    if (isPlaylist()) {
        const double total = duration();
        // Written as a negation so that NaN is turned away together with 0, before fmod and the
        // division use total.
        if (!(total > 0.0)) {
            return 0.0F;
        }
        // A looping playlist starts again from 0 on every pass.
        const double elapsed = std::fmod(actionElapsed(), total);
        return static_cast<float>(std::clamp(elapsed / total, 0.0, 1.0));
    }
    return 0.0F;
}

// Reports flags below the group only; the group's own flag does not count here.
bool GroupCue::isChildFlagged() const
{
    const QList<CuePtr> children = cues();
    return std::any_of(children.cbegin(), children.cend(),
                       [](const CuePtr& child) { return child && (child->isFlagged() || child->isChildFlagged()); });
}

bool GroupCue::isOverridden() const
{
    const QList<CuePtr> children = cues();
    const bool child = std::any_of(children.cbegin(), children.cend(), [](const CuePtr& cue) { return cue && cue->isOverridden(); });
    return child || Cue::isOverridden();
}

// True when at least one child auditions and no other child runs outside an audition: a single
// normally running child makes the whole group count as live.
bool GroupCue::isAuditioning() const
{
    if (isCueList() || isCueCart()) {
        return false;
    }
    bool auditioning = false;
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (child->isAuditioning()) {
            auditioning = true;
        } else if (child->isRunning()) {
            return false;
        }
    }
    return auditioning;
}

// Unlike isAuditioning, this makes no exception for cue lists and carts, and one auditioning child
// is enough even while others run normally.
bool GroupCue::isChildAuditioning() const
{
    if (Cue::isChildAuditioning()) {
        return true;
    }
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (child->isAuditioning() || child->isChildAuditioning()) {
            return true;
        }
    }
    return false;
}
