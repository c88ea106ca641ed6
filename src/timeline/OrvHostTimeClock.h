#pragma once

#include "timeline/OrvClock.h"

#include <mutex>

// The clock of the application's timelines: clock seconds driven by the host clock
// at the play rate while started, standing still while stopped. Seconds and host time
// translate along one straight line through the last anchor (the point where the clock
// was last started, stopped, set or changed rate), so a stopped clock still answers
// where a later time would lie if it ran.
//
// Thread-safe; messages are raised after the clock's own lock is released.
class OrvHostTimeClock : public OrvClock {
public:
    OrvHostTimeClock();
    ~OrvHostTimeClock() override;

    OrvClockStatus start() override;
    OrvClockStatus stop() override;
    OrvClockStatus arm() override;
    OrvClockStatus disarm() override;

    OrvClockStatus currentTime(double* seconds) const override;
    OrvClockStatus startTime(double* seconds) const override;
    OrvClockStatus setCurrentTime(double seconds) override;

    OrvClockStatus translateSecondsToHostTime(double seconds, std::uint64_t* hostTime) const override;
    OrvClockStatus translateHostTimeToSeconds(std::uint64_t hostTime, double* seconds) const override;

    OrvClockStatus playRate(double* rate) const override;
    // Only finite rates above 0: the translation divides by the rate.
    OrvClockStatus setPlayRate(double rate) override;

    OrvClockStatus propertyInfo(OrvClockProperty property, bool* writable) const override;
    OrvClockStatus setSyncMode(std::uint32_t mode) override;
    OrvClockStatus setSyncSource(std::uint32_t endpoint) override;
    OrvClockStatus setSMPTEFormat(std::uint32_t format) override;
    OrvClockStatus setMTCFreewheelTime(double seconds) override;
    std::uint32_t syncMode() const override;
    std::uint32_t syncSource() const override;
    std::uint32_t SMPTEFormat() const override;
    double MTCFreewheelTime() const override;

    std::uint64_t hostTimeNow() const override;
    void performOnMainThreadAfter(double seconds, std::function<void()> work) override;

    bool isArmed() const;
    bool isStarted() const;

    // The calls whose status a subclass may decide (a test clock fails them on demand).
    enum class Call {
        Start,
        Stop,
        Arm,
        Disarm,
        CurrentTime,
        StartTime,
        SetCurrentTime,
        Translate,
        PlayRate,
        SetPlayRate,
        PropertyInfo,
        SetProperty,
    };

protected:
    // The host time scale; the host clock here.
    virtual std::uint64_t readHostTime() const;
    // The status a call answers before it does anything; success here.
    virtual OrvClockStatus statusForCall(Call call) const;

private:
    double secondsAtHostTimeLocked(std::uint64_t hostTime) const;
    void reanchorLocked(std::uint64_t hostTime);

    mutable std::mutex m_mutex;
    bool m_started = false;
    bool m_armed = false;
    double m_rate = 1.0;
    double m_anchorSeconds = 0.0;
    std::uint64_t m_anchorHostTime = 0;
    double m_startSeconds = 0.0;
    std::uint32_t m_syncMode = OrvClockSyncModeInternal;
    std::uint32_t m_syncSource = 0;
    std::uint32_t m_smpteFormat = 0;
    double m_mtcFreewheelTime = 0.0;
};
