/*
 * Builds moments on a timeline and formats them for display; the arguments are taken by value and
 * moved into the new object.
 */
#include "timeline/TimelineTime.h"

TimelineTime::TimelineTime(std::weak_ptr<Timeline> timeline, double seconds, std::uint64_t hostTime,
                           QVariantMap userData)
    : m_timeline(std::move(timeline)), m_seconds(seconds), m_hostTime(hostTime), m_userData(std::move(userData))
{
}

TimelineTime TimelineTime::timeWithSeconds(std::weak_ptr<Timeline> timeline, double seconds, std::uint64_t hostTime,
                                           QVariantMap userData)
{
    return TimelineTime(std::move(timeline), seconds, hostTime, std::move(userData));
}

TimelineTime TimelineTime::duplicateTimelineTime(const TimelineTime& time, QVariantMap userData)
{
    // The source stays as it was: its weak timeline reference is copied, and only the new user
    // data is moved in.
    return TimelineTime(time.m_timeline, time.m_seconds, time.m_hostTime, std::move(userData));
}

QString TimelineTime::description() const
{
    return QStringLiteral("<TimelineTime %1 / %2>").arg(m_seconds, 0, 'f', 6).arg(m_hostTime);
}
