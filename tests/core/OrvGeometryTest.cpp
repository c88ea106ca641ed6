/*
 * Checks the geometry and time helpers against values that can be worked out by hand. The cases
 * move from time conversion and tolerant comparison through rectangles and quadrangles to Bezier
 * curves, surfaces and lines. Maps that have an inverse are tested as round trips, and degenerate
 * input (empty rectangles, collapsed quadrangles, zero steps) has fixed expected answers.
 * Quadrangle corners and the 4 x 4 control grids use one index order throughout, and many expected
 * values depend on it.
 */
#include "core/OrvGeometry.h"
#include "core/OrvHostClock.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must live in the same
// namespace as QPointF and QRectF, including in Qt builds that use a custom one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QPointF& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
inline void PrintTo(const QRectF& r, std::ostream* os)
{
    *os << "QRectF(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ')';
}
QT_END_NAMESPACE

namespace {

// Compares each axis on its own, so a failure message shows which coordinate is off. The default
// tolerance suits small coordinates; callers working with larger ones pass a wider value.
void expectNear(QPointF actual, QPointF expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

bool isFinite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Control points of a flat 4 x 4 grid spanning [x, x + 3 * step] x [y, y + 3 * step].
std::array<QPointF, 16> gridSurface(double x, double y, double step)
{
    std::array<QPointF, 16> points;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Row-major order: with x = y = 0 and step 1, index 5 is (1, 1), index 3 is (3, 0) and
            // index 12 is (0, 3). The corners are therefore 0, 3, 12 and 15.
            points[static_cast<std::size_t>(4 * row + column)] = QPointF(x + column * step, y + row * step);
        }
    }
    return points;
}

} // namespace

