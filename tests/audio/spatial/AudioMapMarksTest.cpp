// Calibration marks and filter lines: the map objects that carry levels.
#include "audio/patch/AudioLevelMatrix.h"
#include "audio/spatial/AudioObjectCollection.h"
#include "audio/spatial/OrvCalibrationPoint.h"
#include "audio/spatial/OrvFilterLine.h"

#include "core/OrvError.h"
#include "core/OrvGeometry.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Writes the object to an archive and reads it back as a T. The result is null when the archive
// cannot be opened, so callers assert on it before they compare contents.
template <typename T>
std::shared_ptr<T> archivedAndRead(const OrvCodingPtr& object)
{
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(object));
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    QSet<QString> classes = OrvAudioObject::decodingClasses();
    // The reader is given the classes it may decode. The two collection classes are added to those
    // of the audio objects so that one helper serves single marks and whole collections.
    classes.unite(orvArchiveClasses<AudioObjectCollection, FilterLinesCollection>());
    return unarchiver ? orvObjectCast<T>(unarchiver->decodeRootObjectOfClasses(classes)) : nullptr;
}

// The row is fixed at 0 because the matrices in these tests are addressed in a single row; the
// column picks the output. The key marks the entry as an initial level.
AudioLevelEntry initialLevel(float level, std::uint64_t column) { return AudioLevelEntry(level, 0, column, std::nullopt, AudioLevelEntry::initialLevelKey()); }

TEST(OrvMapMarksAndLines, OutOfRangeShapingValuesAreIgnored)
{
    struct Case {
        const char* field;
        double value;
        bool taken;
    };
    const double huge = std::numeric_limits<double>::infinity();
    // The limits themselves are accepted: gravity 0.1 to 5, shadow 0 to 90, angle up to 180 either
    // way. Width has no upper limit but must be finite, so 1e300 is taken and infinity is not.
    const std::vector<Case> cases = {
        {"gravity", 0.1, true},  {"gravity", 5.0, true},    {"gravity", 0.09, false}, {"gravity", 5.01, false}, {"shadow", 0.0, true},
        {"shadow", 90.0, true},  {"shadow", -1.0, false},   {"shadow", 91.0, false},  {"angle", -180.0, true},  {"angle", 180.0, true},
        {"angle", 180.5, false}, {"width", 0.0, true},      {"width", 1e300, true},   {"width", -0.5, false},   {"width", huge, false},
    };
    for (const Case& c : cases) {
        const QString field = QString::fromLatin1(c.field);
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
        // Gravity and shadow belong to a calibration mark, angle and width to a filter line, so
        // the field name decides which object to build.
        const bool ofMark = field == QStringLiteral("gravity") || field == QStringLiteral("shadow");
        // The first branch is converted to the base pointer because the two branches of the
        // conditional need a common type. A new object for each case keeps one value from
        // affecting the next.
        std::shared_ptr<OrvAudioObject> object = ofMark ? std::shared_ptr<OrvAudioObject>(std::make_shared<OrvCalibrationPoint>())
                                                        : std::make_shared<OrvFilterLine>();
        const QVariant before = object->valueForKey(field);
        object->setValueForKey(c.value, field);
        // A refused value must leave the old one in place, neither clamped nor cleared: gravity
        // 5.01 leaves 1.0, not 5.0.
        EXPECT_EQ(object->valueForKey(field).toDouble(), c.taken ? c.value : before.toDouble());
    }
    // What a new mark and line hold, as numbers of their own kind.
    const OrvFilterLine line;
    EXPECT_EQ(line.width(), QVariant(200));
    EXPECT_EQ(line.angle(), QVariant(0));
    EXPECT_EQ(OrvCalibrationPoint().calibrationData()->gravity().toDouble(), 1.0);
}

