/*
 * Maps points between rectangles, quadrangles and curved surfaces, tests sides, crossings and
 * containment, converts host ticks and reads points from text. Quadrangle mapping rests on one
 * projective solve: eight linear equations give the coefficients h0 to h7, which are packed into a
 * 4x4 transform that the forward mapping applies and the inverse mapping unpacks. A quadrangle
 * without an invertible map is replaced by its bounding box. The cached tick factor is the only
 * state that changes between calls. Several functions answer degenerate input with a fixed value,
 * which callers cannot tell from a real result.
 */
#include "core/OrvGeometry.h"

#include "core/OrvHostClock.h"

#include <QRegularExpression>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The host clock counts nanoseconds: a time base of 1 / 1.
constexpr double hostTimeBaseNumerator = 1.0;
constexpr double hostTimeBaseDenominator = 1.0;

// Seconds per host tick, -1 until first computed. Atomic so that readers on audio
// and timeline threads may race the first computation harmlessly.
std::atomic<double> g_secondsPerTick{-1.0};

// Double to float without the undefined conversion of values beyond the float range.
float toFloat(double value)
{
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// Cross product (p - a) x (b - a) in single precision.
float crossFloat(QPointF a, QPointF b, QPointF p)
{
    // The differences are taken in double and narrowed afterwards, so two nearby points far from
    // the origin keep their small distance. For a (0,0), b (1,0) and p (0,1) the result is 0 * 0 -
    // 1 * 1 = -1.
    const float px = toFloat(p.x() - a.x());
    const float py = toFloat(p.y() - a.y());
    const float bx = toFloat(b.x() - a.x());
    const float by = toFloat(b.y() - a.y());
    return px * by - py * bx;
}

// Direction of the edge in radians, from -pi/2 to 3pi/2. The flag is set for an edge of zero or
// non-finite length and never cleared, so one flag can gather the outcome of several calls.
double edgeAngle(QPointF from, QPointF to, bool& degenerate)
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const double length = std::hypot(dx, dy);
    if (!(length > 0.0) || !std::isfinite(length)) {
        degenerate = true;
        return 0.0;
    }
    // asin covers only directions to the right, so those to the left are mirrored: towards (-1,-1)
    // it gives -pi/4, which becomes 5pi/4.
    double theta = std::asin(std::clamp(dy / length, -1.0, 1.0));
    if (to.x() < from.x()) {
        theta = std::numbers::pi - theta;
    }
    return theta;
}

// Solves a x = b in place by LU decomposition with partial pivoting. Fails when a
// pivot is negligible against the matrix's largest entry (singular or nearly so).
template <std::size_t N>
bool solveLinearSystem(std::array<std::array<double, N>, N> a, std::array<double, N>& b)
{
    // The matrix is a copy, but b is the caller's: it ends up holding the solution, and after a
    // failure it may be partly overwritten.
    double scale = 0.0;
    for (const auto& row : a) {
        for (double value : row) {
            scale = std::max(scale, std::abs(value));
        }
    }
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return false;
    }
    // Relative to the largest entry, so multiplying the whole matrix by a factor does not alter
    // the verdict. With a largest entry of 1000 the limit is 1e-9.
    const double tiny = scale * 1e-12;

    for (std::size_t column = 0; column < N; ++column) {
        // The row with the largest entry in the column is moved up. This is needed for more than
        // accuracy: the first row of the homography matrix starts with 0 and could not be divided
        // by.
        std::size_t pivot = column;
        for (std::size_t row = column + 1; row < N; ++row) {
            if (std::abs(a[row][column]) > std::abs(a[pivot][column])) {
                pivot = row;
            }
        }
        // Written as a negation so that a NaN pivot fails as well.
        if (!(std::abs(a[pivot][column]) > tiny)) {
            return false;
        }
        std::swap(a[pivot], a[column]);
        std::swap(b[pivot], b[column]);
        for (std::size_t row = column + 1; row < N; ++row) {
            const double factor = a[row][column] / a[column][column];
            a[row][column] = 0.0;
            for (std::size_t k = column + 1; k < N; ++k) {
                a[row][k] -= factor * a[column][k];
            }
            b[row] -= factor * b[column];
        }
    }
    // Back substitution from the last row up. The entries of b after i already hold solved
    // unknowns, and the loop form lets the unsigned index stop after 0.
    for (std::size_t i = N; i-- > 0;) {
        double sum = b[i];
        for (std::size_t k = i + 1; k < N; ++k) {
            sum -= a[i][k] * b[k];
        }
        b[i] = sum / a[i][i];
    }
    return std::all_of(b.begin(), b.end(), [](double value) { return std::isfinite(value); });
}

