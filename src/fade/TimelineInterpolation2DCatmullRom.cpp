/*
 * Moves a point along a smooth spline by time, and keeps a finely sampled straight-line copy of
 * it. The constructor stores the times, builds the spline and then samples it through pointAtTime,
 * so both must be in place before the sampling loop. Queries by length, fraction or nearness go to
 * the sampled path, with its indices scaled by samplesPerSegment.
 */
#include "fade/TimelineInterpolation2DCatmullRom.h"

#include "fade/TimelineInterpolation1DCubicBezier.h"

#include <algorithm>

TimelineInterpolation2DCatmullRom::TimelineInterpolation2DCatmullRom(std::vector<QPointF> points,
                                                                     std::vector<double> times)
{
    if (points.size() != times.size()) {
        throw TimelineInterpolationError(
            "TimelineInterpolation2DCatmullRom initialized with mismatched point/time arrays");
    }
    if (points.size() < 3) {
        throw TimelineInterpolationError("TimelineInterpolation2DCatmullRom initialized with too few point/time records");
    }
    const std::size_t n = points.size();
    m_times = std::move(times);
    setSmoothTiming(false);
    m_spline = OrvCatmullRomSpline(std::move(points));

    // Three points and a last time of 1 give 60 - 19 = 41, a step of 1/41.
    const double step = m_times.back() / static_cast<double>(samplesPerSegment * n - (samplesPerSegment - 1));
    std::vector<QPointF> samplePoints;
    std::vector<double> sampleTimes;
    samplePoints.reserve(samplesPerSegment * n);
    sampleTimes.reserve(samplesPerSegment * n);
    double x = 0.0;
    do {
        sampleTimes.push_back(x);
        samplePoints.push_back(pointAtTime(x));
        x += step;
        // A last time of 0 (or below) would never reach 1: one sample stands for the start.
    } while (x < 1.0 && step > 0.0);
    // The loop stops below 1 and its sums are rounded, so the end is added by itself.
    sampleTimes.push_back(1.0);
    samplePoints.push_back(pointAtTime(1.0));
    m_approximatePath = TimelineInterpolationLinear::make2D(std::move(samplePoints), std::move(sampleTimes));
    // These are the bounds of the samples, so a bulge of the spline beyond the given points counts
    // too.
    m_boundingRect = m_approximatePath->boundingRect();
}

// The two owned interpolations are copied deeply. The rectangle is copied by itself because
// setBoundingRect may have replaced the computed one.
TimelineInterpolation2DCatmullRom::TimelineInterpolation2DCatmullRom(const TimelineInterpolation2DCatmullRom& other)
    : m_smoothTiming(other.m_smoothTiming),
      m_times(other.m_times),
      m_timingInterpolation(other.m_timingInterpolation->copy1D()),
      m_spline(other.m_spline),
      m_approximatePath(other.m_approximatePath->copy()),
      m_boundingRect(other.m_boundingRect)
{
}

void TimelineInterpolation2DCatmullRom::setSmoothTiming(bool smooth)
{
    m_smoothTiming = smooth;
    const std::size_t m = m_times.size();
    std::vector<double> values;
    values.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        // Spreads the points evenly over 0 to 1, whatever their times: three give 0, 0.5 and 1. A
        // single time would divide by zero, hence the test.
        values.push_back(m > 1 ? static_cast<double>(i) / static_cast<double>(m - 1) : 0.0);
    }
    if (smooth) {
        m_timingInterpolation = std::make_unique<TimelineInterpolation1DCubicBezier>(values, m_times);
    } else {
        m_timingInterpolation = TimelineInterpolationLinear::make1D(std::move(values), m_times);
    }
}

QPointF TimelineInterpolation2DCatmullRom::pointAtTime(double time) const
{
    const double last = m_times.back();
    // Clamping holds the ends of the path for times outside it. With a last time of 4, time 3
    // gives 0.75.
    const double u = last == 0.0 ? 0.0 : std::clamp(time / last, 0.0, 1.0);
    return m_spline.pointAtNormalizedTime(u);
}

QPointF TimelineInterpolation2DCatmullRom::pointAtElapsedFraction(double fraction) const
{
    return m_approximatePath->pointAtElapsedFraction(fraction);
}

QPointF TimelineInterpolation2DCatmullRom::pointOnPathNearestPoint(QPointF point, double tolerance,
                                                                   std::int64_t* outIndex) const
{
    std::int64_t sampleIndex = TimelineNotFound;
    const QPointF found = m_approximatePath->pointOnPathNearestPoint(point, tolerance, &sampleIndex);
    // Whole-number division turns a sample index into a spline segment: 45 becomes 2. The
    // not-found mark must pass through undivided.
    if (outIndex != nullptr) {
        *outIndex = sampleIndex == TimelineNotFound ? TimelineNotFound : sampleIndex / samplesPerSegment;
    }
    return found;
}

double TimelineInterpolation2DCatmullRom::lengthToPointAtIndex(std::uint64_t index) const
{
    // An index whose sample lies beyond the last one answers the total length.
    return m_approximatePath->lengthToPointAtIndex(samplesPerSegment * index);
}

std::unique_ptr<TimelineInterpolation2D> TimelineInterpolation2DCatmullRom::copy2D() const
{
    return std::make_unique<TimelineInterpolation2DCatmullRom>(*this);
}
