/*
 * Turns host nanoseconds into clock seconds and back along a straight line fixed by an anchor pair
 * (host time, seconds) and the play rate. Calls that return a status check their argument, ask
 * statusForCall, and touch shared state only under the mutex. Starting, stopping and rate changes
 * go through reanchorLocked before they alter the state it reads, which keeps the seconds
 * continuous. Messages are posted once the mutex is free. The armed flag and the sync properties
 * are only stored and take no part in the time arithmetic.
 */
#include "timeline/OrvHostTimeClock.h"

#include "core/OrvHostClock.h"
#include "core/OrvMainThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// Host times are 64-bit, while a double holds whole numbers exactly only up to 53 bits. Where long
// double is wider than double, large nanosecond counts keep their low digits.
constexpr long double nanosecondsPerSecond = static_cast<long double>(OrvHostClock::nanosecondsPerSecond);

// Timer delays in whole milliseconds, rounded up so the work never runs early, and
// kept within the timer's range.
int timerMilliseconds(double seconds)
{
    // The negated test also catches not-a-number, which would fail every comparison below and
    // reach the integer conversion.
    if (!(seconds > 0.0)) {
        return 0;
    }
    // A delay of 0.0101 s is 10.1 ms and becomes 11.
    const double milliseconds = std::ceil(seconds * 1000.0);
    if (milliseconds >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(milliseconds);
}

}  // namespace

OrvHostTimeClock::OrvHostTimeClock() = default;

OrvHostTimeClock::~OrvHostTimeClock() = default;

// Virtual, so an override moves the whole clock. It may be called with m_mutex held, so an
// override must not call methods that lock the clock.
std::uint64_t OrvHostTimeClock::readHostTime() const
{
    return OrvHostClock::now();
}

OrvClockStatus OrvHostTimeClock::statusForCall(Call) const
{
    return OrvClockNoError;
}

std::uint64_t OrvHostTimeClock::hostTimeNow() const
{
    return readHostTime();
}

// The caller holds m_mutex. Both host times are converted before the subtraction, so a time before
// the anchor gives a negative elapsed time instead of wrapping. With the anchor at host 5 s and
// clock 10 s and a rate of 2, host 6 s gives 10 + 1 * 2 = 12 s.
double OrvHostTimeClock::secondsAtHostTimeLocked(std::uint64_t hostTime) const
{
    const long double elapsed =
        static_cast<long double>(hostTime) - static_cast<long double>(m_anchorHostTime);
    return static_cast<double>(static_cast<long double>(m_anchorSeconds) + elapsed / nanosecondsPerSecond * m_rate);
}

// The caller holds m_mutex and has not yet changed m_started or m_rate. While started, the seconds
// move along the old line up to hostTime; while stopped they stay and only the host side moves.
void OrvHostTimeClock::reanchorLocked(std::uint64_t hostTime)
{
    if (m_started) {
        m_anchorSeconds = secondsAtHostTimeLocked(hostTime);
    }
    m_anchorHostTime = hostTime;
}

OrvClockStatus OrvHostTimeClock::start()
{
    if (const OrvClockStatus status = statusForCall(Call::Start); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        // A second start keeps the anchor and the start time and posts nothing.
        if (m_started) {
            return OrvClockNoError;
        }
        // m_started is still false here, so the seconds stay where the clock stood and run on from
        // now; the time spent stopped is not counted.
        reanchorLocked(readHostTime());
        m_startSeconds = m_anchorSeconds;
        m_started = true;
    }
    // Outside the lock scope because the mutex is not recursive: a receiver calling back into the
    // clock while it was held would deadlock.
    postMessage(OrvClockMessage::Started);
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::stop()
{
    if (const OrvClockStatus status = statusForCall(Call::Stop); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            return OrvClockNoError;
        }
        // Must come before m_started is cleared, since only a started clock adds the elapsed time
        // to m_anchorSeconds. In the other order the clock would fall back to its previous anchor.
        reanchorLocked(readHostTime());
        m_started = false;
    }
    postMessage(OrvClockMessage::Stopped);
    return OrvClockNoError;
}

// Unlike start, arming a clock that is already armed still posts the message; disarm behaves the
// same way.
OrvClockStatus OrvHostTimeClock::arm()
{
    if (const OrvClockStatus status = statusForCall(Call::Arm); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    postMessage(OrvClockMessage::Armed);
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::disarm()
{
    if (const OrvClockStatus status = statusForCall(Call::Disarm); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }
    postMessage(OrvClockMessage::Disarmed);
    return OrvClockNoError;
}

bool OrvHostTimeClock::isArmed() const
{
    std::lock_guard lock(m_mutex);
    return m_armed;
}

bool OrvHostTimeClock::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

OrvClockStatus OrvHostTimeClock::currentTime(double* seconds) const
{
    if (seconds == nullptr) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::CurrentTime); status != OrvClockNoError) {
        return status;
    }
    // A stopped clock answers its anchor seconds, not the line through the anchor, which would go
    // on growing with host time.
    std::lock_guard lock(m_mutex);
    *seconds = m_started ? secondsAtHostTimeLocked(readHostTime()) : m_anchorSeconds;
    return OrvClockNoError;
}