using Homography = std::array<double, 8>;

// The projective map's coefficients h0 ... h7, or none when the quadrangle admits no
// invertible one.
std::optional<Homography> solveHomography(const OrvQuadrangle& quad)
{
    const auto& c = quad.corners;
    const double x0 = c[0].x(), x1 = c[1].x(), x2 = c[2].x(), x3 = c[3].x();
    const double y0 = c[0].y(), y1 = c[1].y(), y2 = c[2].y(), y3 = c[3].y();
    // Corners 0 to 3 belong to the unit points (0,0), (1,0), (1,1) and (0,1). From x = (h0 u + h1
    // v + h2) / (h6 u + h7 v + 1), multiplying out gives h0 u + h1 v + h2 - x u h6 - x v h7 = x.
    // The first four rows state this for x and the last four, with h3 to h5, for y; corner 1 gives
    // h0 + h2 - x1 h6 = x1.
    std::array<std::array<double, 8>, 8> a{{
        {0, 0, 1, 0, 0, 0, 0, 0},
        {1, 0, 1, 0, 0, 0, -x1, 0},
        {1, 1, 1, 0, 0, 0, -x2, -x2},
        {0, 1, 1, 0, 0, 0, 0, -x3},
        {0, 0, 0, 0, 0, 1, 0, 0},
        {0, 0, 0, 1, 0, 1, -y1, 0},
        {0, 0, 0, 1, 1, 1, -y2, -y2},
        {0, 0, 0, 0, 1, 1, 0, -y3},
    }};
    Homography h{x0, x1, x2, x3, y0, y1, y2, y3};
    if (!solveLinearSystem(a, h)) {
        return std::nullopt;
    }
    // The system can be regular while the map it describes collapses the plane (three
    // corners on a line): such a map has no inverse and sends a corner to 0 / 0.
    const double rows[3][3] = {{h[0], h[1], h[2]}, {h[3], h[4], h[5]}, {h[6], h[7], 1.0}};
    const double det = rows[0][0] * (rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1])
                       - rows[0][1] * (rows[1][0] * rows[2][2] - rows[1][2] * rows[2][0])
                       + rows[0][2] * (rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]);
    // The product of the row lengths is the largest magnitude the determinant can have, so
    // comparing against it makes the test independent of the size of the coordinates.
    double bound = 1.0;
    for (const auto& row : rows) {
        bound *= std::hypot(row[0], row[1], row[2]);
    }
    if (!std::isfinite(det) || !(std::abs(det) > bound * 1e-12)) {
        return std::nullopt;
    }
    return h;
}

Homography homographyOf(const OrvQuadrangle& quad)
{
    if (auto h = solveHomography(quad)) {
        return *h;
    }
    // The fallback stretches the unit square over the bounding box without perspective. A box at
    // (10,20) of 30 by 40 gives {30, 0, 10, 0, 40, 20, 0, 0}, which sends (0.5,0.5) to (25,40).
    const QRectF box = OrvQuadrangleGetBoundingBox(quad);
    return {box.width(), 0, box.x(), 0, box.height(), box.y(), 0, 0};
}

