#include "AudioCueTestSupport.h"
#include "RemoteRunnerFixture.h"
#include "WorkspaceTestSupport.h"

#include "app/WorkspaceFileFormat.h"
#include "audio/patch/AudioCueSettingsController.h"

namespace {

using namespace tovratest;

// Two audio cues on a two-channel file through a patch on the system device, with two
// slices each; clients without a passcode may do everything.
std::optional<QString> writeRemoteAudioWorkspace(const QString& folder, OrvError* error)
{
    registerAudioCueClasses();
    const QString sound = folder + QStringLiteral("/song.wav");
    if (!writeFloatWav(sound, 48000, 2, 48000 * 6, [](std::int64_t f, int) { return rampValue(f); })) {
        return std::nullopt;
    }
    Workspace workspace;
    const AudioOutputPatchPtr patch = workspace.audioCueSettings().createAudioOutputPatchWithSystemDevice();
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

}  // namespace
