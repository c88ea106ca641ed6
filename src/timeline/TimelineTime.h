#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class Timeline;

// A moment on a timeline: clock seconds, the host time of those seconds, and the user
// data of the callback it is handed to (an empty map when none was given, never null).
// An immutable value; it refers to its timeline weakly, so it may outlive it.
//
// User data keys that travel through the cue life cycle: "auditioning",
// "triggerChainToken", "runningToken", and the load keys "token", "loadAction" and
// "loadFile".
class TimelineTime {
public:
    TimelineTime() = default;
    TimelineTime(std::weak_ptr<Timeline> timeline, double seconds, std::uint64_t hostTime, QVariantMap userData);

    static TimelineTime timeWithSeconds(std::weak_ptr<Timeline> timeline, double seconds, std::uint64_t hostTime,
                                        QVariantMap userData);
    // The same timeline, seconds and host time with other user data.
    static TimelineTime duplicateTimelineTime(const TimelineTime& time, QVariantMap userData);

    // Null once the timeline is gone.
    std::shared_ptr<Timeline> timeline() const { return m_timeline.lock(); }
    const std::weak_ptr<Timeline>& weakTimeline() const { return m_timeline; }
    double seconds() const { return m_seconds; }
    std::uint64_t hostTime() const { return m_hostTime; }
    const QVariantMap& userData() const { return m_userData; }
    QVariantMap mutableUserData() const { return m_userData; }

    // "<TimelineTime 12.500000 / 123456789>"
    QString description() const;

private:
    std::weak_ptr<Timeline> m_timeline;
    double m_seconds = 0.0;
    std::uint64_t m_hostTime = 0;
    QVariantMap m_userData;
};
