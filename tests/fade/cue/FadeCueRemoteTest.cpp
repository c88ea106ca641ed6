// The fade cue's remote-control keys answered by the headless runner over loopback.
#include "AudioCueTestSupport.h"
#include "RemoteRunnerFixture.h"
#include "WorkspaceTestSupport.h"

#include "app/WorkspaceFileFormat.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/spatial/AudioMapSettingsController.h"
#include "fade/cue/FadeCue.h"

#include <cmath>

namespace {

using namespace tovratest;

// The unique ID of the patch the last written workspace plays through.
QString& writtenPatchID()
{
    static QString id;
    return id;
}

// Audio cue "1" on a two-channel file through a patch on the system device, with the
// objects and on the map given, fade cue "2" on it; clients without a passcode may do
// everything.
std::optional<QString> writeRemoteFadeWorkspace(const QString& folder, OrvError* error, const AudioObjectCollectionPtr& objects = nullptr,
                                                const AudioMapPtr& map = nullptr)
{
    registerAudioCueClasses();
    registerFadeCueClasses();
    const QString sound = folder + QStringLiteral("/song.wav");
    if (!writeFloatWav(sound, 48000, 2, 48000 * 2, [](std::int64_t f, int) { return rampValue(f); })) {
        return std::nullopt;
    }
    Workspace workspace;
    const AudioOutputPatchPtr patch = workspace.audioCueSettings().createAudioOutputPatchWithSystemDevice();
    const auto list = workspace.cueLists().first();
    auto audio = Cue::create<AudioCue>();
    audio->setWorkspace(&workspace);
    audio->setNumber(QStringLiteral("1"));
    audio->setFileTarget(OrvAlias::aliasWithPath(sound));
    if (patch) {
        audio->setAudioOutputPatchID(patch->uniqueID());
        writtenPatchID() = patch->uniqueID();
    }
    audio->setInputNames({{QStringLiteral("2"), QStringLiteral("voice")}});
    if (objects) {
        audio->setAudioObjectCollection(objects);
    }
    if (map) {
        workspace.audioMapSettings().setAudioMaps({map});
        audio->setAudioMapID(map->uniqueID());
    }
    list->addCue(audio);
    workspace.claimCue(audio);
    auto fade = Cue::create<FadeCue>();
    fade->setWorkspace(&workspace);
    fade->setNumber(QStringLiteral("2"));
    list->addCue(fade);
    workspace.claimCue(fade);
    fade->setCueTarget(audio);
    auto untargeted = Cue::create<FadeCue>();
    untargeted->setWorkspace(&workspace);
    untargeted->setNumber(QStringLiteral("3"));
    list->addCue(untargeted);
    workspace.claimCue(untargeted);
    openRemoteAccessToEveryClient(workspace);
    const QString path = folder + QStringLiteral("/Remote Fade.tovra5");
    if (!workspace.writeToURL(path, WorkspaceFileFormat::workspaceType(), error)) {
        return std::nullopt;
    }
    return path;
}

class FadeCueRemote : public RemoteRunnerTest {
protected:
    std::optional<QString> writeWorkspace(const QString& folder, OrvError* error) override { return writeRemoteFadeWorkspace(folder, error); }
};

TEST_F(FadeCueRemote, CellsAreAddressedByNumberArgumentsAndPatternsOverLoopback)
{
    EXPECT_EQ(status(QStringLiteral("/cue/2/level/0/1"), {-6.0F}), QStringLiteral("ok"));
    EXPECT_NEAR(data(QStringLiteral("/cue/2/level/0/1")).toDouble(), -6.0, 1e-3);
    // Row and column as arguments: a read, then a set with the level after them.
    EXPECT_NEAR(data(QStringLiteral("/cue/2/level"), {0, 1}).toDouble(), -6.0, 1e-3);
    EXPECT_EQ(status(QStringLiteral("/cue/2/level"), {2, 1, 6.0F}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/2/level/1/*"), {-12.0F}), QStringLiteral("ok"));
    const QVariantList levels = data(QStringLiteral("/cue/2/levels")).toList();
    ASSERT_EQ(levels.size(), 3);
    EXPECT_NEAR(levels.at(1).toList().at(0).toDouble(), -12.0, 1e-3);
    EXPECT_NEAR(levels.at(1).toList().at(1).toDouble(), -12.0, 1e-3);
    // Crosspoints never boost.
    EXPECT_NEAR(levels.at(2).toList().at(1).toDouble(), 0.0, 1e-3);

    // Setting a level turns fading of the cell on; the whole matrix reads it, under the
    // old name too.
    const QVariantList live = data(QStringLiteral("/cue/2/doLevel")).toList();
    ASSERT_EQ(live.size(), 3);
    EXPECT_TRUE(live.at(0).toList().at(1).toBool());
    EXPECT_FALSE(live.at(0).toList().at(0).toBool());
    EXPECT_EQ(data(QStringLiteral("/cue/2/willFade")).toList(), live);
    EXPECT_EQ(status(QStringLiteral("/cue/2/doLevel/0/1"), {false}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/2/willFade/0/1")), QVariant(false));

    EXPECT_EQ(status(QStringLiteral("/cue/2/gang/1/1"), {QStringLiteral("pair")}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/2/gang/1/1")).toString(), QStringLiteral("pair"));
    EXPECT_EQ(data(QStringLiteral("/cue/2/gang/1/0")).toString(), QString());
    EXPECT_EQ(status(QStringLiteral("/cue/2/gang/1/0"), {3}), QStringLiteral("error"));
}

TEST_F(FadeCueRemote, ModesTargetsAndActionsOverLoopback)
{
    EXPECT_EQ(data(QStringLiteral("/cue/2/targetMode")).toInt(), 0);
    EXPECT_EQ(data(QStringLiteral("/cue/2/patchTargetID")).toString(), QString());
    EXPECT_EQ(data(QStringLiteral("/cue/2/audioMapTargetID")).toString(), QString());
    EXPECT_EQ(status(QStringLiteral("/cue/2/fadeType"), {3}), QStringLiteral("error"));
    EXPECT_EQ(status(QStringLiteral("/cue/2/fadeType/+"), {1}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/2/fadeType")).toInt(), 2);
    EXPECT_EQ(status(QStringLiteral("/cue/2/mode"), {1}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/2/levelsMode")).toInt(), 1);
    EXPECT_EQ(status(QStringLiteral("/cue/2/levelsMode"), {0}), QStringLiteral("ok"));

    // The target's own levels become the cue's; silence then clears them.
    EXPECT_EQ(status(QStringLiteral("/cue/1/level/0/0"), {-4.0F}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/2/setLevelsFromTarget")), QStringLiteral("ok"));
    EXPECT_NEAR(data(QStringLiteral("/cue/2/sliderLevel/0")).toDouble(), -4.0, 1e-3);
    EXPECT_EQ(status(QStringLiteral("/cue/2/setSilentLevels")), QStringLiteral("ok"));
    const QVariantList sliders = data(QStringLiteral("/cue/2/sliderLevels")).toList();
    ASSERT_EQ(sliders.size(), 129);
    EXPECT_LE(sliders.at(0).toDouble(), -60.0);

    EXPECT_EQ(status(QStringLiteral("/cue/2/targetMode"), {1}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/2/patchTargetID"), {QStringLiteral("none")}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/2/audioMapTargetID"), {QStringLiteral("no such map")}), QStringLiteral("error"));
}

QString text(const char* s) { return QString::fromLatin1(s); }

// Each example builds on the state the ones before it left.
TEST_F(FadeCueRemote, TheDocumentedExamplesAreAnsweredOverLoopback)
{
    const double half = 7.5 * M_PI / 180.0;
    // The workspace's floor, whatever its exact value.
    const QVariant floor = QStringLiteral("floor");
    const std::vector<RemoteExample> examples{
        // Enumerated keys refuse what is out of range and wrap when stepped.
        {text("/cue/2/fadeType"), {3}, text("error"), text("/cue/2/fadeType"), 1},
        {text("/cue/2/fadeType"), {2}, text("ok")},
        {text("/cue/2/fadeType/+"), {1}, text("ok"), text("/cue/2/fadeType"), 1},
        {text("/cue/2/rotationType/-"), {1}, text("ok"), text("/cue/2/rotationType"), 3},
        {text("/cue/2/rotationType"), {4}, text("error"), text("/cue/2/rotationType"), 3},
        // Single-axis rotation: no quaternion, no turning, reset to no angle.
        {text("/cue/2/quaternion"), {}, text("ok"), text("/cue/2/quaternion"), QVariantList()},
        {text("/cue/2/rotation"), {30.0}, text("ok"), text("/cue/2/rotation"), 30.0},
        {text("/cue/2/rotate/y"), {15.0}, text("error")},
        {text("/cue/2/resetRotation"), {}, text("ok"), text("/cue/2/rotation"), 0.0},
        // Three-dimensional rotation.
        {text("/cue/2/rotationType"), {0}, text("ok"), text("/cue/2/quaternion"), QVariantList{0.0, 0.0, 0.0, 1.0}},
        {text("/cue/2/quaternion"), {1.0, 2.0, 3.0}, text("error")},
        {text("/cue/2/rotate/Y"), {15.0}, text("ok"), text("/cue/2/quaternion"), QVariantList{0.0, std::sin(half), 0.0, std::cos(half)}},
        {text("/cue/2/rotate/w"), {15.0}, text("error")},
        {text("/cue/2/rotate/x"), {}, text("error")},
        {text("/cue/2/quaternion"), {0.0, 0.0, 0.0, 1.0}, text("ok"), text("/cue/2/quaternion"), QVariantList{0.0, 0.0, 0.0, 1.0}},
        {text("/cue/2/resetRotation"), {}, text("ok"), text("/cue/2/quaternion"), QVariantList{0.0, 0.0, 0.0, 1.0}},
        // Geometry pairs.
        {text("/cue/2/translation"), {QStringLiteral("{10, 20}")}, text("ok"), text("/cue/2/translation/y"), 20.0},
        {text("/cue/2/translation"), {}, text("ok"), text("/cue/2/translation/X"), 10.0},
        {text("/cue/2/translation/z"), {}, text("error")},
        {text("/cue/2/translation"), {5.0}, text("error")},
        {text("/cue/2/translation/x/+"), {2.5}, text("ok"), text("/cue/2/translation/x"), 12.5},
        {text("/cue/2/scale/x"), {2.0}, text("ok"), text("/cue/2/scale/y"), 2.0},
        {text("/cue/2/preserveAspectRatio"), {false}, text("ok"), text("/cue/2/preserveAspectRatio"), QVariant(false)},
        {text("/cue/2/scale"), {3.0, 4.0}, text("ok"), text("/cue/2/scale/x"), 3.0},
        // Opacity: clamped, and so an error, when absolute; never below nothing when
        // relative.
        {text("/cue/2/opacity"), {1.5}, text("error"), text("/cue/2/opacity"), 1.0},
        {text("/cue/2/geoMode"), {1}, text("ok")},
        {text("/cue/2/opacity"), {-0.5}, text("ok"), text("/cue/2/opacity"), 0.0},
        {text("/cue/2/geoMode"), {0}, text("ok")},
        {text("/cue/2/doOpacity"), {QStringLiteral("toggle")}, text("ok"), text("/cue/2/doOpacity"), true},
        // Path canvas.
        {text("/cue/2/pathWidth"), {}, text("ok"), text("/cue/2/pathWidth"), 500.0},
        {text("/cue/2/pathWidth/-"), {100.0}, text("ok"), text("/cue/2/pathWidth"), 400.0},
        {text("/cue/2/pathHeight"), {-1.0}, text("error"), text("/cue/2/pathHeight"), 500.0},
        {text("/cue/2/pathSmooth"), {true}, text("ok"), text("/cue/2/pathSmooth"), true},
        {text("/cue/2/pathLoop"), {true}, text("ok"), text("/cue/2/pathLoop"), true},
        // Levels: the workspace's ceiling when absolute, none of it on crosspoints, the floor
        // for what is no number.
        {text("/cue/2/level/0/0"), {20.0F}, text("ok"), text("/cue/2/level/0/0"), 12.0},
        {text("/cue/2/level/2/1"), {6.0F}, text("ok"), text("/cue/2/level/2/1"), 0.0},
        {text("/cue/2/level/0/1"), {-6.0F}, text("ok"), text("/cue/2/doLevel/0/1"), true},
        {text("/cue/2/level/0/1"), {QStringLiteral("loud")}, text("ok"), text("/cue/2/level/0/1"), floor},
        {text("/cue/2/level/0/1"), {-6.0F}, text("ok"), text("/cue/2/level/0/1"), -6.0},
        {text("/cue/2/level/0/1"), {-6.0F}, text("ok"), text("/cue/2/level/0/1"), -6.0},
        {text("/cue/2/level/0/1/2"), {-6.0F}, text("error")},
        {text("/cue/2/level/25/1"), {-6.0F}, text("error")},
        {text("/cue/2/level/0/1/-"), {}, text("error")},
        // Fading of a cell goes off without the level changing; a level turns it on again.
        {text("/cue/2/doLevel/0/1"), {false}, text("ok"), text("/cue/2/level/0/1"), -6.0},
        {text("/cue/2/doLevel/0/1/toggle"), {}, text("ok"), text("/cue/2/doLevel/0/1"), true},
        {text("/cue/2/gang/0/1"), {4}, text("error"), text("/cue/2/gang/0/1"), QString()},
        {text("/cue/2/gang/0/1"), {QStringLiteral("pair")}, text("ok"), text("/cue/2/level/0/1"), -6.0},
        {text("/cue/2/gang/0/200"), {QStringLiteral("pair")}, text("error")},
        // Input channels by their names; patterns that match nothing answer nothing.
        {text("/cue/2/level/voice/1"), {-3.0F}, text("ok"), text("/cue/2/level/2/1"), -3.0},
        {text("/cue/2/level/9/1"), {}, text("error")},
        {text("/cue/3/level/0/*"), {}, text("error")},
        // In relative mode the ceiling is as far above as the floor is below.
        {text("/cue/2/mode"), {1}, text("ok"), text("/cue/2/levelsMode"), 1},
        {text("/cue/2/level/0/0"), {20.0F}, text("ok"), text("/cue/2/level/0/0"), 20.0},
        {text("/cue/2/levelsMode/+"), {1}, text("ok"), text("/cue/2/mode"), 0},
        // Settings targets: the workspace's output patch by its ID, never as a map; read
        // only while the cue targets settings.
        {text("/cue/2/patchTargetID"), {}, text("ok"), text("/cue/2/patchTargetID"), QString()},
        {text("/cue/2/targetMode"), {1}, text("ok")},
        {text("/cue/2/patchTargetID"), {QStringLiteral("no such patch")}, text("error"), text("/cue/2/patchTargetID"), QString()},
        {text("/cue/2/patchTargetID"), {writtenPatchID()}, text("ok"), text("/cue/2/patchTargetID"), writtenPatchID()},
        {text("/cue/2/audioMapTargetID"), {writtenPatchID()}, text("error"), text("/cue/2/audioMapTargetID"), QString()},
        {text("/cue/2/targetMode"), {0}, text("ok"), text("/cue/2/patchTargetID"), QString()},
        {text("/cue/2/targetMode"), {1}, text("ok"), text("/cue/2/patchTargetID"), writtenPatchID()},
        {text("/cue/2/patchTargetID"), {QStringLiteral("none")}, text("ok"), text("/cue/2/patchTargetID"), QString()},
        {text("/cue/2/targetMode"), {0}, text("ok")},
        // Objects: the target has none, so no name and no ID reaches one.
        {text("/cue/2/objects"), {}, text("ok"), text("/cue/2/objects"), QVariantList()},
        {text("/cue/2/objectID/no-such-object/spread"), {}, text("error")},
        {text("/cue/2/object/*/spread"), {}, text("error")},
        {text("/cue/2/objectIDLevel/0/no-such-object"), {}, text("error")},
        {text("/cue/2/objectIDLevel"), {}, text("error")},
        {text("/cue/2/setGeometryFromTarget"), {}, text("ok")},
    };
    runExamples(examples);
}

// The fade cue's target holds three objects and plays on a map of two, which reach the
// runner through the workspace file.
class FadeCueObjectsRemote : public RemoteRunnerTest {
protected:
    std::optional<QString> writeWorkspace(const QString& folder, OrvError* error) override
    {
        return writeRemoteFadeWorkspace(folder, error, audiocuetest::remoteTestObjects(), audiocuetest::remoteTestMap());
    }
};

// Each example builds on the state the ones before it left.
TEST_F(FadeCueObjectsRemote, TheObjectExamplesAreAnsweredOverLoopback)
{
    const std::vector<RemoteExample> examples{
        // The target's objects, read through the fade cue's proxies.
        {text("/cue/2/object/A/name"), {}, text("ok"), text("/cue/2/object/A/name"), text("A")},
        {text("/cue/2/object/a/uniqueID"), {}, text("ok"), text("/cue/2/object/a/uniqueID"), text("OBJ-A")},
        {text("/cue/2/objectID/no-such-object/spread"), {}, text("error")},
        {text("/cue/2/object/Nobody/spread"), {}, text("error")},
        // Names, colours and positions cannot be changed through a fade cue.
        {text("/cue/2/object/A/name"), {text("Lead")}, text("error"), text("/cue/1/object/A/name"), text("A")},
        {text("/cue/2/object/A/colorName"), {}, text("ok"), text("/cue/2/object/A/colorName"), text("none")},
        {text("/cue/2/object/A/colorName"), {text("Blue")}, text("error"), text("/cue/1/object/A/colorName"), text("none")},
        {text("/cue/2/object/A/position"), {}, text("error")},
        // The spread is the fade's own, not the object's; whether it fades is set apart.
        {text("/cue/2/object/A/spread"), {40}, text("ok"), text("/cue/2/object/A/spread"), 40},
        {text("/cue/1/object/A/spread"), {}, text("ok"), text("/cue/1/object/A/spread"), 10},
        {text("/cue/2/object/A/spread/+"), {5}, text("ok"), text("/cue/2/object/A/spread"), 45},
        {text("/cue/2/objectID/OBJ-B/doSpread"), {true}, text("ok"), text("/cue/2/objectID/OBJ-B/doSpread"), true},
        // Object level cells by name and ID; a level turns fading of the cell on.
        {text("/cue/2/objectLevel/1/A"), {-6.0F}, text("ok"), text("/cue/2/objectLevel/1/A"), -6.0},
        {text("/cue/2/doObjectLevel/1/A"), {}, text("ok"), text("/cue/2/doObjectLevel/1/A"), true},
        {text("/cue/2/doObjectLevel/1/a"), {false}, text("ok"), text("/cue/2/objectLevel/1/A"), -6.0},
        {text("/cue/2/doObjectIDLevel/1/OBJ-A"), {}, text("ok"), text("/cue/2/doObjectIDLevel/1/OBJ-A"), false},
        {text("/cue/2/objectIDLevel/0/OBJ-B"), {-12.0F}, text("ok"), text("/cue/2/objectLevel/0/B"), -12.0},
        {text("/cue/2/objectIDLevel/0/OBJ-B/-"), {3.0F}, text("ok"), text("/cue/2/objectIDLevel/0/OBJ-B"), -15.0},
        {text("/cue/2/objectLevel"), {1, text("C"), -3.0F}, text("ok"), text("/cue/2/objectLevel/1/C"), -3.0},
        {text("/cue/2/objectLevel/1/Nobody"), {-6.0F}, text("error")},
        {text("/cue/2/objectIDLevel/1/no-such-object"), {-6.0F}, text("error")},
        {text("/cue/2/objectLevel/25/A"), {-6.0F}, text("error")},
        {text("/cue/2/objectLevel/1/A/2"), {-6.0F}, text("error")},
        // The target's map objects come after its own, by name and by ID.
        {text("/cue/2/object/Drum/uniqueID"), {}, text("ok"), text("/cue/2/object/Drum/uniqueID"), text("MAP-D")},
        {text("/cue/2/objectID/MAP-E/name"), {}, text("ok"), text("/cue/2/objectID/MAP-E/name"), text("Chime")},
        {text("/cue/2/object/Drum/spread"), {12}, text("ok"), text("/cue/2/objectID/MAP-D/spread"), 12},
        {text("/cue/2/object/[BD]*/doSpread"), {true}, text("ok"), text("/cue/2/object/Drum/doSpread"), true},
        {text("/cue/2/objectLevel/1/Drum"), {-9.0F}, text("ok"), text("/cue/2/objectIDLevel/1/MAP-D"), -9.0},
    };
    runExamples(examples);

    // The object list, and a boolean array per object whose cells fade as they were set.
    const QVariantList objects = data(QStringLiteral("/cue/2/objects")).toList();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects.at(2).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("C"));
    const QVariantMap fading = data(QStringLiteral("/cue/2/doObjectLevel")).toMap();
    ASSERT_EQ(fading.size(), 5);
    EXPECT_TRUE(fading.value(QStringLiteral("MAP-D")).toList().value(1).toBool());
    const QVariantList a = fading.value(QStringLiteral("OBJ-A")).toList();
    const QVariantList c = fading.value(QStringLiteral("OBJ-C")).toList();
    ASSERT_GT(a.size(), 1);
    ASSERT_EQ(a.size(), c.size());
    EXPECT_FALSE(a.at(1).toBool());
    EXPECT_TRUE(c.at(1).toBool());
    EXPECT_EQ(data(QStringLiteral("/cue/2/doObjectIDLevel")).toMap(), fading);
}

}  // namespace
