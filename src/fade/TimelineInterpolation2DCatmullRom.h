#pragma once

#include "fade/OrvCatmullRomSpline.h"
#include "fade/TimelineInterpolation.h"
#include "fade/TimelineInterpolationLinear.h"

#include <memory>
#include <vector>

// A smooth path through timed points: a Catmull-Rom spline evaluated by time, and the
// spline sampled into straight segments (20 per spline segment) for constant-speed
// travel, lengths, bounds and nearest-point queries.
class TimelineInterpolation2DCatmullRom : public TimelineInterpolation2D {
public:
    static constexpr int samplesPerSegment = 20;

    // At least three points and as many times, ascending (else TimelineInterpolationError).
    TimelineInterpolation2DCatmullRom(std::vector<QPointF> points, std::vector<double> times);
    TimelineInterpolation2DCatmullRom(const TimelineInterpolation2DCatmullRom& other);
    TimelineInterpolation2DCatmullRom& operator=(const TimelineInterpolation2DCatmullRom&) = delete;

    QPointF pointAtTime(double time) const override;
    QPointF pointAtElapsedFraction(double fraction) const override;
    // The index names the spline segment.
    QPointF pointOnPathNearestPoint(QPointF point, double tolerance, std::int64_t* outIndex) const override;
    double totalLength() const override { return m_approximatePath->totalLength(); }
    double lengthToPointAtIndex(std::uint64_t index) const override;
    QRectF boundingRect() const override { return m_boundingRect; }
    void setBoundingRect(const QRectF& rect) { m_boundingRect = rect; }

    bool smoothTiming() const { return m_smoothTiming; }
    void setSmoothTiming(bool smooth);
    // The sampled path and the bounds keep the shape they were built with.
    std::uint64_t splineType() const { return m_spline.splineType(); }
    void setSplineType(std::uint64_t type) { m_spline.setSplineType(type); }
    double tension() const { return m_spline.tension(); }
    void setTension(double tension) { m_spline.setTension(tension); }

    const std::vector<double>& times() const { return m_times; }
    const TimelineInterpolation1D& timingInterpolation() const { return *m_timingInterpolation; }
    const OrvCatmullRomSpline& spline() const { return m_spline; }
    const TimelineInterpolationLinear& approximatePath() const { return *m_approximatePath; }

    std::unique_ptr<TimelineInterpolation2D> copy2D() const override;

private:
    bool m_smoothTiming = false;
    std::vector<double> m_times;
    std::unique_ptr<TimelineInterpolation1D> m_timingInterpolation;
    OrvCatmullRomSpline m_spline;
    std::unique_ptr<TimelineInterpolationLinear> m_approximatePath;
    QRectF m_boundingRect;
};
