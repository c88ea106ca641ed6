#pragma once

#include "timeline/TimelineTime.h"

class Timeline;

// What a timeline tells its owner, always on the main thread. Every call is optional:
// the bodies here do nothing.
class TimelineDelegate {
public:
    virtual ~TimelineDelegate() = default;

    // The clock really started (a timecode timeline: not for a silent restart within
    // the freewheel time).
    virtual void timelineClockStartedAt(Timeline&, const TimelineTime&) {}
    // The clock really stopped (a timecode timeline: at the end of the freewheel time).
    virtual void timelineClockStoppedAt(Timeline&, const TimelineTime&) {}
    // Before and after one batch of due callbacks, so that what the batch starts can
    // start together.
    virtual void timelineWillTriggerEvents(Timeline&) {}
    virtual void timelineDidTriggerEvents(Timeline&) {}
};
