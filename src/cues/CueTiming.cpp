// Timing values, continue and second-trigger settings, arming, and elapsed times.

#include "cues/Cue.h"

#include "cues/CueContainer.h"
#include "timeline/Timeline.h"

#include <algorithm>
#include <cmath>

namespace {

float fraction(double part, double whole)
{
    // Written as a negated comparison so that a whole that is not a number fails it too, along
    // with zero and negative ones. The result stays within 0 and 1: 3 of 4 gives 0.75, 5 of 4
    // gives 1.
    if (!(whole > 0.0) || std::isnan(part)) {
        return 0.0F;
    }
    return static_cast<float>(std::clamp(part / whole, 0.0, 1.0));
}

}  // namespace

// --- Timing values -----------------------------------------------------------------------

void Cue::setPreWait(double seconds)
{
    // Negative, infinite and not-a-number input becomes 0. A stored not-a-number would also never
    // equal itself, and the unchanged check below would stop working.
    const double value = std::isfinite(seconds) && seconds >= 0.0 ? seconds : 0.0;
    if (value == m_preWait) {
        return;
    }
    m_preWait = value;
    stateKeyDidChange(QStringLiteral("preWait"));
}

void Cue::setDuration(double seconds)
{
    (void)seconds;
    // The value is not stored here; a temporary duration is dropped, and the notification goes out
    // even if there was none.
    m_tempDuration.reset();
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
}

void Cue::setTempDuration(std::optional<double> seconds)
{
    if (!allowsEditingDuration()) {
        return;
    }
    if (!seconds) {
        m_tempDuration.reset();
        return;
    }
    // An empty optional removes the override, whereas 0, a negative or an infinite value sets an
    // override of 0.
    m_tempDuration = std::isfinite(*seconds) && *seconds > 0.0 ? *seconds : 0.0;
}

double Cue::postWait() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    // Inside a cart or playlist the stored value is ignored but kept, and applies again once the
    // cue has another parent.
    if (group && group->isCueCart()) {
        return 0.0;
    }
    if (group && group->isPlaylist()) {
        if (!isPlayableInPlaylist() || infiniteCueInPlaylist() || !group->cueInPlaylistAfter(*this)) {
            return 0.0;
        }
        // The next cue starts when this one ends, shifted by the offset if crossfading: a 10
        // second cue with an offset of -2 gives 8.
        return currentDuration() + (group->playlistCrossfade() ? group->playlistOffsetTime() : 0.0);
    }
    return m_postWait;
}

void Cue::setPostWait(double seconds)
{
    // Unlike the pre-wait, a negative value is kept, because logicalPostWait reads it as counting
    // back from the end.
    const double value = std::isfinite(seconds) ? seconds : 0.0;
    if (value == m_postWait) {
        return;
    }
    m_postWait = value;
    stateKeyDidChange(QStringLiteral("postWait"));
}

double Cue::logicalPostWait() const
{
    // In mode 2 the follow-on waits for the action to end, so the duration takes the place of the
    // post-wait.
    if (continueMode() == 2) {
        return currentDuration();
    }
    const double post = postWait();
    if (post < 0.0) {
        // A playlist child's post-wait already counts back from its end by the offset;
        // one that falls before the start continues at once.
        const std::shared_ptr<CueContainer> group = m_parent.lock();
        if (group && group->isPlaylist()) {
            return 0.0;
        }
        // Outside a playlist, a post-wait of -3 on a 10 second cue means 7; -12 would fall before
        // the start and becomes 0.
        return std::max(0.0, currentDuration() + post);
    }
    return post;
}

float Cue::totalRunningTime() const
{
    // The action and the post-wait run side by side after the pre-wait, so only the longer counts:
    // 1 second of pre-wait, a duration of 10 and a post-wait of 4 give 11, not 15.
    return static_cast<float>(preWait() + std::max(currentDuration(), logicalPostWait()));
}

// --- Continue ----------------------------------------------------------------------------------

int Cue::continueMode() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    if (group && group->isCueCart()) {
        return 0;
    }
    if (group && group->isPlaylist()) {
        // Mode 1 lets postWait time the next cue. The last cue, an infinite one and one that
        // cannot play there have nothing to hand over to and give 0.
        return isPlayableInPlaylist() && !infiniteCueInPlaylist() && group->cueInPlaylistAfter(*this) ? 1 : 0;
    }
    return m_continueMode;
}