TEST(OrvGeometryTime, HostTicksConvertToSecondsAndBack)
{
    // One tick is one nanosecond, so a full second of ticks gives exactly 1.0.
    EXPECT_DOUBLE_EQ(mach_time_to_seconds(OrvHostClock::nanosecondsPerSecond), 1.0);
    EXPECT_DOUBLE_EQ(mach_time_to_seconds(1), 1e-9);
    EXPECT_EQ(seconds_to_mach_time(1.5), 1'500'000'000u);

    const std::uint64_t samples[] = {0, 1, 999, 123'456'789, 86'400'000'000'000, OrvHostClock::now()};
    for (std::uint64_t ticks : samples) {
        SCOPED_TRACE(ticks);
        const std::uint64_t back = seconds_to_mach_time(mach_time_to_seconds(ticks));
        // Subtracts the smaller from the larger because the values are unsigned and a negative
        // difference would wrap to a huge number. One tick of slack allows for rounding in the
        // double.
        EXPECT_LE(back > ticks ? back - ticks : ticks - back, 1u);
    }
}

TEST(OrvGeometryTime, SecondsOutsideTheTickRangeAreClamped)
{
    // Converting a double outside the range of an unsigned integer is undefined in C++, so these
    // inputs need explicit handling: negative values and NaN give 0, too large ones the maximum.
    // The last case lies right at the limit, as 2^64 nanoseconds are about 18446744073.7 seconds.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        double seconds;
        std::uint64_t ticks;
    } cases[] = {
        {-1.0, 0},
        {-1e300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::infinity(), max},
        {1e30, max},
        {18446744073.709553, max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(seconds_to_mach_time(c.seconds), c.ticks);
    }
}

TEST(OrvGeometryTime, CurrentTimeIsWallClockSeconds)
{
    const double expected = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The two clocks are read one after the other, so a second of slack keeps a slow run from
    // failing.
    EXPECT_NEAR(get_current_time(), expected, 1.0);
}

TEST(OrvGeometryCompare, ToleranceIsStrict)
{
    // 1.0, 1.5 and 0.5 are exact in binary, so the difference equals the tolerance exactly and the
    // test really hits the boundary: equal to the tolerance is not within it.
    EXPECT_FALSE(fuzzy_double_is_equal(1.0, 1.5, 0.5));
    EXPECT_TRUE(fuzzy_double_is_equal(1.0, 1.5, 0.5000001));
    EXPECT_TRUE(fuzzy_double_is_equal(1.5, 1.0, 0.5000001));
    EXPECT_FALSE(fuzzy_float_is_equal(1.0f, 1.5f, 0.5f));
    EXPECT_TRUE(fuzzy_float_is_equal(1.0f, 1.25f, 0.5f));
    EXPECT_FALSE(fuzzy_cgfloat_is_equal(-2.0, -1.0, 1.0));
    // Each axis is compared separately. Both differ by 0.4, which passes, although the straight
    // distance is about 0.57 and exceeds the tolerance.
    EXPECT_TRUE(fuzzy_nspoint_is_equal(QPointF(1, 2), QPointF(1.4, 1.6), 0.5));
    EXPECT_FALSE(fuzzy_nspoint_is_equal(QPointF(1, 2), QPointF(1.4, 2.5), 0.5));
    EXPECT_FALSE(fuzzy_nspoint_is_equal(QPointF(1, 2), QPointF(1.5, 2), 0.5));
}

TEST(OrvGeometryRect, BuildsAndMapsRectangles)
{
    // The corners may come in any order; both calls must give a rectangle with positive width and
    // height.
    EXPECT_EQ(rect_with_corners(QPointF(3, 4), QPointF(1, 1)), QRectF(1, 1, 2, 3));
    EXPECT_EQ(rect_with_corners(QPointF(1, 4), QPointF(3, 1)), QRectF(1, 1, 2, 3));
    // Half the size is taken off the centre: 10 - 4/2 = 8 and 10 - 6/2 = 7.
    EXPECT_EQ(rect_with_center(QPointF(10, 10), QSizeF(4, 6)), QRectF(8, 7, 4, 6));
    // The inset applies to both sides, so the width is 10 - 2 * 1.5 = 7. A negative inset grows
    // the rectangle: the height is 20 + 2 * 2 = 24 and the top moves to -2.
    EXPECT_EQ(inset_rect(QRectF(0, 0, 10, 20), 1.5f, -2.0f), QRectF(1.5, -2, 7, 24));

    const QRectF rect(10, 20, 100, 50);
    // Unit coordinates scale with the size and shift by the origin: 10 + 0.5 * 100 = 60 and 20 +
    // 0.2 * 50 = 30.
    expectNear(map_point_to_rect(QPointF(0.5, 0.2), rect), QPointF(60, 30));
    expectNear(unmap_point_from_rect(QPointF(60, 30), rect), QPointF(0.5, 0.2));
    // Goes through unit coordinates: (60, 30) becomes (0.5, 0.2), which is (1, 2) in a 2 x 10
    // rectangle.
    expectNear(remap_point_from_rect_to_rect(QPointF(60, 30), rect, QRectF(0, 0, 2, 10)), QPointF(1, 2));
}

TEST(OrvGeometryRect, UnmappingFromAnEmptyAxisAnswersItsOrigin)
{
    // The zero width would mean a division by zero, so x answers 0, while y is still worked out as
    // (30 - 20) / 50 = 0.2.
    expectNear(unmap_point_from_rect(QPointF(5, 30), QRectF(10, 20, 0, 50)), QPointF(0, 0.2));
    expectNear(unmap_point_from_rect(QPointF(5, 30), QRectF(0, 20, 10, 0)), QPointF(0.5, 0));
    expectNear(remap_point_from_rect_to_rect(QPointF(3, 3), QRectF(1, 1, 0, 0), QRectF(0, 0, 8, 8)), QPointF(0, 0));
}

TEST(OrvGeometryQuad, Convexity)
{
    // Both winding directions count as convex. The bow tie crosses itself, the dart bends inwards
    // at (2, 1), and two equal corners leave a side without a direction; all three must be
    // refused.
    const struct {
        const char* name;
        std::array<QPointF, 4> p;
        bool convex;
    } cases[] = {
        {"square", {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)}, true},
        {"square reversed", {QPointF(0, 0), QPointF(0, 1), QPointF(1, 1), QPointF(1, 0)}, true},
        {"trapezoid", {QPointF(0, 0), QPointF(4, 0), QPointF(3, 2), QPointF(1, 2)}, true},
        {"rotated diamond", {QPointF(0, -1), QPointF(1, 0), QPointF(0, 1), QPointF(-1, 0)}, true},
        {"bow tie", {QPointF(0, 0), QPointF(1, 1), QPointF(1, 0), QPointF(0, 1)}, false},
        {"dart", {QPointF(0, 0), QPointF(2, 1), QPointF(4, 0), QPointF(2, 4)}, false},
        {"coincident corners", {QPointF(0, 0), QPointF(0, 0), QPointF(1, 1), QPointF(0, 1)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_polygon_convex(c.p[0], c.p[1], c.p[2], c.p[3]), c.convex);
        // The four-point and the quadrangle form must agree on every case.
        EXPECT_EQ(OrvQuadrangleIsConvex(OrvQuadrangle{c.p}), c.convex);
    }
}

TEST(OrvGeometryQuad, BuildsFromRectAndBoundsAllCorners)
{
    const OrvQuadrangle fromRect = OrvQuadrangleFromRect(QRectF(1, 2, 3, 4));
    // Corner order: top left, top right, bottom right, bottom left, with y growing downwards.
    const std::array<QPointF, 4> expected{QPointF(1, 2), QPointF(4, 2), QPointF(4, 6), QPointF(1, 6)};
    EXPECT_EQ(fromRect.corners, expected);
    EXPECT_EQ(OrvQuadrangleMake(1, 2, 4, 2, 4, 6, 1, 6).corners, expected);

    // Corners 1 and 3 lie outside the rectangle spanned by corners 0 and 2.
    const OrvQuadrangle quad = OrvQuadrangleMake(0, 0, 10, -5, 8, 8, -3, 12);
    // x runs from -3 to 10 and y from -5 to 12, hence 13 x 17. A box built from corners 0 and 2
    // alone would be only 8 x 8.
    EXPECT_EQ(OrvQuadrangleGetBoundingBox(quad), QRectF(-3, -5, 13, 17));
}

TEST(OrvGeometryQuad, RectangleTransformLayout)
{
    const OrvTransform3D t = OrvQuadrangleGetTransform(OrvQuadrangleFromRect(QRectF(10, 20, 100, 50)));
    // The scale sits in elements 0 and 5 and the translation in 12 and 13, so a unit point (u, v)
    // lands on (10 + 100u, 20 + 50v).
    const std::array<double, 16> expected{100, 0, 0, 0, 0, 50, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(t.m[i], expected[i], 1e-9);
    }
}

TEST(OrvGeometryQuad, ProjectiveMapHitsCornersAndInvertsExactly)
{
    const OrvQuadrangle quads[] = {
        OrvQuadrangleFromRect(QRectF(10, 20, 100, 50)),
        OrvQuadrangleMake(0, 0, 400, 30, 350, 300, 20, 260),
        OrvQuadrangleMake(100, 100, 1820, 40, 1900, 1070, 0, 900),
    };
    // Listed in the same order as the quadrangle corners, so index k names matching corners on
    // both sides.
    const std::array<QPointF, 4> unitCorners{QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)};
    for (const OrvQuadrangle& quad : quads) {
        SCOPED_TRACE(quad.corners[1].x());
        for (std::size_t k = 0; k < 4; ++k) {
            // The wider tolerance fits coordinates that reach 1900; the inverse yields values
            // around 1 and is held to 1e-9.
            expectNear(map_point_to_quad(unitCorners[k].x(), unitCorners[k].y(), quad), quad.corners[k], 1e-7);
            expectNear(unmap_point_from_quad(quad.corners[k].x(), quad.corners[k].y(), quad), unitCorners[k], 1e-9);
        }
        for (double u : {0.1, 0.5, 0.77}) {
            for (double v : {0.0, 0.3, 0.95}) {
                const QPointF mapped = map_point_to_quad(u, v, quad);
                expectNear(unmap_point_from_quad(mapped.x(), mapped.y(), quad), QPointF(u, v), 1e-9);
            }
        }
    }
    // In a plain rectangle the middle maps to the middle: 10 + 50 = 60 and 20 + 25 = 45.
    expectNear(map_point_to_quad(0.5, 0.5, quads[0]), QPointF(60, 45));
}

