/*
 * Exercises interpolation over lists of values or points with matching times: straight lines,
 * cubic Bezier curves and Catmull-Rom splines. Positions are read either by time or by elapsed
 * fraction, and nearest-point queries also report a segment index. A miss gives an invalid point
 * and TimelineNotFound. Mismatched or too short input to the interpolations throws, while a spline
 * with too few control points logs a message and stays invalid. The Catmull-Rom interpolation
 * combines the other parts: a spline for positions, a sampled path for lengths and a
 * one-dimensional interpolation for timing.
 */
#include "core/OrvGeometry.h"
#include "fade/OrvCatmullRomSpline.h"
#include "fade/TimelineInterpolation1DCubicBezier.h"
#include "fade/TimelineInterpolation2DCatmullRom.h"
#include "fade/TimelineInterpolationLinear.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectPoint(QPointF actual, double x, double y, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), x, tolerance);
    EXPECT_NEAR(actual.y(), y, tolerance);
}

}  // namespace

TEST(TimelineInterpolationLinear, StraightPathLengthsAndConstantSpeed)
{
    const auto path = TimelineInterpolationLinear::make2D({{0, 0}, {3, 4}, {3, 10}}, {0.0, 0.9, 1.0});
    // The legs measure 5 (a 3-4-5 triangle) and 6.
    EXPECT_DOUBLE_EQ(path->totalLength(), 11.0);
    EXPECT_DOUBLE_EQ(path->lengthToPointAtIndex(1), 5.0);
    // Half of 11 is 5.5, which is 0.5 into the second leg, although the time 0.9 belongs to its
    // start.
    expectPoint(path->pointAtElapsedFraction(0.5), 3.0, 4.5);
    // The point times do not move the points: by time and by length agree.
    for (double f : {0.0, 0.1, 0.45, 0.5, 0.99, 1.0, -1.0, 2.0}) {
        const QPointF a = path->pointAtTime(f);
        const QPointF b = path->pointAtElapsedFraction(f);
        EXPECT_TRUE(OrvPointsAreIdentical(a, b)) << f;
    }
    expectPoint(path->pointAtElapsedFraction(-1.0), 0.0, 0.0);
    expectPoint(path->pointAtElapsedFraction(7.0), 3.0, 10.0);
}

TEST(TimelineInterpolationLinear, CoincidentAndSinglePoints)
{
    const auto same = TimelineInterpolationLinear::make2D({{2, 3}, {2, 3}, {2, 3}}, {0.0, 0.5, 1.0});
    // The total length is zero here, so a fraction of it must still yield the shared point and not
    // a NaN from a division by zero.
    for (double f : {0.0, 0.3, 0.7, 1.0}) {
        expectPoint(same->pointAtElapsedFraction(f), 2.0, 3.0);
    }
    const auto single = TimelineInterpolationLinear::make2D({{2, 3}}, {0.0});
    expectPoint(single->pointAtElapsedFraction(0.4), 2.0, 3.0);
    // A single point gets a unit box centred on it: 2 - 0.5 = 1.5 and 3 - 0.5 = 2.5.
    const QRectF bounds = single->boundingRect();
    EXPECT_DOUBLE_EQ(bounds.x(), 1.5);
    EXPECT_DOUBLE_EQ(bounds.y(), 2.5);
    EXPECT_DOUBLE_EQ(bounds.width(), 1.0);
    EXPECT_DOUBLE_EQ(bounds.height(), 1.0);
    // Preset to a value that is no valid answer, to prove that a miss overwrites it. One point
    // forms no segment, so even an exact hit is a miss.
    std::int64_t index = 42;
    EXPECT_TRUE(OrvIsInvalidPoint(single->pointOnPathNearestPoint({2, 3}, 10.0, &index)));
    EXPECT_EQ(index, TimelineNotFound);
}

