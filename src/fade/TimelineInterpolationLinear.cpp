/*
 * Interpolates in straight lines, either between timed values or along a path of points. The two
 * factories fill one kind of list or the other, and which list is filled tells the kinds apart.
 * Values are looked up by their times, while points are looked up by running distance, which gives
 * constant speed. The nearest-point search projects onto each segment in turn.
 */
#include "fade/TimelineInterpolationLinear.h"

#include "core/OrvGeometry.h"

#include <cmath>
#include <limits>

namespace {

double distanceBetween(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

}  // namespace

std::unique_ptr<TimelineInterpolationLinear> TimelineInterpolationLinear::make1D(std::vector<double> values,
                                                                                std::vector<double> times)
{
    if (values.size() != times.size()) {
        throw TimelineInterpolationError("TimelineInterpolationLinear initialized with mismatched value/time arrays");
    }
    if (values.empty()) {
        throw TimelineInterpolationError("TimelineInterpolationLinear initialized with empty value/time arrays");
    }
    std::unique_ptr<TimelineInterpolationLinear> result(new TimelineInterpolationLinear);
    result->m_values = std::move(values);
    result->m_times = std::move(times);
    // Values have no place in the plane, so there are no bounds to give.
    result->m_boundingRect = OrvInvalidRect;
    return result;
}

std::unique_ptr<TimelineInterpolationLinear> TimelineInterpolationLinear::make2D(std::vector<QPointF> points,
                                                                                std::vector<double> times)
{
    if (points.size() != times.size()) {
        throw TimelineInterpolationError("TimelineInterpolationLinear initialized with mismatched point/time arrays");
    }
    if (points.empty()) {
        throw TimelineInterpolationError("TimelineInterpolationLinear initialized with empty point/time arrays");
    }
    std::unique_ptr<TimelineInterpolationLinear> result(new TimelineInterpolationLinear);
    result->m_times = std::move(times);
    result->m_distances.reserve(points.size());
    double total = 0.0;
    // Entry i is the path length from the first point to point i, so the list starts at 0 and
    // never falls. Points (0,0), (3,4), (3,10) give 0, 5, 11.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            total += distanceBetween(points[i - 1], points[i]);
        }
        result->m_distances.push_back(total);
    }
    result->m_totalDistance = total;
    // The bounds must be taken before the points are moved away on the next line.
    result->m_boundingRect = boundsOfPoints(points);
    result->m_points = std::move(points);
    return result;
}