TEST(OrvGeometryQuad, ContainmentExcludesUpperEdges)
{
    const OrvQuadrangle quad = OrvQuadrangleFromRect(QRectF(10, 20, 100, 50));
    // The lower edges belong to the quadrangle and the upper ones do not, so of two rectangles
    // that share an edge only one claims a point on it.
    EXPECT_TRUE(point_is_in_quad(10, 20, quad));
    EXPECT_FALSE(point_is_in_quad(110, 70, quad));
    EXPECT_FALSE(point_is_in_quad(110, 40, quad));
    EXPECT_FALSE(point_is_in_quad(50, 70, quad));
    EXPECT_TRUE(point_is_in_quad(109.9, 69.9, quad));
    EXPECT_FALSE(point_is_in_quad(9.9, 40, quad));

    const OrvQuadrangle trapezoid = OrvQuadrangleMake(0, 0, 400, 0, 300, 100, 100, 100);
    EXPECT_TRUE(point_is_in_quad(200, 50, trapezoid));
    // Lies within the bounding box but outside the shape: at y = 90 the left side has reached x =
    // 90.
    EXPECT_FALSE(point_is_in_quad(20, 90, trapezoid));
}

TEST(OrvGeometryQuad, DegenerateQuadranglesGiveFiniteAnswers)
{
    // No projective map fits these shapes: three corners on a line, all corners equal, and all
    // corners on a line. The functions must still return finite numbers, also for inputs outside
    // the unit square.
    const OrvQuadrangle threeOnALine = OrvQuadrangleMake(0, 0, 1, 0, 2, 0, 0, 1);
    const OrvQuadrangle collapsed = OrvQuadrangleMake(5, 5, 5, 5, 5, 5, 5, 5);
    const OrvQuadrangle flat = OrvQuadrangleMake(0, 0, 1, 0, 2, 0, 3, 0);
    for (const OrvQuadrangle& quad : {threeOnALine, collapsed, flat}) {
        SCOPED_TRACE(quad.corners[2].x());
        const OrvTransform3D t = OrvQuadrangleGetTransform(quad);
        for (double value : t.m) {
            EXPECT_TRUE(std::isfinite(value));
        }
        for (double u : {-2.0, 0.0, 0.5, 1.0, 3.0}) {
            for (double v : {-2.0, 0.0, 0.5, 1.0, 3.0}) {
                EXPECT_TRUE(isFinite(map_point_to_quad(u, v, quad)));
                EXPECT_TRUE(isFinite(unmap_point_from_quad(u, v, quad)));
                EXPECT_TRUE(isFinite(unmap_point_from_quad_linear(u, v, quad)));
            }
        }
    }
    // The stand-in map scales the unit square onto the bounding box.
    expectNear(map_point_to_quad(0.5, 0.5, threeOnALine), QPointF(1, 0.5));
    // The bounding box has no size, so its origin is the only possible answer.
    expectNear(map_point_to_quad(0.5, 0.5, collapsed), QPointF(5, 5));
    // With nothing to invert the answer is (-1, -1), which lies outside the unit square. That
    // agrees with the containment test below, which refuses even the point the quadrangle has
    // collapsed to.
    expectNear(unmap_point_from_quad(5, 5, collapsed), QPointF(-1, -1));
    EXPECT_FALSE(point_is_in_quad(5, 5, collapsed));
}

