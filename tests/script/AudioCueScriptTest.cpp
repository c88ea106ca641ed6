/*
 * Runs short JavaScript snippets against an audio cue and checks them from both sides: the answer
 * the script gets, as text, and the state of the cue itself. The fixture builds the cue with a
 * real sound file and an output patch, and each snippet finds it by its number through the
 * workspace. Calls with values out of range must answer with an error and leave the cue as it was.
 * The lookup for output settings is shared by the whole process, so it is installed before each
 * test and cleared after it.
 */
#include "script/ScriptTestSupport.h"

#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/file/TestMedia.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "support/LogCapture.h"

#include <cmath>

using scripttest::ScriptFixture;

namespace {

// An audio cue "A" on a six-second stereo file through a patch on the system device.
class AudioCueScriptTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        // As the application does at launch: cues find their workspace's patches.
        AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
            // The pointer form of the cast gives null for another kind of workspace, which then
            // simply has no audio settings.
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
        });
        ScriptFixture::SetUp();
        registerAudioCueClasses();
        ASSERT_TRUE(media.isValid());
        const QString sound = media.filePath(QStringLiteral("tone.wav"));
        // 48000 * 6 is 288000 frames, six seconds at 48 kHz, which leaves room for the slice
        // markers at 2, 3 and 4 seconds. The channel is ignored, so both channels carry the same
        // ramp.
        ASSERT_TRUE(tovratest::writeFloatWav(sound, 48000, 2, 48000 * 6, [](std::int64_t f, int) { return tovratest::rampValue(f); }));
        const AudioOutputPatchPtr patch = workspace->audioCueSettings().createAudioOutputPatchWithSystemDevice();
        ASSERT_TRUE(patch);
        audio = add<AudioCue>(QStringLiteral("A"));
        audio->setFileTarget(OrvAlias::aliasWithPath(sound));
        audio->setAudioOutputPatchID(patch->uniqueID());
    }
    void TearDown() override
    {
        // The cue goes before the base fixture is torn down, and the lookup goes last, so it is
        // still there while cues are being destroyed.
        audio.reset();
        ScriptFixture::TearDown();
        AudioCueOutputSettingsLookup::set(nullptr);
    }
    // Turns the stored linear gain into decibels: a gain of 0.5 gives about -6.02. Zero has no
    // logarithm, so silence is given as -1000.
    double db(std::uint64_t row, std::uint64_t column) const
    {
        const float gain = audio->levels()->initialLevelEntryAtRow(row, column).level();
        return gain > 0.0F ? 20.0 * std::log10(double(gain)) : -1000.0;
    }

    // The script's range error with the handler's text.
    static bool rangeError(const QString& answer, const QString& text)
    {
        // Both parts must match, so another kind of error with the same text does not pass.
        return answer.startsWith(QStringLiteral("error -1720: ")) && answer.contains(text);
    }

    QTemporaryDir media;
    std::shared_ptr<AudioCue> audio;
};

TEST_F(AudioCueScriptTest, LevelCommandsReadAndSetOneCellAndReportRangeErrors)
{
    tovratest::LogCapture log;
    result(QStringLiteral("return workspace.cue('A').setLevel({row: 1, column: 1, db: -6});"));
    // The level is kept as a float gain, about 0.501 for -6 dB, so the way there and back is
    // compared with a tolerance.
    EXPECT_NEAR(result(QStringLiteral("return workspace.cue('A').getLevel({row: 1, column: 1});")).toDouble(), -6.0, 1e-4);
    // Scripts may boost a crosspoint.
    result(QStringLiteral("return workspace.cue('A').setLevel({row: 1, column: 2, db: 6});"));
    EXPECT_NEAR(db(1, 2), 6.0, 1e-3);
    // Converted plainly, -500 dB would be a gain of 1e-25, which a float can hold; exactly zero
    // shows that so low a level is stored as silence.
    result(QStringLiteral("return workspace.cue('A').setLevel({row: 2, column: 2, db: -500});"));
    EXPECT_EQ(audio->levels()->initialLevelEntryAtRow(2, 2).level(), 0.0F);

    const auto before = audio->levels()->copy();
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('A').getLevel({row: 25, column: 1});")), QStringLiteral("Row out of range.")));
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('A').setLevel({row: 1, column: 129, db: 0});")), QStringLiteral("Column out of range.")));
    // Row and column are both wrong here, and the row is the one reported.
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('A').setLevel({row: -1, column: 129, db: 0});")), QStringLiteral("Row out of range.")));
    EXPECT_TRUE(audio->levels()->isEqual(*before));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: script tried to get a level at (25, 1), which is out of range.")));

    result(QStringLiteral("return workspace.cue('A').setGang({row: 1, column: 1, gang: 'g'});"));
    EXPECT_EQ(result(QStringLiteral("return workspace.cue('A').getGang({row: 1, column: 1});")),
              QStringLiteral("g"));
    result(QStringLiteral("return workspace.cue('A').setInputChannelName({row: 1, name: 'Left'});"));
    EXPECT_EQ(result(QStringLiteral("return workspace.cue('A').getInputChannelName({row: 1});")),
              QStringLiteral("Left"));
}

