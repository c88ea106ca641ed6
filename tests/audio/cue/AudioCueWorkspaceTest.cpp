/*
 * Checks audio cues as part of a whole workspace: through saving and reopening, through taking
 * over a template's levels, and through a separate runner process questioned over OSC. One helper
 * writes the same two-cue workspace for the reopening test, which finds its cue by unique ID, and
 * for the OSC test, which addresses cues by number. The values those tests expect are the literals
 * set in the helper, so both sides must change together. The template test works in memory and
 * writes no file.
 */
#include "AudioCueTestSupport.h"
#include "RemoteControlRunner.h"
#include "WorkspaceTestSupport.h"

#include "app/WorkspaceFileFormat.h"
#include "cues/GroupCue.h"

namespace {

using namespace tovratest;

// A workspace of audio cues: "1" plays a real file beside the workspace, "2" names a file
// that is not audio, both with times, counts, slices, mutes and levels of their own.
struct AudioWorkspace {
    QString path;
    QStringList cueIDs;
};

// Answers nothing on failure, but only the final write hands its reason to error; a sound file
// that cannot be created leaves error as it was.
std::optional<AudioWorkspace> writeAudioWorkspace(const QString& folder, OrvError* error)
{
    registerAudioCueClasses();
    // Six seconds of sound outlast the cues' end time of 5, so the end time and not the file's
    // length bounds what plays.
    if (!writeFloatWav(folder + QStringLiteral("/song.wav"), 48000, 2, 48000 * 6, [](std::int64_t f, int) { return rampValue(f); })) {
        return std::nullopt;
    }
    QFile text(folder + QStringLiteral("/readme.wav"));
    if (!text.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    // The name ends in .wav like the real file's, so only the content can show that this target is
    // not audio.
    text.write("no audio here");
    text.close();

    Workspace workspace;
    AudioWorkspace file{folder + QStringLiteral("/Audio.tovra5"), {}};
    const auto list = workspace.cueLists().first();
    for (const char* name : {"song.wav", "readme.wav"}) {
        auto cue = Cue::create<AudioCue>();
        // The ID is appended at the end of each pass, so the size is still 0 and then 1 here,
        // which gives the numbers 1 and 2 used in the OSC addresses.
        cue->setNumber(QString::number(file.cueIDs.size() + 1));
        cue->setFileTarget(OrvAlias::aliasWithPath(folder + QLatin1Char('/') + QString::fromLatin1(name)));
        cue->setEndTime(5.0);
        cue->setStartTime(0.5);
        cue->setPlayCount(2);
        cue->setRate(1.5);
        cue->setDoPitchShift(false);
        // With the start at 0.5 and the end at 5, the marks at 2 and 4 cut the cue into pieces of
        // 1.5, 2 and 1 seconds. The piece after the last mark has no slice of its own, so its play
        // count is set separately.
        cue->setSlices({AudioSlice::create(2.0, 3, false), AudioSlice::create(4.0, 1, true)});
        cue->setLastSlicePlayCount(4);
        cue->setMuteChannels(AudioCue::Channels{2});
        cue->setInputNames({{QStringLiteral("1"), QStringLiteral("Left")}});
        auto levels = cue->levels()->copy();
        levels->setInitialLevelEntry(AudioLevelEntry(0.5F, 0, 1, std::nullopt, AudioLevelEntry::initialLevelKey()));
        cue->setLevels(levels);
        list->addCue(cue);
        workspace.claimCue(cue);
        file.cueIDs.append(cue->uniqueID());
    }
    // The OSC test sends no passcode, so this access has to be in the workspace before it is
    // written.
    openRemoteAccessToEveryClient(workspace);
    if (!workspace.writeToURL(file.path, WorkspaceFileFormat::workspaceType(), error)) {
        return std::nullopt;
    }
    return file;
}

TEST(AudioCueWorkspace, SavesAndReopensWithEveryField)
{
    worktest::Fixture fixture;
    OrvError error;
    const auto written = writeAudioWorkspace(fixture.dir.path(), &error);
    ASSERT_TRUE(written) << error.message().toStdString();
    auto opened = fixture.open(written->path, &error);
    ASSERT_TRUE(opened) << error.message().toStdString();
    // The unique ID is kept through the save; the cast gives null if the cue comes back as another
    // type.
    const auto cue = std::dynamic_pointer_cast<AudioCue>(opened->cueWithUniqueID(written->cueIDs.first()));
    ASSERT_TRUE(cue);
    EXPECT_EQ(*cue->endTime(), 5.0);
    EXPECT_EQ(*cue->startTime(), 0.5);
    EXPECT_EQ(cue->playCount(), 2);
    EXPECT_EQ(cue->rate(), 1.5);
    EXPECT_FALSE(cue->doPitchShift());
    ASSERT_EQ(cue->slices().size(), 2);
    EXPECT_TRUE(cue->slices().at(1)->infiniteLoop());
    EXPECT_EQ(cue->lastSlicePlayCount(), 4);
    EXPECT_EQ(cue->muteChannels(), std::optional<AudioCue::Channels>(AudioCue::Channels{2}));
    EXPECT_EQ(cue->nameForInputChannel(1), QStringLiteral("Left"));
    EXPECT_EQ(cue->levels()->initialLevelEntryAtRow(0, 1).level(), 0.5F);
    EXPECT_TRUE(cue->isAudioFileValid());
    EXPECT_EQ(cue->relativePath(), QStringLiteral("song.wav"));

    // Saved again and reopened, nothing is lost.
    ASSERT_TRUE(opened->writeToURL(fixture.path(QStringLiteral("Again.tovra5")), WorkspaceFileFormat::workspaceType(), &error));
    // This file was written from decoded objects, so a field that the reopened cue fails to write
    // again is caught here.
    auto again = fixture.open(fixture.path(QStringLiteral("Again.tovra5")), &error);
    ASSERT_TRUE(again);
    const auto reread = std::dynamic_pointer_cast<AudioCue>(again->cueWithUniqueID(written->cueIDs.first()));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->slices().size(), 2);
    EXPECT_EQ(reread->rate(), 1.5);
    EXPECT_EQ(reread->levels()->initialLevelEntryAtRow(0, 1).level(), 0.5F);
}

TEST(AudioCueWorkspace, DefaultLevelsAreTheTemplatesWithTheCuesOwnTrims)
{
    registerAudioCueClasses();
    Workspace workspace;
    const auto templ = std::dynamic_pointer_cast<AudioCue>(workspace.defaultCueTemplateOfType(QStringLiteral("audio")));
    ASSERT_TRUE(templ);
    auto programmed = templ->levels()->copy();
    programmed->setInitialLevelEntry(AudioLevelEntry(0.25F, 1, 1, std::nullopt, AudioLevelEntry::initialLevelKey()));
    templ->setLevels(programmed);

    auto cue = Cue::create<AudioCue>();
    workspace.cueLists().first()->addCue(cue);
    workspace.claimCue(cue);
    auto trimmed = cue->levels()->copy();
    trimmed->setTrimLevelEntry(AudioLevelEntry(0.5F, 2, 2, std::nullopt, AudioLevelEntry::trimLevelKey()));
    cue->setLevels(trimmed);
    // Initial levels are replaced by the template's, here 0.25 at row 1, column 1, while the cue's
    // own trim of 0.5 at row 2, column 2 has to stay.
    cue->setDefaultLevels();
    EXPECT_EQ(cue->levels()->initialLevelEntryAtRow(1, 1).level(), 0.25F);
    EXPECT_EQ(cue->levels()->trimLevelEntryAtRow(2, 2).level(), 0.5F);
}

// The duration expected of cue 1 is 14 seconds: 4.5 + 2 + 4 makes 10.5 for one pass, 21 for two,
// divided by the rate of 1.5.
TEST(AudioCueWorkspace, TheHeadlessRunnerServesAudioCuesOverOsc)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    OrvError error;
    const auto written = writeAudioWorkspace(home.path(), &error);
    ASSERT_TRUE(written) << error.message().toStdString();

