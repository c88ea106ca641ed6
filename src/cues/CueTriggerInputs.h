#pragma once

#include "core/OrvKeyEvent.h"

#include <QDateTime>

class Timeline;

// The object of the notification "TovraHotKeyEvent": the views of the workspace window
// post one on key down and one on key up, after clearing the environment entry
// "hot_key_event_caught", and read that entry afterwards to learn whether a cue took it.
struct CueKeyEvent {
    enum class Type { KeyDown, KeyUp, Other };
    Type type = Type::KeyDown;
    OrvKeyEvent key;
};

// Where wall-clock triggers read the date and time of day, and how they find that moment
// on a timeline. The application uses the system's clock and the timeline's anchor;
// tests put a date of their choosing (and its time zone) beside a manual clock.
class CueWallClockSource {
public:
    virtual ~CueWallClockSource() = default;
    // The current date and time, in the time zone whose days the trigger follows.
    virtual QDateTime currentDateTime() const { return QDateTime::currentDateTime(); }
    // The clock seconds of the timeline at the date; not a number when unknown.
    virtual double clockTimeForDate(const Timeline& timeline, const QDateTime& date) const;
};