TEST_F(AudioCueScriptTest, MuteSoloSlicesAndPatchProperties)
{
    EXPECT_EQ(result(QStringLiteral("return workspace.cue('A').setMute({output: 2, mute: true});")), QStringLiteral("undefined"));
    EXPECT_EQ(result(QStringLiteral("return workspace.cue('A').getMute({output: 2});")),
              QStringLiteral("true"));
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('A').getSolo({output: 0});")), QStringLiteral("Channel out of range.")));
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('A').setMute({output: 129, mute: true});")), QStringLiteral("Channel out of range.")));
    // Only output 2 is in the set, so the refused call for 129 left nothing behind.
    EXPECT_EQ(audio->muteChannels(), std::optional<AudioCue::Channels>(AudioCue::Channels{2}));

    // The marker at 3 has no playCount and is dropped, which leaves two. They are kept in order of
    // time, so the one at 2 comes first; its count of -5 means an endless loop and reads back as
    // -1.
    result(QStringLiteral("return workspace.cue('A').scriptSliceMarkers = [{time: 4, playCount: 2}, {time: 2, playCount: -5}, {time: 3}];"));
    ASSERT_EQ(audio->slices().size(), 2);
    EXPECT_TRUE(audio->slices().at(0)->infiniteLoop());
    EXPECT_EQ(result(QStringLiteral("return JSON.stringify(workspace.cue('A').scriptSliceMarkers);")),
              QStringLiteral("[{\"playCount\":-1,\"time\":2},{\"playCount\":2,\"time\":4}]"));
    // Markers 0.01 seconds apart are too close. The whole list is refused, and the two slices from
    // before stay.
    EXPECT_TRUE(rangeError(result(QStringLiteral("return workspace.cue('A').scriptSliceMarkers = [{time: 2, playCount: 1}, {time: 2.01, playCount: 1}];")), QStringLiteral("Invalid slice marker time.")));
    EXPECT_EQ(audio->slices().size(), 2);
    result(QStringLiteral("return workspace.cue('A').scriptSliceMarkers = [];"));
    EXPECT_TRUE(audio->slices().isEmpty());

    EXPECT_EQ(result(QStringLiteral("return workspace.cue('A').scriptAudioOutputPatchNumber;")), QStringLiteral("1"));
    // An unknown name leaves the patch; nothing unpatches.
    result(QStringLiteral("return workspace.cue('A').scriptAudioOutputPatchName = 'no such patch';"));
    EXPECT_EQ(result(QStringLiteral("return workspace.cue('A').scriptAudioOutputPatchNumber;")),
              QStringLiteral("1"));
    result(QStringLiteral("return workspace.cue('A').scriptAudioOutputPatchName = null;"));
    EXPECT_EQ(audio->audioOutputPatchID(), QString());
    EXPECT_EQ(result(QStringLiteral("return workspace.cue('A').scriptPreservePitch;")), QStringLiteral("0"));
    result(QStringLiteral("return workspace.cue('A').scriptPreservePitch = true;"));
    // The script's property and the cue's flag are opposites: preserving the pitch means no pitch
    // shift.
    EXPECT_FALSE(audio->doPitchShift());
}

}  // namespace