// Picks the coefficients out in the order in which OrvQuadrangleGetTransform packs them; the two
// must change together.
Homography homographyFromTransform(const OrvTransform3D& t)
{
    return {t.at(0, 0), t.at(1, 0), t.at(3, 0), t.at(0, 1), t.at(1, 1), t.at(3, 1), t.at(0, 3), t.at(1, 3)};
}

} // namespace

// Wall-clock seconds since 1970 in microsecond steps. The clock can be set while the program runs,
// so the difference of two readings is not a reliable duration.
double get_current_time()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 0.000001;
}

double mach_time_to_seconds(std::uint64_t ticks)
{
    // Relaxed order is enough, since racing threads store the same value and no other data depends
    // on it. The factor is 1e-9, so 2500000000 ticks give 2.5 seconds.
    double factor = g_secondsPerTick.load(std::memory_order_relaxed);
    if (factor < 0.0) {
        factor = hostTimeBaseNumerator
                 / (hostTimeBaseDenominator * static_cast<double>(OrvHostClock::nanosecondsPerSecond));
        g_secondsPerTick.store(factor, std::memory_order_relaxed);
    }
    return static_cast<double>(ticks) * factor;
}

std::uint64_t seconds_to_mach_time(double seconds)
{
    const double ticks = seconds / mach_time_to_seconds(1);
    // Zero, negative and NaN times end here, because converting them to an unsigned count would be
    // wrong or undefined.
    if (!(ticks > 0.0)) {
        return 0;
    }
    // 2^64: the first double the tick count cannot hold.
    if (ticks >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(ticks);
}

// The comparison is strict, as in the variants below: with a tolerance of 0 even identical values
// are unequal, and NaN equals nothing.
bool fuzzy_double_is_equal(double a, double b, double tolerance)
{
    return std::abs(a - b) < tolerance;
}

bool fuzzy_float_is_equal(float a, float b, float tolerance)
{
    return std::abs(a - b) < tolerance;
}

bool fuzzy_cgfloat_is_equal(double a, double b, double tolerance)
{
    return std::abs(a - b) < tolerance;
}

// Each axis is compared on its own, so with tolerance 1 two points 0.9 apart on both axes match
// although their distance is about 1.27.
bool fuzzy_nspoint_is_equal(QPointF p, QPointF q, double tolerance)
{
    return std::abs(p.x() - q.x()) < tolerance && std::abs(p.y() - q.y()) < tolerance;
}

// Negative insets enlarge the rectangle. Nothing stops at zero: a width of 10 with dx 6 becomes
// -2.
QRectF inset_rect(const QRectF& rect, float dx, float dy)
{
    return QRectF(rect.x() + dx, rect.y() + dy, rect.width() - 2.0 * dx, rect.height() - 2.0 * dy);
}

QPointF map_point_to_rect(QPointF unitPoint, const QRectF& rect)
{
    return QPointF(rect.x() + unitPoint.x() * rect.width(), rect.y() + unitPoint.y() * rect.height());
}

// Inverse of map_point_to_rect: x = 15 in a rectangle from 10 with width 20 gives 0.25. A side of
// zero length gives 0, so remapping puts such a point on the target's starting edge.
QPointF unmap_point_from_rect(QPointF point, const QRectF& rect)
{
    const double u = rect.width() != 0.0 ? (point.x() - rect.x()) / rect.width() : 0.0;
    const double v = rect.height() != 0.0 ? (point.y() - rect.y()) / rect.height() : 0.0;
    return QPointF(u, v);
}

QPointF remap_point_from_rect_to_rect(QPointF point, const QRectF& from, const QRectF& to)
{
    return map_point_to_rect(unmap_point_from_rect(point, from), to);
}

// The corners may come in either order, and the size is not negative: (5,1) and (2,7) give
// position (2,1) and size 3 by 6.
QRectF rect_with_corners(QPointF p, QPointF q)
{
    const double left = std::min(p.x(), q.x());
    const double top = std::min(p.y(), q.y());
    return QRectF(left, top, std::max(p.x(), q.x()) - left, std::max(p.y(), q.y()) - top);
}

QRectF rect_with_center(QPointF center, QSizeF size)
{
    return QRectF(center.x() - size.width() / 2.0, center.y() - size.height() / 2.0, size.width(), size.height());
}

bool is_polygon_convex(QPointF p0, QPointF p1, QPointF p2, QPointF p3)
{
    const std::array<QPointF, 4> p{p0, p1, p2, p3};
    bool degenerate = false;
    int atMostPi = 0;
    int beyondPi = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const QPointF& next = p[(k + 1) % 4];
        const QPointF& previous = p[(k + 3) % 4];
        // The angle from the edge to the previous corner round to the edge to the next one. Adding
        // a full turn keeps it from being negative before fmod. In the square (0,0), (1,0), (1,1),
        // (0,1) each corner gives 3pi/2, and in reverse order pi/2; a dent or a crossing mixes the
        // two groups.
        const double turn = std::fmod(edgeAngle(p[k], next, degenerate) + 2.0 * std::numbers::pi
                                          - edgeAngle(p[k], previous, degenerate),
                                      2.0 * std::numbers::pi);
        if (turn <= std::numbers::pi) {
            ++atMostPi;
        } else {
            ++beyondPi;
        }
    }
    return !degenerate && (atMostPi == 4 || beyondPi == 4);
}

