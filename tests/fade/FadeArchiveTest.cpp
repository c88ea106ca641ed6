/*
 * Sends fade cells, domains, shapes, functions, paths and whole fades through the keyed archiver
 * and compares what comes back. Two helpers do the round trip, one for shared objects and one for
 * plain values, and both allow just the requested class at the root. For archives that the current
 * classes would not write, RawObject stores chosen keys under the name of another class, and
 * decodeRawFade reads the result as a Fade. The tests also pin down what is deliberately not
 * restored, such as the active flag of a cell or the utilities of a domain.
 */
#include "core/OrvGeometry.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "fade/Fade.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include "FadeLevelUtilitiesDouble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// An object written key by key under the class it stands for: archives of earlier
// versions and broken ones.
class RawObject : public OrvCoding {
public:
    static QString archiveClassName() { return QStringLiteral("FadeTestRawObject"); }
    // These objects are written and not read back: the archive names another class, and that class
    // does the decoding.
    static std::shared_ptr<RawObject> initWithCoder(OrvKeyedUnarchiver&) { return nullptr; }
    // Puts the name of the imitated class into the archive, which makes the reader build that
    // class from these keys.
    QString classNameForCoder() const override { return standsFor; }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            coder.encodeObject(it.value(), it.key());
        }
        // Doubles have a map of their own because they are written with encodeDouble and not as
        // objects.
        for (auto it = doubles.cbegin(); it != doubles.cend(); ++it) {
            coder.encodeDouble(it.value(), it.key());
        }
    }
    QString standsFor;
    QVariantMap values;
    QMap<QString, double> doubles;
};

// Archives an object and reads it back as T. Data that cannot be opened fails the test, but a root
// that is refused or does not decode just gives null, so a test can expect null for a broken
// archive.
template <typename T>
std::shared_ptr<T> roundTripObject(const QVariant& archived)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(archived, &ok);
    EXPECT_TRUE(ok);
    OrvError error;
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    if (!reader) {
        ADD_FAILURE() << "not an archive";
        return nullptr;
    }
    return orvObjectCast<T>(reader->decodeRootObjectOfClasses({orvArchiveClassName<T>()}));
}

// The counterpart for types archived by value. It adds no test failure itself; an empty optional
// stands for each way the reading can fail.
template <typename T>
std::optional<T> roundTripValue(const T& value)
{
    // The result is not used here. The call comes before archiving, which sees the value as a
    // plain QVariant.
    orvArchiveClassName<T>();
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(value));
    OrvError error;
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    if (!reader) {
        return std::nullopt;
    }
    const QVariant decoded = reader->decodeRootObjectOfClasses({orvArchiveClassName<T>()});
    // QVariant::value would quietly return a default-made T for another type, and the test would
    // then compare the wrong thing. The exact type is checked first.
    if (decoded.metaType() != QMetaType::fromType<T>()) {
        return std::nullopt;
    }
    return decoded.value<T>();
}

// Builds a fade from hand-written keys. Keys left out show the defaults of the decoder, and null
// means that the archive was refused.
std::shared_ptr<Fade> decodeRawFade(QVariantMap values, QMap<QString, double> doubles = {})
{
    auto raw = std::make_shared<RawObject>();
    raw->standsFor = orvArchiveClassName<Fade>();
    raw->values = std::move(values);
    raw->doubles = std::move(doubles);
    return roundTripObject<Fade>(QVariant::fromValue(OrvCodingPtr(raw)));
}

}  // namespace

TEST(FadeArchive, CellsAndDomains)
{
    FadeValueEntry cell(3, 9);
    cell.setLive(true);
    cell.setActive(true);
    cell.setGang(QLatin1String(""));
    cell.setStartValue(0.25);
    cell.setEndValue(0.75);
    cell.setUserOrder(-4);
    cell.setValueMapping(FadeValueEntry::MapX);
    const std::optional<FadeValueEntry> decoded = roundTripValue(cell);
    ASSERT_TRUE(decoded.has_value());
    // The original is active and the decoded cell is not, yet they compare equal: equality leaves
    // the active flag out.
    EXPECT_TRUE(*decoded == cell);
    EXPECT_FALSE(decoded->active()) << "a decoded cell is never active";
    EXPECT_DOUBLE_EQ(decoded->startValue(), 0.25);
    EXPECT_EQ(decoded->userOrder(), -4);
    // A gang that is set but empty is kept apart from no gang at all. The first decodes to an
    // optional holding an empty string, the second, checked below, to an optional holding nothing.
    ASSERT_TRUE(decoded->gang().has_value());
    EXPECT_TRUE(decoded->gang()->isEmpty());
    EXPECT_FALSE(roundTripValue(FadeValueEntry(1, 1))->gang().has_value());

    FadeDomain slider = FadeDomain::newSliderDomain();
    slider.setAbsolute(true);
    const auto utilities = std::make_shared<FadeLevelUtilitiesDouble>();
    slider.setUtilities(utilities);
    const std::optional<FadeDomain> domain = roundTripValue(slider);
    ASSERT_TRUE(domain.has_value());
    EXPECT_EQ(domain->mode(), FadeDomain::SliderMode);
    EXPECT_TRUE(domain->absolute());
    EXPECT_DOUBLE_EQ(domain->fadeValueForLinearValue(1.0), 0.0) << "no utilities until the owner sets them";
}