TEST(OrvGeometryQuad, BilinearSurfaceAndItsInverse)
{
    const OrvQuadrangle quad = OrvQuadrangleMake(0, 0, 400, 30, 350, 300, 20, 260);
    expectNear(point_on_linear_surface(0, 0, quad), quad.corners[0]);
    expectNear(point_on_linear_surface(1, 0, quad), quad.corners[1]);
    expectNear(point_on_linear_surface(1, 1, quad), quad.corners[2]);
    expectNear(point_on_linear_surface(0, 1, quad), quad.corners[3]);
    // At the middle all corners weigh a quarter: (0 + 400 + 350 + 20) / 4 = 192.5 and (0 + 30 +
    // 300 + 260) / 4 = 147.5.
    expectNear(point_on_linear_surface(0.5, 0.5, quad), QPointF(192.5, 147.5));

    // The last sample lies outside the unit square, so the inverse must also work beyond the
    // edges.
    for (const QPointF& st : {QPointF(0.2, 0.3), QPointF(0.9, 0.1), QPointF(0.5, 0.5), QPointF(1.2, -0.1)}) {
        SCOPED_TRACE(st.x());
        const QPointF target = point_on_linear_surface(st.x(), st.y(), quad);
        const QPointF found = unmap_point_from_quad_linear(target.x(), target.y(), quad);
        // Maps the found parameters forward again and compares positions, because the solver's
        // stopping rule is a distance on the surface, not a precision in the parameters.
        const QPointF reached = point_on_linear_surface(found.x(), found.y(), quad);
        // Newton stops once within a tenth of a unit of the target.
        EXPECT_LT(std::hypot(reached.x() - target.x(), reached.y() - target.y()), 0.1);
    }
}

