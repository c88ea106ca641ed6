#pragma once

#include "timeline/TimelineTime.h"

#include <QVariantMap>

#include <memory>
#include <optional>

class Cue;
using CuePtr = std::shared_ptr<Cue>;

// The calls of the cue life cycle that a group makes on its children and on itself
// (trigger, load, pause, stop, panic, the delayed load of the next sequence and the
// playback-position walk). They go through this one object so that the group's code
// does not change when the life cycle's implementation does; tests may put a recording
// stand-in in its place. Main thread only.
class GroupCueLifeCycle {
public:
    virtual ~GroupCueLifeCycle() = default;

    // The one in use: the life cycle of the cues themselves unless replaced.
    static GroupCueLifeCycle& current();
    // Null puts the cues' own life cycle back.
    static void setCurrent(std::shared_ptr<GroupCueLifeCycle> lifeCycle);

    virtual void trigger(Cue& cue, const TimelineTime& time, int triggerSource);
    virtual void loadAt(Cue& cue, double position, const QVariantMap& userData);
    virtual void autoLoadSequenceAfterDelay(Cue& cue, double delay, bool auditioning);
    virtual CuePtr nextPlaybackPositionAfter(const CuePtr& cue);
    virtual void pause(Cue& cue, const TimelineTime& time);
    virtual void hardPause(Cue& cue, const TimelineTime& time);
    virtual void resume(Cue& cue, const TimelineTime& time);
    virtual void stop(Cue& cue);
    virtual void hardStop(Cue& cue);
    virtual void reset(Cue& cue);
    virtual void panicInTime(Cue& cue, std::optional<double> seconds);
    virtual void soloActionCue(Cue& cue, const CuePtr& lead, double seconds);
    // Removes what the application's timeline holds for the cue.
    virtual void removeAllScheduledCallbacks(Cue& cue);
    virtual bool isDisarmedAndSkipped(const Cue& cue);
    virtual bool isInPreWait(const Cue& cue);
    // The workspace's general panic duration, for a solo given no time.
    virtual double panicDuration(const Cue& cue);
    virtual void setDuckEndLevel(Cue& cue, float level);
    virtual void duckActionInTime(Cue& cue, double seconds);
    virtual void devamp(Cue& cue);
    virtual void devampCue(Cue& cue);
};