OrvQuadrangle OrvQuadrangleMake(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3)
{
    return OrvQuadrangle{{QPointF(x0, y0), QPointF(x1, y1), QPointF(x2, y2), QPointF(x3, y3)}};
}

// This corner order matches the unit points used by the homography, so u runs along the width and
// v along the height.
OrvQuadrangle OrvQuadrangleFromRect(const QRectF& rect)
{
    const double x = rect.x();
    const double y = rect.y();
    const double w = rect.width();
    const double h = rect.height();
    return OrvQuadrangleMake(x, y, x + w, y, x + w, y + h, x, y + h);
}

bool OrvQuadrangleIsConvex(const OrvQuadrangle& quad)
{
    const auto& c = quad.corners;
    return is_polygon_convex(c[0], c[1], c[2], c[3]);
}

QRectF OrvQuadrangleGetBoundingBox(const OrvQuadrangle& quad)
{
    double left = quad.corners[0].x();
    double right = left;
    double top = quad.corners[0].y();
    double bottom = top;
    for (const QPointF& corner : quad.corners) {
        left = std::min(left, corner.x());
        right = std::max(right, corner.x());
        top = std::min(top, corner.y());
        bottom = std::max(bottom, corner.y());
    }
    return QRectF(left, top, right - left, bottom - top);
}

OrvTransform3D OrvQuadrangleGetTransform(const OrvQuadrangle& quad)
{
    const Homography h = homographyOf(quad);
    OrvTransform3D t;
    // Laid out for row vectors (u, v, 0, 1): the last row holds the translation, the last column
    // the perspective terms, and z passes through unchanged.
    t.m = {h[0], h[3], 0, h[6], h[1], h[4], 0, h[7], 0, 0, 1, 0, h[2], h[5], 0, 1};
    return t;
}

QPointF map_point_to_quad(double u, double v, const OrvQuadrangle& quad)
{
    const OrvTransform3D t = OrvQuadrangleGetTransform(quad);
    const double x = u * t.at(0, 0) + v * t.at(1, 0) + t.at(3, 0);
    const double y = u * t.at(0, 1) + v * t.at(1, 1) + t.at(3, 1);
    const double w = u * t.at(0, 3) + v * t.at(1, 3) + t.at(3, 3);
    // Such a point lies on the map's vanishing line and has no finite image.
    if (w == 0.0) {
        return QPointF(0.0, 0.0);
    }
    return QPointF(x / w, y / w);
}

