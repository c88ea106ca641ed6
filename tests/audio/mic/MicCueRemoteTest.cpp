// The mic cue's remote-control addresses, sent over loopback to the headless runner.
#include "AudioCueTestSupport.h"
#include "RemoteRunnerFixture.h"
#include "WorkspaceTestSupport.h"

#include "app/WorkspaceFileFormat.h"
#include "audio/mic/MicCue.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/spatial/AudioMapSettingsController.h"
#include "audio/patch/MicCueSettingsController.h"

#include <cmath>
#include <limits>

namespace {

using namespace tovratest;

// Mic cue "1" on two input channels through the first of two output patches; two input
// patches, "Vocals" and "Band"; clients without a passcode may do everything. Given
// objects and a map, the cue holds the objects and plays on the map.
std::optional<QString> writeRemoteMicWorkspace(const QString& folder, OrvError* error, const AudioObjectCollectionPtr& objects = nullptr,
                                               const AudioMapPtr& map = nullptr)
{
    registerMicCueClasses();
    Workspace workspace;
    workspace.audioCueSettings().createAudioOutputPatchWithSystemDevice();
    workspace.audioCueSettings().createAudioOutputPatchWithSystemDevice();
    for (const char* name : {"Vocals", "Band"}) {
        workspace.micCueSettings().createAudioInputPatchWithSystemDevice()->setName(QString::fromLatin1(name));
    }
    if (map) {
        workspace.audioMapSettings().setAudioMaps({map});
    }
    const auto list = workspace.cueLists().first();
    auto cue = Cue::create<MicCue>();
    cue->setNumber(QStringLiteral("1"));
    list->addCue(cue);
    workspace.claimCue(cue);
    cue->setChannels(2);
    if (objects) {
        cue->setAudioObjects(objects);
        cue->setAudioMapID(map ? map->uniqueID() : QString());
    }
    openRemoteAccessToEveryClient(workspace);
    const QString path = folder + QStringLiteral("/Remote Mic.tovra5");
    if (!workspace.writeToURL(path, WorkspaceFileFormat::workspaceType(), error)) {
        return std::nullopt;
    }
    return path;
}

class MicCueRemote : public RemoteRunnerTest {
protected:
    std::optional<QString> writeWorkspace(const QString& folder, OrvError* error) override { return writeRemoteMicWorkspace(folder, error); }
    double level(const QString& address) { return data(address).toDouble(); }
};

TEST_F(MicCueRemote, LevelsAreLimitedToUnityOffTheMainRowAndToTheWorkspacesRange)
{
    struct Case {
        const char* address;
        QVariantList args;
        const char* read;
        double expected;
    };
    const std::vector<Case> cases = {
        // Only the main row rises above unity.
        {"/cue/1/level/1/1", {6.0F}, "/cue/1/level/1/1", 0.0},
        {"/cue/1/level/0/1", {6.0F}, "/cue/1/level/0/1", 6.0},
        // Above the workspace's maximum: the maximum.
        {"/cue/1/level/0/1", {400.0F}, "/cue/1/level/0/1", 12.0},
        // A relative change from the current value, then the limits.
        {"/cue/1/level/0/1", {-10.0F}, "/cue/1/level/0/1", -10.0},
        {"/cue/1/level/0/1/+", {3.0F}, "/cue/1/level/0/1", -7.0},
        {"/cue/1/level/0/1/-", {3.0F}, "/cue/1/level/0/1", -10.0},
        // Row and column as arguments.
        {"/cue/1/level", {0, 0, -10.0F}, "/cue/1/level/0/0", -10.0},
        {"/cue/1/sliderLevel/2", {-3.0F}, "/cue/1/level/0/2", -3.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status(QString::fromLatin1(c.address), c.args), QStringLiteral("ok")) << c.address;
        EXPECT_NEAR(level(QString::fromLatin1(c.read)), c.expected, 1e-3) << c.address;
    }
    // A value that is no number means silence: the workspace's minimum.
    EXPECT_EQ(status(QStringLiteral("/cue/1/level/1/2"), {std::numeric_limits<float>::quiet_NaN()}), QStringLiteral("ok"));
    EXPECT_LE(level(QStringLiteral("/cue/1/level/1/2")), -60.0);
    // Cells outside the matrix answer errors, without changing anything.
    EXPECT_EQ(status(QStringLiteral("/cue/1/level/25/1")), QStringLiteral("error"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/level/0/129")), QStringLiteral("error"));
    EXPECT_NE(status(QStringLiteral("/cue/1/level/25/1"), {-6.0F}), QStringLiteral("ok"));
    // A relative set without a number is refused.
    EXPECT_NE(status(QStringLiteral("/cue/1/level/0/1/+")), QStringLiteral("ok"));
    EXPECT_NEAR(level(QStringLiteral("/cue/1/level/0/1")), -10.0, 1e-3);

    const QVariantList sliders = data(QStringLiteral("/cue/1/sliderLevels")).toList();
    ASSERT_EQ(sliders.size(), 129);
    EXPECT_NEAR(sliders.at(2).toDouble(), -3.0, 1e-3);
    const QVariantList levels = data(QStringLiteral("/cue/1/levels")).toList();
    ASSERT_EQ(levels.size(), 3);  // the main row and two inputs
}

TEST_F(MicCueRemote, PatchesAreChosenByNameNumberAndIDAndNumbersOutOfTheListAreRefused)
{
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioInputPatchName")).toString(), QStringLiteral("Vocals"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioInputPatchNumber")).toInt(), 1);
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioInputPatchName"), {QStringLiteral("Band")}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioInputPatchNumber")).toInt(), 2);
    EXPECT_NE(status(QStringLiteral("/cue/1/audioInputPatchNumber"), {3}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioInputPatchNumber")).toInt(), 2);
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioInputPatchNumber/-"), {1}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioInputPatchName")).toString(), QStringLiteral("Vocals"));
    const QString vocals = data(QStringLiteral("/cue/1/audioInputPatchID")).toString();
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioInputPatchNumber"), {0}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioInputPatchName")).toString(), QStringLiteral("none"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioInputPatchID")).toString(), QString());
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioInputPatchID"), {vocals}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioInputPatchNumber")).toInt(), 1);
    EXPECT_NE(status(QStringLiteral("/cue/1/audioInputPatchID"), {QStringLiteral("no-such-patch")}), QStringLiteral("ok"));
    EXPECT_NE(status(QStringLiteral("/cue/1/audioInputPatchName"), {4}), QStringLiteral("ok"));

    // Only a mic cue of a camera cue with an NDI output may choose that output.
    EXPECT_NE(status(QStringLiteral("/cue/1/audioOutputPatchID"), {QStringLiteral("ndi-output")}), QStringLiteral("ok"));
    // The old "patch" sets the output patch by number.
    EXPECT_EQ(status(QStringLiteral("/cue/1/patch"), {2}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioOutputPatchNumber")).toInt(), 2);
    EXPECT_EQ(data(QStringLiteral("/cue/1/patch")).toInt(), 2);
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioOutputPatchName"), {QStringLiteral("none")}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioOutputPatchNumber")).toInt(), 0);
}

