#pragma once

#include <QDateTime>

#include <atomic>
#include <cstdint>

// The wall clock of log records. Asking Qt for the local time looks the zone up on every
// call, which cost a fifth of a GO when every step logs; this clock reads the system's
// real-time clock and keeps the zone's offset, looked up again at most once a minute (or
// when a test says the zone changed), so a record costs one clock read.
class TLogClock {
public:
    // Nanoseconds since the epoch, UTC. Plain clock read: safe on real-time threads.
    static std::int64_t nowNanoseconds();
    // The local time of a reading, with the offset of the zone at that moment.
    static QDateTime dateTime(std::int64_t epochNanoseconds);
    static QDateTime now() { return dateTime(nowNanoseconds()); }
    // The local zone's offset from UTC at that moment, in seconds east.
    static int localOffsetSeconds(std::int64_t epochSeconds);
    // Forgets the cached offset: the next record looks the zone up again.
    static void zoneDidChange();

    // How long an offset is trusted before the zone is asked again.
    static constexpr std::int64_t refreshSeconds = 60;
};
