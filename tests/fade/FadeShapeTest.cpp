/*
 * Compares the values FadeShape gives along its curves with formulas worked out again here, then
 * checks how its list of entries behaves under editing, reversing, copying and restoring. Entries
 * hold t and v between 0 and 1, and the rectangle passed to a query scales them to its own
 * coordinates. The entries are shared objects linked to their neighbours, so the tests look at
 * both the order in the list and the links. Refused edits are recognised by their log message and
 * by an entry list that keeps its two entries.
 */
#include "fade/FadeShape.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// With this rectangle the result of yForX is the curve's own value, without offset or scale.
const QRectF unitSquare(0.0, 0.0, 1.0, 1.0);

// The curves' formulas, in the precision they are evaluated in.
float sCurve(float n)
{
    // The angle runs from pi to 2 pi, so the cosine climbs from -1 to 1 and the result from 0 to
    // 1, passing 0.5 at n = 0.5.
    const float a = n + 1.0F;
    // The product is formed in double and rounded to float before the cosine. Another order of
    // rounding could change the last bit, which the strict comparisons below would notice.
    const float c = std::cos(static_cast<float>(static_cast<double>(a) * std::numbers::pi));
    return static_cast<float>(0.5 + 0.5 * static_cast<double>(c));
}

float parametricRising(float n, float p)
{
    // The angle falls from pi / 2 to 0, so the value climbs from 0 to 1. With p = 1 this equals
    // the sine of n * pi / 2.
    return std::cos(static_cast<float>(static_cast<double>(std::pow(1.0F - n, p)) * (std::numbers::pi / 2.0)));
}

float parametricFalling(float n, float p)
{
    // This is the rising curve turned around: the result equals 1 minus the rising value at 1 - n.
    // It too goes from 0 to 1, and the negative height of the rectangle makes it fall.
    return 1.0F - std::cos(static_cast<float>(static_cast<double>(std::pow(n, p)) * (std::numbers::pi / 2.0)));
}

FadeShape shapeOfType(FadeShape::Type type, float parameter = 1.0F)
{
    FadeShape shape;
    shape.setType(type);
    shape.setCurveParameter(parameter);
    return shape;
}

FadeShapeEntryList entries(std::initializer_list<std::pair<float, float>> points)
{
    FadeShapeEntryList list;
    for (const auto& [t, v] : points) {
        // Every call creates new entries, so shapes built from separate calls share none.
        list.push_back(std::make_shared<FadeShapeEntry>(t, v));
    }
    return list;
}

}  // namespace

TEST(FadeShape, EveryCurveAtFixedFractions)
{
    const QRectF rising(0.0, 0.2, 1.0, 0.6);
    // A negative height describes a fall, from 0.8 down to 0.2. Its sign also decides which
    // parametric formula applies.
    const QRectF falling(0.0, 0.8, 1.0, -0.6);
    const float fractions[] = {0.0F, 0.1F, 0.25F, 0.5F, 0.75F, 0.9F, 1.0F};
    for (float x : fractions) {
        SCOPED_TRACE(x);
        const double n = static_cast<double>(x);
        // Custom and linear through (0, 0), (1, 1): the straight line.
        EXPECT_NEAR(FadeShape().yForX(x, rising, 0.001F), static_cast<float>(0.2 + n * 0.6), 1e-9);
        // At x = 0.25 this is 0.2 + 0.25 * 0.6 = 0.35. The tolerance is smaller than the gap
        // between neighbouring floats in this range, so the results must match to the last bit.
        EXPECT_NEAR(shapeOfType(FadeShape::Linear).yForX(x, rising, 0.001F), static_cast<float>(0.2 + n * 0.6), 1e-9);
        EXPECT_NEAR(shapeOfType(FadeShape::SCurve).yForX(x, rising, 0.001F),
                    static_cast<float>(0.2 + static_cast<double>(sCurve(x)) * 0.6), 1e-9);
        EXPECT_NEAR(shapeOfType(FadeShape::SCurve).yForX(x, falling, 0.001F),
                    static_cast<float>(0.8 + static_cast<double>(sCurve(x)) * -0.6), 1e-9);
        // The exponents lie below, at and above 1, so the curve is bent both ways from its plain
        // form.
        for (float p : {0.5F, 1.0F, 3.0F}) {
            SCOPED_TRACE(p);
            EXPECT_NEAR(shapeOfType(FadeShape::Parametric, p).yForX(x, rising, 0.001F),
                        static_cast<float>(0.2 + static_cast<double>(parametricRising(x, p)) * 0.6), 1e-9);
            EXPECT_NEAR(shapeOfType(FadeShape::Parametric, p).yForX(x, falling, 0.001F),
                        static_cast<float>(0.8 + static_cast<double>(parametricFalling(x, p)) * -0.6), 1e-9);
        }
    }
    // The shapes' own landmarks.
    EXPECT_NEAR(shapeOfType(FadeShape::SCurve).yForX(0.5F, unitSquare, 0.001F), 0.5, 1e-6);
    EXPECT_NEAR(shapeOfType(FadeShape::Parametric).yForX(0.3F, unitSquare, 0.001F), std::sin(0.3 * std::numbers::pi / 2), 1e-6);
    // A rectangle without width leaves no fraction to compute, as x would be divided by zero; its
    // starting y of 3 is the answer.
    EXPECT_FLOAT_EQ(shapeOfType(FadeShape::SCurve).yForX(0.5F, QRectF(0, 3, 0, 1), 0.001F), 3.0F);
}

