/*
 * Turns a list of control points into a chain of cubic pieces and evaluates the chain by
 * normalised time. A rebuild adds one extra point at each end, then makes a segment from every run
 * of four neighbouring points, which fixes that segment's coefficients. Constructing the spline or
 * changing its type or tension rebuilds the segments; evaluation only reads them, so replaced
 * control points have no effect until the next rebuild.
 */
#include "fade/OrvCatmullRomSpline.h"

#include "core/OrvGeometry.h"
#include "fade/TimelineInterpolation.h"
#include "log/TLog.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

OrvFloatVector2 narrow(QPointF p)
{
    return {static_cast<float>(p.x()), static_cast<float>(p.y())};
}

OrvFloatVector2 operator-(OrvFloatVector2 p, OrvFloatVector2 q)
{
    return {p.x - q.x, p.y - q.y};
}

OrvFloatVector2 operator+(OrvFloatVector2 p, OrvFloatVector2 q)
{
    return {p.x + q.x, p.y + q.y};
}

OrvFloatVector2 operator*(float k, OrvFloatVector2 p)
{
    return {k * p.x, k * p.y};
}

OrvFloatVector2 operator/(OrvFloatVector2 p, float k)
{
    return {p.x / k, p.y / k};
}

// Distance raised to alpha: for points 5 apart this gives 5 at alpha 1, about 2.236 at 0.5, and 1
// at 0.
double knotStep(QPointF p, QPointF q, double alpha)
{
    return std::pow(std::hypot(q.x() - p.x(), q.y() - p.y()), alpha);
}

}  // namespace

OrvCatmullRomSplineSegment::OrvCatmullRomSplineSegment(const std::vector<QPointF>& controlPoints, double alpha,
                                                       double tension)
{
    if (controlPoints.size() != 4) {
        const std::size_t count = controlPoints.size();
        throw TimelineInterpolationError("OrvCatmullRomSplineSegment initialized with " + std::to_string(count)
                                         + " control point" + (count == 1 ? "" : "s") + "; should be 4");
    }
    m_p0 = controlPoints[0];
    m_p1 = controlPoints[1];
    m_p2 = controlPoints[2];
    m_p3 = controlPoints[3];
    QPointF q0 = m_p0;
    QPointF q3 = m_p3;
    // A repeated end point would give a zero knot span when alpha is above 0, and the tangents
    // divide by it. Mirroring the inner neighbour avoids that: p1 (1, 0) and p2 (3, 0) give (-1,
    // 0).
    if (OrvPointsAreIdentical(q0, m_p1)) {
        q0 = 2.0 * m_p1 - m_p2;
    }
    if (OrvPointsAreIdentical(m_p2, q3)) {
        q3 = 2.0 * m_p2 - m_p1;
    }
    // From here p0() and p3() answer the substituted points, not the ones passed in.
    m_p0 = q0;
    m_p3 = q3;

    const double t0 = 0.0;
    const double t1 = t0 + knotStep(q0, m_p1, alpha);
    const double t2 = t1 + knotStep(m_p1, m_p2, alpha);
    const double t3 = t2 + knotStep(m_p2, q3, alpha);

    const OrvFloatVector2 f0 = narrow(q0);
    const OrvFloatVector2 f1 = narrow(m_p1);
    const OrvFloatVector2 f2 = narrow(m_p2);
    const OrvFloatVector2 f3 = narrow(q3);
    const auto span = [](double from, double to) { return static_cast<float>(to - from); };
    // Scaling by the middle knot span lets t run from 0 to 1 whatever the span's size.
    const auto k = static_cast<float>((1.0 - tension) * (t2 - t1));
    const OrvFloatVector2 m1 = k * ((f1 - f0) / span(t0, t1) - (f2 - f0) / span(t0, t2) + (f2 - f1) / span(t1, t2));
    const OrvFloatVector2 m2 = k * ((f2 - f1) / span(t1, t2) - (f3 - f1) / span(t1, t3) + (f3 - f2) / span(t2, t3));
    // Hermite form: t = 0 leaves d, which is p1, and at t = 1 the tangents cancel, leaving p2.
    // With x values 0, 1, 2, 3 and no tension, both tangents are 1, so a = b = 0 and x = 1 + t.
    m_a = 2.0F * (f1 - f2) + m1 + m2;
    m_b = -3.0F * (f1 - f2) - 2.0F * m1 - m2;
    m_c = m1;
    m_d = f1;
}

