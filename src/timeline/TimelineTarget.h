#pragma once

#include "timeline/TimelineTime.h"

#include <QString>

// The operation a scheduled callback calls on its target: an identifier of the
// target's own (an enumerator of its class), so that a callback can be found again by
// its target and action to move or remove it.
using TimelineAction = int;

// An object that receives timeline callbacks. A scheduled callback keeps its target
// alive until it has fired or been removed.
class TimelineTarget {
public:
    virtual ~TimelineTarget() = default;

    // Called on the main thread when a callback of this target comes due.
    virtual void performTimelineAction(TimelineAction action, const TimelineTime& time) = 0;

    // How events name their target in descriptions; its address unless told otherwise.
    virtual QString timelineTargetDescription() const;
};
