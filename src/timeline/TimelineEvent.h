#pragma once

#include "timeline/TimelineTarget.h"
#include "timeline/TimelineTime.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class Timeline;

// One scheduled callback. Events belong to the main thread, as the timeline's list of
// them does.
class TimelineEvent {
public:
    TimelineEvent(std::weak_ptr<Timeline> timeline, double seconds, std::shared_ptr<TimelineTarget> target,
                  TimelineAction action, QVariantMap userData, std::uint64_t scheduledOrder);

    const std::weak_ptr<Timeline>& timeline() const { return m_timeline; }
    double seconds() const { return m_seconds; }
    void setSeconds(double seconds) { m_seconds = seconds; }
    // Filled in just before the event fires.
    std::uint64_t hostTime() const { return m_hostTime; }
    void setHostTime(std::uint64_t hostTime) { m_hostTime = hostTime; }
    const std::shared_ptr<TimelineTarget>& target() const { return m_target; }
    TimelineAction action() const { return m_action; }
    const QVariantMap& userData() const { return m_userData; }
    // The timeline's event counter when it was scheduled: orders events of equal times.
    std::uint64_t scheduledOrder() const { return m_scheduledOrder; }

    // Calls the action on the target with a time of this event.
    void fire() const;

    // The list's order: earlier seconds first, then the earlier scheduled.
    static bool sortsBefore(const TimelineEvent& a, const TimelineEvent& b);

    // "<TimelineEvent seconds=1.500000, hostTime=0, target=...>"
    QString description() const;

private:
    std::weak_ptr<Timeline> m_timeline;
    double m_seconds;
    std::uint64_t m_hostTime = 0;
    std::shared_ptr<TimelineTarget> m_target;
    TimelineAction m_action;
    QVariantMap m_userData;
    std::uint64_t m_scheduledOrder;
};