TEST(FadeShape, CustomCurveThroughInnerControlPoints)
{
    FadeShape peak = FadeShape::newShapeFromOldUpShapeEntries(entries({{0, 0}, {0.5F, 1}, {1, 0}}));
    // The bisection stops within the resolution in x: y is off by at most slope times it.
    EXPECT_NEAR(peak.yForX(0.0F, unitSquare, 0.001F), 0.0, 0.002 + 1e-6);
    EXPECT_NEAR(peak.yForX(1.0F, unitSquare, 0.001F), 0.0, 0.002 + 1e-6);
    // The inner entry pulls the curve without lying on it: its v is 1, but the curve reaches only
    // 2 * 0.5 * 0.5 = 0.5.
    EXPECT_NEAR(peak.yForX(0.5F, unitSquare, 0.001F), 0.5, 0.001);
    // Quadratic Bezier (0,0), (0.5,1), (1,0) has y = 2t(1-t) where x = t.
    EXPECT_NEAR(peak.yForX(0.25F, unitSquare, 0.0001F), 0.375, 0.001);

    // Four points: pieces meet at the midpoint of the inner edge.
    FadeShape wave = FadeShape::newShapeFromOldUpShapeEntries(entries({{0, 0}, {0.25F, 1}, {0.75F, 0}, {1, 1}}));
    // The inner edge runs from (0.25, 1) to (0.75, 0), so its midpoint is (0.5, 0.5).
    EXPECT_NEAR(wave.yForX(0.5F, unitSquare, 0.0001F), 0.5, 0.001);

    // A linear shape whose neighbours share a t answers the first one's y there.
    FadeShape step = FadeShape::newShapeFromOldUpShapeEntries(entries({{0, 0}, {0.5F, 0.2F}, {0.5F, 0.8F}, {1, 1}}));
    step.setType(FadeShape::Linear);
    EXPECT_NEAR(step.yForX(0.5F, unitSquare, 0.001F), 0.2, 1e-6);
    // Outside its entries a linear shape answers the rectangle's diagonal.
    FadeShape inner = FadeShape::newShapeFromOldUpShapeEntries(entries({{0.2F, 0.5F}, {0.8F, 0.5F}}));
    inner.setType(FadeShape::Linear);
    EXPECT_NEAR(inner.yForX(0.1F, unitSquare, 0.001F), 0.1, 1e-6);
    EXPECT_NEAR(inner.yForX(0.5F, unitSquare, 0.001F), 0.5, 1e-6);
}

