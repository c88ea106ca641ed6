// The fade cue's remote-control keys answered by the headless runner over loopback.
#include "AudioCueTestSupport.h"
#include "RemoteRunnerFixture.h"
#include "WorkspaceTestSupport.h"

#include "app/WorkspaceFileFormat.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "fade/cue/FadeCue.h"

namespace {

using namespace tovratest;

// Audio cue "1" on a two-channel file through a patch on the system device, fade cue "2"
// on it; clients without a passcode may do everything.
std::optional<QString> writeRemoteFadeWorkspace(const QString& folder, OrvError* error)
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
    }
    list->addCue(audio);
    workspace.claimCue(audio);
    auto fade = Cue::create<FadeCue>();
    fade->setWorkspace(&workspace);
    fade->setNumber(QStringLiteral("2"));
    list->addCue(fade);
    workspace.claimCue(fade);
    fade->setCueTarget(audio);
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

}  // namespace
