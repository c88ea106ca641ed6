/*
 * Looks a trigger source's name up in a table at source - 1, so the entries must keep
 * CueTriggerSource's order: 1 gives GO, 14 UnitTest.
 */
#include "cues/CueTriggerSource.h"

#include <array>

QString orvTriggerSourceString(unsigned source)
{
    static const std::array<const char*, 14> names = {
        "GO",          "Follow/Continue", "Cart", "StartCue", "Group", "CueList", "Timecode",
        "Collaborator", "Hotkey",         "WallClock", "MIDI", "OSC",  "Script", "UnitTest",
    };
    if (source < 1 || source > names.size()) {
        return QString(QLatin1String(""));
    }
    return QString::fromLatin1(names[source - 1]);
}