TEST(TimelineInterpolationLinear, NearestPointWithinTolerance)
{
    const auto path = TimelineInterpolationLinear::make2D({{0, 0}, {2, 0}}, {0.0, 1.0});
    std::int64_t index = 7;
    // The point lies exactly 1.0 from the path: 0.5 misses it and 1.0 finds it, so the tolerance
    // is inclusive.
    EXPECT_TRUE(OrvIsInvalidPoint(path->pointOnPathNearestPoint({1, 1}, 0.5, &index)));
    EXPECT_EQ(index, TimelineNotFound);
    expectPoint(path->pointOnPathNearestPoint({1, 1}, 1.0, &index), 1.0, 0.0, 1e-12);
    EXPECT_EQ(index, 0);
    // Beyond an end the answer is the end.
    expectPoint(path->pointOnSegmentAtIndex(0, {5, 1}), 2.0, 0.0, 1e-12);
    // Two points form only segment 0; index 1 names the last point, where no segment starts.
    EXPECT_TRUE(OrvIsInvalidPoint(path->pointOnSegmentAtIndex(1, {1, 1})));

    const auto corner = TimelineInterpolationLinear::make2D({{0, 0}, {2, 0}, {2, 2}}, {0.0, 0.5, 1.0});
    // The point is 0.1 from the vertical leg and 1.0 from the horizontal one, so the second
    // segment wins.
    EXPECT_EQ(corner->indexOfPointForSegmentContainingPoint({1.9, 1.0}, 0.5), 1);
    EXPECT_EQ(corner->indexOfPointForSegmentContainingPoint({1.0, 0.1}, 0.5), 0);
    // Both legs are 1.0 away, beyond the tolerance.
    EXPECT_EQ(corner->indexOfPointForSegmentContainingPoint({1.0, 1.0}, 0.5), TimelineNotFound);
    EXPECT_EQ(corner->indexOfPointForSegmentContainingPoint({2.0, 0.0}, 0.5), 0) << "the first on ties";
}