TEST(OrvGeometryCurves, BezierCurvesAndSurfaces)
{
    const QPointF p0(0, 0), p1(1, 2), p2(3, 2), p3(4, 0);
    expectNear(point_on_bezier_curve(0, p0, p1, p2, p3), p0);
    expectNear(point_on_bezier_curve(1, p0, p1, p2, p3), p3);
    // The weights at 0.5 are 1/8, 3/8, 3/8 and 1/8: x = (0 + 3 + 9 + 4) / 8 = 2 and y = (0 + 6 + 6
    // + 0) / 8 = 1.5.
    expectNear(point_on_bezier_curve(0.5, p0, p1, p2, p3), QPointF(2, 1.5));
    expectNear(point_on_line(0.25, QPointF(0, 0), QPointF(8, -4)), QPointF(2, -1));

    std::array<QPointF, 16> surface = gridSurface(0, 0, 1);
    // A flat, evenly spaced grid is the plain bilinear map of its corners.
    expectNear(point_on_bezier_surface(surface, 0.5, 0.25), QPointF(1.5, 0.75));
    // Moves an inner control point far away. The surface corners must not change, since each
    // depends on its own control point alone. The first parameter runs along a row, so (1, 0) is
    // index 3, and the second runs down the rows, so (0, 1) is index 12.
    surface[5] = QPointF(7, 9);
    expectNear(point_on_bezier_surface(surface, 0, 0), surface[0]);
    expectNear(point_on_bezier_surface(surface, 1, 0), surface[3]);
    expectNear(point_on_bezier_surface(surface, 0, 1), surface[12]);
    expectNear(point_on_bezier_surface(surface, 1, 1), surface[15]);
}