TEST(FadeArchive, ShapesAndFunctions)
{
    FadeShape shape;
    shape.setType(FadeShape::Parametric);
    shape.setCurveParameter(3.5F);
    // The new entry lands between the two ends, at index 1. The links to its neighbours must point
    // at the decoded entries and not merely hold equal values.
    shape.insertShapeEntry(std::make_shared<FadeShapeEntry>(0.4F, 0.9F));
    const std::optional<FadeShape> decoded = roundTripValue(shape);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == shape);
    EXPECT_EQ(decoded->entryAtIndex(1)->previous(), decoded->entryAtIndex(0));
    EXPECT_EQ(decoded->entryAtIndex(1)->next(), decoded->entryAtIndex(2));

    FadeShapesFunction shapes;
    shapes.setDomain(FadeDomain::newDecibelDomain());
    shapes.setDownShape(shape);
    shapes.setResolution(0.0002);
    const std::shared_ptr<FadeShapesFunction> function =
        roundTripObject<FadeShapesFunction>(QVariant::fromValue(OrvCodingPtr(shapes.copyFunction())));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->domain().mode(), FadeDomain::DecibelMode);
    EXPECT_TRUE(function->downShape() == shape);
    EXPECT_DOUBLE_EQ(function->resolution(), 0.0002);

    // With the mirror flag the rising curve is rebuilt from the falling one.
    shapes.setMirrorShape(true);
    const std::shared_ptr<FadeShapesFunction> mirrored =
        roundTripObject<FadeShapesFunction>(QVariant::fromValue(OrvCodingPtr(shapes.copyFunction())));
    ASSERT_NE(mirrored, nullptr);
    // The expected curve is derived from the decoded falling curve, so the check holds whatever
    // was stored for the rising one.
    FadeShape expectedUp = mirrored->downShape();
    expectedUp.reverseEntries();
    EXPECT_TRUE(mirrored->upShape() == expectedUp);
}

TEST(FadeArchive, StandardCurvesRoundTrip)
{
    FadeShapesFunction plain;
    const std::shared_ptr<FadeShapesFunction> decoded =
        roundTripObject<FadeShapesFunction>(QVariant::fromValue(OrvCodingPtr(plain.copyFunction())));
    ASSERT_NE(decoded, nullptr);
    EXPECT_FLOAT_EQ(decoded->upShape().curveParameter(), 1.0F);
    EXPECT_TRUE(decoded->upShape() == FadeShape::newUpShape());
}

TEST(FadeArchive, PathIsWrittenAsNetworkPath)
{
    FadePath path;
    // The values include a negative, a fraction without an exact binary form and one that needs an
    // exponent, since points can be written as text.
    path.setPoints({{1.5, -2}, {0.1, 3e-7}, {4, 4}});
    path.setSmoothPath(true);
    path.setEaseInFraction(0.25);
    // Set to a real point on purpose: the decoded path must report an invalid one, so this value
    // does not travel with the archive.
    path.setEaseInStartingPoint({9, 9});
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(path.copyFunction())));
    EXPECT_TRUE(data.contains("NetworkPath"));
    const std::shared_ptr<FadePath> decoded = roundTripObject<FadePath>(QVariant::fromValue(OrvCodingPtr(path.copyFunction())));
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->pointsAreEqualToPoints(path.points()));
    EXPECT_TRUE(decoded->smoothPath());
    EXPECT_DOUBLE_EQ(decoded->easeInFraction(), 0.25);
    EXPECT_TRUE(OrvIsInvalidPoint(decoded->easeInStartingPoint()));
    // The interpolation has to be present after decoding without the points being set again.
    EXPECT_NE(decoded->interpolation(), nullptr);

    EXPECT_EQ(FadePath::stringFromPoint({1.5, -2}), QStringLiteral("{1.5, -2}"));
    // Spaces around the braces and numbers are accepted. Text with a number that is not finite
    // (1e999 overflows a double), with three numbers or with no point in it gives {0, 0} and no
    // partial result.
    const std::pair<const char*, QPointF> texts[] = {
        {"{1.5, -2}", {1.5, -2}}, {" { 3 ,4 } ", {3, 4}}, {"{nan, 1}", {0, 0}}, {"{1e999, 1}", {0, 0}},
        {"{1, 2, 3}", {0, 0}},    {"garbage", {0, 0}},    {"", {0, 0}},
    };
    for (const auto& [text, point] : texts) {
        EXPECT_TRUE(OrvPointsAreIdentical(FadePath::pointFromString(QString::fromLatin1(text)), point)) << text;
    }
}

