/*
 * Feeds points and ease-in settings into a FadePath and reads positions back by fraction, by
 * constant rate and with the ease-in applied. Each test builds its own paths, so nothing carries
 * over between tests. The setters are expected to keep the interpolation current: tests edit
 * points or switch smoothing and query at once, with no rebuild call in between. Exact results are
 * compared where the geometry gives round numbers, bounds where a search decides the value.
 */
#include "core/OrvGeometry.h"
#include "fade/FadePath.h"
#include "fade/TimelineInterpolation2DCatmullRom.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Both axes are checked on their own, so a failure shows which one is off. The default tolerance
// leaves room for rounding only.
void expectPoint(QPointF actual, double x, double y, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), x, tolerance);
    EXPECT_NEAR(actual.y(), y, tolerance);
}

}  // namespace

TEST(FadePath, EmptyPathAnswersNothing)
{
    FadePath path;
    EXPECT_TRUE(OrvIsInvalidPoint(path.pointAtFraction(0.5)));
    EXPECT_TRUE(OrvIsInvalidPoint(path.pointAtConstantRateFraction(0.5)));
    EXPECT_TRUE(OrvIsInvalidPoint(path.easeInPointAtFraction(0.5)));
    EXPECT_TRUE(OrvIsInvalidRect(path.boundingRect()));
    EXPECT_DOUBLE_EQ(path.fractionForPointAtIndex(0), 0.0);
    EXPECT_DOUBLE_EQ(path.lengthInPathCoordinates(), 0.0);
    EXPECT_TRUE(OrvIsInvalidPoint(path.pointAtIndex(0)));
    EXPECT_EQ(path.indexOfPoint({0, 0}), TimelineNotFound);
    FadeLevelEntry level;
    level.setLevel(0.7F);
    level.setPoint({1, 2});
    FadeValueEntry cell;
    // The entry is filled beforehand with values an empty path could not produce, so any write by
    // updateLevelEntry would show.
    path.updateLevelEntry(level, cell, 0.5);
    EXPECT_FLOAT_EQ(level.level(), 0.7F);
    EXPECT_EQ(level.point(), QPointF(1, 2));
}

TEST(FadePath, OnePointWithAndWithoutStartingPoint)
{
    FadePath path;
    path.addPoint({4, 2});
    for (double f : {0.0, 0.5, 1.0}) {
        expectPoint(path.easeInPointAtFraction(f), 4.0, 2.0);
    }
    // With a start set, the single point becomes the end of a straight ease: half of the way from
    // (0, 0) to (4, 2) is (2, 1).
    path.setEaseInStartingPoint({0, 0});
    expectPoint(path.easeInPointAtFraction(0.5), 2.0, 1.0);
    expectPoint(path.easeInPointAtFraction(1.0), 4.0, 2.0);
}

TEST(FadePath, StraightAndSmoothInterpolation)
{
    FadePath path;
    path.setSmoothPath(true);
    path.setPoints({{0, 0}, {10, 0}});
    EXPECT_EQ(dynamic_cast<const TimelineInterpolation2DCatmullRom*>(path.interpolation().get()), nullptr)
        << "two points are straight even when smooth";
    expectPoint(path.pointAtFraction(0.3), 3.0, 0.0);
    EXPECT_DOUBLE_EQ(path.fractionForPointAtIndex(0), 0.0);
    EXPECT_DOUBLE_EQ(path.fractionForPointAtIndex(1), 1.0);

    path.setPoints({{0, 0}, {1, 0}, {10, 0}});
    EXPECT_NE(dynamic_cast<const TimelineInterpolation2DCatmullRom*>(path.interpolation().get()), nullptr);
    // Segments of unequal lengths: by time and by length part.
    EXPECT_GT(std::abs(path.pointAtFraction(0.25).x() - path.pointAtConstantRateFraction(0.25).x()), 1.0);
    // Unchanged setting: nothing rebuilt.
    const auto before = path.interpolation();
    path.setSmoothPath(true);
    // Comparing pointers is reliable here because the held copy keeps the old interpolation alive,
    // so a rebuilt one could not reuse its address.
    EXPECT_EQ(path.interpolation(), before);
    path.setSmoothPath(false);
    // Straight interpolation divides the fraction by length, not by segment: a quarter of the
    // length 10 is 2.5, whereas half of the first segment would be 0.5. That is why both queries
    // agree once smoothing is off.
    expectPoint(path.pointAtFraction(0.25), 2.5, 0.0);
    expectPoint(path.pointAtConstantRateFraction(0.25), 2.5, 0.0);
}

TEST(FadePath, CoincidentPoints)
{
    FadePath path;
    // The path has a total length of zero, so dividing by the length would give no number. Every
    // fraction must still answer the shared point.
    path.setPoints({{3, 3}, {3, 3}, {3, 3}});
    path.setEaseInFraction(0.5);
    for (double f : {0.0, 0.2, 0.7, 1.0}) {
        expectPoint(path.easeInPointAtFraction(f), 3.0, 3.0);
    }
    EXPECT_EQ(path.easeInTangentVector(), QSizeF(0, 0));
    path.setEaseInStartingPoint({3, 3});
    EXPECT_DOUBLE_EQ(path.easeInDynamicFraction(), 0.0001);
    FadePath noEase;
    noEase.setPoints({{3, 3}, {3, 3}});
    // Neither an ease-in fraction nor a start is set on this path, so there is nothing to merge
    // and the result is 0 instead of the smallest step.
    EXPECT_DOUBLE_EQ(noEase.easeInDynamicFraction(), 0.0);
}