TEST(OrvMapMarksAndLines, OSCUpdatesFollowTheirOwnRules)
{
    OrvCalibrationPoint mark;
    // The update reports true although 7 lies outside the gravity range and is ignored. The result
    // therefore does not say that the value was taken, which is why the gravity is read back.
    EXPECT_TRUE(mark.updatePropertiesWithOSCDictionary({{QStringLiteral("gravity"), 7}}));
    EXPECT_EQ(mark.calibrationData()->gravity().toDouble(), 1.0);
    // Anything but a matrix under "levels" is dropped; a matrix is copied in cell by cell.
    EXPECT_FALSE(mark.updatePropertiesWithOSCDictionary({{QStringLiteral("levels"), QVariantList{0.0, -6.0}}}));
    // Columns run from 0 to 128 in the one row, so column 3 set below is well inside.
    auto given = std::make_shared<AudioLevelMatrix>(1, 129);
    given->setInitialLevelEntry(initialLevel(0.5F, 3));
    mark.updatePropertiesWithOSCDictionary({{QStringLiteral("levels"), QVariant::fromValue(OrvCodingPtr(given))}});
    EXPECT_EQ(mark.calibrationData()->levels()->initialLevelEntryAtRow(0, 3).level(), 0.5F);

    OrvFilterLine line;
    // Keeps the matrix itself, not a copy of its values, so the comparisons below show whether an
    // update has replaced it. Changing the angle, or offering a matrix under "attenuationLevels",
    // must not.
    const auto levels = line.attenuationLevels();
    EXPECT_TRUE(line.updatePropertiesWithOSCDictionary({{QStringLiteral("angle"), 45}}));
    EXPECT_EQ(line.attenuationLevels(), levels);
    auto stray = std::make_shared<AudioLevelMatrix>(1, 3);
    EXPECT_FALSE(line.updatePropertiesWithOSCDictionary({{QStringLiteral("attenuationLevels"), QVariant::fromValue(OrvCodingPtr(stray))}}));
    EXPECT_EQ(line.attenuationLevels(), levels);
    // Entry i of the list belongs to column i + 1, as column 0 is not in the list. {false, true}
    // therefore closes column 1 and opens column 2.
    EXPECT_TRUE(line.updatePropertiesWithOSCDictionary({{QStringLiteral("passthroughs"), QVariantList{false, true}}}));
    EXPECT_TRUE(OrvFilterLine::passthroughForAttenuationLevel(line.attenuationLevels()->initialLevelEntryAtRow(0, 2).level()));
    EXPECT_FALSE(OrvFilterLine::passthroughForAttenuationLevel(line.attenuationLevels()->initialLevelEntryAtRow(0, 1).level()));
    // Just under full level does not count as passing through, so a line that attenuates even
    // slightly is not reported as open.
    EXPECT_FALSE(OrvFilterLine::passthroughForAttenuationLevel(0.999F));
    const QVariantList passthroughs = line.dictionaryForOSC().value(QStringLiteral("passthroughs")).toList();
    // All 128 columns are listed although the update named two. Index 1 is column 2, the one
    // opened above.
    ASSERT_EQ(passthroughs.size(), 128);
    EXPECT_TRUE(passthroughs.at(1).toBool());
}

TEST(OrvMapMarksAndLines, TheOSCFormsLeaveOutWhatPlaysNoPart)
{
    OrvCalibrationPoint mark;
    mark.setPosition({10.0, 20.0});
    const QVariantMap dictionary = mark.dictionaryForOSC();
    EXPECT_FALSE(dictionary.contains(QStringLiteral("spread")));
    EXPECT_FALSE(dictionary.contains(QStringLiteral("colorName")));
    // Without the workspace's level scale there are no decibels to give.
    EXPECT_TRUE(dictionary.value(QStringLiteral("levels")).toList().isEmpty());
    EXPECT_EQ(dictionary.value(QStringLiteral("gravity")).toDouble(), 1.0);
    // The vector runs from the mark to the object: 13 - 10 = 3 across and 16 - 20 = -4 down the
    // other axis. Swapping the two would flip both signs.
    EXPECT_TRUE(OrvPointsAreIdentical(mark.vectorToPoint(OrvAudioObject(QStringLiteral("O"), QString(), {13.0, 16.0})), QPointF(3.0, -4.0)));
    EXPECT_TRUE(mark.description().endsWith(QStringLiteral(" - position: {10.000, 20.000}, gravity: 1.000, shadow: 0.000>")))
        << mark.description().toStdString();
    EXPECT_TRUE(OrvFilterLine().description().endsWith(QStringLiteral("width: 200.000, angle: 0.000>")));
}

