/*
 * Checks how a typed name becomes a CueColor and where its three shades come from. Names go in
 * through colorWithName, and the shades are compared with what assetColorNamed gives for an asset
 * base name plus a suffix, so the shade checks need no RGB values of their own. LogCapture is the
 * second witness: a missing asset shows up as a log message, so an empty log means that the assets
 * asked for were found.
 */
#include "cues/CueColor.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

void expectShadesOf(const CueColorPtr& color, const QString& assetBase)
{
    // A fatal assertion leaves only this helper, so the calling test goes on; it is here to guard
    // the dereferences below.
    ASSERT_TRUE(color);
    EXPECT_EQ(color->darkColor(), CueColor::assetColorNamed(assetBase + QStringLiteral("-dark")));
    EXPECT_EQ(color->color(), CueColor::assetColorNamed(assetBase + QStringLiteral("-default")));
    EXPECT_EQ(color->lightColor(), CueColor::assetColorNamed(assetBase + QStringLiteral("-light")));
}

}  // namespace

TEST(CueColor, NamesFindTheirColourInAnyCaseWithOrWithoutSpaces)
{
    struct Case {
        const char* typed;
        const char* name;
        const char* assetBase;
    };
    // The middle column is the name the colour reports, not the text typed: "sKy bLuE" reports
    // "Sky Blue". The last column can differ from both, as violet takes its shades from the purple
    // assets.
    const Case cases[] = {
        {"red", "red", "red"},
        {"Sea Foam Green", "Sea Foam Green", "sea-foam-green"},
        {"seafoamgreen", "Sea Foam Green", "sea-foam-green"},
        {"sKy bLuE", "Sky Blue", "sky-blue"},
        {"Sky\nBlue\t", "Sky Blue", "sky-blue"},
        {"VIOLET", "violet", "purple"},
        {"default", "default", "gray"},
        {"grey", "grey", "gray"},
        {"lavender", "Lavender", "lavender"},
        {"Bastard Amber", "Bastard Amber", "bastard-amber"},
        {"edgecomb gray", "Edgecomb Gray", "edgecomb-gray"},
        {"Wenge", "Wenge", "wenge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const CueColorPtr color = CueColor::colorWithName(QString::fromUtf8(c.typed));
        ASSERT_TRUE(color);
        EXPECT_EQ(color->name(), QString::fromUtf8(c.name));
        expectShadesOf(color, QString::fromUtf8(c.assetBase));
    }
}

TEST(CueColor, NoneAndUnknownNamesGiveNoColour)
{
    // Case and white space are forgiven but a hyphen is not. The last two entries look like
    // CueColor's own functions and must not resolve as names.
    for (const char* name : {"none", "NONE", "", "mauvish", "Sky-Blue", "colorWithName", "redColor"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CueColor::colorWithName(QString::fromUtf8(name)));
    }
}

TEST(CueColor, EveryPaletteNameResolvesToItselfWithShadesOfItsOwn)
{
    // Opened before the first lookup, so that a message about any palette colour is caught.
    tovratest::LogCapture log;
    const QStringList names = CueColor::paletteNames();
    EXPECT_EQ(names.size(), 58);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const CueColorPtr color = CueColor::colorWithName(name);
        ASSERT_TRUE(color);
        EXPECT_EQ(color->name(), name);
        EXPECT_NE(color->darkColor(), color->color());
        EXPECT_NE(color->lightColor(), color->color());
    }
    EXPECT_TRUE(log.empty()) << "every palette colour has its three assets";
}

TEST(CueColor, GreyAndGrayShareShadesButNotNames)
{
    const CueColorPtr grey = CueColor::colorWithName(QStringLiteral("grey"));
    const CueColorPtr gray = CueColor::colorWithName(QStringLiteral("gray"));
    ASSERT_TRUE(grey && gray);
    EXPECT_EQ(grey->color(), gray->color());
    EXPECT_EQ(grey->darkColor(), gray->darkColor());
    EXPECT_EQ(grey->lightColor(), gray->lightColor());
    // The name counts in the comparison, so equal shades alone do not make two colours equal.
    EXPECT_FALSE(grey->isEqualToColor(*gray));
    expectShadesOf(CueColor::violetColor(), QStringLiteral("purple"));
}

TEST(CueColor, RedAndDefaultAreMadeOnceOthersEveryTime)
{
    // Comparing the pointers tests for the same object; isEqualToColor below compares what the
    // objects hold.
    EXPECT_EQ(CueColor::redColor(), CueColor::redColor());
    EXPECT_EQ(CueColor::defaultColor(), CueColor::colorWithName(QStringLiteral("Default")));
    const CueColorPtr first = CueColor::orangeColor();
    const CueColorPtr second = CueColor::orangeColor();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isEqualToColor(*second));
    EXPECT_EQ(CueColor::skyblueColor()->name(), CueColor::skyBlueColor()->name());
    EXPECT_EQ(first->description(), QStringLiteral("<CueColor: orange>"));
}

TEST(CueColor, ColorNamedCachesTheFirstFilling)
{
    int fills = 0;
    auto fill = [&fills](CueColor& color) {
        ++fills;
        color.setColor(OrvColor(0.1, 0.2, 0.3));
    };
    // The name must be new to the cache, or the filler would not run and the count would stay at
    // 0.
    const CueColorPtr a = CueColor::colorNamed(QStringLiteral("test cached"), fill);
    const CueColorPtr b = CueColor::colorNamed(QStringLiteral("test cached"), fill);
    EXPECT_EQ(a, b);
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(a->name(), QStringLiteral("test cached"));
}

TEST(CueColor, MissingAssetLogsAndAnswersOrange)
{
    tovratest::LogCapture log;
    EXPECT_EQ(CueColor::assetColorNamed(QStringLiteral("ultraviolet-dark")), OrvColor(1.0, 0.5, 0.0));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not find color named: ultraviolet-dark. Changing it to orange for visibility.")));
}