TEST(FadePath, EaseInMergesIntoThePath)
{
    FadePath path;
    path.setPoints({{0, 0}, {10, 0}});
    path.setEaseInFraction(-1.0);
    EXPECT_DOUBLE_EQ(path.easeInFraction(), 0.0);
    path.setEaseInFraction(2.0);
    EXPECT_DOUBLE_EQ(path.easeInFraction(), 1.0);

    path.setEaseInFraction(0.5);
    path.setEaseInStartingPoint({0, 0});
    EXPECT_DOUBLE_EQ(path.easeInDynamicFraction(), 0.0001) << "a start on the path merges one step on";

    path.setEaseInStartingPoint({5, 5});
    // The merge fraction is read back, not predicted. It only has to lie above the smallest step
    // and no higher than the ease-in fraction of 0.5.
    const double d = path.easeInDynamicFraction();
    EXPECT_GT(d, 0.0001);
    EXPECT_LE(d, 0.5);
    expectPoint(path.easeInPointAtFraction(0.0), 5.0, 5.0);
    // At the merge fraction the position is on the path and then travels it.
    const QPointF merge = path.easeInPointAtFraction(d);
    EXPECT_NEAR(merge.y(), 0.0, 1e-6);
    expectPoint(path.easeInPointAtFraction(0.8), 8.0, 0.0, 1e-9);
    // Half way to the merge the position must have left the start at y = 5 without having reached
    // the path at y = 0.
    const QPointF halfway = path.easeInPointAtFraction(d / 2.0);
    EXPECT_GT(halfway.y(), 0.0);
    EXPECT_LT(halfway.y(), 5.0);

    // The start (5, 5) is still set; a fraction of 0 alone switches the easing off.
    path.setEaseInFraction(0.0);
    // No easing: on the path from the first tick.
    expectPoint(path.easeInPointAtFraction(0.1), 1.0, 0.0);
}

TEST(FadePath, PointEditing)
{
    FadePath path;
    path.setPoints({{0, 0}, {1, 1}, {2, 2}});
    // A point matches when each axis is off by less than 0.00001: 0.000009 is found, 0.00001 is
    // already too far.
    EXPECT_EQ(path.indexOfPoint({1.000009, 0.999991}), 1);
    EXPECT_EQ(path.indexOfPoint({1.00001, 1.0}), TimelineNotFound);
    // An index past the end appends: three points become five, with (6, 6) last.
    path.insertPathPoints({{5, 5}, {6, 6}}, 99);
    EXPECT_EQ(path.numberOfPoints(), 5u);
    EXPECT_EQ(path.pointAtIndex(4), QPointF(6, 6));
    // Indexes refer to the list as it was before the removal, so 0 and 3 take out (0, 0) and (5,
    // 5). Index 17 does not exist and is skipped.
    path.removePointsAtIndexes({0, 3, 17});
    EXPECT_TRUE(path.pointsAreEqualToPoints({{1, 1}, {2, 2}, {6, 6}}));
    path.translatePointsAtIndexes({0}, 1.0, -1.0);
    // Scaling works on the distance from the centre (2, 2): for (6, 6) that is 4 on each axis,
    // giving 2 + 4 * 0.5 = 4 and 2 + 4 * 2 = 10.
    path.scalePointsAtIndexes({2}, 0.5, 2.0, {2, 2});
    EXPECT_TRUE(path.pointsAreEqualToPoints({{2, 0}, {2, 2}, {4, 10}}));
    // Moving and scaling points must also refresh the interpolation; a stale one would still end
    // at (6, 6).
    expectPoint(path.pointAtConstantRateFraction(1.0), 4.0, 10.0);
    path.clearPoints();
    EXPECT_EQ(path.interpolation(), nullptr);
    EXPECT_TRUE(FadePath().pointsAreEqualToPoints({}));
}

TEST(FadePath, CopiesAndEquivalence)
{
    FadePath path;
    path.setPoints({{0, 0}, {4, 0}, {4, 4}});
    path.setSmoothPath(true);
    path.setEaseInFraction(0.3);
    path.setEaseInStartingPoint({-2, 1});
    const FadePath copied(path);
    EXPECT_TRUE(copied.isEquivalentToPath(path));
    EXPECT_DOUBLE_EQ(copied.easeInDynamicFraction(), path.easeInDynamicFraction());
    EXPECT_EQ(copied.easeInPointAtFraction(0.1), path.easeInPointAtFraction(0.1));
    FadePath other(path);
    // Only the y of the start differs, which is enough to break equivalence.
    other.setEaseInStartingPoint({-2, 1.5});
    EXPECT_FALSE(other.isEquivalentToPath(path));
}

TEST(FadePath, ValueMappings)
{
    FadePath path;
    path.setPoints({{0, 0}, {10, 20}});
    FadeValueEntry cell;
    FadeLevelEntry level;
    path.updateLevelEntry(level, cell, 0.5);
    EXPECT_EQ(level.point(), QPointF(5, 10));
    cell.setValueMapping(FadeValueEntry::MapX);
    path.updateLevelEntry(level, cell, 0.5);
    EXPECT_FLOAT_EQ(level.level(), 5.0F);
    cell.setValueMapping(FadeValueEntry::MapY);
    path.updateLevelEntry(level, cell, 0.5);
    EXPECT_FLOAT_EQ(level.level(), 10.0F);
    // 7 is no known mapping. The level is set to -1 first because neither axis gives that at 0.5,
    // so an unwanted write would be seen.
    cell.setValueMapping(7);
    level.setLevel(-1.0F);
    path.updateLevelEntry(level, cell, 0.5);
    EXPECT_FLOAT_EQ(level.level(), -1.0F);
}