QRectF TimelineInterpolationLinear::boundsOfPoints(const std::vector<QPointF>& points)
{
    if (points.empty()) {
        return OrvInvalidRect;
    }
    double left = points.front().x();
    double right = left;
    double top = points.front().y();
    double bottom = top;
    for (const QPointF& p : points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    // Half a unit on each side keeps a single point from having an empty rectangle: (2,3) gives a
    // 1 x 1 square at (1.5, 2.5).
    return QRectF(left - 0.5, top - 0.5, right - left + 1.0, bottom - top + 1.0);
}

double TimelineInterpolationLinear::valueAtTime(double time) const
{
    if (isTwoDimensional()) {
        throw TimelineInterpolationError("-[TimelineInterpolationLinear valueAtTime:] called on 2D object");
    }
    if (m_values.empty()) {
        return 0.0;
    }
    // The ends are fixed at 0 and 1, whatever times were given: from time 1 on the last value
    // holds even if a later time is listed.
    if (time < 0.0 || m_values.size() == 1) {
        return m_values.front();
    }
    if (time >= 1.0) {
        return m_values.back();
    }
    const std::int64_t found = segmentIndexAtTime(time);
    // A time after the last given time (the times end before 1): nothing to interpolate
    // towards, so the last value holds.
    if (found == TimelineNotFound) {
        // The search also finds nothing before the first time, where the first value holds.
        return time < m_times.front() ? m_values.front() : m_values.back();
    }
    const auto i = static_cast<std::size_t>(found);
    const double span = m_times[i + 1] - m_times[i];
    // Two equal times leave no span to divide by.
    if (span == 0.0) {
        return m_values[i];
    }
    // Values 0 and 10 at times 0.2 and 0.6 give 10 * 0.1 / 0.4 = 2.5 at time 0.3.
    return m_values[i] + (m_values[i + 1] - m_values[i]) * (time - m_times[i]) / span;
}

std::int64_t TimelineInterpolationLinear::segmentIndexAtTime(double time) const
{
    const std::size_t count = m_times.size();
    if (count < 2 || time < m_times.front() || time > m_times.back()) {
        return TimelineNotFound;
    }
    if (count == 2) {
        return 0;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // The strict test passes over spans of no length. With times 0, 0.5, 0.5, 1 the time 0.5
        // answers index 2, so the later of the two values takes over at a jump.
        if (time < m_times[i + 1]) {
            return static_cast<std::int64_t>(i);
        }
    }
    return TimelineNotFound;
}

QPointF TimelineInterpolationLinear::pointAtTime(double time) const
{
    // An object with neither values nor points does not throw; it goes on to answer the invalid
    // point.
    if (!isTwoDimensional() && !m_values.empty()) {
        throw TimelineInterpolationError("-[TimelineInterpolationLinear pointAtTime:] called on 1D object");
    }
    return pointAtElapsedFraction(time);
}

QPointF TimelineInterpolationLinear::pointAtElapsedFraction(double fraction) const
{
    if (m_points.empty()) {
        return OrvInvalidPoint;
    }
    if (fraction >= 1.0) {
        return m_points.back();
    }
    // Past this test there are at least two points, a positive length and a fraction strictly
    // between 0 and 1, which the search below relies on.
    if (m_points.size() == 1 || fraction <= 0.0 || m_totalDistance == 0.0) {
        return m_points.front();
    }
    const double d = fraction * m_totalDistance;
    std::size_t lo = 0;
    std::size_t hi = m_points.size() - 1;
    // Finds the first point farther along than d, or the last point if none is. The first distance
    // is 0 and never exceeds d, so k is at least 1 and k - 1 is valid. Distances 0, 5, 11 at half
    // way give d = 5.5, k = 2 and a = 0.5 / 6.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (m_distances[mid] > d) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const std::size_t k = hi;
    const double span = m_distances[k] - m_distances[k - 1];
    const double a = span > 0.0 ? (d - m_distances[k - 1]) / span : 0.0;
    return (1.0 - a) * m_points[k - 1] + a * m_points[k];
}

QPointF TimelineInterpolationLinear::pointOnSegmentAtIndex(std::uint64_t index, QPointF point) const
{
    if (m_points.empty() || index + 1 >= m_points.size()) {
        return OrvInvalidPoint;
    }
    const QPointF a = m_points[index];
    const QPointF b = m_points[index + 1];
    const double g = distanceBetween(a, b);
    if (g == 0.0) {
        return a;
    }
    const double h = distance_from_line(point, a, b);
    const double e = distanceBetween(b, point);
    // With h as the distance square to the line and e as the distance to b, the root is the other
    // leg of a right triangle: the way along the line from b. That is why b is passed before a.
    const QPointF result = point_on_line(std::sqrt(e * e - h * h) / g, b, a);
    // The root of a negative difference is NaN. Answering the invalid point makes the
    // nearest-point search skip this segment.
    if (std::isnan(result.x()) || std::isnan(result.y())) {
        return OrvInvalidPoint;
    }
    return result;
}

QPointF TimelineInterpolationLinear::pointOnPathNearestPoint(QPointF point, double tolerance,
                                                             std::int64_t* outIndex) const
{
    if (m_points.empty()) {
        return OrvInvalidPoint;
    }
    double bestDistance = std::numeric_limits<double>::max();
    QPointF bestPoint = OrvInvalidPoint;
    std::int64_t bestIndex = TimelineNotFound;
    for (std::size_t i = 0; i + 1 < m_points.size(); ++i) {
        const QPointF q = pointOnSegmentAtIndex(i, point);
        if (OrvIsInvalidPoint(q)) {
            continue;
        }
        const double distance = distanceBetween(point, q);
        // The strict test keeps the first segment when two are equally near.
        if (distance < bestDistance) {
            bestDistance = distance;
            bestPoint = q;
            bestIndex = static_cast<std::int64_t>(i);
        }
    }
    // A distance equal to the tolerance still counts. With a single point there is no segment, and
    // the best distance stays at the largest double.
    if (tolerance >= bestDistance) {
        if (outIndex != nullptr) {
            *outIndex = bestIndex;
        }
        return bestPoint;
    }
    if (outIndex != nullptr) {
        *outIndex = TimelineNotFound;
    }
    return OrvInvalidPoint;
}

std::int64_t TimelineInterpolationLinear::indexOfPointForSegmentContainingPoint(QPointF point, double tolerance) const
{
    if (m_points.size() < 2) {
        return TimelineNotFound;
    }
    std::int64_t best = TimelineNotFound;
    double bestDistance = tolerance;
    for (std::size_t i = 0; i + 1 < m_points.size(); ++i) {
        const double distance = distance_from_line(point, m_points[i], m_points[i + 1]);
        // Starting from the tolerance, a segment must be strictly closer than it, unlike in
        // pointOnPathNearestPoint.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<std::int64_t>(i);
        }
    }
    return best;
}

double TimelineInterpolationLinear::lengthToPointAtIndex(std::uint64_t index) const
{
    if (index < m_distances.size()) {
        return m_distances[index];
    }
    return m_totalDistance;
}

// Rebuilds through the factories, so lengths and bounds are computed anew and unequal lists throw.
// An object with neither values nor points answers null.
std::unique_ptr<TimelineInterpolationLinear> TimelineInterpolationLinear::copy() const
{
    if (!m_values.empty()) {
        return make1D(m_values, m_times);
    }
    if (!m_points.empty()) {
        return make2D(m_points, m_times);
    }
    return nullptr;
}
