#pragma once

#include "fade/TimelineInterpolation.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <vector>

// Straight segments: a one-dimensional interpolation of values at times, or a path
// through points that it always travels at constant speed (its point times are kept but
// do not move the points). One object is either kind; the calls of the other kind
// throw TimelineInterpolationError.
class TimelineInterpolationLinear : public TimelineInterpolation1D, public TimelineInterpolation2D {
public:
    // Lists of equal, non-zero length; times ascending.
    static std::unique_ptr<TimelineInterpolationLinear> make1D(std::vector<double> values, std::vector<double> times);
    static std::unique_ptr<TimelineInterpolationLinear> make2D(std::vector<QPointF> points, std::vector<double> times);

    bool isTwoDimensional() const { return !m_points.empty(); }

    // One dimension.
    double valueAtTime(double time) const override;
    // The index i of the value pair whose span holds the time; TimelineNotFound outside
    // the times, with fewer than two of them, and at the last time itself (with more
    // than two).
    std::int64_t segmentIndexAtTime(double time) const;

    // Two dimensions.
    QPointF pointAtTime(double time) const override;
    QPointF pointAtElapsedFraction(double fraction) const override;
    QPointF pointOnSegmentAtIndex(std::uint64_t index, QPointF point) const;
    QPointF pointOnPathNearestPoint(QPointF point, double tolerance, std::int64_t* outIndex) const override;
    // The nearest segment closer than the tolerance (the first on ties).
    std::int64_t indexOfPointForSegmentContainingPoint(QPointF point, double tolerance) const;
    double totalLength() const override { return m_totalDistance; }
    // The path length to the point; an index beyond the last point answers the total.
    double lengthToPointAtIndex(std::uint64_t index) const override;
    QRectF boundingRect() const override { return m_boundingRect; }
    void setBoundingRect(const QRectF& rect) { m_boundingRect = rect; }

    const std::vector<QPointF>& points() const { return m_points; }
    std::uint64_t numPoints() const { return m_points.size(); }
    const std::vector<double>& times() const { return m_times; }
    void setTimes(std::vector<double> times) { m_times = std::move(times); }
    const std::vector<double>& values() const { return m_values; }
    void setValues(std::vector<double> values) { m_values = std::move(values); }

    std::unique_ptr<TimelineInterpolationLinear> copy() const;
    std::unique_ptr<TimelineInterpolation1D> copy1D() const override { return copy(); }
    std::unique_ptr<TimelineInterpolation2D> copy2D() const override { return copy(); }

    // The union of the 1 x 1 squares centred on the points; OrvInvalidRect for none.
    static QRectF boundsOfPoints(const std::vector<QPointF>& points);

private:
    TimelineInterpolationLinear() = default;

    std::vector<QPointF> m_points;
    std::vector<double> m_distances;
    double m_totalDistance = 0.0;
    std::vector<double> m_times;
    std::vector<double> m_values;
    QRectF m_boundingRect;
};
