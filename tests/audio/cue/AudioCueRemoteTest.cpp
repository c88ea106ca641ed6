#include "AudioCueTestSupport.h"
#include "RemoteRunnerFixture.h"
#include "WorkspaceTestSupport.h"

#include "app/WorkspaceFileFormat.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/spatial/AudioMapSettingsController.h"

#include <cmath>

namespace {

using namespace tovratest;

// Two audio cues on a two-channel file through a patch on the system device, with two
// slices each, cue 1 with the objects given and on the map given; clients without a
// passcode may do everything.
std::optional<QString> writeRemoteAudioWorkspace(const QString& folder, OrvError* error, const AudioObjectCollectionPtr& objects = nullptr,
                                                 const AudioMapPtr& map = nullptr)
{
    registerAudioCueClasses();
    const QString sound = folder + QStringLiteral("/song.wav");
    if (!writeFloatWav(sound, 48000, 2, 48000 * 6, [](std::int64_t f, int) { return rampValue(f); })) {
        return std::nullopt;
    }
    Workspace workspace;
    const AudioOutputPatchPtr patch = workspace.audioCueSettings().createAudioOutputPatchWithSystemDevice();
    if (map) {
        workspace.audioMapSettings().setAudioMaps({map});
    }
    const auto list = workspace.cueLists().first();
    for (const char* number : {"1", "2"}) {
        auto cue = Cue::create<AudioCue>();
        cue->setWorkspace(&workspace);
        cue->setNumber(QString::fromLatin1(number));
        cue->setFileTarget(OrvAlias::aliasWithPath(sound));
        if (patch) {
            cue->setAudioOutputPatchID(patch->uniqueID());
        }
        cue->setSlices({AudioSlice::create(2.0, 2, false), AudioSlice::create(4.0, 1, false)});
        if (objects && QString::fromLatin1(number) == QStringLiteral("1")) {
            cue->setAudioObjectCollection(objects);
            cue->setAudioMapID(map ? map->uniqueID() : QString());
        }
        list->addCue(cue);
        workspace.claimCue(cue);
    }
    openRemoteAccessToEveryClient(workspace);
    const QString path = folder + QStringLiteral("/Remote Audio.tovra5");
    if (!workspace.writeToURL(path, WorkspaceFileFormat::workspaceType(), error)) {
        return std::nullopt;
    }
    return path;
}

class AudioCueRemote : public RemoteRunnerTest {
protected:
    std::optional<QString> writeWorkspace(const QString& folder, OrvError* error) override { return writeRemoteAudioWorkspace(folder, error); }
};

TEST_F(AudioCueRemote, LevelsAreSetByRowAndColumnAbsolutelyAndRelativelyOverLoopback)
{
    EXPECT_EQ(status(QStringLiteral("/cue/1/level/1/2"), {-6.0F}), QStringLiteral("ok"));
    EXPECT_NEAR(data(QStringLiteral("/cue/1/level/1/2")).toDouble(), -6.0, 1e-3);
    // Row and column as arguments; crosspoints never boost.
    EXPECT_EQ(status(QStringLiteral("/cue/1/level"), {2, 1, 6.0F}), QStringLiteral("ok"));
    EXPECT_NEAR(data(QStringLiteral("/cue/1/level/2/1")).toDouble(), 0.0, 1e-3);
    EXPECT_EQ(status(QStringLiteral("/cue/1/sliderLevel/1/-"), {4.5F}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/sliderLevel/1/+"), {1.5F}), QStringLiteral("ok"));
    const QVariantList sliders = data(QStringLiteral("/cue/1/sliderLevels")).toList();
    ASSERT_EQ(sliders.size(), 129);
    EXPECT_NEAR(sliders.at(1).toDouble(), -3.0, 1e-3);
    const QVariantList levels = data(QStringLiteral("/cue/1/levels")).toList();
    ASSERT_EQ(levels.size(), 3);
    EXPECT_NEAR(levels.at(1).toList().at(2).toDouble(), -6.0, 1e-3);

    // A relative set without a number, and a row beyond the file, are errors.
    EXPECT_EQ(status(QStringLiteral("/cue/1/level/1/2/+"), {QStringLiteral("up")}), QStringLiteral("error"));
    EXPECT_NE(status(QStringLiteral("/cue/1/level/25/1"), {-6.0F}), QStringLiteral("ok"));
    EXPECT_NEAR(data(QStringLiteral("/cue/1/level/1/2")).toDouble(), -6.0, 1e-3);
    // The other cue keeps its default: no crosspoint from input 1 to output 2.
    EXPECT_NEAR(data(QStringLiteral("/cue/2/level/1/2")).toDouble(), -60.0, 1e-3);
}

TEST_F(AudioCueRemote, SlicesMutesAndTimesChangeAsAsked)
{
    EXPECT_EQ(status(QStringLiteral("/cue/1/sliceMarker/0/time"), {2.5F}), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/sliceMarker/1/playCount/+"), {2}), QStringLiteral("ok"));
    const QVariantList markers = data(QStringLiteral("/cue/1/sliceMarkers")).toList();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_NEAR(markers.at(0).toMap().value(QStringLiteral("time")).toDouble(), 2.5, 1e-6);
    EXPECT_EQ(markers.at(1).toMap().value(QStringLiteral("playCount")).toInt(), 3);
    EXPECT_EQ(status(QStringLiteral("/cue/1/sliceMarker/5/time"), {1.0F}), QStringLiteral("error"));

    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/toggle"), {2}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/muteChannels")).toList(), QVariantList{2});
    EXPECT_EQ(status(QStringLiteral("/cue/1/mute/clear")), QStringLiteral("ok"));
    EXPECT_TRUE(data(QStringLiteral("/cue/1/muteChannels")).toList().isEmpty());

    EXPECT_EQ(status(QStringLiteral("/cue/1/rate"), {2.0F}), QStringLiteral("ok"));
    EXPECT_NEAR(data(QStringLiteral("/cue/1/rate")).toDouble(), 2.0, 1e-6);
    EXPECT_EQ(status(QStringLiteral("/cue/1/playCount"), {0}), QStringLiteral("error"));
    EXPECT_EQ(data(QStringLiteral("/cue/1/playCount")).toInt(), 1);
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioOutputPatchNumber")).toInt(), 1);
    EXPECT_EQ(data(QStringLiteral("/cue/2/sliceMarkers")).toList().size(), 2);
    EXPECT_NEAR(data(QStringLiteral("/cue/2/sliceMarker/0/time")).toDouble(), 2.0, 1e-6);
}

TEST_F(AudioCueRemote, TheDeprecatedPatchListAnswersTheWorkspacePatchList)
{
    const QVariantList patches = data(QStringLiteral("/settings/audio/patchList")).toList();
    ASSERT_EQ(patches.size(), 1);
    const auto [state, list] = ask(QStringLiteral("/cue/2/patchList"));
    EXPECT_EQ(state, QStringLiteral("ok"));
    EXPECT_EQ(list.toList(), patches);
    EXPECT_FALSE(patches.first().toMap().value(QStringLiteral("uniqueID")).toString().isEmpty());
}

TEST_F(AudioCueRemote, RequestsBelowTheOutputPatchReachTheCuesPatch)
{
    const QVariantList patches = data(QStringLiteral("/settings/audio/patchList")).toList();
    ASSERT_EQ(patches.size(), 1);
    const QVariantMap patch = patches.first().toMap();
    EXPECT_EQ(data(QStringLiteral("/cue/1/audioOutputPatch/uniqueID")).toString(), patch.value(QStringLiteral("uniqueID")).toString());
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioOutputPatch/name"), {QStringLiteral("Mains")}), QStringLiteral("ok"));
    EXPECT_EQ(data(QStringLiteral("/cue/2/audioOutputPatch/name")).toString(), QStringLiteral("Mains"));
    EXPECT_EQ(data(QStringLiteral("/cue/2/audioOutputPatchName")).toString(), QStringLiteral("Mains"));
    // An address the patch does not know, and a cue with no patch, answer nothing.
    EXPECT_NE(status(QStringLiteral("/cue/1/audioOutputPatch/noSuchKey")), QStringLiteral("ok"));
    EXPECT_EQ(status(QStringLiteral("/cue/1/audioOutputPatchNumber"), {0}), QStringLiteral("ok"));
    EXPECT_NE(status(QStringLiteral("/cue/1/audioOutputPatch/name")), QStringLiteral("ok"));
}

// The requests of the remote interface one after another on cue 1, each answered with
// the status it should have and, where it changes something, read back over the wire.
TEST_F(AudioCueRemote, EveryKindOfRequestIsAnsweredAndAppliedOverLoopback)
{
    struct Step {
        const char* address;
        QVariantList args;
        const char* status;
        // Where the change is read back; none: the step's own answer is read.
        const char* readBack = nullptr;
        QVariant expected = {};
    };
    const QString none = QStringLiteral("none");
    const Step steps[] = {
        // Levels: the workspace range, the main row only above 0 dB, what is no number is
        // the minimum, and cells outside the matrix.
        {"/cue/1/level/0/0", {20.0F}, "ok", "/cue/1/level/0/0", 12.0},
        {"/cue/1/level", {0, 1, -6.0F}, "ok", "/cue/1/level/0/1", -6.0},
        {"/cue/1/sliderLevel", {2, -10.0F}, "ok", "/cue/1/sliderLevel/2", -10.0},
        {"/cue/1/level/2/1", {QStringLiteral("loud")}, "ok", "/cue/1/level/2/1", -60.0},
        {"/cue/1/level/0/1/+", {}, "error", "/cue/1/level/0/1", -6.0},
        {"/cue/1/level/0/0/live", {-3.0F}, "ok", "/cue/1/level/0/0", 12.0},
        {"/cue/1/level/-1/1", {0.0F}, "error"},
        {"/cue/1/level/0/129", {0.0F}, "error"},
        {"/cue/1/gang/1/1", {QStringLiteral("strings")}, "ok", "/cue/1/gang/1/1", QStringLiteral("strings")},
        {"/cue/1/inputChannelName/1", {QStringLiteral("Left")}, "ok", "/cue/1/inputChannelName/1", QStringLiteral("Left")},
        {"/cue/1/inputChannelNames", {}, "ok", nullptr, QVariantList{QVariant(), QStringLiteral("Left"), QVariant()}},
        {"/cue/1/setSilentLevels", {}, "ok", "/cue/1/level/0/0", -60.0},
        {"/cue/1/setDefaultLevels", {}, "ok", "/cue/1/level/0/0", 0.0},
        // Meters only while the cue plays; the range needs both ends.
        {"/cue/1/liveAverageLevel/0", {}, "error"},
        {"/cue/1/liveAverageLevel", {1, 0, 1}, "error"},
        // Rate and pitch, with the deprecated spellings.
        {"/cue/1/rate/live", {2.0F}, "ok", "/cue/1/rate", 1.0},
        {"/cue/1/liveRate", {1.5F}, "ok", "/cue/1/rate", 1.0},
        {"/cue/1/rate/+", {0.5F}, "ok", "/cue/1/rate", 1.5},
        {"/cue/1/preservePitch", {true}, "ok", "/cue/1/preservePitch", 1},
        {"/cue/1/doPitchShift", {false}, "ok", "/cue/1/preservePitch", 0},
        // Times and loops; a span the cue refuses is an error.
        {"/cue/1/startTime", {5.99F}, "error", "/cue/1/startTime", 0.0},
        {"/cue/1/endTime/-", {0.5F}, "ok", "/cue/1/endTime", 5.5},
        {"/cue/1/infiniteLoop", {QStringLiteral("toggle")}, "ok", "/cue/1/infiniteLoop", true},
        {"/cue/1/lastSlicePlayCount", {3}, "ok", "/cue/1/lastSlicePlayCount", 3},
        {"/cue/1/lastSliceInfiniteLoop", {true}, "ok", "/cue/1/lastSliceInfiniteLoop", true},
        // Slices: shifted together only relatively, a whole marker, added and deleted.
        {"/cue/1/sliceMarkers/time", {1.0F}, "error"},
        {"/cue/1/sliceMarkers/time/-", {1.0F}, "ok", "/cue/1/sliceMarker/0/time", 1.0},
        {"/cue/1/sliceMarker/0", {1.5F, -1}, "ok", "/cue/1/sliceMarker/0/playCount", -1},
        {"/cue/1/sliceMarker/0/playCount/+", {1}, "error", "/cue/1/sliceMarker/0/playCount", -1},
        {"/cue/1/sliceMarker", {3}, "error"},
        {"/cue/1/addSliceMarker", {}, "error"},
        {"/cue/1/addSliceMarker", {2.5F, -1}, "ok", "/cue/1/sliceMarker/1/playCount", -1},
        {"/cue/1/deleteSliceMarker", {2, 5}, "ok", "/cue/1/sliceMarker/1/time", 2.5},
        {"/cue/1/deleteSliceMarker", {2}, "error"},
        {"/cue/1/deleteSliceMarkers", {}, "ok"},
        {"/cue/1/sliceMarkers", {}, "error"},
        {"/cue/1/deleteSliceMarkers", {}, "ok"},
        // Mute and solo.
        {"/cue/1/mute/channel/2", {true}, "ok", "/cue/1/mute/channel/2", true},
        {"/cue/1/mute/2/toggle", {}, "ok", "/cue/1/muteChannels", QVariantList{}},
        {"/cue/1/solo/1", {true}, "ok", "/cue/1/soloChannels", QVariantList{1}},
        {"/cue/1/solo/object/clear", {}, "ok", "/cue/1/soloChannels", QVariantList{1}},
        {"/cue/1/solo/clear", {}, "ok", "/cue/1/soloChannels", QVariantList{}},
        // The patch: unknown IDs and numbers, what is no number unpatches, the old key.
        {"/cue/1/audioOutputPatchID", {QStringLiteral("ndi-output")}, "error", "/cue/1/audioOutputPatchNumber", 1},
        {"/cue/1/audioOutputPatchNumber", {2}, "error", "/cue/1/audioOutputPatchNumber", 1},
        {"/cue/1/audioOutputPatchNumber", {QStringLiteral("x")}, "ok", "/cue/1/audioOutputPatchName", none},
        {"/cue/1/patch", {1}, "ok", "/cue/1/audioOutputPatchNumber", 1},
        {"/cue/1/audioMapName", {}, "ok", nullptr, none},
        {"/cue/1/numChannelsIn", {}, "ok", nullptr, 2},
    };
    const auto same = [](const QVariant& heard, const QVariant& expected) {
        if (expected.typeId() == QMetaType::QVariantList) {
            const QVariantList h = heard.toList();
            const QVariantList e = expected.toList();
            if (h.size() != e.size()) {
                return false;
            }
            for (qsizetype i = 0; i < e.size(); ++i) {
                if (e.at(i).isValid() && h.at(i).toString() != e.at(i).toString()) {
                    return false;
                }
            }
            return true;
        }
        if (expected.typeId() == QMetaType::Double || expected.typeId() == QMetaType::Int) {
            return std::fabs(heard.toDouble() - expected.toDouble()) < 1e-3 && heard.canConvert<double>();
        }
        if (expected.typeId() == QMetaType::Bool) {
            return heard.typeId() == QMetaType::Bool && heard.toBool() == expected.toBool();
        }
        return heard.toString() == expected.toString();
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.address);
        const auto [state, answer] = ask(QString::fromLatin1(step.address), step.args);
        EXPECT_EQ(state, QString::fromLatin1(step.status));
        if (step.expected.isValid()) {
            const QVariant heard = step.readBack != nullptr ? data(QString::fromLatin1(step.readBack)) : answer;
            EXPECT_TRUE(same(heard, step.expected)) << QJsonDocument::fromVariant(QVariantList{heard}).toJson().toStdString();
        }
    }
    // None of it reached the other cue.
    EXPECT_NEAR(data(QStringLiteral("/cue/2/level/0/0")).toDouble(), 0.0, 1e-3);
    EXPECT_EQ(data(QStringLiteral("/cue/2/sliceMarkers")).toList().size(), 2);
    EXPECT_EQ(data(QStringLiteral("/cue/2/audioOutputPatchNumber")).toInt(), 1);
    EXPECT_NEAR(data(QStringLiteral("/cue/2/rate")).toDouble(), 1.0, 1e-6);
}

