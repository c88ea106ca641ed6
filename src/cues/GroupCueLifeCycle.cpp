#include "cues/GroupCueLifeCycle.h"

#include "cues/Cue.h"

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
    return table.lifeCycle ? *table.lifeCycle : cuesOwnLifeCycle();
}

void GroupCueLifeCycle::setCurrent(std::shared_ptr<GroupCueLifeCycle> lifeCycle)
{
    Installed& table = installed();
    std::lock_guard lock(table.mutex);
    table.lifeCycle = std::move(lifeCycle);
}

// Until the cue base carries the life cycle, the cues' own answers are those of an idle
// cue: nothing is started, loaded or stopped.

void GroupCueLifeCycle::trigger(Cue& cue, const TimelineTime& time, int triggerSource)
{
    (void)cue;
    (void)time;
    (void)triggerSource;
}

void GroupCueLifeCycle::loadAt(Cue& cue, double position, const QVariantMap& userData)
{
    (void)cue;
    (void)position;
    (void)userData;
}

void GroupCueLifeCycle::autoLoadSequenceAfterDelay(Cue& cue, double delay, bool auditioning)
{
    (void)cue;
    (void)delay;
    (void)auditioning;
}

CuePtr GroupCueLifeCycle::nextPlaybackPositionAfter(const CuePtr& cue)
{
    (void)cue;
    return nullptr;
}

void GroupCueLifeCycle::pause(Cue& cue, const TimelineTime& time)
{
    (void)cue;
    (void)time;
}

void GroupCueLifeCycle::hardPause(Cue& cue, const TimelineTime& time)
{
    (void)cue;
    (void)time;
}

void GroupCueLifeCycle::resume(Cue& cue, const TimelineTime& time)
{
    (void)cue;
    (void)time;
}

void GroupCueLifeCycle::stop(Cue& cue) { (void)cue; }

void GroupCueLifeCycle::hardStop(Cue& cue) { (void)cue; }

void GroupCueLifeCycle::reset(Cue& cue) { (void)cue; }

void GroupCueLifeCycle::panicInTime(Cue& cue, std::optional<double> seconds)
{
    (void)cue;
    (void)seconds;
}

void GroupCueLifeCycle::soloActionCue(Cue& cue, const CuePtr& lead, double seconds)
{
    (void)cue;
    (void)lead;
    (void)seconds;
}

void GroupCueLifeCycle::removeAllScheduledCallbacks(Cue& cue) { (void)cue; }

bool GroupCueLifeCycle::isDisarmedAndSkipped(const Cue& cue) { return !cue.armed() && cue.skipIfDisarmed(); }

bool GroupCueLifeCycle::isInPreWait(const Cue& cue) { return cue.actionElapsed() <= 0.0 && cue.preWaitElapsed() > 0.0; }

double GroupCueLifeCycle::panicDuration(const Cue& cue)
{
    (void)cue;
    return 0.0;
}

void GroupCueLifeCycle::setDuckEndLevel(Cue& cue, float level)
{
    (void)cue;
    (void)level;
}

void GroupCueLifeCycle::duckActionInTime(Cue& cue, double seconds)
{
    (void)cue;
    (void)seconds;
}

void GroupCueLifeCycle::devamp(Cue& cue) { (void)cue; }

void GroupCueLifeCycle::devampCue(Cue& cue) { (void)cue; }