void Cue::setContinueMode(int mode)
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    if (group && (group->isTimeline() || group->isPlaylist())) {
        // The request is turned into 0 rather than refused, so a child that arrived with another
        // mode can still be reset.
        mode = 0;
    }
    if (mode < 0 || mode > 2 || mode == m_continueMode) {
        return;
    }
    m_continueMode = mode;
    stateKeyDidChange(QStringLiteral("continueMode"));
}

bool Cue::allowsEditingContinue() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    if (!group) {
        return true;
    }
    if (group->isTimeline()) {
        // Editing stays open only while a mode is left over from elsewhere; once it is 0 there is
        // nothing more to change.
        return m_continueMode != 0;
    }
    return !group->isCueCart() && !group->isPlaylist();
}

QString Cue::reasonCannotEditContinue() const
{
    if (allowsEditingContinue()) {
        return QString();
    }
    // The parent needs no null check, since a cue without one allows editing and has returned
    // above.
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    if (group->isTimeline()) {
        return QStringLiteral("Child cues of a Timeline group must be set to \"Do not continue\".");
    }
    if (group->isCueCart()) {
        return QStringLiteral("Child cues of a Cue Cart must be set to \"Do not continue\".");
    }
    return QStringLiteral("Continue mode is managed by the Playlist parent group.");
}

void Cue::cycleContinueMode()
{
    if (allowsEditingContinue()) {
        // Steps 0, 1, 2 and back to 0. In a timeline group a leftover 1 would step to 2, but
        // setContinueMode turns that into 0.
        setContinueMode((m_continueMode + 1) % 3);
    }
}

// --- Armed and second trigger -----------------------------------------------------------------

void Cue::setArmed(bool armed)
{
    const bool changed = armed != m_armed;
    m_armed = armed;
    if (changed) {
        stateKeyDidChange(QStringLiteral("armed"));
    }
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    // Runs even when the state did not change, so arming an armed cue still resets the group's
    // random playback.
    if (group) {
        group->markAllCuesUnusedForRandomPlayback();
    }
    if (isGroup()) {
        // The setting passes down through nested groups by recursion. The loop holds its own copy
        // of the list, so the children stay valid throughout.
        for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
            if (child) {
                child->setArmed(armed);
            }
        }
    } else if (m_loadTime && armed) {
        // A remembered load time is applied again on arming.
        loadAt(*m_loadTime);
    }
    if (m_skipIfDisarmed && group) {
        group->warningsNeedRefresh();
    }
}

void Cue::setSkipIfDisarmed(bool skip)
{
    if (skip != m_skipIfDisarmed) {
        m_skipIfDisarmed = skip;
        stateKeyDidChange(QStringLiteral("skipIfDisarmed"));
    }
    if (const std::shared_ptr<CueContainer> group = m_parent.lock()) {
        group->warningsNeedRefresh();
    }
}

bool Cue::supportsSkipIfDisarmed() const
{
    if (isCueList() || isCueCart()) {
        return false;
    }
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    return !(group && group->isCueCart());
}

bool Cue::isDisarmedAndSkipped() const
{
    // The stored flag alone is not enough: it has no effect on lists, carts and the children of
    // carts.
    return supportsSkipIfDisarmed() && !m_armed && m_skipIfDisarmed;
}

int Cue::secondTriggerAction() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    return group && group->isPlaylist() ? 0 : m_secondTriggerAction;
}

void Cue::setSecondTriggerAction(int action)
{
    // A playlist accepts actions up to 7, other cues up to 5; a value outside the range is ignored
    // and not clamped.
    const int limit = isPlaylist() ? 7 : 5;
    if (action < 0 || action > limit || action == m_secondTriggerAction) {
        return;
    }
    m_secondTriggerAction = action;
    stateKeyDidChange(QStringLiteral("secondTriggerAction"));
}

// --- Elapsed times -------------------------------------------------------------------------------

