#pragma once

#include <QPointF>
#include <QString>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <span>

// Stateless helpers for clock readings, tolerant comparisons, rectangle and
// quadrangle mapping, Bezier curves and surfaces and line tests. Every function is
// pure except mach_time_to_seconds, which caches the clock factor on first use.
// None of them divides by zero or answers NaN for degenerate geometry; where the
// mathematics has no answer the function's comment says what it answers instead.

// Four corner points going round the shape. The unit square maps onto it with
// (0, 0) -> corner 0, (1, 0) -> corner 1, (1, 1) -> corner 2, (0, 1) -> corner 3.
struct OrvQuadrangle {
    std::array<QPointF, 4> corners;
};

// A 4 x 4 transform, row-major. A point (u, v) is the row vector (u, v, 0, 1)
// multiplied from the left.
struct OrvTransform3D {
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    double at(int row, int column) const { return m[static_cast<std::size_t>(row * 4 + column)]; }
    static OrvTransform3D identity() { return {}; }
};

// 16 control points in a 4 x 4 grid stored row by row (index 4 * row + column); the
// column goes with the parameter u, the row with v.
using OrvBezierSurface = std::span<const QPointF, 16>;

// The point and rectangle that stand for "no point" and "no rectangle" wherever one is
// returned or stored: both coordinates are the smallest normal double. Compare them
// with the exact tests below, never with QPointF's fuzzy ==.
inline constexpr double OrvInvalidCoordinate = 2.2250738585072014e-308;
inline constexpr QPointF OrvInvalidPoint{OrvInvalidCoordinate, OrvInvalidCoordinate};
inline constexpr QRectF OrvInvalidRect{OrvInvalidCoordinate, OrvInvalidCoordinate, 0.0, 0.0};
// The default tolerance for comparing coordinates.
inline constexpr double Orv_CGFLOAT_EPS = 0.00001;

inline bool OrvPointsAreIdentical(QPointF p, QPointF q) { return p.x() == q.x() && p.y() == q.y(); }
inline bool OrvIsInvalidPoint(QPointF p) { return OrvPointsAreIdentical(p, OrvInvalidPoint); }
inline bool OrvIsInvalidRect(const QRectF& r)
{
    return r.x() == OrvInvalidCoordinate && r.y() == OrvInvalidCoordinate && r.width() == 0.0 && r.height() == 0.0;
}

// Time.
double get_current_time();
// Host clock ticks (nanoseconds of OrvHostClock) to seconds.
double mach_time_to_seconds(std::uint64_t ticks);
// Seconds to host clock ticks, truncated. Negative and NaN seconds give 0; seconds
// beyond the tick range give the largest tick count.
std::uint64_t seconds_to_mach_time(double seconds);

// Tolerant comparisons: strict, a difference equal to the tolerance is not equal.
bool fuzzy_double_is_equal(double a, double b, double tolerance);
bool fuzzy_float_is_equal(float a, float b, float tolerance);
bool fuzzy_cgfloat_is_equal(double a, double b, double tolerance);
bool fuzzy_nspoint_is_equal(QPointF p, QPointF q, double tolerance);

// The text form archives keep points in: "{x, y}", exact to the last digit. Reading
// answers (0, 0) for text of another form or with a coordinate that is not finite.
QString string_from_point(QPointF point);
QPointF point_from_string(const QString& text);

// Rectangles.
QRectF inset_rect(const QRectF& rect, float dx, float dy);
QPointF map_point_to_rect(QPointF unitPoint, const QRectF& rect);
// A rectangle of zero width (height) answers 0 for x (y): every point of that axis
// lies at its origin.
QPointF unmap_point_from_rect(QPointF point, const QRectF& rect);
QPointF remap_point_from_rect_to_rect(QPointF point, const QRectF& from, const QRectF& to);
QRectF rect_with_corners(QPointF p, QPointF q);
QRectF rect_with_center(QPointF center, QSizeF size);

// Polygons and quadrangles.
// A polygon with two coincident consecutive corners has an edge without direction
// and is not convex.
bool is_polygon_convex(QPointF p0, QPointF p1, QPointF p2, QPointF p3);
OrvQuadrangle OrvQuadrangleMake(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);
OrvQuadrangle OrvQuadrangleFromRect(const QRectF& rect);
bool OrvQuadrangleIsConvex(const OrvQuadrangle& quad);
QRectF OrvQuadrangleGetBoundingBox(const OrvQuadrangle& quad);
// The projective map of the unit square onto the quadrangle. A degenerate quadrangle
// (no unique or no invertible projective map, e.g. three corners on one line) gets
// the plain scaling of the unit square onto its bounding box instead.
OrvTransform3D OrvQuadrangleGetTransform(const OrvQuadrangle& quad);
// A point the map sends to infinity (on the vanishing line) answers (0, 0).
QPointF map_point_to_quad(double u, double v, const OrvQuadrangle& quad);
// A point without a unique preimage (degenerate quadrangle) answers (-1, -1), which
// lies outside the unit square.
QPointF unmap_point_from_quad(double x, double y, const OrvQuadrangle& quad);
// 0 <= u < 1 and 0 <= v < 1 for the inverse-mapped point: the upper edges are outside.
bool point_is_in_quad(double x, double y, const OrvQuadrangle& quad);
QPointF point_on_linear_surface(double s, double t, const OrvQuadrangle& quad);
// Newton steps from (0.5, 0.5); stops early where the bilinear map has a singular
// Jacobian and answers the parameters reached.
QPointF unmap_point_from_quad_linear(double x, double y, const OrvQuadrangle& quad);

// Curves, surfaces and easing.
QPointF point_on_line(double t, QPointF p, QPointF q);
QPointF point_on_bezier_curve(double t, QPointF p0, QPointF p1, QPointF p2, QPointF p3);
QPointF point_on_bezier_surface(OrvBezierSurface surface, double u, double v);
bool point_is_in_bezier_surface(OrvBezierSurface surface, QPointF point);
// With no steps (0 or fewer) the answer is the largest finite double.
double distance_from_bezier_curve(int steps, QPointF point, QPointF p0, QPointF p1, QPointF p2, QPointF p3);
double ease_in_value_sinusoidal(double x);

// Lines.
// A segment whose ends coincide is a point: the answer is the distance to it.
double distance_from_line(QPointF point, QPointF a, QPointF b);
QPointF point_projected_on_line_by_angle(QPointF point, QPointF anchor, double angle);
double distance_from_line_by_angle(QPointF point, QPointF anchor, double angle);
bool points_are_on_same_side_of_line(QPointF a, QPointF b, QPointF p, QPointF q);
bool points_are_on_same_side_of_line_by_angle(QPointF p, QPointF q, QPointF anchor, double angle);
bool point_extends_line(QPointF a, QPointF b, QPointF point);
bool line_intersects_line(QPointF a, QPointF b, QPointF c, QPointF d);
