/*
 * Hands the calls a group makes on a cue to that cue's own methods, through one replaceable
 * object. current() picks the object under a mutex: the one stored by setCurrent(), or a shared
 * default when none is stored. The virtual methods then run outside that lock and keep no state
 * here, so a subclass can override some and inherit plain forwarding for the rest. Several adjust
 * what they pass on or answer when the cue has no timeline or workspace.
 */
#include "cues/GroupCueLifeCycle.h"

#include "cues/Cue.h"
#include "cues/CueWorkspace.h"
#include "timeline/Timeline.h"

#include <mutex>
#include <utility>

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<GroupCueLifeCycle> lifeCycle;
};

Installed& installed()
{
    static Installed table;
    return table;
}

GroupCueLifeCycle& cuesOwnLifeCycle()
{
    static GroupCueLifeCycle lifeCycle;
    return lifeCycle;
}

}  // namespace

GroupCueLifeCycle& GroupCueLifeCycle::current()
{
    Installed& table = installed();
    std::lock_guard lock(table.mutex);
    // The reference outlives the lock but shares no ownership: a later setCurrent() may destroy a
    // replaced object that nothing else holds.
    return table.lifeCycle ? *table.lifeCycle : cuesOwnLifeCycle();
}

void GroupCueLifeCycle::setCurrent(std::shared_ptr<GroupCueLifeCycle> lifeCycle)
{
    Installed& table = installed();
    std::lock_guard lock(table.mutex);
    table.lifeCycle = std::move(lifeCycle);
}

// By default the group's calls go to the cues' own life cycle.

void GroupCueLifeCycle::trigger(Cue& cue, const TimelineTime& time, int triggerSource)
{
    // Negative sources become 0, because -1 cast to unsigned would turn into a huge number.
    cue.trigger(time, static_cast<unsigned>(triggerSource < 0 ? 0 : triggerSource));
}

void GroupCueLifeCycle::loadAt(Cue& cue, double position, const QVariantMap& userData) { cue.loadAtUserData(position, userData); }

void GroupCueLifeCycle::autoLoadSequenceAfterDelay(Cue& cue, double delay, bool auditioning)
{
    cue.autoLoadSequenceAfterDelay(delay, auditioning);
}

CuePtr GroupCueLifeCycle::nextPlaybackPositionAfter(const CuePtr& cue) { return Cue::nextPlaybackPositionAfter(cue); }

void GroupCueLifeCycle::pause(Cue& cue, const TimelineTime& time) { cue.pause(time); }

void GroupCueLifeCycle::hardPause(Cue& cue, const TimelineTime& time) { cue.hardPause(time); }

void GroupCueLifeCycle::resume(Cue& cue, const TimelineTime& time) { cue.resume(time); }

void GroupCueLifeCycle::stop(Cue& cue) { cue.stop(); }

void GroupCueLifeCycle::hardStop(Cue& cue) { cue.hardStop(); }

void GroupCueLifeCycle::reset(Cue& cue) { cue.reset(); }

void GroupCueLifeCycle::panicInTime(Cue& cue, std::optional<double> seconds) { cue.panicInTime(seconds); }

void GroupCueLifeCycle::soloActionCue(Cue& cue, const CuePtr& lead, double seconds) { cue.soloActionCue(lead, seconds); }

void GroupCueLifeCycle::removeAllScheduledCallbacks(Cue& cue)
{
    // Without an application timeline there is nothing to remove, so the call does nothing.
    if (const std::shared_ptr<Timeline> timeline = Cue::applicationTimeline()) {
        timeline->removeAllScheduledCallbacksForTarget(&cue);
    }
}

bool GroupCueLifeCycle::isDisarmedAndSkipped(const Cue& cue) { return cue.isDisarmedAndSkipped(); }

// Elapsed times of 0.0 for the action and 1.5 for the pre-wait give true; both at 0.0 give false.
bool GroupCueLifeCycle::isInPreWait(const Cue& cue) { return cue.actionElapsed() <= 0.0 && cue.preWaitElapsed() > 0.0; }

double GroupCueLifeCycle::panicDuration(const Cue& cue) { return cue.workspace() != nullptr ? cue.workspace()->panicDuration() : 0.0; }

void GroupCueLifeCycle::setDuckEndLevel(Cue& cue, float level) { cue.setDuckEndLevel(level); }

void GroupCueLifeCycle::duckActionInTime(Cue& cue, double seconds) { cue.duckActionInTime(seconds); }

void GroupCueLifeCycle::devamp(Cue& cue) { cue.devamp(); }

void GroupCueLifeCycle::devampCue(Cue& cue) { cue.devampCue(); }