TEST(FadeArchive, FadeRoundTrip)
{
    const auto utilities = std::make_shared<FadeLevelUtilitiesDouble>();
    Fade fade(2, 3);
    fade.setUtilities(utilities);
    fade.setLivePreview(false);
    fade.setOwnerID(QStringLiteral("owner"));
    fade.setFadeID(QStringLiteral("id"));
    fade.setFadeMode(Fade::StickyRelative);
    fade.setDuration(4.5);
    fade.setLoop(true);
    fade.setStopTargetWhenDone(true);
    // Differs from the default of 10'000'000, so a value lost on the way would be noticed.
    fade.setWaitTimeInNanos(15'000'000);
    fade.path()->setPoints({{0, 0}, {1, 1}});
    FadeValueEntry a(0, 1);
    a.setLive(true);
    a.setEndValue(0.5);
    fade.setFadeValueEntry(a);
    a.setGang(QStringLiteral("Gang"));
    fade.setFadeValueEntry(a);
    FadeValueEntry b(1, 2);
    b.setLive(true);
    b.setEndValue(0.8);
    b.setGang(QStringLiteral("Gang"));
    fade.setFadeValueEntry(b);

    const std::shared_ptr<Fade> decoded = roundTripObject<Fade>(QVariant::fromValue(OrvCodingPtr(fade.copy())));
    ASSERT_NE(decoded, nullptr);
    // Both identifiers are set on the decoded fade before comparing. Equality needs an owner: two
    // fades without one are unequal even if the rest matches.
    decoded->setOwnerID(QStringLiteral("owner"));
    decoded->setFadeID(QStringLiteral("id"));
    EXPECT_TRUE(*decoded == fade);
    EXPECT_EQ(decoded->waitTimeInNanos(), 15'000'000u);
    EXPECT_EQ(decoded->fadeMode(), Fade::StickyRelative);
    EXPECT_TRUE(decoded->loop());
    EXPECT_EQ(decoded->entriesForGang(QStringLiteral("Gang")).size(), 2u);
    EXPECT_FALSE(decoded->isRunning());
    EXPECT_TRUE(decoded->ownerID() == fade.ownerID());
}

TEST(FadeArchive, EarlierVersionsAndBrokenValues)
{
    // The mode is given as text under "fadeType". "stickyRelative" becomes mode 3, "relative" mode
    // 0, and an unknown word falls back to mode 1, the absolute one.
    const std::shared_ptr<Fade> sticky = decodeRawFade({{QStringLiteral("fadeType"), QStringLiteral("stickyRelative")}});
    ASSERT_NE(sticky, nullptr);
    EXPECT_EQ(sticky->fadeType(), 1);
    EXPECT_EQ(sticky->fadeMode(), 3);
    EXPECT_EQ(sticky->waitTimeInNanos(), 10'000'000u) << "a missing wait time is the default";
    const std::shared_ptr<Fade> relative = decodeRawFade({{QStringLiteral("fadeType"), QStringLiteral("relative")}});
    EXPECT_EQ(relative->fadeMode(), 0);
    const std::shared_ptr<Fade> other = decodeRawFade({{QStringLiteral("fadeType"), QStringLiteral("sideways")}});
    EXPECT_EQ(other->fadeMode(), 1);
    // A stored zero is treated like a missing value and gives the default of 10 ms, so the fade
    // does not loop without a pause.
    EXPECT_TRUE(decodeRawFade({{QStringLiteral("waitTime"), 0}})->waitTimeInNanos() == 10'000'000u);

    for (double bad : {std::nan(""), -3.0, std::numeric_limits<double>::infinity()}) {
        const std::shared_ptr<Fade> fade = decodeRawFade({}, {{QStringLiteral("duration"), bad}});
        ASSERT_NE(fade, nullptr);
        // Not a number, negative and infinite durations all become zero instead of making the
        // whole archive unreadable.
        EXPECT_DOUBLE_EQ(fade->duration(), 0.0) << bad;
    }

    tovratest::LogCapture log;
    FadeValueEntry cell(0, 0);
    cell.setLive(true);
    // Cells are stored under their table index as text. "7" is usable and the cell lands at 7
    // although it calls itself row 0, column 0; "x" is no number, so that one cell is logged and
    // dropped while the fade still loads.
    const std::shared_ptr<Fade> badKeys = decodeRawFade({{QStringLiteral("entries"),
                                                          QVariantMap{{QStringLiteral("7"), QVariant::fromValue(cell)},
                                                                      {QStringLiteral("x"), QVariant::fromValue(cell)}}}});
    ASSERT_NE(badKeys, nullptr);
    EXPECT_EQ(badKeys->entries().size(), 1u);
    EXPECT_EQ(badKeys->entries().count(7), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Fade archive has an invalid cell under the key x; it is left out.")));

    // A class outside the allow-list fails the read.
    EXPECT_EQ(decodeRawFade({{QStringLiteral("entries"), QVariantMap{{QStringLiteral("1"), QStringLiteral("text")}}}}), nullptr);
}
