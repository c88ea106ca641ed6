// Audio objects of an audio cue, with doubles of the spatial model: a map, its level
// algorithm and its object-state coordinator.
#include "AudioCueRenderFixture.h"
#include "ObjectMapDoubles.h"

#include "audio/engine/SNQMatrix.h"
#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"

#include <atomic>
#include <thread>

using namespace audiocuetest;
using namespace objectmaptest;

namespace {

// The lookup answers with the doubles only for this fixture's workspace; a cue of another
// workspace gets null. The map is found by its ID, so a test decides with setAudioMapID whether
// the cue has one, and setting MAP picks the map of the doubles.
class AudioCueObjects : public AudioCueRenderFixture {
protected:
    void SetUp() override
    {
        AudioCueRenderFixture::SetUp();
        // The lookup is static and its function captures this fixture, so it has to be taken out
        // again before the fixture is destroyed.
        AudioMapSettingsLookup::set([this](const CueWorkspace& w) -> AudioMapSettingsPtr { return &w == &workspace ? maps : nullptr; });
    }
    void TearDown() override
    {
        // The lookup goes before the base class takes down the workspace that it compares against.
        AudioMapSettingsLookup::set(nullptr);
        AudioCueRenderFixture::TearDown();
    }
    // Row 0, column 0 holds an object's overall level. Solo and mute act on this cell, which is
    // why the tests below read it.
    static float level(const std::shared_ptr<AudioLevelMatrix>& matrix) { return matrix->volumeAtRow(0, 0); }

