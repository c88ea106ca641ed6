#pragma once

#include <QPointF>

#include <cstdint>
#include <vector>

// A pair of single-precision coordinates: the coefficients of a spline segment.
struct OrvFloatVector2 {
    float x = 0.0F;
    float y = 0.0F;
};

// One cubic piece of a Catmull-Rom spline, from p1 to p2: point(t) = a t^3 + b t^2 +
// c t + d, held and evaluated in single precision.
class OrvCatmullRomSplineSegment {
public:
    // Exactly four control points (anything else throws TimelineInterpolationError), the
    // knot exponent (0 uniform, 0.5 centripetal, 1 chordal) and the tension (1 flattens
    // the tangents to zero).
    OrvCatmullRomSplineSegment(const std::vector<QPointF>& controlPoints, double alpha, double tension);

    // t = 0 is p1, t = 1 is p2. A segment whose ends coincide stays at p1.
    QPointF pointAt(double t) const;

    OrvFloatVector2 a() const { return m_a; }
    OrvFloatVector2 b() const { return m_b; }
    OrvFloatVector2 c() const { return m_c; }
    OrvFloatVector2 d() const { return m_d; }
    QPointF p0() const { return m_p0; }
    QPointF p1() const { return m_p1; }
    QPointF p2() const { return m_p2; }
    QPointF p3() const { return m_p3; }

private:
    OrvFloatVector2 m_a;
    OrvFloatVector2 m_b;
    OrvFloatVector2 m_c;
    OrvFloatVector2 m_d;
    QPointF m_p0;
    QPointF m_p1;
    QPointF m_p2;
    QPointF m_p3;
};

// A smooth curve through control points: one segment per pair of neighbours, each
// taking the same share of the normalised time whatever its length. A path whose last
// point meets its first is closed and runs smoothly through the joint.
class OrvCatmullRomSpline {
public:
    enum SplineType : std::uint64_t { Uniform = 0, Centripetal = 1, Chordal = 2 };

    OrvCatmullRomSpline() = default;
    // Fewer than two points logs an error and leaves the spline invalid.
    explicit OrvCatmullRomSpline(std::vector<QPointF> controlPoints);

    std::uint64_t splineType() const { return m_splineType; }
    void setSplineType(std::uint64_t type);
    double tension() const { return m_tension; }
    void setTension(double tension);
    void recalculateSplineSegments();

    // (0, 0) for an invalid spline.
    QPointF pointAtNormalizedTime(double time) const;
    bool isValid() const { return !m_segments.empty(); }

    // Setting these rebuilds nothing.
    const std::vector<QPointF>& controlPoints() const { return m_controlPoints; }
    void setControlPoints(std::vector<QPointF> points) { m_controlPoints = std::move(points); }
    const std::vector<OrvCatmullRomSplineSegment>& segments() const { return m_segments; }
    void setSegments(std::vector<OrvCatmullRomSplineSegment> segments) { m_segments = std::move(segments); }

private:
    std::uint64_t m_splineType = Centripetal;
    double m_tension = 0.0;
    std::vector<QPointF> m_controlPoints;
    std::vector<OrvCatmullRomSplineSegment> m_segments;
};
