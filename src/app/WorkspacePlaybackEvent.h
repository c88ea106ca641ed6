#pragma once

// The playback events a workspace reports to the events settings, which forward them to
// subscribed OSC clients and as MIDI Show Control. A subscription code is the kind plus
// a detail offset for the kinds that carry a cue.
enum TovraPlaybackEvent : int {
    TovraPlaybackEventGo = 1,
    TovraPlaybackEventAuditionGo = 2,
    TovraPlaybackEventPlayhead = 3,
    TovraPlaybackEventPauseAll = 4,
    TovraPlaybackEventResumeAll = 5,
    TovraPlaybackEventStopAll = 6,
    TovraPlaybackEventHardStopAll = 7,
    TovraPlaybackEventResetAll = 8,
    TovraPlaybackEventPanicAll = 9,
    TovraPlaybackEventCueStarted = 10,
    TovraPlaybackEventCueStopped = 11,
};

enum TovraPlaybackEventDetail : int {
    TovraPlaybackEventDetailAll = 0,
    TovraPlaybackEventDetailNumber = 1000,
    TovraPlaybackEventDetailName = 2000,
    TovraPlaybackEventDetailUniqueID = 3000,
    TovraPlaybackEventDetailType = 4000,
};