QPointF OrvCatmullRomSplineSegment::pointAt(double t) const
{
    // With coinciding ends the middle knot span can be zero and the coefficients not finite, so
    // they are bypassed.
    if (OrvPointsAreIdentical(m_p1, m_p2)) {
        return m_p1;
    }
    const auto t3 = static_cast<float>(std::pow(t, 3.0));
    const auto t2 = static_cast<float>(t * t);
    const auto t1 = static_cast<float>(t);
    const float x = m_a.x * t3 + m_b.x * t2 + m_c.x * t1 + m_d.x;
    const float y = m_a.y * t3 + m_b.y * t2 + m_c.y * t1 + m_d.y;
    return {static_cast<double>(x), static_cast<double>(y)};
}

OrvCatmullRomSpline::OrvCatmullRomSpline(std::vector<QPointF> controlPoints)
{
    if (controlPoints.size() < 2) {
        TLog::error(QStringLiteral("OrvCatmullRomSpline initialized with fewer than two control points"));
        return;
    }
    m_controlPoints = std::move(controlPoints);
    // The type is already the default; the call is needed to build the segments.
    setSplineType(Centripetal);
}

void OrvCatmullRomSpline::setSplineType(std::uint64_t type)
{
    m_splineType = type;
    recalculateSplineSegments();
}

void OrvCatmullRomSpline::setTension(double tension)
{
    m_tension = tension;
    recalculateSplineSegments();
}

void OrvCatmullRomSpline::recalculateSplineSegments()
{
    const std::size_t count = m_controlPoints.size();
    if (count < 2) {
        m_segments.clear();
        return;
    }
    // An unknown type value falls back to uniform.
    const double alpha = m_splineType == Centripetal ? 0.5 : (m_splineType == Chordal ? 1.0 : 0.0);
    const QPointF first = m_controlPoints[0];
    const QPointF second = m_controlPoints[1];
    const QPointF last = m_controlPoints[count - 1];
    const QPointF nextToLast = m_controlPoints[count - 2];
    std::vector<QPointF> extended;
    extended.reserve(count + 2);
    // A closed path borrows its neighbours from across the joint: A, B, C, A becomes C, A, B, C,
    // A, B.
    if (fuzzy_nspoint_is_equal(first, last, 0.0000001)) {
        extended.push_back(nextToLast);
        extended.insert(extended.end(), m_controlPoints.begin(), m_controlPoints.end());
        extended.push_back(second);
    } else {
        // An open path mirrors its inner neighbours outwards: (0, 0) followed by (1, 2) gets (-1,
        // -2) in front.
        extended.push_back(2.0 * first - second);
        extended.insert(extended.end(), m_controlPoints.begin(), m_controlPoints.end());
        extended.push_back(2.0 * last - nextToLast);
    }
    std::vector<OrvCatmullRomSplineSegment> segments;
    segments.reserve(count - 1);
    for (std::size_t i = 0; i + 4 <= extended.size(); ++i) {
        segments.emplace_back(std::vector<QPointF>(extended.begin() + static_cast<std::ptrdiff_t>(i),
                                                   extended.begin() + static_cast<std::ptrdiff_t>(i + 4)),
                              alpha, m_tension);
    }
    m_segments = std::move(segments);
}

QPointF OrvCatmullRomSpline::pointAtNormalizedTime(double time) const
{
    if (!isValid()) {
        return {0.0, 0.0};
    }
    // std::clamp would pass NaN through, and converting that to an index is undefined.
    const double u = std::isnan(time) ? 0.0 : std::clamp(time, 0.0, 1.0);
    if (u == 1.0) {
        return m_segments.back().pointAt(1.0);
    }
    const std::size_t s = m_segments.size();
    const double w = 1.0 / static_cast<double>(s);
    // Rounding could push the quotient up to s, hence the cap. With four segments, 0.6 picks index
    // 2 at local time 0.4.
    const std::size_t i = std::min(s - 1, static_cast<std::size_t>(u / w));
    return m_segments[i].pointAt(static_cast<double>(s) * (u - static_cast<double>(i) * w));
}
