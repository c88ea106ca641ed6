#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The result of a clock call: 0 for success, otherwise a four-character status.
using OrvClockStatus = std::int32_t;

inline constexpr std::uint32_t orvFourCharCode(const char (&code)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8)
        | static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr OrvClockStatus OrvClockNoError = 0;
// A value out of range or not a number.
inline constexpr OrvClockStatus OrvClockInvalidParameter = static_cast<OrvClockStatus>(orvFourCharCode("parm"));
inline constexpr OrvClockStatus OrvClockPropertyNotWritable = static_cast<OrvClockStatus>(orvFourCharCode("nwrt"));
inline constexpr OrvClockStatus OrvClockUnknownProperty = static_cast<OrvClockStatus>(orvFourCharCode("prop"));

// Sync modes of a clock (and of a timeline).
inline constexpr std::uint32_t OrvClockSyncModeInternal = orvFourCharCode("intr");
inline constexpr std::uint32_t OrvClockSyncModeMIDITimeCode = orvFourCharCode("mmtc");
inline constexpr std::uint32_t OrvClockSyncModeLTC = orvFourCharCode("sltc");

enum class OrvClockProperty : std::uint32_t {
    SyncMode = orvFourCharCode("synm"),
    SyncSource = orvFourCharCode("syns"),
    SMPTEFormat = orvFourCharCode("smpf"),
    MTCFreewheelTime = orvFourCharCode("mtfw"),
};

enum class OrvClockMessage : std::uint32_t {
    Started = orvFourCharCode("strt"),
    Stopped = orvFourCharCode("stop"),
    StartTimeSet = orvFourCharCode("stim"),
    Armed = orvFourCharCode("arm "),
    Disarmed = orvFourCharCode("darm"),
    PropertyChanged = orvFourCharCode("pchg"),
    WrongSMPTEFormat = orvFourCharCode("?smp"),
};

class OrvClock;

// Hears a clock's messages on the clock's notification thread.
class OrvClockListener {
public:
    virtual ~OrvClockListener() = default;
    virtual void clockStateChanged(OrvClock& clock, OrvClockMessage message) = 0;
};

// The time base of a timeline: clock seconds that run at a play rate while the clock
// is started, translated to and from host time (the host clock's nanoseconds, or a
// test's own host time). Every call answers a status and changes nothing on failure.
//
// Messages go to the listeners on a notification thread of the clock's own, in the
// order they were raised. removeListener waits for a delivery in progress, so a
// listener removed is never called again; never remove one from inside its own
// callback. Listeners must be removed before the clock is destroyed.
//
// The MTC sync source, the MTC freewheel time and the SMPTE format are kept for the
// timecode sync that drives the clock; this clock runs only on its own.
class OrvClock {
public:
    OrvClock();
    virtual ~OrvClock();

    OrvClock(const OrvClock&) = delete;
    OrvClock& operator=(const OrvClock&) = delete;

    OrvClockStatus addListener(OrvClockListener* listener);
    OrvClockStatus removeListener(OrvClockListener* listener);

    virtual OrvClockStatus start() = 0;
    virtual OrvClockStatus stop() = 0;
    virtual OrvClockStatus arm() = 0;
    virtual OrvClockStatus disarm() = 0;

    // Clock seconds now, and the seconds the clock (last) started from.
    virtual OrvClockStatus currentTime(double* seconds) const = 0;
    virtual OrvClockStatus startTime(double* seconds) const = 0;
    virtual OrvClockStatus setCurrentTime(double seconds) = 0;

    virtual OrvClockStatus translateSecondsToHostTime(double seconds, std::uint64_t* hostTime) const = 0;
    virtual OrvClockStatus translateHostTimeToSeconds(std::uint64_t hostTime, double* seconds) const = 0;

    virtual OrvClockStatus playRate(double* rate) const = 0;
    virtual OrvClockStatus setPlayRate(double rate) = 0;

    virtual OrvClockStatus propertyInfo(OrvClockProperty property, bool* writable) const = 0;
    virtual OrvClockStatus setSyncMode(std::uint32_t mode) = 0;
    virtual OrvClockStatus setSyncSource(std::uint32_t endpoint) = 0;
    virtual OrvClockStatus setSMPTEFormat(std::uint32_t format) = 0;
    virtual OrvClockStatus setMTCFreewheelTime(double seconds) = 0;
    virtual std::uint32_t syncMode() const = 0;
    virtual std::uint32_t syncSource() const = 0;
    virtual std::uint32_t SMPTEFormat() const = 0;
    virtual double MTCFreewheelTime() const = 0;

    // The host time now, on the scale of this clock's host times.
    virtual std::uint64_t hostTimeNow() const = 0;
    // Runs the work on the main thread once the given host seconds have passed on this
    // clock's host time.
    virtual void performOnMainThreadAfter(double seconds, std::function<void()> work) = 0;

    // Host nanoseconds to seconds and back; the back way saturates and answers 0 for
    // a value that is not a number or not above 0.
    static double hostSecondsForNanoseconds(std::int64_t nanoseconds);
    static std::uint64_t hostNanosecondsForSeconds(double seconds);

    // The error line of a failing clock call: status, its four-character form, the call
    // and the line that made it.
    static void logStatus(OrvClockStatus status, const char* function, int line);
    static QString statusText(OrvClockStatus status);

protected:
    // Queues the message for the listeners.
    void postMessage(OrvClockMessage message);

private:
    void notificationLoop();

    std::mutex m_listenersMutex;
    std::vector<OrvClockListener*> m_listeners;

    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    std::deque<OrvClockMessage> m_queue;
    bool m_quit = false;
    std::thread m_notificationThread;
};

// Logs a failing status with the call site.
#define ORV_CLOCK_CHECK(status, function) OrvClock::logStatus((status), (function), __LINE__)