TEST_F(MicCueRemote, MutesToggleAndClearByChannel)
{
    // "toggle" as an argument or as a part comes to the same request.
    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/toggle"), {3}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/muteChannels")).toList(), QVariantList{3});
    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/toggle"), {3}), QStringLiteral("ok"));
    EXPECT_TRUE(data(QStringLiteral("/cue/1/muteChannels")).toList().isEmpty());
    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/channel/3"), {QStringLiteral("toggle")}), QStringLiteral("ok"));
    // A read between the two: the server drops a message that repeats the one before.
    EXPECT_EQ(data(QStringLiteral("/cue/1/mute/channel/3")).toBool(), true);
    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/channel/3"), {QStringLiteral("toggle")}), QStringLiteral("ok"));
    EXPECT_TRUE(data(QStringLiteral("/cue/1/muteChannels")).toList().isEmpty());
    // Setting the state it has is accepted and changes nothing.
    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/channel/1"), {false}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/solo/channel/1"), {true}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/solo/channel/1")).toBool(), true);
    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/*"), {true}), QStringLiteral("ok"));
    EXPECT_FALSE(data(QStringLiteral("/cue/1/muteChannels")).toList().isEmpty());
    EXPECT_FALSE(data(QStringLiteral("/cue/1/muteChannels")).toList().contains(0));
    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/channel/clear")), QStringLiteral("ok"));
    EXPECT_TRUE(data(QStringLiteral("/cue/1/muteChannels")).toList().isEmpty());
    EXPECT_EQ(status(QStringLiteral("/cue/1/solo/clear")), QStringLiteral("ok"));
    EXPECT_TRUE(data(QStringLiteral("/cue/1/soloChannels")).toList().isEmpty());
    // An object ID is taken literally: no object has it.
    EXPECT_NE(status(QStringLiteral("/cue/1/mute/objectID/*"), {true}), QStringLiteral("ok"));
}

TEST_F(MicCueRemote, InputChannelsAreNamedCountedAndMatchedByName)
{
    EXPECT_EQ(data(QStringLiteral("/cue/1/numChannelsIn")).toInt(), 2);
    EXPECT_EQ(data(QStringLiteral("/cue/1/inputChannelNames")).toList(), (QVariantList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(status(QStringLiteral("/cue/1/inputChannelName/2"), {QStringLiteral("Vox")}), QStringLiteral("ok"));
    // A pattern finds the row by its name, whatever the case.
    EXPECT_EQ(data(QStringLiteral("/cue/1/inputChannelName/vox")).toString(), QStringLiteral("Vox"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/level/VOX/1"), {-6.0F}), QStringLiteral("ok"));
    EXPECT_NEAR(level(QStringLiteral("/cue/1/level/2/1")), -6.0, 1e-3);
    EXPECT_NE(status(QStringLiteral("/cue/1/inputChannelName/1")), QStringLiteral("no reply"));

    EXPECT_EQ(status(QStringLiteral("/cue/1/channelOffset"), {4}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/channels/+"), {1}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/channelOffset")).toInt(), 4);
    EXPECT_EQ(data(QStringLiteral("/cue/1/channels")).toInt(), 3);
    // The gang of a cell, and the live meter of a cue that does not run.
    EXPECT_EQ(status(QStringLiteral("/cue/1/gang/1/1"), {QStringLiteral("A")}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/gang/1/1")).toString(), QStringLiteral("A"));
    EXPECT_FALSE(data(QStringLiteral("/cue/1/liveAverageLevel/1")).isValid());
    EXPECT_EQ(status(QStringLiteral("/cue/1/setSilentLevels")), QStringLiteral("ok"));
    EXPECT_LE(level(QStringLiteral("/cue/1/level/1/1")), -60.0);
}

TEST_F(MicCueRemote, AWorkspaceWithoutMapsLetsTheCueHaveNoMapOnly)
{
    // The headless program has no audio maps: the cue has none, may be set to none, and a
    // map by number or ID is refused.
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioMapName")).toString(), QStringLiteral("none"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioMapNumber")).toInt(), 0);
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioMapID")).toString(), QString());
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioMapName"), {QStringLiteral("none")}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioMapNumber"), {0}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioMapID"), {QString()}), QStringLiteral("ok"));
    EXPECT_NE(status(QStringLiteral("/cue/1/audioMapNumber"), {1}), QStringLiteral("ok"));
    EXPECT_NE(status(QStringLiteral("/cue/1/audioMapID"), {QStringLiteral("no-such-map")}), QStringLiteral("ok"));
    // No map: an address below audioMap is an error, and the cue has no objects.
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioMap/name")), QStringLiteral("error"));
    EXPECT_TRUE(data(QStringLiteral("/cue/1/objects")).toList().isEmpty());
}

// Cue 1 holds three objects and plays on a map of two, which reach the runner through the
// workspace file.
class MicCueObjectsRemote : public RemoteRunnerTest {
protected:
    std::optional<QString> writeWorkspace(const QString& folder, OrvError* error) override
    {
        return writeRemoteMicWorkspace(folder, error, audiocuetest::remoteTestObjects(), audiocuetest::remoteTestMap());
    }
};

QString text(const char* s) { return QString::fromLatin1(s); }

// The objects' proxies and their owner's answers, one request after another, each building
// on the state the ones before it left.
TEST_F(MicCueObjectsRemote, TheObjectExamplesAreAnsweredOverLoopback)
{
    const QVariantMap wholeA = audiocuetest::remoteTestObjectAWhole();
    const std::vector<RemoteExample> examples{
        // What the file brought, by name and by ID.
        {text("/cue/1/object/A"), {}, text("ok"), text("/cue/1/object/A"), wholeA},
        {text("/cue/1/objectID/OBJ-B/name"), {}, text("ok"), text("/cue/1/objectID/OBJ-B/name"), text("B")},
        {text("/cue/1/object/c/colorName"), {}, text("ok"), text("/cue/1/object/c/colorName"), text("Red")},
        {text("/cue/1/objectID/no-such-object/name"), {}, text("error")},
        {text("/cue/1/object/Nobody/name"), {}, text("error")},
        // Names: another object's is refused, a free one is taken.
        {text("/cue/1/object/A/name"), {text("B")}, text("error"), text("/cue/1/objectID/OBJ-A/name"), text("A")},
        {text("/cue/1/object/A/name"), {text("Lead")}, text("ok"), text("/cue/1/objectID/OBJ-A/name"), text("Lead")},
        // Stored position and spread, absolute and relative.
        {text("/cue/1/object/Lead/position"), {text("{10, 20}")}, text("ok"), text("/cue/1/object/Lead/position/x"), 10.0},
        {text("/cue/1/object/Lead/position/x/+"), {5.0}, text("ok"), text("/cue/1/object/Lead/position/x"), 15.0},
        {text("/cue/1/object/Lead/spread"), {25}, text("ok"), text("/cue/1/object/Lead/spread"), 25},
        {text("/cue/1/object/B/colorName"), {text("Blue")}, text("ok"), text("/cue/1/objectID/OBJ-B/colorName"), text("Blue")},
        // Live position and spread move the live state, not the stored object.
        {text("/cue/1/object/B/position/live"), {text("{1, 2}")}, text("ok"), text("/cue/1/object/B/position/x/live"), 1.0},
        {text("/cue/1/object/B/position/x"), {}, text("ok"), text("/cue/1/object/B/position/x"), 300.0},
        {text("/cue/1/object/B/spread/live"), {7}, text("ok"), text("/cue/1/object/B/spread/live"), 7},
        {text("/cue/1/object/B/spread"), {}, text("ok"), text("/cue/1/object/B/spread"), 0},
        // The map's objects, reached through the cue when the cue has none of the name or ID.
        {text("/cue/1/object/Drum/spread"), {}, text("ok"), text("/cue/1/object/Drum/spread"), 3},
        {text("/cue/1/objectID/MAP-E/name"), {}, text("ok"), text("/cue/1/objectID/MAP-E/name"), text("Chime")},
        {text("/cue/1/object/Drum/name"), {text("Chime")}, text("error"), text("/cue/1/audioMap/objectID/MAP-D/name"), text("Drum")},
        {text("/cue/1/object/Drum/name"), {text("Kick")}, text("ok"), text("/cue/1/audioMap/objectID/MAP-D/name"), text("Kick")},
        {text("/cue/1/object/Kick/position/live"), {text("{7, 8}")}, text("ok"), text("/cue/1/object/Kick/position/y/live"), 8.0},
        {text("/cue/1/object/Kick/position/y"), {}, text("ok"), text("/cue/1/object/Kick/position/y"), 600.0},
        // One pattern reaches the cue's object and the map's of that name.
        {text("/cue/1/object/B/name"), {text("Chime")}, text("ok"), text("/cue/1/objectID/OBJ-B/name"), text("Chime")},
        {text("/cue/1/object/chime/spread"), {4}, text("ok"), text("/cue/1/objectID/MAP-E/spread"), 4},
        {text("/cue/1/objectID/OBJ-B/spread"), {}, text("ok"), text("/cue/1/objectID/OBJ-B/spread"), 4},
        // Object mutes and solos: by name, by a pattern over channels and objects (the cue's
        // objects listed before the map's), by ID; a name no object has is refused.
        {text("/cue/1/mute/object/Lead"), {true}, text("ok"), text("/cue/1/muteObjects"), QVariantList{text("OBJ-A")}},
        {text("/cue/1/mute/Kick"), {true}, text("ok"), text("/cue/1/muteObjects"), QVariantList{text("OBJ-A"), text("MAP-D")}},
        {text("/cue/1/mute/objectID/OBJ-A"), {}, text("ok"), text("/cue/1/mute/object/Lead"), true},
        {text("/cue/1/mute/object/Lead/toggle"), {}, text("ok"), text("/cue/1/muteObjects"), QVariantList{text("MAP-D")}},
        {text("/cue/1/mute/object/Nobody"), {true}, text("error")},
        {text("/cue/1/mute/channel/clear"), {}, text("ok"), text("/cue/1/muteObjects"), QVariantList{text("MAP-D")}},
        {text("/cue/1/solo/objectID/OBJ-C"), {true}, text("ok"), text("/cue/1/solo/objectID/OBJ-C"), true},
        // Object levels by name and by ID, stored and live; crosspoints never boost.
        {text("/cue/1/objectLevel/1/Lead"), {-6.0F}, text("ok"), text("/cue/1/objectLevel/1/Lead"), -6.0},
        {text("/cue/1/objectIDLevel/0/OBJ-B"), {-3.0F}, text("ok"), text("/cue/1/objectLevel/0/Chime"), -3.0},
        {text("/cue/1/objectLevel/1/Lead/+"), {10.0F}, text("ok"), text("/cue/1/objectIDLevel/1/OBJ-A"), 0.0},
        {text("/cue/1/objectLevel/1/Nobody"), {-6.0F}, text("error")},
        {text("/cue/1/objectIDLevel/0/no-such-object"), {}, text("error")},
        {text("/cue/1/objectLevel/25/Lead"), {}, text("error")},
        // The object sets clear through "object" and "objectID".
        {text("/cue/1/mute/object/clear"), {}, text("ok"), text("/cue/1/muteObjects"), QVariantList()},
        {text("/cue/1/solo/objectID/clear"), {}, text("ok"), text("/cue/1/soloObjects"), QVariantList()},
    };
    runExamples(examples);
    const QVariantList objects = data(QStringLiteral("/cue/1/objects")).toList();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Lead"));
    // Every object matrix by ID, the stored cells as they were set.
    const QVariantMap levels = data(QStringLiteral("/cue/1/objectLevels")).toMap();
    EXPECT_TRUE(levels.contains(QStringLiteral("OBJ-A")));
    EXPECT_TRUE(levels.contains(QStringLiteral("OBJ-B")));
}

}  // namespace
