#pragma once

#include <QString>

// How a cue was fired; travels with the trigger into the life cycle and the log.
enum CueTriggerSource : unsigned {
    CueTriggerSourceGo = 1,
    CueTriggerSourceFollowContinue = 2,
    CueTriggerSourceCart = 3,
    CueTriggerSourceStartCue = 4,
    CueTriggerSourceGroup = 5,
    CueTriggerSourceCueList = 6,
    CueTriggerSourceTimecode = 7,
    CueTriggerSourceCollaborator = 8,
    CueTriggerSourceHotkey = 9,
    CueTriggerSourceWallClock = 10,
    CueTriggerSourceMIDI = 11,
    CueTriggerSourceOSC = 12,
    CueTriggerSourceScript = 13,
    // Reserved: nothing fires it.
    CueTriggerSourceUnitTest = 14,
};

// The source's name, empty for values outside 1 to 14.
QString orvTriggerSourceString(unsigned source);