QPointF unmap_point_from_quad(double x, double y, const OrvQuadrangle& quad)
{
    const Homography h = homographyFromTransform(OrvQuadrangleGetTransform(quad));
    // Multiplying out the projective formula leaves two linear equations, a u + b v = e and c u +
    // d v = f, solved by Cramer's rule. For the rectangle at (10,20) of 30 by 40 and the point
    // (25,40) they are 30 u = 15 and 40 v = 20, so the result is (0.5,0.5).
    const double a = h[0] - x * h[6];
    const double b = h[1] - x * h[7];
    const double c = h[3] - y * h[6];
    const double d = h[4] - y * h[7];
    const double e = x - h[2];
    const double f = y - h[5];
    const double det = a * d - b * c;
    if (det == 0.0 || !std::isfinite(det)) {
        // Outside the unit square, so point_is_in_quad answers false.
        return QPointF(-1.0, -1.0);
    }
    return QPointF((e * d - b * f) / det, (a * f - e * c) / det);
}

bool point_is_in_quad(double x, double y, const OrvQuadrangle& quad)
{
    const QPointF uv = unmap_point_from_quad(x, y, quad);
    // The upper limits are excluded so that a point on the common edge of two adjacent rectangles,
    // with u = 1 in one and 0 in the other, counts for one of them.
    return uv.x() >= 0.0 && uv.x() < 1.0 && uv.y() >= 0.0 && uv.y() < 1.0;
}

// Bilinear, not projective: s = t = 0.5 gives the average of the four corners, which in a general
// quadrangle differs from map_point_to_quad.
QPointF point_on_linear_surface(double s, double t, const OrvQuadrangle& quad)
{
    const auto& c = quad.corners;
    const QPointF a = c[0] + t * (c[3] - c[0]);
    const QPointF b = c[1] + t * (c[2] - c[1]);
    return a + s * (b - a);
}

// Newton iteration from the middle of the surface, ending when the point is within 0.1 of the
// target (squared distance below 0.01). If the determinant vanishes or 100 steps pass, the last
// estimate is returned without any sign of failure. The result is not limited to 0 to 1, so points
// outside give values outside.
QPointF unmap_point_from_quad_linear(double x, double y, const OrvQuadrangle& quad)
{
    const auto& c = quad.corners;
    const QPointF target(x, y);
    double s = 0.5;
    double t = 0.5;
    for (int step = 0; step < 100; ++step) {
        const QPointF p = point_on_linear_surface(s, t, quad);
        const QPointF delta = target - p;
        if (delta.x() * delta.x() + delta.y() * delta.y() < 0.01) {
            break;
        }
        // Jacobian columns: the derivatives by s and by t of the bilinear point.
        const QPointF ds = (c[1] + t * (c[2] - c[1])) - (c[0] + t * (c[3] - c[0]));
        const QPointF dt = (c[3] - c[0]) + s * ((c[2] - c[1]) - (c[3] - c[0]));
        const double det = ds.x() * dt.y() - dt.x() * ds.y();
        if (det == 0.0 || !std::isfinite(det)) {
            break;
        }
        const double nextS = s + (delta.x() * dt.y() - dt.x() * delta.y()) / det;
        const double nextT = t + (ds.x() * delta.y() - delta.x() * ds.y()) / det;
        // Checked before the assignment so that the last finite estimate survives.
        if (!std::isfinite(nextS) || !std::isfinite(nextT)) {
            break;
        }
        s = nextS;
        t = nextT;
    }
    return QPointF(s, t);
}

QPointF point_on_line(double t, QPointF p, QPointF q)
{
    return p + t * (q - p);
}

// The four weights sum to 1; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8. The curve passes through
// p0 and p3 but in general not through p1 and p2.
QPointF point_on_bezier_curve(double t, QPointF p0, QPointF p1, QPointF p2, QPointF p3)
{
    const double s = 1.0 - t;
    return s * s * s * p0 + 3.0 * t * s * s * p1 + 3.0 * t * t * s * p2 + t * t * t * p3;
}