    std::shared_ptr<TestMapSettings> maps = std::make_shared<TestMapSettings>();
};

// With two objects of its own and three of the map, the cue counts its own first. Mixer channels
// start at 1 for objects, so A is at 0 + 1 = 1 and M0 at 2 + 0 + 1 = 3.
TEST_F(AudioCueObjects, CueObjectsComeFirstOnTheBusesAndMapObjectsAfter)
{
    auto cue = cueOnDevice(QString());
    cue->setAudioObjectCollection(collection({QStringLiteral("A"), QStringLiteral("B")}));
    maps->map->objects = collection({QStringLiteral("M0"), QStringLiteral("M1"), QStringLiteral("M2")});
    const OrvAudioObjectPtr firstOwn = cue->audioObjectCollection()->audioObjectAtIndex(0);
    const OrvAudioObjectPtr firstOfMap = maps->map->objects->audioObjectAtIndex(0);
    // Without its map the cue places no object.
    EXPECT_EQ(cue->routingMixerChannelForAudioObject(*firstOwn), 0xFFFFFFFFu);
    cue->setAudioMapID(QStringLiteral("MAP"));
    EXPECT_EQ(cue->totalObjectCount(), 5U);
    EXPECT_EQ(cue->routingMixerChannelForAudioObject(*firstOwn), 1U);
    EXPECT_EQ(cue->routingMixerChannelForAudioObject(*firstOfMap), 3U);
    // An object found in neither collection gets the same all-ones value as an object of a cue
    // without a map.
    EXPECT_EQ(cue->routingMixerChannelForAudioObject(OrvAudioObject(QStringLiteral("X"), QStringLiteral("X"))), 0xFFFFFFFFu);
    // The pair is type and index: type 1 for the cue's own objects, type 2 for those of the map,
    // with the index counted inside that collection. An unknown ID gives type 0, which tells it
    // from a real object at index 0.
    EXPECT_EQ(cue->infoForAudioObjectID(QStringLiteral("M1")), std::make_pair(2U, 1U));
    EXPECT_EQ(cue->infoForAudioObjectID(QStringLiteral("B")), std::make_pair(1U, 1U));
    EXPECT_EQ(cue->infoForAudioObjectID(QStringLiteral("nope")), std::make_pair(0U, 0U));
    EXPECT_EQ(cue->audioObjectWithType(2, 2), maps->map->objects->audioObjectAtIndex(2));
    // The map holds indices 0 to 2, so 3 is one past the end and yields null.
    EXPECT_EQ(cue->audioObjectWithType(2, 3), nullptr);

    // A new object's matrix: its level at unity, no file channel feeding it.
    const auto matrix = cue->matrixForAudioObjectID(QStringLiteral("A"));
    ASSERT_TRUE(matrix);
    EXPECT_FLOAT_EQ(level(matrix), 1.0F);
    EXPECT_FLOAT_EQ(matrix->volumeAtRow(1, 0), 0.0F);
    EXPECT_EQ(cue->matrixForAudioObjectID(QStringLiteral("A")), matrix);
    EXPECT_EQ(cue->matrixForAudioObjectID(QString()), nullptr);
    // Asking for a matrix has a side effect: an entry is made even for an ID that no object bears.
    // It stays in audioObjectLevels, and prunedAudioObjectLevels leaves it out.
    cue->matrixForAudioObjectID(QStringLiteral("gone"));
    EXPECT_FALSE(cue->prunedAudioObjectLevels().contains(QStringLiteral("gone")));
    EXPECT_TRUE(cue->prunedAudioObjectLevels().contains(QStringLiteral("A")));
    EXPECT_TRUE(cue->audioObjectLevels().contains(QStringLiteral("gone")));
}

// Follows two states through live moves, a changed position and a changed order, to show which of
// these make the cue start a state over.
TEST_F(AudioCueObjects, ResetsRebuildTheStatesOfTheObjectsNamed)
{
    auto cue = cueOnDevice(QString());
    cue->setAudioObjectCollection(collection({QStringLiteral("A"), QStringLiteral("B")}));
    cue->resetAllObjects();
    const AudioObjectStates states = cue->audioObjectStates();
    ASSERT_EQ(states.size(), 2);
    // The states are built inside a begun and ended pair whose name carries the number of objects,
    // here 2. The two counts being equal shows that no pair was left open.
    EXPECT_EQ(maps->coordinator->begun.last(), QStringLiteral("object active state/2"));
    EXPECT_EQ(maps->coordinator->ended, maps->coordinator->begun.size());
    EXPECT_EQ(maps->coordinator->tracked.size(), 2);
    // This pointer is kept so that the test can later tell a state that was reset in place from
    // one that was replaced.
    const AudioObjectActiveStatePtr b = states.value(QStringLiteral("B"));
    EXPECT_EQ(b->index(), 1U);
    EXPECT_EQ(b->type(), 1U);
    EXPECT_EQ(b->position(), QPointF(1.0, 0.0));

    // Live moves belong to the cue, which owns the cells; a fade's write is refused.
    cue->setLivePosition(QPointF(4, 5), QStringLiteral("A"));
    cue->setLiveSpread(7.0, QStringLiteral("B"));
    EXPECT_EQ(states.value(QStringLiteral("A"))->position(), QPointF(4, 5));
    EXPECT_DOUBLE_EQ(b->spread(), 7.0);
    EXPECT_FALSE(b->setLevelEntry(AudioLevelEntry(2.0F, 3, 0, QStringLiteral("fade"), AudioLevelEntry::absoluteLevelKey())));

    // Moving B resets B alone; A keeps its live place.
    auto moved = cue->audioObjectCollection()->copy();
    // The edit is made on the copy, so that the cue is handed a collection that differs from the
    // one it holds.
    moved->audioObjectAtIndex(1)->setPosition(QPointF(9, 9));
    cue->setAudioObjectCollection(moved);
    EXPECT_EQ(cue->audioObjectStates().value(QStringLiteral("B")), b);
    EXPECT_EQ(b->position(), QPointF(9, 9));
    // The reset drops the live spread of 7 together with the old position, although only the
    // position was changed in the collection.
    EXPECT_DOUBLE_EQ(b->spread(), 1.0);
    EXPECT_EQ(cue->audioObjectStates().value(QStringLiteral("A"))->position(), QPointF(4, 5));

    // The same objects in a new order are new objects to the cue: every state is rebuilt.
    auto reordered = std::make_shared<AudioObjectCollection>(
        QList<OrvAudioObjectPtr>{cue->audioObjectCollection()->audioObjectAtIndex(1)->copy(), cue->audioObjectCollection()->audioObjectAtIndex(0)->copy()});
    cue->setAudioObjectCollection(reordered);
    // A loses its live place (4, 5) and is back at the position of its object, now at index 1.
    EXPECT_EQ(cue->audioObjectStates().value(QStringLiteral("A"))->position(), QPointF(0, 0));
    EXPECT_EQ(cue->audioObjectStates().value(QStringLiteral("A"))->index(), 1U);
}

// While the pasting flag is up, incoming objects get fresh IDs, and the levels stored under the
// old IDs move to the new ones.
TEST_F(AudioCueObjects, PastedObjectsAreNewAndTakeTheirLevelsWithThem)
{
    auto cue = cueOnDevice(QString());
    // The level is stored under the ID before the cue has such an object; the paste then has
    // something to carry over.
    cue->setObjectLevelEntry(AudioLevelEntry(0.5F, 0, 0, std::nullopt, AudioLevelEntry::initialLevelKey()), QStringLiteral("A"));
    QStringList notifications;
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    const OrvNotificationObserver observer = center.addObserver(QStringLiteral("CueDidRemapAudioObjects"), nullptr,
                                                                [&](const OrvNotification& n) { notifications.append(n.name); });
    // The flag is shared by the whole program, so it is up for this one assignment and then
    // cleared with an empty value. Left up, it would turn later assignments into pastes as well.
    OrvEnvironment::setObject(true, QStringLiteral("TovraPastingCues"));
    cue->setAudioObjectCollection(collection({QStringLiteral("A")}));
    OrvEnvironment::setObject(QVariant(), QStringLiteral("TovraPastingCues"));
    const QString pasted = cue->audioObjectCollection()->audioObjectAtIndex(0)->uniqueID();
    EXPECT_NE(pasted, QStringLiteral("A"));
    // The level is moved and not copied: the old key is gone, and 0.5 is found under the new one.
    EXPECT_FALSE(cue->audioObjectLevels().contains(QStringLiteral("A")));
    EXPECT_FLOAT_EQ(level(cue->matrixForAudioObjectID(pasted)), 0.5F);
    EXPECT_EQ(notifications.size(), 1);
    EXPECT_TRUE(cue->audioObjectStates().contains(pasted));
}

TEST_F(AudioCueObjects, ACueMadeFromATemplateHasObjectsOfItsOwn)
{
    auto cue = cueOnDevice(QString());
    cue->setAudioObjectCollection(collection({QStringLiteral("A"), QStringLiteral("B")}));
    cue->setObjectLevelEntry(AudioLevelEntry(0.25F, 0, 0, std::nullopt, AudioLevelEntry::initialLevelKey()), QStringLiteral("B"));
    // The IDs are replaced here without the pasting flag. Names and order stay, so the object at
    // index 1 is still B and its 0.25 must be found under the second new ID.
    cue->finishInitFromCueTemplate();
    const QStringList ids = cue->audioObjectCollection()->orderedUniqueIDsForAllObjects();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_FALSE(ids.contains(QStringLiteral("A")));
    EXPECT_FALSE(ids.contains(QStringLiteral("B")));
    EXPECT_EQ(cue->audioObjectCollection()->audioObjectAtIndex(1)->name(), QStringLiteral("B"));
    EXPECT_FALSE(cue->audioObjectLevels().contains(QStringLiteral("B")));
    EXPECT_FLOAT_EQ(level(cue->matrixForAudioObjectID(ids.at(1))), 0.25F);
    EXPECT_TRUE(cue->audioObjectStates().contains(ids.at(0)));
}

TEST_F(AudioCueObjects, ASoloSilencesEveryOtherObjectAndTheChannelMatrix)
{
    auto cue = cueOnDevice(QString());
    cue->setAudioObjectCollection(collection({QStringLiteral("A"), QStringLiteral("B")}));
    // Both matrices are fetched before the solo and read through the same pointers afterwards, so
    // the test also shows that solo and mute change the matrices already handed out.
    const auto a = cue->matrixForAudioObjectID(QStringLiteral("A"));
    const auto b = cue->matrixForAudioObjectID(QStringLiteral("B"));
    cue->setSolo(true, QStringLiteral("A"));
    EXPECT_FLOAT_EQ(level(a), 1.0F);
    EXPECT_FLOAT_EQ(level(b), 0.0F);
    // Row 0, column 1 is the level of the first cue output in the channel matrix. A solo takes it
    // to 0 and the end of the solo brings it back to 1.
    EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 1), 0.0F);
    cue->setSolo(false, QStringLiteral("A"));
    EXPECT_FLOAT_EQ(level(b), 1.0F);
    EXPECT_FLOAT_EQ(cue->levels()->volumeAtRow(0, 1), 1.0F);
    cue->setMute(true, QStringLiteral("B"));
    EXPECT_FLOAT_EQ(level(b), 0.0F);
    EXPECT_FLOAT_EQ(level(a), 1.0F);

    // A solo of an object that was deleted since is dropped at the next push.
    cue->setSolo(true, QStringLiteral("B"));
    cue->setAudioObjectCollection(collection({QStringLiteral("A")}));
    // B was the sole member of both sets, and they become absent instead of empty. With the solo
    // gone, nothing holds A down any more.
    EXPECT_FALSE(cue->soloObjects().has_value());
    EXPECT_FALSE(cue->muteObjects().has_value());
    EXPECT_FLOAT_EQ(level(a), 1.0F);
}