TEST(OrvGeometryCurves, PointInBezierSurfaceFollowsTheCurvedBorder)
{
    const std::array<QPointF, 16> square = gridSurface(0, 0, 1);
    EXPECT_TRUE(point_is_in_bezier_surface(square, QPointF(1.5, 1.5)));
    EXPECT_TRUE(point_is_in_bezier_surface(square, QPointF(0.1, 2.9)));
    EXPECT_FALSE(point_is_in_bezier_surface(square, QPointF(3.5, 1.5)));
    EXPECT_FALSE(point_is_in_bezier_surface(square, QPointF(1.5, -0.1)));

    // Mirrored grid: the border runs the other way round, still inside by winding.
    std::array<QPointF, 16> mirrored;
    for (std::size_t i = 0; i < 16; ++i) {
        mirrored[i] = QPointF(-square[i].x(), square[i].y());
    }
    EXPECT_TRUE(point_is_in_bezier_surface(mirrored, QPointF(-1.5, 1.5)));

    // The top border bulges out to y = -1.5 at its middle: the bulge is inside.
    std::array<QPointF, 16> bulging = square;
    // Only the inner points of the top row move. At the middle they weigh 3/8 each, so the border
    // reaches 2 * 3/8 * -2 = -1.5 and never the control points at -2. That is why y = -1.8 is
    // outside.
    bulging[1] = QPointF(1, -2);
    bulging[2] = QPointF(2, -2);
    EXPECT_TRUE(point_is_in_bezier_surface(bulging, QPointF(1.5, -1.0)));
    EXPECT_FALSE(point_is_in_bezier_surface(bulging, QPointF(1.5, -1.8)));
}

TEST(OrvGeometryCurves, DistanceFromBezierCurve)
{
    // Control points on the x axis: the curve is the segment from 0 to 9.
    const QPointF p0(0, 0), p1(3, 0), p2(6, 0), p3(9, 0);
    // With 16 steps the sampled points lie 0.5625 apart and none falls on x = 4. An answer of
    // exactly 2 therefore needs the distance to the pieces between samples; the nearest sample
    // alone would give about 2.001.
    EXPECT_NEAR(distance_from_bezier_curve(16, QPointF(4, 2), p0, p1, p2, p3), 2.0, 1e-9);
    // Beyond the end of the curve the nearest point is (9, 0), giving a 3-4-5 triangle.
    EXPECT_NEAR(distance_from_bezier_curve(16, QPointF(12, 4), p0, p1, p2, p3), 5.0, 1e-9);
    EXPECT_NEAR(distance_from_bezier_curve(1, QPointF(0, -1), p0, p1, p2, p3), 1.0, 1e-9);
    // Without at least one step there is nothing to measure, so the largest double stands for "no
    // distance" and loses every comparison for the nearest curve.
    EXPECT_EQ(distance_from_bezier_curve(0, QPointF(1, 1), p0, p1, p2, p3), std::numeric_limits<double>::max());
    EXPECT_EQ(distance_from_bezier_curve(-3, QPointF(1, 1), p0, p1, p2, p3), std::numeric_limits<double>::max());
}

TEST(OrvGeometryCurves, SinusoidalEaseIn)
{
    // Inside 0 to 1 the curve is (1 - cos(pi * x)) / 2, so 0.25 gives about 0.146. Outside that
    // range it holds 0 or 1.
    const struct {
        double x;
        double y;
    } cases[] = {{-1, 0}, {0, 0}, {0.25, (1 - std::cos(std::numbers::pi / 4)) / 2}, {0.5, 0.5}, {1, 1}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(ease_in_value_sinusoidal(c.x), c.y, 1e-12);
    }
}