QPointF point_on_bezier_surface(OrvBezierSurface surface, double u, double v)
{
    const auto weights = [](double s) {
        const double r = 1.0 - s;
        return std::array<double, 4>{r * r * r, 3.0 * s * r * r, 3.0 * s * s * r, s * s * s};
    };
    const std::array<double, 4> bu = weights(u);
    const std::array<double, 4> bv = weights(v);
    QPointF result(0.0, 0.0);
    for (std::size_t row = 0; row < 4; ++row) {
        for (std::size_t column = 0; column < 4; ++column) {
            // The 16 control points lie row by row, with u running along a row and v across the
            // rows, so the surface's corners are the points 0, 3, 12 and 15.
            result += bv[row] * bu[column] * surface[4 * row + column];
        }
    }
    return result;
}

bool point_is_in_bezier_surface(OrvBezierSurface surface, QPointF point)
{
    // The border as a polygon: each cubic cut into short enough pieces that the
    // difference from the true curve is far below a pixel at mesh sizes in use.
    constexpr int stepsPerCurve = 32;
    // The four edge curves in one continuous round, each starting at the control point where the
    // one before ends. Were one reversed, the polygon would cross itself.
    constexpr std::size_t border[4][4] = {{0, 1, 2, 3}, {3, 7, 11, 15}, {15, 14, 13, 12}, {12, 8, 4, 0}};
    std::vector<QPointF> polygon;
    polygon.reserve(4 * stepsPerCurve);
    for (const auto& curve : border) {
        // Stops before t = 1, since that point is the start of the next curve. The polygon has 4 *
        // 32 = 128 points.
        for (int i = 0; i < stepsPerCurve; ++i) {
            const double t = static_cast<double>(i) / stepsPerCurve;
            polygon.push_back(point_on_bezier_curve(t, surface[curve[0]], surface[curve[1]], surface[curve[2]],
                                                    surface[curve[3]]));
        }
    }

    int winding = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const QPointF& a = polygon[i];
        const QPointF& b = polygon[(i + 1) % polygon.size()];
        // Positive when the point lies left of a -> b.
        const double side = (b.x() - a.x()) * (point.y() - a.y()) - (point.x() - a.x()) * (b.y() - a.y());
        // An edge counts only when it crosses the point's height, with one end included and the
        // other not. A vertex exactly at that height is thus not counted twice, and horizontal
        // edges do not count.
        if (a.y() <= point.y()) {
            if (b.y() > point.y() && side > 0.0) {
                ++winding;
            }
        } else if (b.y() <= point.y() && side < 0.0) {
            --winding;
        }
    }
    // Nonzero rather than positive, because the border may run in either direction.
    return winding != 0;
}

// Measures to the chords between the sampled points, so more steps come closer to the true curve.
// With fewer than one step the loop does not run and the largest double is returned.
double distance_from_bezier_curve(int steps, QPointF point, QPointF p0, QPointF p1, QPointF p2, QPointF p3)
{
    double best = std::numeric_limits<double>::max();
    QPointF previous = p0;
    for (int i = 1; i <= steps; ++i) {
        const QPointF current = point_on_bezier_curve(static_cast<double>(i) / steps, p0, p1, p2, p3);
        best = std::min(best, distance_from_line(point, previous, current));
        previous = current;
    }
    return best;
}

double ease_in_value_sinusoidal(double x)
{
    if (x < 0.0) {
        return 0.0;
    }
    if (x > 1.0) {
        return 1.0;
    }
    // The slope is zero at both ends and steepest in the middle: 0.25 gives about 0.146, 0.5 gives
    // 0.5 and 0.75 about 0.854.
    return (1.0 - std::cos(std::numbers::pi * x)) / 2.0;
}