double Cue::preWaitElapsed() const
{
    // A remote that is not the primary has no running clock of its own here, so it shows the
    // primary's value, or 0 until one is known.
    if (m_remoteControlMode && !m_isPrimary) {
        return preWaitElapsedOnPrimary().value_or(0.0);
    }
    if (isRunning() || isTailingOut()) {
        if (runningToken().isEmpty() || m_hostTimeWhenActionStarted == 0) {
            return 0.0;
        }
        return std::min(preWait(), std::max(0.0, secondsSinceActionStarted()));
    }
    if (isLoaded() || isPreviewingLoad()) {
        // Before running, the load time stands in for the clock: loaded to 5 seconds with a
        // pre-wait of 2, the pre-wait counts as fully elapsed.
        return std::min(preWait(), m_loadTime.value_or(0.0));
    }
    return 0.0;
}

double Cue::actionElapsed() const
{
    if (m_remoteControlMode && !m_isPrimary) {
        return actionElapsedOnPrimary().value_or(0.0);
    }
    double elapsed = 0.0;
    if ((isRunning() || isTailingOut()) && m_hostTimeWhenActionStarted != 0) {
        // The clock starts with the pre-wait, so that is taken off first. With a pre-wait of 2 and
        // a duration of 5, 9 seconds on the clock give 7, which the limit below cuts to 5.
        elapsed = std::max(0.0, secondsSinceActionStarted() - preWait());
    } else if (isLoaded() && !isPreviewingLoad()) {
        elapsed = std::max(0.0, m_loadTime.value_or(0.0) - preWait());
    }
    // Infinite cues have no end to stop at, so their elapsed time keeps growing.
    if (!infiniteCue() && !infiniteCueInPlaylist()) {
        elapsed = std::min(elapsed, currentDuration());
    }
    return elapsed;
}

double Cue::postWaitElapsed() const
{
    if (m_remoteControlMode && !m_isPrimary) {
        return postWaitElapsedOnPrimary().value_or(0.0);
    }
    const double post = logicalPostWait();
    if (isRunning() || isTailingOut()) {
        if (runningToken().isEmpty() || m_hostTimeWhenActionStarted == 0) {
            return 0.0;
        }
        // Counts from the end of the pre-wait, not of the action, matching the way
        // totalRunningTime overlaps the two.
        return std::min(post, std::max(0.0, secondsSinceActionStarted() - preWait()));
    }
    if (isLoaded() || isPreviewingLoad()) {
        return std::min(post, std::max(0.0, m_loadTime.value_or(0.0) - preWait()));
    }
    return 0.0;
}

float Cue::percentPreWaitElapsed() const
{
    return fraction(preWaitElapsed(), preWait());
}

float Cue::percentActionElapsed() const
{
    if (m_remoteControlMode && !m_isPrimary) {
        return percentActionElapsedOnPrimary().value_or(0.0F);
    }
    if (isPreviewingLoad()) {
        // actionElapsed gives 0 during a load preview, so the share is worked out here: a load
        // time of 5, a pre-wait of 2 and a duration of 6 give 0.5.
        return fraction(m_loadTime.value_or(0.0) - preWait(), currentDuration());
    }
    const float complete = percentActionComplete();
    return std::isnan(complete) ? 0.0F : std::clamp(complete, 0.0F, 1.0F);
}

float Cue::percentPostWaitElapsed() const
{
    const float result = fraction(postWaitElapsed(), logicalPostWait());
    // A post-wait that has run out shows as empty rather than full while the cue goes on running.
    if (result >= 1.0F && (isRunning() || isTailingOut()) && !runningToken().isEmpty()) {
        return 0.0F;
    }
    return result;
}

float Cue::percentTotalRunningTimeElapsed() const
{
    const double total = totalRunningTime();
    if (!(total > 0.0)) {
        return 0.0F;
    }
    if (isRunning() || isTailingOut()) {
        const double part = secondsSinceActionStarted() / total;
        // Running past the total also falls back to 0, whereas a loaded cue below is held at 1.
        return part >= 1.0 || part < 0.0 || std::isnan(part) ? 0.0F : static_cast<float>(part);
    }
    if (isLoaded()) {
        return fraction(m_loadTime.value_or(0.0), total);
    }
    return 0.0F;
}