TEST(OrvMapMarksAndLines, MarksLinesAndObjectsAreNeverEqualAndCopiesShareNothing)
{
    OrvCalibrationPoint mark;
    // Has the same ID, name, position and spread as the mark, so what is left to tell them apart
    // is their kind. Equality is asked from both sides because each class answers for itself.
    const OrvAudioObject plain(mark.uniqueID(), mark.name(), mark.position(), mark.spread());
    EXPECT_FALSE(mark.isEqual(plain));
    EXPECT_FALSE(plain.isEqual(mark));

    const auto copied = std::static_pointer_cast<OrvCalibrationPoint>(mark.copy());
    EXPECT_TRUE(copied->isEqual(mark));
    // The copy needs calibration data of its own. If it shared the pointer, the level set on the
    // copy below would appear in the original too, and the two would still compare equal.
    EXPECT_NE(copied->calibrationData(), mark.calibrationData());
    copied->calibrationData()->levels()->setInitialLevelEntry(initialLevel(0.25F, 4));
    EXPECT_FALSE(copied->isEqual(mark));
    EXPECT_EQ(mark.calibrationData()->levels()->initialLevelEntryAtRow(0, 4).level(), 0.0F);

    OrvFilterLine line;
    const auto copiedLine = std::static_pointer_cast<OrvFilterLine>(line.copy());
    EXPECT_TRUE(copiedLine->isEqual(line));
    // A new line holds its width as the integer 200. Setting 200.0 must not make the lines differ,
    // so widths are compared by value and not by number type.
    copiedLine->setWidth(200.0);
    EXPECT_TRUE(copiedLine->isEqual(line));
    copiedLine->setAngle(10);
    EXPECT_FALSE(copiedLine->isEqual(line));
}

TEST(OrvMapMarksAndLines, ArchivesRoundTripAndALineCollectionTakesOnlyLines)
{
    auto mark = std::make_shared<OrvCalibrationPoint>();
    mark->setName(QStringLiteral("Stage left"));
    // Shadow and one level are moved off their defaults, so a field lost in the archive would make
    // the comparison fail instead of matching a new mark by chance.
    mark->calibrationData()->setShadow(30);
    mark->calibrationData()->levels()->setInitialLevelEntry(initialLevel(0.5F, 2));
    const auto readMark = archivedAndRead<OrvCalibrationPoint>(mark);
    ASSERT_TRUE(readMark);
    EXPECT_TRUE(readMark->isEqual(*mark));

    auto lines = std::make_shared<FilterLinesCollection>();
    auto line = std::make_shared<OrvFilterLine>();
    line->setWidth(12.5);
    lines->addAudioObject(line);
    const auto readLines = archivedAndRead<FilterLinesCollection>(lines);
    ASSERT_TRUE(readLines);
    EXPECT_TRUE(readLines->audioObjectsAreEqualToCollectionObjects(*lines));
    // Compares with an empty collection, to show that the match above does not come from a
    // comparison that accepts anything.
    EXPECT_FALSE(readLines->audioObjectsAreEqualToCollectionObjects(AudioObjectCollection()));

    // A plain object in a line collection's archive is dropped; new items are lines.
    lines->addAudioObject(std::make_shared<OrvAudioObject>());
    // Two objects were added to the collection, the line and the plain object, and one is read
    // back.
    EXPECT_EQ(archivedAndRead<FilterLinesCollection>(lines)->count(), 1);
    // The collection creates this item itself, so the cast shows which class it chose; a plain
    // object would give null.
    EXPECT_TRUE(std::dynamic_pointer_cast<OrvFilterLine>(lines->addAudioObjectAtPoint({1.0, 1.0})));
    // The copy keeps the class name used for archiving. Under the base name it would be read back
    // as a general collection and lose the rule that it takes only lines.
    EXPECT_EQ(lines->copy()->classNameForCoder(), QStringLiteral("FilterLinesCollection"));
    // With no objects to take positions from, the answer is an empty optional.
    EXPECT_EQ(lines->setPositionsFromCollectionObjects(AudioObjectCollection()), std::nullopt);
}

}  // namespace