double distance_from_line(QPointF point, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    double t = 0.0;
    if (lengthSquared > 0.0) {
        // The clamp makes this the distance to the segment, not to the endless line. For (5,3) and
        // the segment (0,0) to (2,0), t = 10 / 4 = 2.5 becomes 1, so the distance is measured from
        // (2,0) and is about 4.24. When a and b coincide, t stays 0 and the distance to a results.
        t = std::clamp(QPointF::dotProduct(point - a, ab) / lengthSquared, 0.0, 1.0);
    }
    const QPointF nearest = a + t * ab;
    return std::hypot(nearest.x() - point.x(), nearest.y() - point.y());
}

// The angle is in radians. The direction has length 1, so the dot product is directly the distance
// along the line from the anchor.
QPointF point_projected_on_line_by_angle(QPointF point, QPointF anchor, double angle)
{
    const QPointF direction(std::cos(angle), std::sin(angle));
    return anchor + QPointF::dotProduct(point - anchor, direction) * direction;
}

// The line has no ends here, unlike in distance_from_line.
double distance_from_line_by_angle(QPointF point, QPointF anchor, double angle)
{
    const QPointF projection = point_projected_on_line_by_angle(point, anchor, angle);
    return std::hypot(point.x() - projection.x(), point.y() - projection.y());
}

// A point exactly on the line has cross product 0 and is on neither side, so the answer is then
// false even if both points are on it.
bool points_are_on_same_side_of_line(QPointF a, QPointF b, QPointF p, QPointF q)
{
    const float first = crossFloat(a, b, p);
    const float second = crossFloat(a, b, q);
    return (first > 0.0f && second > 0.0f) || (first < 0.0f && second < 0.0f);
}

bool points_are_on_same_side_of_line_by_angle(QPointF p, QPointF q, QPointF anchor, double angle)
{
    return points_are_on_same_side_of_line(anchor, anchor + QPointF(std::cos(angle), std::sin(angle)), p, q);
}

bool point_extends_line(QPointF a, QPointF b, QPointF point)
{
    // (b - a) x (point - a) is the negated cross of crossFloat; only its zero matters.
    return crossFloat(a, b, point) == 0.0f;
}

// True only for a crossing inside both segments. (0,0)-(2,2) and (0,2)-(2,0) cross; (1,0)-(1,5)
// merely touches (0,0)-(2,0) and does not. The point_extends_line tests are needed because an end
// on the other line makes the same-side test false, which its negation would take for a crossing.
bool line_intersects_line(QPointF a, QPointF b, QPointF c, QPointF d)
{
    const auto same = [](QPointF p, QPointF q) { return p.x() == q.x() && p.y() == q.y(); };
    if (same(a, c) || same(a, d) || same(b, c) || same(b, d)) {
        return false;
    }
    return !points_are_on_same_side_of_line(a, b, c, d) && !points_are_on_same_side_of_line(c, d, a, b)
           && !point_extends_line(a, b, c) && !point_extends_line(a, b, d) && !point_extends_line(c, d, a)
           && !point_extends_line(c, d, b);
}

QString string_from_point(QPointF point)
{
    // Seventeen significant digits are enough for point_from_string to recover the same finite
    // doubles.
    return QStringLiteral("{%1, %2}").arg(point.x(), 0, 'g', 17).arg(point.y(), 0, 'g', 17);
}

// Accepts text such as "{ 1.5 , -2 }", with optional blanks. Anything it cannot read gives (0,0),
// which looks the same as a stored origin.
QPointF point_from_string(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(R"(^\s*\{\s*([^,{}\s]+)\s*,\s*([^,{}\s]+)\s*\}\s*$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return {0.0, 0.0};
    }
    bool okX = false;
    bool okY = false;
    const double x = match.captured(1).toDouble(&okX);
    const double y = match.captured(2).toDouble(&okY);
    // A coordinate that is not a finite number would spread through every position
    // computed from the point.
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) {
        return {0.0, 0.0};
    }
    return {x, y};
}
