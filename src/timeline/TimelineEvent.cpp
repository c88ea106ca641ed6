/*
 * Hands a scheduled action, together with its moment and user data, to the target it was scheduled
 * for, and defines the order in which events sort.
 */
#include "timeline/TimelineEvent.h"

TimelineEvent::TimelineEvent(std::weak_ptr<Timeline> timeline, double seconds,
                             std::shared_ptr<TimelineTarget> target, TimelineAction action, QVariantMap userData,
                             std::uint64_t scheduledOrder)
    : m_timeline(std::move(timeline)),
      m_seconds(seconds),
      m_target(std::move(target)),
      m_action(action),
      m_userData(std::move(userData)),
      m_scheduledOrder(scheduledOrder)
{
}

void TimelineEvent::fire() const
{
    if (m_target == nullptr) {
        return;
    }
    // The time is built afresh at each call, so a setHostTime or setSeconds made before firing
    // reaches the target.
    m_target->performTimelineAction(m_action, TimelineTime(m_timeline, m_seconds, m_hostTime, m_userData));
}

bool TimelineEvent::sortsBefore(const TimelineEvent& a, const TimelineEvent& b)
{
    // Equal seconds fall back on the counter: 2.0 s with order 3 sorts before 2.0 s with order 7.
    if (a.m_seconds != b.m_seconds) {
        return a.m_seconds < b.m_seconds;
    }
    return a.m_scheduledOrder < b.m_scheduledOrder;
}

QString TimelineEvent::description() const
{
    return QStringLiteral("<TimelineEvent seconds=%1, hostTime=%2, target=%3>")
        .arg(m_seconds, 0, 'f', 6)
        .arg(m_hostTime)
        .arg(m_target != nullptr ? m_target->timelineTargetDescription() : QStringLiteral("(null)"));
}