TEST(FadeShape, EditingKeepsEndsAndAtLeastTwoEntries)
{
    // The capture has to exist before the first refused edit, or that message would be missed.
    tovratest::LogCapture log;
    FadeShape shape;
    // A default shape consists of its two ends only, so each removal is refused, and each refusal
    // gives a reason of its own.
    shape.removeShapeEntry(shape.entryAtIndex(0));
    shape.removeShapeEntry(shape.entryAtIndex(1));
    const std::shared_ptr<FadeShapeEntry> stranger = std::make_shared<FadeShapeEntry>(0.5F, 0.5F);
    // An entry that does not belong to the shape gets as far as the count check and is refused
    // there.
    shape.removeShapeEntry(stranger);
    EXPECT_EQ(shape.entryCount(), 2u);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: removeShapeEntry: tried to remove the first entry")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: removeShapeEntry: tried to remove the last entry")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: removeShapeEntry: tried to remove an entry when there were 2 entries.")));

    shape.insertShapeEntry(std::make_shared<FadeShapeEntry>(0.6F, 0.2F));
    // Inserted after the entry at 0.6 but with a smaller t, so the shape has to sort it in front
    // and link both again.
    shape.insertShapeEntry(std::make_shared<FadeShapeEntry>(0.3F, 0.9F));
    ASSERT_EQ(shape.entryCount(), 4u);
    EXPECT_FLOAT_EQ(shape.entryAtIndex(1)->t(), 0.3F);
    EXPECT_EQ(shape.entryAtIndex(1)->next(), shape.entryAtIndex(2));
    EXPECT_EQ(shape.entryAtIndex(2)->previous(), shape.entryAtIndex(1));
    EXPECT_EQ(shape.entryAtIndex(0)->previous(), nullptr);

    // Dragging: an end point moves only vertically, an inner one stops at its neighbour.
    shape.entryAtIndex(0)->translateInRect(unitSquare, 0.4, 0.3);
    EXPECT_FLOAT_EQ(shape.entryAtIndex(0)->t(), 0.0F);
    EXPECT_FLOAT_EQ(shape.entryAtIndex(0)->v(), 0.3F);
    // The entry stands at (0.3, 0.9). Moving it by (0.9, 0.5) would give (1.2, 1.4); t stops at
    // the neighbour's 0.6 and v at 1.
    shape.entryAtIndex(1)->translateInRect(unitSquare, 0.9, 0.5);
    EXPECT_FLOAT_EQ(shape.entryAtIndex(1)->t(), 0.6F);
    EXPECT_FLOAT_EQ(shape.entryAtIndex(1)->v(), 1.0F) << "clamped to the unit square";

    // All four indexes are named, yet the two ends stay.
    shape.removeEntriesAtIndexes({0, 1, 2, 3});
    EXPECT_EQ(shape.entryCount(), 2u);

    // A list too short for a curve is refused as a whole, and the present entries are kept.
    shape.setShapeEntries(entries({{0, 0}}));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: setShapeEntries: not enough entries.")));
    EXPECT_EQ(shape.entryCount(), 2u);
}

