// The audio map as a settings object of the Audio Maps settings.
#include "audio/spatial/AudioMapSettingsController.h"

#include "core/OrvGeometry.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Place i becomes an object with ID "Oi" and name "Ni", such as O0 and N0, so tests can look up
// live states by a known ID. Positions are the only thing that varies between calls.
AudioObjectCollectionPtr objects(const QList<QPointF>& places)
{
    auto collection = std::make_shared<AudioObjectCollection>();
    for (qsizetype i = 0; i < places.size(); ++i) {
        collection->addAudioObject(std::make_shared<OrvAudioObject>(QStringLiteral("O%1").arg(i), QStringLiteral("N%1").arg(i), places.at(i), 1.0));
    }
    return collection;
}

TEST(AudioMap, ANewMapHasItsDefaultsAndKeepsNonNegativeSizes)
{
    AudioMap map;
    EXPECT_FALSE(map.uniqueID().isEmpty());
    EXPECT_EQ(map.name(), QString());
    EXPECT_EQ(map.mapWidth(), QVariant(1000));
    EXPECT_EQ(map.mapHeight(), QVariant(1000));
    EXPECT_TRUE(map.showMarksOnBackground());
    EXPECT_EQ(map.referenceOutputPatchID(), QString());
    EXPECT_EQ(map.audioObjects()->count(), 0);
    // A negative size is ignored and the former value stays, while 0 is accepted; the limit is
    // therefore at zero, not above it.
    map.setMapWidth(-1);
    EXPECT_EQ(map.mapWidth(), QVariant(1000));
    map.setMapWidth(0);
    EXPECT_EQ(map.mapWidth().toDouble(), 0.0);
    // Marks and lines are no map objects.
    EXPECT_FALSE(map.setAudioObjects(std::make_shared<FilterLinesCollection>(), QString()));
}

// A map keeps two positions per object: the stored one in its collection and a live one in its
// state. Replacing the collection compares the stored positions, old against new, and leaves a
// live one alone where they agree.
TEST(AudioMap, ReplacingTheObjectsResetsOnlyTheLiveStatesOfThoseThatMoved)
{
    auto settings = std::make_shared<AudioMapSettingsController>();
    auto map = std::make_shared<AudioMap>();
    map->setAudioObjects(objects({{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}}), QString());
    // The live states are looked at only after the map has been handed to its settings.
    settings->setAudioMaps({map});
    ASSERT_EQ(map->audioObjectStates().size(), 3);
    map->setLivePosition({50.0, 50.0}, QStringLiteral("O0"));
    map->setLivePosition({60.0, 60.0}, QStringLiteral("O1"));

    // The copy keeps the IDs and takes the stored positions, so O0 is still at (0, 0) here
    // although its live position is (50, 50).
    const auto moved = map->audioObjects()->copy();
    moved->audioObjectAtIndex(1)->setPosition({9.0, 9.0});
    EXPECT_TRUE(map->setAudioObjects(moved, QString()));
    EXPECT_TRUE(OrvPointsAreIdentical(map->audioObjectStates().value(QStringLiteral("O0"))->position(), QPointF(50.0, 50.0)));
    // O1's stored position went from (1, 1) to (9, 9), so its live (60, 60) gives way to the new
    // stored place.
    EXPECT_TRUE(OrvPointsAreIdentical(map->audioObjectStates().value(QStringLiteral("O1"))->position(), QPointF(9.0, 9.0)));

    // A new order resets every object.
    auto reordered = std::make_shared<AudioObjectCollection>(
        QList<OrvAudioObjectPtr>{moved->audioObjectAtIndex(2)->copy(), moved->audioObjectAtIndex(0)->copy(), moved->audioObjectAtIndex(1)->copy()});
    // The order is now O2, O0, O1. O0 has the same stored position as before, yet its live (50,
    // 50) falls back to (0, 0), and each state's index follows the new order.
    map->setAudioObjects(reordered, QString());
    EXPECT_TRUE(OrvPointsAreIdentical(map->audioObjectStates().value(QStringLiteral("O0"))->position(), QPointF(0.0, 0.0)));
    EXPECT_EQ(map->audioObjectStates().value(QStringLiteral("O2"))->index(), 0U);
}