TEST_F(AudioCueObjects, AnObjectPlaysWhereTheMapPutsItAndIsSilentWithoutAMap)
{
    ASSERT_TRUE(wav(QStringLiteral("ramp.wav"), 2.0, 1));
    auto cue = cueOnDevice(QStringLiteral("ramp.wav"));
    // The channel matrix routes nothing; its master still carries the objects.
    auto levels = cue->levels()->copy();
    levels->setInitialLevelEntry(AudioLevelEntry(0.0F, 1, 1, std::nullopt, AudioLevelEntry::initialLevelKey()));
    cue->setLevels(levels);
    // One object at x = 1: the second cue output. File channel 1 feeds it.
    auto objects = collection({QStringLiteral("A")});
    objects->audioObjectAtIndex(0)->setPosition(QPointF(1, 0));
    cue->setAudioObjectCollection(objects);
    cue->setAudioMapID(QStringLiteral("MAP"));
    // A new object has no file channel feeding it, so without this entry at row 1 the object would
    // be silent even with a map.
    cue->setObjectLevelEntry(AudioLevelEntry(1.0F, 1, 0, std::nullopt, AudioLevelEntry::initialLevelKey()), QStringLiteral("A"));
    ASSERT_TRUE(loadAndWait(*cue));
    cue->resetAllObjects();
    ASSERT_FALSE(maps->map->levels->rows.empty());
    EXPECT_EQ(maps->map->levels->rows.back(), 0U);
    start(*cue);
    // Index 1 is the second cue output, where the object sits; index 0 must stay at zero.
    std::vector<float> second = render(4096, 1);
    const std::vector<float> first = render(256, 0);
    // The comparison starts at sample 1024 and leaves out the beginning. From there it is exact:
    // sample k must equal ramp value k, which rules out both a gain other than unity and a shift
    // in time.
    for (std::int64_t k = 1024; k < 4096; ++k) {
        ASSERT_EQ(second[std::size_t(k)], tovratest::rampValue(k)) << k;
    }
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float v) { return v == 0.0F; }));

    // The map gone: the objects fall silent.
    cue->setAudioMapID(QStringLiteral("ELSEWHERE"));
    cue->setCurrentObjectLevels();
    // This block is rendered and dropped, so the test does not ask for silence in the very block
    // where the levels change.
    render(512, 1);
    second = render(512, 1);
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](float v) { return v == 0.0F; }));
}

// Fade threads place objects through the cue's map while the main thread may choose
// another one: the map ID is never read while it is being replaced.
TEST_F(AudioCueObjects, AFadeThreadFindsTheMapWhileTheMainThreadChangesIt)
{
    auto cue = cueOnDevice(QString());
    cue->setAudioMapID(QStringLiteral("MAP"));
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread fade([&] {
        while (!done.load()) {
            if (cue->threadSafeAudioMap() == maps->map) {
                ++found;
            }
        }
    });
    // Even passes set a number that names no map, odd passes set MAP. The last pass is 19999,
    // which is odd, so the cue ends on the map that is checked after the join.
    for (int i = 0; i < 20000; ++i) {
        // A new text each time, so the one a reader may hold is released.
        cue->setAudioMapID(i % 2 == 0 ? QString::number(i) : QStringLiteral("MA") + QStringLiteral("P"));
    }
    // The flag has to be set before the join, since the thread loops until it sees it.
    done = true;
    fade.join();
    EXPECT_EQ(cue->threadSafeAudioMap(), maps->map);
    EXPECT_GT(found.load(), 0);
}

}  // namespace
