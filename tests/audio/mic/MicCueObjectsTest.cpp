// A mic cue's audio objects: the live signal through the object path to where the map
// puts each object, and the objects kept in the archive.
#include "MicCueTestSupport.h"
#include "ObjectMapDoubles.h"

#include "core/OrvEnvironment.h"

namespace {

using namespace mictest;
using namespace objectmaptest;

// Gives the fixture's workspace a set of test maps. No cue is made here: each test builds its own
// and chooses the map when it needs one.
class MicCueObjects : public MicCueFixture {
protected:
    void SetUp() override
    {
        MicCueFixture::SetUp();
        AudioMapSettingsLookup::set([this](const CueWorkspace& w) -> AudioMapSettingsPtr { return &w == workspace.get() ? maps : nullptr; });
    }
    void TearDown() override
    {
        AudioMapSettingsLookup::set(nullptr);
        MicCueFixture::TearDown();
    }
    // An initial level in column 0 of an object's matrix. Row 0 is the object's own level and row
    // n is the send from input n, so cell(0.5F, 0) halves the object and cell(1.0F, 1) opens input
    // 1 to it at unity.
    static AudioLevelEntry cell(float level, std::uint64_t row)
    {
        return AudioLevelEntry(level, row, 0, std::nullopt, AudioLevelEntry::initialLevelKey());
    }