TEST(OrvGeometryLines, Distances)
{
    // The line ends at a and b: the first point projects between them, the next two fall outside
    // and are measured to the nearer end, and in the last a equals b, which leaves the plain
    // distance of 5.
    const struct {
        QPointF point, a, b;
        double distance;
    } cases[] = {
        {QPointF(5, 3), QPointF(0, 0), QPointF(10, 0), 3},
        {QPointF(-3, 4), QPointF(0, 0), QPointF(10, 0), 5},
        {QPointF(13, -4), QPointF(0, 0), QPointF(10, 0), 5},
        {QPointF(4, 5), QPointF(1, 1), QPointF(1, 1), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        EXPECT_NEAR(distance_from_line(c.point, c.a, c.b), c.distance, 1e-12);
    }

    // The line through (1, 1) at 45 degrees; no clamping to a segment.
    const double angle = std::numbers::pi / 4;
    // The offset (10, 0) projected on the diagonal is (5, 5), so the foot is (6, 6). The distance
    // from (11, 1) to it is the square root of 25 + 25, checked below.
    expectNear(point_projected_on_line_by_angle(QPointF(11, 1), QPointF(1, 1), angle), QPointF(6, 6));
    // Already on the line, behind its anchor point, so it must come back unchanged.
    expectNear(point_projected_on_line_by_angle(QPointF(-9, -9), QPointF(1, 1), angle), QPointF(-9, -9));
    EXPECT_NEAR(distance_from_line_by_angle(QPointF(11, 1), QPointF(1, 1), angle), std::sqrt(50.0), 1e-12);
}

TEST(OrvGeometryLines, SidesAndCollinearity)
{
    const QPointF a(0, 0), b(10, 0);
    // The line is taken as endless: x = 20 lies past b, and only the side counts.
    EXPECT_TRUE(points_are_on_same_side_of_line(a, b, QPointF(1, 1), QPointF(20, 3)));
    EXPECT_TRUE(points_are_on_same_side_of_line(a, b, QPointF(1, -1), QPointF(-20, -3)));
    EXPECT_FALSE(points_are_on_same_side_of_line(a, b, QPointF(1, 1), QPointF(1, -1)));
    // A point on the line itself is on neither side, so the answer is false whatever the other
    // point is.
    EXPECT_FALSE(points_are_on_same_side_of_line(a, b, QPointF(5, 0), QPointF(1, 1)));
    // Here the two tested points come first, then a point on the line and its angle. Angle 0 is
    // the x axis and pi / 2 the y axis.
    EXPECT_TRUE(points_are_on_same_side_of_line_by_angle(QPointF(0, 5), QPointF(-3, 1), QPointF(0, 0), 0));
    EXPECT_FALSE(
        points_are_on_same_side_of_line_by_angle(QPointF(1, 0), QPointF(-1, 0), QPointF(0, 0), std::numbers::pi / 2));

    EXPECT_TRUE(point_extends_line(a, b, QPointF(25, 0)));
    // Extending works in both directions: (-7, -7) lies behind the first point.
    EXPECT_TRUE(point_extends_line(QPointF(1, 1), QPointF(2, 2), QPointF(-7, -7)));
    EXPECT_FALSE(point_extends_line(a, b, QPointF(25, 0.5)));
    // Coordinates beyond the single-precision range neither crash nor mislead.
    EXPECT_FALSE(points_are_on_same_side_of_line(a, b, QPointF(1, 1e300), QPointF(1, -1e300)));
}

TEST(OrvGeometryLines, SegmentIntersection)
{
    // Only a true crossing counts; touching, a shared end and overlap do not. In "apart" the
    // second segment crosses the first one's line at x = 2.5, past its end at 1, so testing one
    // segment against the other's line is not enough.
    const struct {
        const char* name;
        QPointF a, b, c, d;
        bool intersects;
    } cases[] = {
        {"crossing diagonals", QPointF(0, 0), QPointF(1, 1), QPointF(1, 0), QPointF(0, 1), true},
        {"shared endpoint", QPointF(0, 0), QPointF(1, 1), QPointF(1, 1), QPointF(2, 0), false},
        {"shared start", QPointF(0, 0), QPointF(1, 1), QPointF(0, 0), QPointF(2, 0), false},
        {"collinear overlapping", QPointF(0, 0), QPointF(4, 0), QPointF(2, 0), QPointF(6, 0), false},
        {"endpoint touching interior", QPointF(0, 0), QPointF(4, 0), QPointF(2, 0), QPointF(2, 3), false},
        {"apart", QPointF(0, 0), QPointF(1, 0), QPointF(2, 1), QPointF(3, -1), false},
        {"parallel", QPointF(0, 0), QPointF(4, 0), QPointF(0, 1), QPointF(4, 1), false},
        {"crossing", QPointF(-5, 1), QPointF(5, -1), QPointF(0, -10), QPointF(1, 10), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line_intersects_line(c.a, c.b, c.c, c.d), c.intersects);
        // Swapping the segments must not change the answer.
        EXPECT_EQ(line_intersects_line(c.c, c.d, c.a, c.b), c.intersects);
    }
}
