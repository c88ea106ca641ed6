/*
 * Supplies the default description, which tells targets apart by address alone.
 */
#include "timeline/TimelineTarget.h"

QString TimelineTarget::timelineTargetDescription() const
{
    return QString::asprintf("<TimelineTarget %p>", static_cast<const void*>(this));
}
