/*
 * Covers what makes two fade cells equal or default, and how a fade domain converts between linear
 * levels and its own fade values. The decibel and slider domains depend on a separate utilities
 * object, which a test double supplies here and which the caller has to keep alive. The linear
 * domain works without it.
 */
#include "fade/FadeDomain.h"
#include "fade/FadeValueEntry.h"
#include "support/QtPrinters.h"

#include "FadeLevelUtilitiesDouble.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(FadeValueEntry, EqualityIgnoresStartValueActiveFlagAndOrder)
{
    FadeValueEntry a(3, 7);
    a.setEndValue(0.5);
    a.setStartValue(0.1);
    // The copy starts out equal, so each later assertion depends only on the fields changed since.
    FadeValueEntry b = a;
    b.setStartValue(0.9);
    b.setActive(true);
    b.setUserOrder(4);
    EXPECT_TRUE(a == b);
    b.setEndValue(0.6);
    EXPECT_FALSE(a == b);
    FadeValueEntry gang = a;
    gang.setGang(QStringLiteral("A"));
    EXPECT_FALSE(a == gang);
    // The hash combines row and column only, here 3 xor 7 = 4. Cells that compare equal therefore
    // share a hash, and changing other fields does not move it.
    EXPECT_EQ(a.hash(), 3u ^ 7u);
    EXPECT_TRUE(b.active()) << "a copied cell keeps its active flag";
}

TEST(FadeValueEntry, DefaultCellsAndDescription)
{
    FadeValueEntry cell(3, 7);
    EXPECT_TRUE(cell.isDefault());
    cell.setGang(QLatin1String(""));
    EXPECT_FALSE(cell.hasGang());

    FadeValueEntry empty(1, 2);
    empty.setGang(QLatin1String(""));
    EXPECT_FALSE(empty.isDefault()) << "an empty gang counts as a gang here";
    FadeValueEntry live(1, 2);
    // The live flag alone is enough to make a cell count as changed, with every value still at
    // rest.
    live.setLive(true);
    EXPECT_FALSE(live.isDefault());

    FadeValueEntry described(3, 7);
    described.setLive(true);
    described.setGang(QStringLiteral("G"));
    described.setStartValue(0.25);
    described.setEndValue(1.0);
    described.setUserOrder(2);
    described.setValueMapping(FadeValueEntry::MapY);
    // Values are written with three decimals, and the mapping as its number, which is 2 for MapY.
    EXPECT_EQ(described.description(),
              QStringLiteral("<FadeValueEntry [1]: row 3, column 7, gang G, startValue 0.250, endValue 1.000, "
                             "userOrder 2, valueMapping 2>"));
}

TEST(FadeDomain, ConversionsByMode)
{
    // The test holds this pointer to the end, because the domains do not keep the utilities alive
    // themselves.
    const auto utilities = std::make_shared<FadeLevelUtilitiesDouble>();
    FadeDomain decibel = FadeDomain::newDecibelDomain();
    decibel.setUtilities(utilities);
    EXPECT_DOUBLE_EQ(decibel.fadeValueForLinearValue(1.0), 0.0);
    EXPECT_DOUBLE_EQ(decibel.linearValueForFadeValue(0.0), 1.0);
    // The logarithm of 0 has no finite value, so silence is represented by -180, and -180 converts
    // back to exactly 0.
    EXPECT_DOUBLE_EQ(decibel.fadeValueForLinearValue(0.0), -180.0);
    EXPECT_DOUBLE_EQ(decibel.linearValueForFadeValue(-180.0), 0.0);

    FadeDomain slider = FadeDomain::newSliderDomain();
    slider.setUtilities(utilities);
    slider.setAbsolute(true);
    EXPECT_NEAR(slider.fadeValueForLinearValue(1.0), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(slider.fadeValueForLinearValue(0.0), 0.0);
    // A relative slider measures from full level: 1 becomes 0 and 0 becomes -1, each one less than
    // in absolute mode.
    slider.setAbsolute(false);
    EXPECT_DOUBLE_EQ(slider.fadeValueForLinearValue(1.0), 0.0);
    EXPECT_DOUBLE_EQ(slider.fadeValueForLinearValue(0.0), -1.0);

    const FadeDomain linear = FadeDomain::newLinearDomain();
    EXPECT_DOUBLE_EQ(linear.fadeValueForLinearValue(0.37), 0.37);
    EXPECT_EQ(linear.description(), QStringLiteral("[linear domain]"));
    // An unknown mode behaves as the linear one, both in its text and in its conversion.
    EXPECT_EQ(FadeDomain(7).description(), QStringLiteral("[linear domain]"));
    EXPECT_EQ(FadeDomain(7).fadeValueForLinearValue(0.37), 0.37);
    EXPECT_EQ(slider.description(), QStringLiteral("[slider domain]"));
    EXPECT_EQ(decibel.description(), QStringLiteral("[decibel domain]"));
}

TEST(FadeDomain, WithoutUtilitiesEveryLevelIsZero)
{
    FadeDomain slider = FadeDomain::newSliderDomain();
    {
        // The inner scope destroys the utilities while the domain still refers to them. The
        // conversions must notice that and answer 0.
        const auto gone = std::make_shared<FadeLevelUtilitiesDouble>();
        slider.setUtilities(gone);
    }
    EXPECT_DOUBLE_EQ(slider.fadeValueForLinearValue(1.0), 0.0);
    EXPECT_DOUBLE_EQ(slider.linearValueForFadeValue(1.0), 0.0);
    // This domain was given no utilities at all, which has to end the same way as having lost
    // them.
    EXPECT_DOUBLE_EQ(FadeDomain::newDecibelDomain().linearValueForFadeValue(-6.0), 0.0);
}