TEST(TimelineInterpolationLinear, OneDimensionalValues)
{
    const auto line = TimelineInterpolationLinear::make1D({0.0, 10.0}, {0.0, 1.0});
    EXPECT_DOUBLE_EQ(line->valueAtTime(0.25), 2.5);
    EXPECT_DOUBLE_EQ(line->valueAtTime(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(line->valueAtTime(2.0), 10.0);
    const auto three = TimelineInterpolationLinear::make1D({0.0, 4.0, 2.0}, {0.0, 0.5, 1.0});
    // 0.75 is halfway through the second segment: 4 + (2 - 4) * 0.5 = 3.
    EXPECT_DOUBLE_EQ(three->valueAtTime(0.75), 3.0);
    // A time on a boundary belongs to the segment that starts there. At 1.0 none starts, so the
    // index is not found, although valueAtTime still holds the last value from there on.
    EXPECT_EQ(three->segmentIndexAtTime(0.5), 1);
    EXPECT_EQ(three->segmentIndexAtTime(1.0), TimelineNotFound);
    EXPECT_EQ(three->segmentIndexAtTime(-0.1), TimelineNotFound);
    // Times that end before 1: the last value holds instead of reading past the list.
    const auto shortTimes = TimelineInterpolationLinear::make1D({0.0, 4.0, 2.0}, {0.0, 0.25, 0.5});
    EXPECT_DOUBLE_EQ(shortTimes->valueAtTime(0.75), 2.0);
}

TEST(TimelineInterpolationLinear, BrokenContractsThrow)
{
    EXPECT_THROW(TimelineInterpolationLinear::make1D({1.0}, {}), TimelineInterpolationError);
    EXPECT_THROW(TimelineInterpolationLinear::make1D({}, {}), TimelineInterpolationError);
    EXPECT_THROW(TimelineInterpolationLinear::make2D({{0, 0}}, {0.0, 1.0}), TimelineInterpolationError);
    EXPECT_THROW(TimelineInterpolationLinear::make2D({}, {}), TimelineInterpolationError);
    // Construction succeeds here; it is reading a 2D path as a value, or a 1D line as a point,
    // that throws.
    EXPECT_THROW(TimelineInterpolationLinear::make2D({{0, 0}}, {0.0})->valueAtTime(0.5), TimelineInterpolationError);
    EXPECT_THROW(TimelineInterpolationLinear::make1D({1.0}, {0.0})->pointAtTime(0.5), TimelineInterpolationError);
}

TEST(TimelineInterpolation1DCubicBezier, SlopesAndValues)
{
    const TimelineInterpolation1DCubicBezierSegment piece({0.0, 0.0, 1.0, 1.0}, 0.0, 1.0);
    // At the middle the weights are 1/8, 3/8, 3/8 and 1/8, so the two upper control values add up
    // to 0.5.
    EXPECT_DOUBLE_EQ(piece.valueAtTime(0.5), 0.5);
    // A segment needs exactly four control values.
    EXPECT_THROW(TimelineInterpolation1DCubicBezierSegment({0.0, 1.0}, 0.0, 1.0), TimelineInterpolationError);

    const std::vector<double> rising = TimelineInterpolation1DCubicBezier::slopesForValues({0.0, 0.5, 1.0}, {0.0, 0.5, 1.0});
    ASSERT_EQ(rising.size(), 3u);
    for (double slope : rising) {
        EXPECT_NEAR(slope, 1.0, 1e-12);
    }
    const TimelineInterpolation1DCubicBezier curve({0.0, 0.5, 1.0}, {0.0, 0.5, 1.0});
    EXPECT_NEAR(curve.valueAtTime(0.5), 0.5, 1e-12);
    // Outside its times the cubic curve gives 0, even past the end where the last value is 1.0;
    // the linear interpolation holds its end values instead.
    EXPECT_DOUBLE_EQ(curve.valueAtTime(-0.1), 0.0);
    EXPECT_DOUBLE_EQ(curve.valueAtTime(1.1), 0.0);

    const std::vector<double> peak = TimelineInterpolation1DCubicBezier::slopesForValues({0.0, 1.0, 0.0}, {0.0, 0.5, 1.0});
    ASSERT_EQ(peak.size(), 3u);
    // The slope changes from 2 to -2 at the peak, so the tangent there must be flat or the curve
    // would overshoot 1.0.
    EXPECT_DOUBLE_EQ(peak[1], 0.0);
    // The control values sit a third of the span in, with the slope of their end.
    const TimelineInterpolation1DCubicBezier four({0.0, 1.0, 2.0, 3.0}, {0.0, 1.0, 2.0, 3.0});
    ASSERT_EQ(four.segments().size(), 3u);
    // The factor is 0.33333, not an exact third: 1.0 / 3.0 would differ by about 3.3e-6 and fail
    // this tolerance.
    EXPECT_NEAR(four.segments()[1].v1(), 1.0 + 0.33333, 1e-12);
    EXPECT_NEAR(four.segments()[1].v2(), 2.0 - 0.33333, 1e-12);
    // Steps smaller than a hundredth of the range flatten the slope in proportion.
    const std::vector<double> small =
        TimelineInterpolation1DCubicBezier::slopesForValues({0.0, 0.001, 1.0}, {0.0, 0.5, 1.0});
    // The first step is 0.001, a tenth of the 0.01 threshold. The plain slope between the outer
    // neighbours, 1.0, would fail this bound.
    EXPECT_LT(std::abs(small[1]), 0.25);
}

TEST(OrvCatmullRomSpline, SegmentTangentsAndTension)
{
    // Uniform, tension 0: the classic tangent (P2 - P0) / 2 at the start.
    const OrvCatmullRomSplineSegment uniform({{0, 0}, {1, 0}, {2, 1}, {3, 1}}, 0.0, 0.0);
    EXPECT_FLOAT_EQ(uniform.c().x, 1.0F);
    EXPECT_FLOAT_EQ(uniform.c().y, 0.5F);
    // The segment runs only between the two middle control points; the outer two just shape its
    // tangents.
    expectPoint(uniform.pointAt(0.0), 1.0, 0.0, 1e-6);
    expectPoint(uniform.pointAt(1.0), 2.0, 1.0, 1e-6);
    // Tension 1: no tangents, an eased straight line.
    const OrvCatmullRomSplineSegment tight({{-1, 0}, {0, 0}, {1, 0}, {2, 0}}, 0.5, 1.0);
    EXPECT_FLOAT_EQ(tight.c().x, 0.0F);
    expectPoint(tight.pointAt(0.5), 0.5, 0.0, 1e-6);
    // With zero tangents the position is 3t^2 - 2t^3, which is 0.028 at 0.1 and so behind a
    // constant-speed line.
    EXPECT_LT(tight.pointAt(0.1).x(), 0.1);
    // Equal neighbours: the segment stays put.
    const OrvCatmullRomSplineSegment still({{0, 0}, {1, 1}, {1, 1}, {2, 0}}, 0.5, 0.0);
    for (double t : {0.0, 0.3, 1.0}) {
        expectPoint(still.pointAt(t), 1.0, 1.0);
    }
    EXPECT_THROW(OrvCatmullRomSplineSegment({{0, 0}}, 0.5, 0.0), TimelineInterpolationError);
}

TEST(OrvCatmullRomSpline, OpenAndClosedPaths)
{
    const OrvCatmullRomSpline open({{0, 0}, {1, 1}, {2, 0}});
    ASSERT_EQ(open.segments().size(), 2u);
    // An open path has no neighbour beyond its ends, so one is made by reflection: 2 * (0, 0) -
    // (1, 1) = (-1, -1), and at the far end 2 * (2, 0) - (1, 1) = (3, -1).
    expectPoint(open.segments()[0].p0(), -1.0, -1.0);
    expectPoint(open.segments()[1].p3(), 3.0, -1.0);
    expectPoint(open.pointAtNormalizedTime(0.0), 0.0, 0.0, 1e-6);
    expectPoint(open.pointAtNormalizedTime(0.5), 1.0, 1.0, 1e-6);
    expectPoint(open.pointAtNormalizedTime(1.0), 2.0, 0.0, 1e-6);

    // The last point nearly equals the first, which is enough to count as closed. The outer
    // neighbours then wrap around the loop instead of being reflected.
    const OrvCatmullRomSpline closed({{0, 0}, {1, 0}, {1, 1}, {0.00000001, 0}});
    ASSERT_EQ(closed.segments().size(), 3u);
    expectPoint(closed.segments()[0].p0(), 1.0, 1.0);
    expectPoint(closed.segments()[2].p3(), 1.0, 0.0);

    // The capture must exist before the spline is built, because the message is logged during
    // construction.
    tovratest::LogCapture log;
    const OrvCatmullRomSpline lonely({{4, 4}});
    EXPECT_FALSE(lonely.isValid());
    // An invalid spline answers with the origin, not with its only point.
    expectPoint(lonely.pointAtNormalizedTime(0.5), 0.0, 0.0);
    EXPECT_TRUE(log.contains(QStringLiteral("OrvCatmullRomSpline initialized with fewer than two control points")));
}

TEST(TimelineInterpolation2DCatmullRom, SampledPathAndIndexes)
{
    const TimelineInterpolation2DCatmullRom smooth({{0, 0}, {1, 1}, {4, 0}}, {0.0, 0.5, 1.0});
    // 20 samples per segment plus the start and the end.
    EXPECT_GE(smooth.approximatePath().numPoints(), 42u);
    // Control point 2 sits at sample 2 * 20 = 40.
    EXPECT_DOUBLE_EQ(smooth.lengthToPointAtIndex(2), smooth.approximatePath().lengthToPointAtIndex(40));
    expectPoint(smooth.pointAtTime(0.5), 1.0, 1.0, 1e-6);
    expectPoint(smooth.pointAtElapsedFraction(1.0), 4.0, 0.0, 1e-6);

    // The nearest sample segment divided by 20 names the spline segment.
    std::int64_t index = -1;
    // 0.85 lies between the times 0.5 and 1.0, hence on spline segment 1.
    const QPointF onSecond = smooth.pointAtTime(0.85);
    EXPECT_FALSE(OrvIsInvalidPoint(smooth.pointOnPathNearestPoint(onSecond, 0.01, &index)));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(OrvIsInvalidPoint(smooth.pointOnPathNearestPoint({100, 100}, 0.01, &index)));
    EXPECT_EQ(index, TimelineNotFound);

    // The spline type moves pointAtTime but not the sampled path.
    TimelineInterpolation2DCatmullRom changed(smooth);
    // Read before the type changes, as the baseline for the comparisons after it.
    const double length = changed.totalLength();
    const QRectF bounds = changed.boundingRect();
    const QPointF byLength = changed.pointAtElapsedFraction(0.3);
    const QPointF byTime = changed.pointAtTime(0.3);
    changed.setSplineType(OrvCatmullRomSpline::Uniform);
    EXPECT_FALSE(OrvPointsAreIdentical(changed.pointAtTime(0.3), byTime));
    EXPECT_TRUE(OrvPointsAreIdentical(changed.pointAtElapsedFraction(0.3), byLength));
    EXPECT_EQ(changed.totalLength(), length);
    EXPECT_EQ(changed.boundingRect(), bounds);

    // At least three points are needed, and as many times as points.
    EXPECT_THROW(TimelineInterpolation2DCatmullRom({{0, 0}, {1, 1}}, {0.0, 1.0}), TimelineInterpolationError);
    EXPECT_THROW(TimelineInterpolation2DCatmullRom({{0, 0}, {1, 1}, {2, 2}}, {0.0, 1.0}), TimelineInterpolationError);
}

TEST(TimelineInterpolation2DCatmullRom, SmoothTimingIsCubic)
{
    TimelineInterpolation2DCatmullRom smooth({{0, 0}, {1, 1}, {2, 0}, {3, 3}}, {0.0, 0.2, 0.6, 1.0});
    // The pointer form of dynamic_cast gives null on a mismatch, so these checks tell which timing
    // class is in use.
    EXPECT_NE(dynamic_cast<const TimelineInterpolationLinear*>(&smooth.timingInterpolation()), nullptr);
    smooth.setSmoothTiming(true);
    EXPECT_NE(dynamic_cast<const TimelineInterpolation1DCubicBezier*>(&smooth.timingInterpolation()), nullptr);
    // 0.6 is the time of the third of four points, at 2 of 3 spans, and the cubic timing must pass
    // through it.
    EXPECT_NEAR(smooth.timingInterpolation().valueAtTime(0.6), 2.0 / 3.0, 1e-12);
}