    // The lookup reads this pointer at each call, so a test can change the map's contents after
    // SetUp.
    std::shared_ptr<TestMapSettings> maps = std::make_shared<TestMapSettings>();
};

// Input 1 reaches output 3 only through object "A", which the map places on cue output 3
// (x = 2); the object's level, mute and solo, a channel solo and the map move it.
TEST_F(MicCueObjects, AnObjectsLevelMovesTheLiveSignalWhereTheMapPutsIt)
{
    auto cue = micCue();
    // Silences the direct crosspoint from input 1 to output 3. Without this, the direct signal
    // would mix with the object's and the levels below would prove nothing about the object path.
    setCell(*cue, 1, 3, 0.0F);
    auto objects = collection({QStringLiteral("A"), QStringLiteral("B")});
    // A and B sit at different places, so a signal that took the wrong object's position would
    // miss output 3.
    objects->audioObjectAtIndex(0)->setPosition(QPointF(2, 0));
    objects->audioObjectAtIndex(1)->setPosition(QPointF(0, 0));
    cue->setAudioObjects(objects);
    EXPECT_EQ(cue->cachedCueObjectCount(), 2U);
    cue->setAudioMapID(QStringLiteral("MAP"));
    // A new object hears nothing until a send is set; B never gets one.
    EXPECT_FLOAT_EQ(cue->matrixForAudioObjectID(QStringLiteral("B"))->volumeAtRow(1, 0), 0.0F);
    cue->setObjectLevelEntry(cell(1.0F, 1), QStringLiteral("A"));
    goAndSettle(cue);
    // heard counts outputs from 0, so 2 is output 3. The send and the object are both at unity,
    // which leaves the single factor minusSix on the input's level.
    EXPECT_FLOAT_EQ(heard(2), micLevel * minusSix);
    EXPECT_EQ(heard(0), 0.0F);

    // One step of the sequence: the change to make, and the level output 3 must have after it.
    struct Case {
        const char* what;
        std::function<void(MicCue&)> change;
        float output3;
    };
    // The changes add up on the same running cue, so their order matters. The object at 0.5 and
    // then input 1 at 0.5 give 0.5 × 0.5 = 0.25, and that is the level each lifted mute or solo
    // must return to. A new step has to account for everything set before it.
    const std::vector<Case> cases = {
        {"object level at half", [](MicCue& c) { c.setObjectLevelEntry(cell(0.5F, 0), QStringLiteral("A")); }, 0.5F * micLevel * minusSix},
        {"input 1 at half into the object path",
         [](MicCue& c) { c.setObjectLevelEntry(cell(0.5F, 1), CueAudioObjects::objectInputsKey()); }, 0.25F * micLevel * minusSix},
        {"object muted", [](MicCue& c) { c.setMuteObjects(QSet<QString>{QStringLiteral("A")}); }, 0.0F},
        {"mute lifted", [](MicCue& c) { c.setMuteObjects(std::nullopt); }, 0.25F * micLevel * minusSix},
        {"the other object soloed", [](MicCue& c) { c.setSoloObjects(QSet<QString>{QStringLiteral("B")}); }, 0.0F},
        {"object soloed", [](MicCue& c) { c.setSoloObjects(QSet<QString>{QStringLiteral("A")}); }, 0.25F * micLevel * minusSix},
        {"object solo lifted, a cue output soloed", [](MicCue& c) { c.setSoloObjects(std::nullopt); c.setSolo(true, 1); }, 0.0F},
        {"output solo lifted", [](MicCue& c) { c.setSolo(false, 1); }, 0.25F * micLevel * minusSix},
        {"the map gone", [](MicCue& c) { c.setAudioMapID(QStringLiteral("ELSEWHERE")); }, 0.0F},
    };
    for (const Case& c : cases) {
        c.change(*cue);
        // A single render is enough: each change is heard in the next block, without restarting
        // the cue.
        render();
        EXPECT_FLOAT_EQ(heard(2), c.output3) << c.what;
        // Output 1 stays silent through every step, including the one that solos B.
        EXPECT_EQ(heard(0), 0.0F) << c.what;
    }
    // The matrices stay while the map is gone.
    EXPECT_FLOAT_EQ(cue->matrixForAudioObjectID(QStringLiteral("A"))->volumeAtRow(0, 0), 0.5F);
}

TEST_F(MicCueObjects, ObjectsComeFirstOnTheObjectColumnsAndTheMapsAfter)
{
    auto cue = micCue();
    cue->setAudioObjects(collection({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    // The map gets its two objects before the cue chooses it, so both lists are in place when the
    // channels are asked for.
    maps->map->objects = collection({QStringLiteral("M0"), QStringLiteral("M1")});
    const OrvAudioObject elsewhere(QStringLiteral("X"), QStringLiteral("X"), QPointF(), 1.0);
    // Without a chosen map even the cue's own object has no channel, which is reported as
    // 0xFFFFFFFF.
    EXPECT_EQ(cue->routingMixerChannelForAudioObject(*cue->audioObjects()->audioObjectAtIndex(0)), 0xFFFFFFFFu);
    cue->setAudioMapID(QStringLiteral("MAP"));
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Object channels start at 1, so A, B and C take 1, 2 and 3.
        EXPECT_EQ(cue->routingMixerChannelForAudioObject(*cue->audioObjects()->audioObjectAtIndex(i)), i + 1);
    }
    // The map's objects follow the cue's three: M1 has index 1 in the map, so its channel is 3 + 1
    // + 1 = 5.
    EXPECT_EQ(cue->routingMixerChannelForAudioObject(*maps->map->objects->audioObjectAtIndex(1)), 5U);
    EXPECT_EQ(cue->routingMixerChannelForAudioObject(elsewhere), 0xFFFFFFFFu);
    // The second number is the index within the object's own list, here 1 for M1. An unknown ID
    // gives 0 for both, so an index of 0 means something only when the first number is not 0.
    EXPECT_EQ(cue->infoForAudioObjectID(QStringLiteral("M1")), std::make_pair(2U, 1U));
    EXPECT_EQ(cue->infoForAudioObjectID(QStringLiteral("nothing")), std::make_pair(0U, 0U));
    EXPECT_EQ(cue->totalObjectCount(), 5U);
    // The total counts the map's objects too, 3 + 2 = 5, but the states cover the cue's own three.
    EXPECT_EQ(cue->audioObjectStates().size(), 3);
}

TEST_F(MicCueObjects, TheArchiveKeepsTheObjectsTheirLevelsMutesAndSolos)
{
    auto cue = micCue();
    cue->setAudioObjects(collection({QStringLiteral("A"), QStringLiteral("B")}));
    cue->setObjectLevelEntry(cell(0.25F, 2), QStringLiteral("B"));
    cue->setObjectLevelEntry(cell(0.5F, 1), CueAudioObjects::objectInputsKey());
    // The matrix of an object that is gone is not written while saving.
    cue->matrixForAudioObjectID(QStringLiteral("gone"));
    cue->setMuteObjects(QSet<QString>{QStringLiteral("A")});
    cue->setSoloObjects(QSet<QString>{QStringLiteral("B")});
    // A negative split position is held at 0.
    cue->setObjectsSplitPosition(-20.0);
    EXPECT_EQ(cue->objectsSplitPosition(), 0.0);

    // The flag belongs to the shared environment, not to the cue, so it is set just around the
    // archiving.
    OrvEnvironment::setObject(true, QStringLiteral("saving_to_disk"));
    const auto read = archivedAndRead(cue);
    // Cleared before the assertion below, which would leave the test early on a failed read and
    // let later tests run as if saving.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("saving_to_disk"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->audioObjects()->orderedUniqueIDsForAllObjects(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(read->cachedCueObjectCount(), 2U);
    const QVariantMap levels = read->audioObjectLevels();
    EXPECT_FALSE(levels.contains(QStringLiteral("gone")));
    EXPECT_FLOAT_EQ(read->matrixForAudioObjectID(QStringLiteral("B"))->volumeAtRow(2, 0), 0.25F);
    EXPECT_FLOAT_EQ(read->matrixForAudioObjectID(CueAudioObjects::objectInputsKey())->volumeAtRow(1, 0), 0.5F);
    EXPECT_EQ(read->muteObjects(), (QSet<QString>{QStringLiteral("A")}));
    EXPECT_EQ(read->soloObjects(), (QSet<QString>{QStringLiteral("B")}));
    EXPECT_EQ(read->objectsSplitPosition(), 0.0);

    // The state collection carries the objects the same way.
    auto other = micCue();
    // The objects and their levels are separate keys. The levels are found by object ID, so both
    // must be carried over for B to keep its send of 0.25 from input 2.
    other->setValueForKey(cue->valueForKey(QStringLiteral("audioObjects")), QStringLiteral("audioObjects"));
    other->setValueForKey(cue->valueForKey(QStringLiteral("audioObjectLevels")), QStringLiteral("audioObjectLevels"));
    EXPECT_EQ(other->audioObjects()->orderedUniqueIDsForAllObjects(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_FLOAT_EQ(other->matrixForAudioObjectID(QStringLiteral("B"))->volumeAtRow(2, 0), 0.25F);
}

}  // namespace
