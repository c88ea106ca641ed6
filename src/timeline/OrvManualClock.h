#pragma once

#include "timeline/OrvHostTimeClock.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

// A clock whose host time moves only when told: tests set and advance it, so timed
// behaviour is checked without sleeping and without depending on the machine's speed.
// Work delayed through performOnMainThreadAfter is handed to the main thread when the
// host time reaches it. Calls can be made to fail and properties to be read-only.
class OrvManualClock : public OrvHostTimeClock {
public:
    explicit OrvManualClock(std::uint64_t hostTime = 1'000'000'000ULL);
    ~OrvManualClock() override;

    void setHostTime(std::uint64_t hostTime);
    // Moves host time on by the seconds (clock seconds follow at the play rate while
    // started); negative or not-a-number amounts are ignored.
    void advance(double seconds);

    void setStatusForCall(Call call, OrvClockStatus status);
    void setPropertyWritable(OrvClockProperty property, bool writable);

    OrvClockStatus propertyInfo(OrvClockProperty property, bool* writable) const override;
    void performOnMainThreadAfter(double seconds, std::function<void()> work) override;

    // How many delayed works wait for their host time.
    int pendingDelayedWorkCount() const;

protected:
    std::uint64_t readHostTime() const override;
    OrvClockStatus statusForCall(Call call) const override;

private:
    struct Delayed {
        std::uint64_t dueHostTime;
        std::function<void()> work;
    };

    void releaseDueWork();

    mutable std::mutex m_manualMutex;
    std::uint64_t m_hostTime;
    std::map<Call, OrvClockStatus> m_statuses;
    std::map<OrvClockProperty, bool> m_writable;
    std::vector<Delayed> m_delayed;
};
