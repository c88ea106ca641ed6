#pragma once

#include "cues/Cue.h"
#include "support/EventLoop.h"
#include "timeline/OrvManualClock.h"
#include "timeline/Timeline.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovratest {

// The application timeline on a manual clock, running with its worker, for tests that
// drive cues through their life cycle. Only test programs that link the timeline and
// the cues use it.
class ManualApplicationTimeline {
public:
    // Makes the clock and the timeline and installs the timeline as the application's.
    void startApplicationTimeline()
    {
        clock = std::make_shared<OrvManualClock>();
        timeline = Timeline::create(clock);
        ASSERT_NE(timeline, nullptr);
        timeline->start();
        timeline->startWorker();
        Cue::setApplicationTimeline(timeline);
    }
    // Joins the worker and leaves nothing scheduled behind for the next test.
    void stopApplicationTimeline()
    {
        if (!timeline) {
            return;
        }
        timeline->stopWorker();
        timeline->removeAllScheduledCallbacks();
        Cue::setApplicationTimeline(nullptr);
    }

    double now() const { return timeline->currentTimeInSeconds(); }
    // Moves the clock on and lets the worker hand what came due to the main thread; done
    // once nothing is due any more: the next callback lies ahead, or none is left.
    void advance(double seconds)
    {
        clock->advance(seconds);
        runEventLoopUntil([&] {
            const double next = timeline->timeUntilNextScheduledCallback();
            return next > 0.0 || (next < 0.0 && timeline->numberOfScheduledCallbacks() == 0);
        });
        drainEventLoop();
    }

    std::shared_ptr<OrvManualClock> clock;
    std::shared_ptr<Timeline> timeline;
};

}  // namespace tovratest