    // The client comes before the runner because its port is an argument of start, while the
    // runner's own port is read only after starting.
    UdpRemoteClient client;
    HeadlessRunnerProcess runner(home.path());
    ASSERT_TRUE(runner.start(client.port(), {written->path}, false)) << runner.log().toStdString();
    client.setServerPort(runner.oscPort);

    // No reply gives an invalid variant, which converts to an empty string, 0 or false. None of
    // the expected answers equals these, so silence fails the check.
    const auto ask = [&](const QString& address) {
        const auto heard = client.request(address);
        return heard ? heard->payload().value(QStringLiteral("data")) : QVariant();
    };
    EXPECT_EQ(ask(QStringLiteral("/cue/1/type")).toString(), QStringLiteral("Audio"));
    EXPECT_EQ(ask(QStringLiteral("/cue/1/defaultName")).toString(), QStringLiteral("song.wav"));
    EXPECT_EQ(ask(QStringLiteral("/cue/1/fileTarget")).toString(), home.filePath(QStringLiteral("song.wav")));
    // Start 0.5 to end 5 with slices at 2 (three times) and 4 (looping, counted once), the
    // rest four times, the whole twice, at rate 1.5: (1.5 × 3 + 2 + 1 × 4) × 2 / 1.5.
    EXPECT_NEAR(ask(QStringLiteral("/cue/1/duration")).toDouble(), (1.5 * 3 + 2 + 1 * 4) * 2 / 1.5, 0.01);
    // The file plays, but the workspace has no audio output patch to play it through.
    EXPECT_EQ(ask(QStringLiteral("/cue/1/isBroken")).toBool(), true);
    EXPECT_EQ(ask(QStringLiteral("/cue/2/type")).toString(), QStringLiteral("Audio"));
    // The missing patch alone would break this cue too; what counts besides is that a target
    // without audio leaves the type intact and the runner running.
    EXPECT_EQ(ask(QStringLiteral("/cue/2/isBroken")).toBool(), true);
    EXPECT_TRUE(runner.isRunning());
    EXPECT_TRUE(runner.terminate()) << runner.log().toStdString();
}

}  // namespace