TEST(FadeShape, ReversingAndOldDownEntries)
{
    FadeShape down = FadeShape::newDownShape();
    down.reverseEntries();
    EXPECT_TRUE(down == FadeShape::newUpShape());
    FadeShape up = FadeShape::newUpShape();
    up.reverseEntries();
    EXPECT_TRUE(up == FadeShape::newDownShape());

    const FadeShapeEntryList old = entries({{0, 0}, {1, 1}});
    const FadeShape converted = FadeShape::newShapeFromOldDownShapeEntries(old);
    EXPECT_TRUE(converted == FadeShape::newDownShape());
    // The conversion turns v into 1 - v on the entries it was given, so the caller's list is
    // changed as well and cannot be converted a second time with the same result.
    EXPECT_FLOAT_EQ(old[0]->v(), 1.0F);
    EXPECT_FLOAT_EQ(old[1]->v(), 0.0F);

    // Copies are deep.
    FadeShape copied(converted);
    copied.entryAtIndex(0)->setV(0.5F);
    EXPECT_FLOAT_EQ(converted.entryAtIndex(0)->v(), 1.0F);
    EXPECT_FALSE(copied == converted);

    // A copy of inner points keeps their order (equal t in the order they had) and links
    // its own entries, never the original's.
    const FadeShape wave = FadeShape::newShapeFromOldUpShapeEntries(entries({{0, 0}, {0.5F, 0.2F}, {0.5F, 0.8F}, {1, 1}}));
    const FadeShape copy(wave);
    ASSERT_TRUE(copy == wave);
    for (std::size_t i = 0; i < copy.entryCount(); ++i) {
        EXPECT_NE(copy.entryAtIndex(i), wave.entryAtIndex(i));
        // For the last entry i + 1 lies one past the end, so entryAtIndex must answer there just
        // what next() answers at the end of the chain.
        EXPECT_EQ(copy.entryAtIndex(i)->next(), copy.entryAtIndex(i + 1));
        // The first entry is treated apart because i - 1 would wrap around for an unsigned 0.
        EXPECT_EQ(copy.entryAtIndex(i)->previous(), i == 0 ? nullptr : copy.entryAtIndex(i - 1));
    }
    EXPECT_FLOAT_EQ(copy.entryAtIndex(1)->v(), 0.2F);
}

TEST(FadeShape, CurveParameterAndState)
{
    FadeShape shape;
    // The parameter is held between 0.025 and 200, whatever is passed in.
    shape.setCurveParameter(0.0F);
    EXPECT_FLOAT_EQ(shape.curveParameter(), 0.025F);
    shape.setCurveParameter(500.0F);
    EXPECT_FLOAT_EQ(shape.curveParameter(), 200.0F);

    FadeShape source;
    source.setType(FadeShape::Parametric);
    source.setCurveParameter(4.0F);
    FadeShape restored;
    restored.setState(source.state());
    EXPECT_TRUE(restored == source);
    QVariantMap withoutParameter = source.state();
    withoutParameter.remove(QStringLiteral("curveParameter"));
    restored.setState(withoutParameter);
    // A state without the parameter does not keep the 4 restored before; it ends at the lower
    // limit.
    EXPECT_FLOAT_EQ(restored.curveParameter(), 0.025F);

    tovratest::LogCapture log;
    QVariantMap broken = source.state();
    // Two elements satisfy the minimum count, so it is the unreadable text that causes the
    // refusal. The shape keeps two usable entries.
    broken[QStringLiteral("shapeEntries")] = QVariantList{QStringLiteral("x"), QStringLiteral("y")};
    restored.setState(broken);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: FadeShape setShapeEntries: contains an invalid entry: x.")));
    EXPECT_EQ(restored.entryCount(), 2u);
}

TEST(FadeShape, HitTests)
{
    const FadeShape shape;
    const QRectF canvas(0, 0, 100, 100);
    EXPECT_TRUE(shape.pointIsWithinDistanceOfCurve({50, 53}, canvas, 3.0));
    // The distance is taken along y. Measured at a right angle to the diagonal, this point would
    // be about 2.83 away and would count as a hit.
    EXPECT_FALSE(shape.pointIsWithinDistanceOfCurve({50, 54}, canvas, 3.0));
    // The point lies exactly 5 from the end at (100, 100), by 3 and 4, so the limit itself counts,
    // even outside the canvas.
    EXPECT_TRUE(shape.pointIsWithinDistanceOfControlPoint({103, 104}, canvas, 5.0));
    EXPECT_FALSE(shape.pointIsWithinDistanceOfControlPoint({50, 50}, canvas, 5.0));
    // 25 of 100 gives t = 0.25, while 150 would give v = 1.5 and is held at 1.
    const std::shared_ptr<FadeShapeEntry> entry = FadeShapeEntry::entryWithPoint({25, 150}, canvas);
    EXPECT_FLOAT_EQ(entry->t(), 0.25F);
    EXPECT_FLOAT_EQ(entry->v(), 1.0F);
    EXPECT_EQ(entry->description(), QStringLiteral("(0.25, 1.00)"));
}