// Cue 1 holds three objects and plays on a map of two, which reach the runner through the
// workspace file.
class AudioCueObjectsRemote : public RemoteRunnerTest {
protected:
    std::optional<QString> writeWorkspace(const QString& folder, OrvError* error) override
    {
        return writeRemoteAudioWorkspace(folder, error, audiocuetest::remoteTestObjects(), audiocuetest::remoteTestMap());
    }
};

QString text(const char* s) { return QString::fromLatin1(s); }

// The objects' proxies, their owner's answers, and the object mutes and solos, one request
// after another, each building on the state the ones before it left.
TEST_F(AudioCueObjectsRemote, TheObjectExamplesAreAnsweredOverLoopback)
{
    const QVariantMap wholeA = audiocuetest::remoteTestObjectAWhole();
    const std::vector<RemoteExample> examples{
        // What the file brought: the objects, whole and key by key, by name and by ID.
        {text("/cue/1/object/A"), {}, text("ok"), text("/cue/1/object/A"), wholeA},
        {text("/cue/1/objectID/OBJ-B/name"), {}, text("ok"), text("/cue/1/objectID/OBJ-B/name"), text("B")},
        {text("/cue/1/object/c/colorName"), {}, text("ok"), text("/cue/1/object/c/colorName"), text("Red")},
        {text("/cue/1/object/B/colorName"), {}, text("ok"), text("/cue/1/object/B/colorName"), text("none")},
        {text("/cue/1/object/A/position/Y"), {}, text("ok"), text("/cue/1/object/A/position/Y"), 200.0},
        {text("/cue/1/object/A/spread"), {}, text("ok"), text("/cue/1/object/A/spread"), 10},
        {text("/cue/1/objectID/no-such-object/name"), {}, text("error")},
        {text("/cue/1/object/Nobody/name"), {}, text("error")},
        // Names: its own answers yes, another object's is refused, a free one is taken.
        {text("/cue/1/object/A/name"), {text("A")}, text("ok"), text("/cue/1/objectID/OBJ-A/name"), text("A")},
        {text("/cue/1/object/A/name"), {text("B")}, text("error"), text("/cue/1/objectID/OBJ-A/name"), text("A")},
        {text("/cue/1/object/A/name"), {text("Lead")}, text("ok"), text("/cue/1/objectID/OBJ-A/name"), text("Lead")},
        {text("/cue/1/object/A/name"), {}, text("error")},
        // Stored position and spread, absolute and relative; a spread never goes below 0.
        {text("/cue/1/object/Lead/position"), {text("{10, 20}")}, text("ok"), text("/cue/1/object/Lead/position/x"), 10.0},
        {text("/cue/1/object/Lead/position/x/+"), {5.0}, text("ok"), text("/cue/1/object/Lead/position/x"), 15.0},
        {text("/cue/1/object/Lead/position/z"), {5.0}, text("error")},
        {text("/cue/1/object/Lead/spread/-"), {20.0}, text("error"), text("/cue/1/object/Lead/spread"), 10},
        {text("/cue/1/object/Lead/spread"), {25}, text("ok"), text("/cue/1/object/Lead/spread"), 25},
        {text("/cue/1/object/C/colorName"), {text("NONE")}, text("ok"), text("/cue/1/object/C/colorName"), text("none")},
        {text("/cue/1/object/B/colorName"), {text("Blue")}, text("ok"), text("/cue/1/objectID/OBJ-B/colorName"), text("Blue")},
        // Live position and spread move the live state, not the stored object.
        {text("/cue/1/object/B/position/live"), {text("{1, 2}")}, text("ok"), text("/cue/1/object/B/position/x/live"), 1.0},
        {text("/cue/1/object/B/position/x"), {}, text("ok"), text("/cue/1/object/B/position/x"), 300.0},
        {text("/cue/1/object/B/spread/live"), {7}, text("ok"), text("/cue/1/object/B/spread/live"), 7},
        {text("/cue/1/object/B/spread"), {}, text("ok"), text("/cue/1/object/B/spread"), 0},
        // Object mutes: by name, by pattern over channels and objects, by ID; clearing the
        // channels keeps them, clearing everything does not.
        {text("/cue/1/mute/object/B"), {true}, text("ok"), text("/cue/1/muteObjects"), QVariantList{text("OBJ-B")}},
        {text("/cue/1/mute/Lead"), {true}, text("ok"), text("/cue/1/muteObjects"), QVariantList{text("OBJ-A"), text("OBJ-B")}},
        {text("/cue/1/mute/objectID/OBJ-A"), {}, text("ok"), text("/cue/1/mute/objectID/OBJ-A"), true},
        {text("/cue/1/mute/channel/1"), {true}, text("ok"), text("/cue/1/muteChannels"), QVariantList{1}},
        {text("/cue/1/mute/channel/clear"), {}, text("ok"), text("/cue/1/muteChannels"), QVariantList()},
        {text("/cue/1/muteObjects"), {}, text("ok"), text("/cue/1/muteObjects"), QVariantList{text("OBJ-A"), text("OBJ-B")}},
        {text("/cue/1/mute/clear"), {}, text("ok"), text("/cue/1/muteObjects"), QVariantList()},
        // Object solos, cleared through "object" and through "objectID".
        {text("/cue/1/solo/objectID/OBJ-C"), {true}, text("ok"), text("/cue/1/soloObjects"), QVariantList{text("OBJ-C")}},
        {text("/cue/1/solo/object/clear"), {}, text("ok"), text("/cue/1/soloObjects"), QVariantList()},
        {text("/cue/1/solo/object/C"), {true}, text("ok"), text("/cue/1/solo/object/C"), true},
        {text("/cue/1/solo/objectID/clear"), {}, text("ok"), text("/cue/1/soloObjects"), QVariantList()},
        // Object levels by name and by ID.
        {text("/cue/1/objectLevel/1/Lead"), {-6.0F}, text("ok"), text("/cue/1/objectLevel/1/Lead"), -6.0},
        {text("/cue/1/objectIDLevel/0/OBJ-B"), {-3.0F}, text("ok"), text("/cue/1/objectLevel/0/B"), -3.0},
        {text("/cue/1/objectLevel/1/Nobody"), {-6.0F}, text("error")},
        // The map, and its objects reached through the cue when the cue has none of the name
        // or ID.
        {text("/cue/1/audioMapName"), {}, text("ok"), text("/cue/1/audioMapName"), text("Stage")},
        {text("/cue/1/audioMapNumber"), {}, text("ok"), text("/cue/1/audioMapNumber"), 1},
        {text("/cue/1/audioMap/uniqueID"), {}, text("ok"), text("/cue/1/audioMap/uniqueID"), text("MAP-1")},
        {text("/cue/1/audioMap/objects"), {}, text("ok"), text("/cue/1/audioMap/objects"),
         QVariantList{QVariantMap{{QStringLiteral("name"), text("Drum")}}, QVariantMap{{QStringLiteral("name"), text("Chime")}}}},
        {text("/cue/1/audioMap/object/Drum/position/x"), {}, text("ok"), text("/cue/1/audioMap/object/Drum/position/x"), 500.0},
        {text("/cue/1/object/Drum/spread"), {}, text("ok"), text("/cue/1/object/Drum/spread"), 3},
        {text("/cue/1/objectID/MAP-E/name"), {}, text("ok"), text("/cue/1/objectID/MAP-E/name"), text("Chime")},
        // A map object renamed through the cue is renamed in the map; the map refuses a name
        // it has, and a cue object may take a name only the map has.
        {text("/cue/1/object/Drum/name"), {text("Chime")}, text("error"), text("/cue/1/audioMap/objectID/MAP-D/name"), text("Drum")},
        {text("/cue/1/object/Drum/name"), {text("Kick")}, text("ok"), text("/cue/1/audioMap/objectID/MAP-D/name"), text("Kick")},
        {text("/cue/1/object/B/name"), {text("Chime")}, text("ok"), text("/cue/1/objectID/OBJ-B/name"), text("Chime")},
        // One pattern reaches the cue's object and the map's of that name.
        {text("/cue/1/object/chime/spread"), {4}, text("ok"), text("/cue/1/objectID/OBJ-B/spread"), 4},
        {text("/cue/1/objectID/MAP-E/spread"), {}, text("ok"), text("/cue/1/objectID/MAP-E/spread"), 4},
        {text("/cue/1/audioMap/objectID/MAP-E/spread"), {}, text("ok"), text("/cue/1/audioMap/objectID/MAP-E/spread"), 4},
        // Live moves of a map object go to the map's live state.
        {text("/cue/1/object/Kick/position/live"), {text("{7, 8}")}, text("ok"), text("/cue/1/object/Kick/position/y/live"), 8.0},
        {text("/cue/1/object/Kick/position/y"), {}, text("ok"), text("/cue/1/object/Kick/position/y"), 600.0},
        // Mutes list the cue's objects before the map's.
        {text("/cue/1/mute/objectID/MAP-D"), {true}, text("ok")},
        {text("/cue/1/mute/object/Lead"), {true}, text("ok"), text("/cue/1/muteObjects"), QVariantList{text("OBJ-A"), text("MAP-D")}},
        {text("/cue/1/mute/clear"), {}, text("ok"), text("/cue/1/muteObjects"), QVariantList()},
    };
    runExamples(examples);
    // The other cue has objects of none.
    EXPECT_EQ(data(QStringLiteral("/cue/2/objects")).toList().size(), 0);
    const QVariantList objects = data(QStringLiteral("/cue/1/objects")).toList();
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Lead"));
}

}  // namespace
