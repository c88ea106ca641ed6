/*
 * Checks how fade functions turn a start value, an end value and an elapsed fraction into a level.
 * The level tests pass a prepared value entry through updateLevelEntry and read back what it
 * wrote. The others check that settings survive a setter or a copy, and that a mirrored down shape
 * follows the up shape.
 */
#include "fade/FadeFunction.h"
#include "fade/FadePath.h"
#include "support/QtPrinters.h"

#include "FadeLevelUtilitiesDouble.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

FadeValueEntry cell(double start, double end)
{
    FadeValueEntry entry(0, 0);
    entry.setStartValue(start);
    entry.setEndValue(end);
    entry.setLive(true);
    return entry;
}

// Starts from a fresh level entry on each call, so nothing carries over from an earlier fraction.
float levelAt(FadeFunction& function, const FadeValueEntry& entry, double fraction)
{
    FadeLevelEntry level;
    function.updateLevelEntry(level, entry, fraction);
    return level.level();
}

}  // namespace

TEST(FadeShapesFunction, LinearDomainWithStandardCurves)
{
    FadeShapesFunction shapes;
    EXPECT_FLOAT_EQ(levelAt(shapes, cell(0.0, 1.0), 0.25), 0.25F);
    EXPECT_FLOAT_EQ(levelAt(shapes, cell(0.0, 1.0), 1.0), 1.0F);
    // Past the end the level holds at 1.0 instead of extrapolating to 1.5.
    EXPECT_FLOAT_EQ(levelAt(shapes, cell(0.0, 1.0), 1.5), 1.0F);
    EXPECT_FLOAT_EQ(levelAt(shapes, cell(1.0, 0.0), 0.25), 0.75F);
    for (double p : {0.0, 0.4, 1.0}) {
        EXPECT_FLOAT_EQ(levelAt(shapes, cell(0.6, 0.6), p), 0.6F) << "start equal to end stays";
    }
}

TEST(FadeShapesFunction, FallingSCurveAndParametricUseNegativeHeight)
{
    FadeShapesFunction shapes;
    FadeShape s;
    s.setType(FadeShape::SCurve);
    shapes.setDownShape(s);
    // The midpoint is 1.0 + 0.5 * -0.8 = 0.6, as on a straight line, so this checks the sign of
    // the height, not the bend.
    EXPECT_NEAR(levelAt(shapes, cell(1.0, 0.2), 0.5), 0.6, 1e-6);
    EXPECT_NEAR(levelAt(shapes, cell(1.0, 0.2), 0.0), 1.0, 1e-6);
    EXPECT_NEAR(levelAt(shapes, cell(1.0, 0.2), 1.0), 0.2, 1e-6);
    FadeShape parametric;
    parametric.setType(FadeShape::Parametric);
    parametric.setCurveParameter(2.0F);
    shapes.setDownShape(parametric);
    // The eased part is 1 - cos(pi / 8), about 0.076; times the height of -0.8 it brings the level
    // to about 0.939.
    const double expected = 1.0 + (1.0 - std::cos(0.25 * std::numbers::pi / 2.0)) * -0.8;
    EXPECT_NEAR(levelAt(shapes, cell(1.0, 0.2), 0.5), expected, 1e-6);
}

TEST(FadeShapesFunction, DecibelDomainFallsInDecibels)
{
    const auto utilities = std::make_shared<FadeLevelUtilitiesDouble>();
    FadeShapesFunction shapes;
    shapes.setDomain(FadeDomain::newDecibelDomain());
    shapes.setUtilities(utilities);
    // 0.5 is about -6.02 dB, so halfway is -3.01 dB or 0.707; a linear fade would give 0.75.
    const float halfway = levelAt(shapes, cell(1.0, 0.5), 0.5);
    EXPECT_NEAR(20.0 * std::log10(static_cast<double>(halfway)), 20.0 * std::log10(0.5) / 2.0, 1e-4);
    EXPECT_NEAR(halfway, std::sqrt(0.5), 1e-5);
    // A new domain keeps the utilities of the one it replaces.
    shapes.setDomain(FadeDomain::newSliderDomain());
    EXPECT_EQ(shapes.utilities(), utilities);
}

TEST(FadeShapesFunction, FadeModeSetsAbsoluteSliderPositions)
{
    FadeShapesFunction shapes;
    shapes.setDomain(FadeDomain::newSliderDomain());
    // One function runs through all modes, so going from 2 to 3 also proves that the flag is
    // cleared again.
    for (const auto& [mode, absolute] : {std::pair{0, false}, {1, true}, {2, true}, {3, false}, {9, false}}) {
        shapes.setFadeMode(mode);
        EXPECT_EQ(shapes.domain().absolute(), absolute) << mode;
    }
}

TEST(FadeShapesFunction, MirroredCurves)
{
    FadeShapesFunction shapes;
    FadeShape up = FadeShape::newShapeFromOldUpShapeEntries(
        {std::make_shared<FadeShapeEntry>(0.0F, 0.0F), std::make_shared<FadeShapeEntry>(0.2F, 0.8F),
         std::make_shared<FadeShapeEntry>(1.0F, 1.0F)});
    shapes.setUpShape(up);
    // The up shape is already set here, so switching mirroring on must itself derive the down
    // shape.
    shapes.setMirrorShape(true);
    FadeShape expectedDown(up);
    expectedDown.reverseEntries();
    EXPECT_TRUE(shapes.downShape() == expectedDown);
    const std::shared_ptr<FadeFunction> copied = shapes.copyFunction();
    // The cast is unchecked and holds only while copyFunction returns the same concrete type.
    const auto& copy = static_cast<const FadeShapesFunction&>(*copied);
    EXPECT_TRUE(copy.upShape() == up);
    EXPECT_TRUE(copy.downShape() == expectedDown);
    EXPECT_TRUE(copy.mirrorShape());
}

TEST(FadeRepeatFunction, HoldsTheStartValue)
{
    FadeRepeatFunction repeat;
    for (double p : {0.0, 0.5, 1.0}) {
        FadeLevelEntry level;
        // Moved off the origin first, so the check below proves that the update resets the point.
        level.setPoint({4, 5});
        repeat.updateLevelEntry(level, cell(0.3, 0.9), p);
        EXPECT_FLOAT_EQ(level.level(), 0.3F);
        EXPECT_EQ(level.point(), QPointF(0, 0));
    }
    EXPECT_EQ(repeat.fadeType(), 0);
    EXPECT_EQ(repeat.copyFunction()->fadeType(), 0);
}