TEST(AudioMap, TheSettingsStateCarriesTheMapsWithTheirCollections)
{
    auto map = std::make_shared<AudioMap>();
    map->setName(QStringLiteral("Stage"));
    map->setMapHeight(750.5);
    map->setReferenceOutputPatchID(QStringLiteral("PATCH"));
    map->setAudioObjects(objects({{3.0, 4.0}}), QString());
    auto lines = std::make_shared<FilterLinesCollection>();
    lines->addAudioObjectAtPoint({1.0, 2.0});
    map->setFilterLines(lines);
    auto marks = std::make_shared<CalibrationPointCollection>();
    marks->addAudioObjectAtPoint({5.0, 6.0});
    map->setCalibrationPoints(marks);
    auto settings = std::make_shared<AudioMapSettingsController>();
    // A repeated map and a null one are dropped, so three entries leave one map.
    settings->setAudioMaps({map, map, nullptr});
    ASSERT_EQ(settings->audioMaps().size(), 1);

    const QByteArray data = OrvKeyedArchiver::archivedData(settings->state());
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    ASSERT_TRUE(unarchiver);
    // The settings supply their own list of allowed classes, which has to cover the maps and all
    // three kinds of collection for the decoding to end without an error.
    const QVariant state = unarchiver->decodeRootObjectOfClasses(AudioMapSettingsController::stateDecodingClasses());
    ASSERT_FALSE(unarchiver->hasError());
    auto reopened = std::make_shared<AudioMapSettingsController>();
    reopened->setState(state.toMap());
    const AudioMapPtr read = reopened->audioMapWithUniqueID(map->uniqueID());
    ASSERT_TRUE(read);
    EXPECT_EQ(reopened->audioMapWithName(QStringLiteral("Stage")), read);
    // The original map is passed, not the decoded one, so the match cannot rest on the address.
    EXPECT_EQ(reopened->indexOfAudioMap(*map), 0);
    EXPECT_EQ(read->mapHeight().toDouble(), 750.5);
    EXPECT_EQ(read->referenceOutputPatchID(), QStringLiteral("PATCH"));
    EXPECT_TRUE(read->audioObjects()->audioObjectsAreEqualToCollectionObjects(*map->audioObjects()));
    EXPECT_TRUE(read->filterLineCollection()->audioObjectsAreEqualToCollectionObjects(*lines));
    EXPECT_TRUE(read->calibrationPointCollection()->audioObjectsAreEqualToCollectionObjects(*marks));
    // The lookup by ID reaches the calibration points as well as the audio objects, and a mark
    // keeps its own class through the archive.
    EXPECT_EQ(read->audioObjectWithUniqueID(marks->audioObjectAtIndex(0)->uniqueID())->classNameForCoder(), QStringLiteral("OrvCalibrationPoint"));
    // Attached to its settings, the map has a live state per object.
    EXPECT_EQ(read->audioObjectStates().size(), 1);
    // An empty ID and an index one past the single map both answer null.
    EXPECT_FALSE(reopened->audioMapWithUniqueID(QString()));
    EXPECT_FALSE(reopened->audioMapAtIndex(1));
}

// A fade thread finds its cue's map by ID while the operator adds and removes maps.
TEST(AudioMap, AMapIsFoundByIDFromAnotherThreadWhileTheListIsReplaced)
{
    auto kept = std::make_shared<AudioMap>();
    auto settings = std::make_shared<AudioMapSettingsController>();
    settings->setAudioMaps({kept});
    // Both counters are touched by two threads, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::thread fade([&] {
        while (!done.load()) {
            // Anything but the very same pointer counts as a miss, a null as well as another map.
            if (settings->audioMapWithUniqueID(kept->uniqueID()) != kept) {
                ++missed;
            }
        }
    });
    for (int i = 0; i < 5000; ++i) {
        // A fresh list each time, so the one a reader may be walking is freed.
        QList<AudioMapPtr> maps{std::make_shared<AudioMap>(), kept};
        // The length alternates between three and two while `kept` stays at index 1, so a lookup
        // has no moment at which it may rightly fail.
        if (i % 2 == 0) {
            maps.append(std::make_shared<AudioMap>());
        }
        settings->setAudioMaps(maps);
    }
    // The flag must be set before joining, or the loop never ends. The join must come before the
    // function returns, as the thread uses these locals by reference; the miss count is final only
    // after it.
    done = true;
    fade.join();
    EXPECT_EQ(missed.load(), 0);
}

}  // namespace