// Answers the position of the last start or setCurrentTime. A clock started at 3 s and stopped at
// 5 s still answers 3 here, and 5 once it is started again.
OrvClockStatus OrvHostTimeClock::startTime(double* seconds) const
{
    if (seconds == nullptr) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::StartTime); status != OrvClockNoError) {
        return status;
    }
    std::lock_guard lock(m_mutex);
    *seconds = m_startSeconds;
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::setCurrentTime(double seconds)
{
    if (!std::isfinite(seconds)) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::SetCurrentTime); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        // The pair is replaced without reanchorLocked because the old position is given up.
        // m_started is left alone, so a running clock goes on from the new seconds.
        m_anchorHostTime = readHostTime();
        m_anchorSeconds = seconds;
        m_startSeconds = seconds;
    }
    postMessage(OrvClockMessage::StartTimeSet);
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::translateSecondsToHostTime(double seconds, std::uint64_t* hostTime) const
{
    // Infinite seconds are accepted and end at one of the limits below; only not-a-number has no
    // place on the line.
    if (hostTime == nullptr || std::isnan(seconds)) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::Translate); status != OrvClockNoError) {
        return status;
    }
    std::lock_guard lock(m_mutex);
    // The inverse of secondsAtHostTimeLocked: with the anchor at host 5 s and clock 10 s and a
    // rate of 2, clock 12 s gives host 6 s. The range is checked before the conversion because an
    // out-of-range floating value has no defined integer result.
    const long double host = static_cast<long double>(m_anchorHostTime)
        + (static_cast<long double>(seconds) - m_anchorSeconds) / m_rate * nanosecondsPerSecond;
    // Times before the host clock's zero or beyond its range have no host time of their
    // own: they stop at the ends.
    if (!(host > 0.0L)) {
        *hostTime = 0;
    } else if (host >= 18446744073709551616.0L) {
        *hostTime = std::numeric_limits<std::uint64_t>::max();
    } else {
        *hostTime = static_cast<std::uint64_t>(host);
    }
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::translateHostTimeToSeconds(std::uint64_t hostTime, double* seconds) const
{
    if (seconds == nullptr) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::Translate); status != OrvClockNoError) {
        return status;
    }
    // Uses the line even while stopped, so the answer for the present host time can differ from
    // currentTime.
    std::lock_guard lock(m_mutex);
    *seconds = secondsAtHostTimeLocked(hostTime);
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::playRate(double* rate) const
{
    if (rate == nullptr) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::PlayRate); status != OrvClockNoError) {
        return status;
    }
    std::lock_guard lock(m_mutex);
    *rate = m_rate;
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::setPlayRate(double rate)
{
    if (!std::isfinite(rate) || !(rate > 0.0)) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::SetPlayRate); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        // Closes the stretch played at the old rate first. After 10 s at rate 1, a change to 2
        // reads 12 one second later; without this step all 11 s would count double and read 22.
        reanchorLocked(readHostTime());
        m_rate = rate;
    }
    postMessage(OrvClockMessage::PropertyChanged);
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::propertyInfo(OrvClockProperty property, bool* writable) const
{
    if (writable == nullptr) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::PropertyInfo); status != OrvClockNoError) {
        return status;
    }
    switch (property) {
    case OrvClockProperty::SyncMode:
    case OrvClockProperty::SyncSource:
    case OrvClockProperty::SMPTEFormat:
    case OrvClockProperty::MTCFreewheelTime:
        *writable = true;
        return OrvClockNoError;
    }
    // Reached for a property that is not listed above; the output is then left untouched.
    return OrvClockUnknownProperty;
}

OrvClockStatus OrvHostTimeClock::setSyncMode(std::uint32_t mode)
{
    if (mode != OrvClockSyncModeInternal && mode != OrvClockSyncModeMIDITimeCode) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::SetProperty); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        m_syncMode = mode;
    }
    postMessage(OrvClockMessage::PropertyChanged);
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::setSyncSource(std::uint32_t endpoint)
{
    if (const OrvClockStatus status = statusForCall(Call::SetProperty); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        m_syncSource = endpoint;
    }
    postMessage(OrvClockMessage::PropertyChanged);
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::setSMPTEFormat(std::uint32_t format)
{
    // The type is unsigned, so this one test limits the format to 0 to 3.
    if (format > 3) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::SetProperty); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        m_smpteFormat = format;
    }
    postMessage(OrvClockMessage::PropertyChanged);
    return OrvClockNoError;
}

OrvClockStatus OrvHostTimeClock::setMTCFreewheelTime(double seconds)
{
    // Zero is a valid time; negative and non-finite values are refused before anything is stored.
    if (!std::isfinite(seconds) || seconds < 0.0) {
        return OrvClockInvalidParameter;
    }
    if (const OrvClockStatus status = statusForCall(Call::SetProperty); status != OrvClockNoError) {
        return status;
    }
    {
        std::lock_guard lock(m_mutex);
        m_mtcFreewheelTime = seconds;
    }
    postMessage(OrvClockMessage::PropertyChanged);
    return OrvClockNoError;
}

std::uint32_t OrvHostTimeClock::syncMode() const
{
    std::lock_guard lock(m_mutex);
    return m_syncMode;
}

std::uint32_t OrvHostTimeClock::syncSource() const
{
    std::lock_guard lock(m_mutex);
    return m_syncSource;
}

std::uint32_t OrvHostTimeClock::SMPTEFormat() const
{
    std::lock_guard lock(m_mutex);
    return m_smpteFormat;
}

double OrvHostTimeClock::MTCFreewheelTime() const
{
    std::lock_guard lock(m_mutex);
    return m_mtcFreewheelTime;
}

// Work never runs inside this call, even with a delay of 0, because it goes through a timer and
// the event loop.
void OrvHostTimeClock::performOnMainThreadAfter(double seconds, std::function<void()> work)
{
    const int milliseconds = timerMilliseconds(seconds);
    // Mutable because the captured work is moved out, so the closure can run once only. From
    // another thread the delay starts when the main thread runs the closure, not at the call. The
    // application object is the timer's context, so the work is dropped if that object is gone.
    auto arm = [milliseconds, work = std::move(work)]() mutable {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(), std::move(work));
    };
    if (OrvMainThread::isMainThread()) {
        arm();
    } else {
        OrvMainThread::post(std::move(arm));
    }
}
