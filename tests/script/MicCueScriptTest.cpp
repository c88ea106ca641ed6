// A mic cue's script commands and patch properties, run by the JavaScript host.
#include "script/ScriptTestSupport.h"

#include "audio/cue/AudioCueOutputs.h"
#include "audio/mic/MicCue.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/MicCueSettingsController.h"
#include "support/LogCapture.h"

#include <cmath>

using scripttest::ScriptFixture;

namespace {

// Mic cue "M" on two output patches and two input patches ("Vocals", "Band") of the
// system device.
class MicCueScriptTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        // As the application does at launch: cues find their workspace's patches.
        AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
            // The lookup is handed the base type, and the shared settings are on Workspace, hence
            // the cast. A CueWorkspace of another kind gets null.
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
        });
        MicCueInputSettingsLookup::set([](const CueWorkspace& cueWorkspace) {
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedMicCueSettings() : nullptr;
        });
        // Both lookups are in place before the fixture sets up, so they are there for the
        // workspace and the cue from the start.
        ScriptFixture::SetUp();
        registerMicCueClasses();
        for (int i = 0; i < 2; ++i) {
            // Two output patches are needed because the patch test switches the cue from number 1
            // to number 2.
            ASSERT_TRUE(workspace->audioCueSettings().createAudioOutputPatchWithSystemDevice());
        }
        for (const char* name : {"Vocals", "Band"}) {
            // The order of creation gives the numbers: "Vocals" is index 0 and number 1 to a
            // script, "Band" is index 1 and number 2.
            workspace->micCueSettings().createAudioInputPatchWithSystemDevice()->setName(QString::fromLatin1(name));
        }
        mic = add<MicCue>(QStringLiteral("M"));
        // The cue starts on the first patch of both sides. The patch test relies on this when it
        // first reads "Vocals" and output number 1.
        mic->setAudioOutputPatchID(workspace->audioCueSettings().outputPatchAtIndex(0)->uniqueID());
        mic->setAudioInputPatch(workspace->micCueSettings().inputPatchAtIndex(0));
    }
    void TearDown() override
    {
        mic.reset();
        ScriptFixture::TearDown();
        // The lookups were set through static calls and would outlast this fixture, so they are
        // cleared for the tests that follow, after the workspace is down.
        MicCueInputSettingsLookup::set(nullptr);
        AudioCueOutputSettingsLookup::set(nullptr);
    }
    double db(std::uint64_t row, std::uint64_t column) const
    {
        // Levels are stored as linear gain: 0.5 reads as 20 * log10(0.5), about -6.02 dB. A gain
        // of 0 has no logarithm, so -1000 is returned, far below any level these tests compare
        // with.
        const float gain = mic->levels()->initialLevelEntryAtRow(row, column).level();
        return gain > 0.0F ? 20.0 * std::log10(double(gain)) : -1000.0;
    }
    // Puts the cue in front of a call or an assignment: "getMute({output: 2})" becomes "return
    // workspace.cue('M').getMute({output: 2});". The leading return also makes the answer of a
    // setter visible, which is "undefined" for the mute and solo commands.
    QString run(const QString& body) { return result(QStringLiteral("return workspace.cue('M').") + body + QStringLiteral(";")); }
    static bool rangeError(const QString& answer, const QString& text)
    {
        return answer.startsWith(QStringLiteral("error -1720: ")) && answer.contains(text);
    }

    std::shared_ptr<MicCue> mic;
};

TEST_F(MicCueScriptTest, LevelCommandsKeepToTheWorkspacesRangeAndRefuseCellsOutsideTheMatrix)
{
    tovratest::LogCapture log;
    run(QStringLiteral("setLevel({row: 1, column: 1, db: -6})"));
    EXPECT_NEAR(run(QStringLiteral("getLevel({row: 1, column: 1})")).toDouble(), -6.0, 1e-4);
    // Beyond the workspace's range: its ends.
    run(QStringLiteral("setLevel({row: 0, column: 1, db: 40})"));
    EXPECT_NEAR(db(0, 1), workspace->audioCueSettings().maxVolume(), 1e-3);
    // -500 dB is below the range and is stored as a gain of exactly 0, so the raw level is
    // compared here and not its decibels.
    run(QStringLiteral("setLevel({row: 2, column: 2, db: -500})"));
    EXPECT_EQ(mic->levels()->initialLevelEntryAtRow(2, 2).level(), 0.0F);

    // Copied after the accepted changes and before the refused ones. The comparison further down
    // then covers the refused calls alone, and the gang and name set after it do not disturb it.
    const auto before = mic->levels()->copy();
    const QString low = run(QStringLiteral("getLevel({row: 25, column: 1})"));
    EXPECT_TRUE(rangeError(low, QStringLiteral("Row out of range."))) << low.toStdString();
    EXPECT_TRUE(rangeError(run(QStringLiteral("getLevel({row: 3, column: 200})")), QStringLiteral("Column out of range.")));
    // A negative row must be refused by its sign. Taken as unsigned, as db() takes its rows, -1
    // would become a huge number, and the log line below could not show it as (-1, 1).
    EXPECT_TRUE(rangeError(run(QStringLiteral("setGang({row: -1, column: 1, gang: 'g'})")), QStringLiteral("Row out of range.")));
    EXPECT_TRUE(mic->levels()->isEqual(*before));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: script tried to get a level at (25, 1), which is out of range.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: script tried to set a gang at (-1, 1), which is out of range.")));

    run(QStringLiteral("setGang({row: 1, column: 1, gang: 'g'})"));
    EXPECT_EQ(run(QStringLiteral("getGang({row: 1, column: 1})")), QStringLiteral("g"));
    run(QStringLiteral("setInputChannelName({row: 1, name: 'Lead'})"));
    EXPECT_EQ(run(QStringLiteral("getInputChannelName({row: 1})")), QStringLiteral("Lead"));
    // The name is also read from the cue itself, which shows that the script's setter reached the
    // cue.
    EXPECT_EQ(mic->nameForInputChannel(1), QStringLiteral("Lead"));
    // Rows without a name: neither read nor written, and no error.
    EXPECT_EQ(run(QStringLiteral("getInputChannelName({row: 25})")), QStringLiteral("undefined"));
    EXPECT_EQ(run(QStringLiteral("setInputChannelName({row: 25, name: 'x'})")), QStringLiteral("undefined"));
}

TEST_F(MicCueScriptTest, MutesAndSolosOfOutputsOneTo128)
{
    // Output 128 is in range (the patch's fewer outputs then drop it when the levels apply).
    EXPECT_EQ(run(QStringLiteral("setMute({output: 128, mute: true})")), QStringLiteral("undefined"));
    EXPECT_EQ(run(QStringLiteral("getMute({output: 128})")), QStringLiteral("false"));
    EXPECT_EQ(run(QStringLiteral("setMute({output: 2, mute: true})")), QStringLiteral("undefined"));
    EXPECT_EQ(run(QStringLiteral("getMute({output: 2})")), QStringLiteral("true"));
    for (const char* output : {"0", "129"}) {
        // The %1 is filled in before run() adds the cue, giving getMute({output: 0}) and then
        // getMute({output: 129}), the values just outside 1 to 128.
        EXPECT_TRUE(rangeError(run(QStringLiteral("getMute({output: %1})").arg(QString::fromLatin1(output))), QStringLiteral("Channel out of range.")));
    }
    EXPECT_TRUE(rangeError(run(QStringLiteral("setSolo({output: 0, solo: true})")), QStringLiteral("Channel out of range.")));
    // The refused solo of output 0 must not leave even an empty set behind.
    EXPECT_FALSE(mic->soloChannels().has_value());
    // Unmuting the only muted output leaves no set.
    run(QStringLiteral("setMute({output: 2, mute: false})"));
    EXPECT_FALSE(mic->muteChannels().has_value());
    run(QStringLiteral("setSolo({output: 2, solo: true})"));
    EXPECT_EQ(run(QStringLiteral("getSolo({output: 2})")), QStringLiteral("true"));
    // The set holds output 2 by the number the script used, so channels are kept counting from 1.
    EXPECT_EQ(mic->soloChannels(), std::optional<MicCue::Channels>(MicCue::Channels{2}));
}

TEST_F(MicCueScriptTest, PatchPropertiesReadAndSetBothSidesByNameNumberAndID)
{
    EXPECT_EQ(run(QStringLiteral("scriptAudioInputPatchName")), QStringLiteral("Vocals"));
    run(QStringLiteral("scriptAudioInputPatchNumber = 2"));
    EXPECT_EQ(run(QStringLiteral("scriptAudioInputPatchName")), QStringLiteral("Band"));
    // Choosing a patch by number also moves the name and the ID: the three properties are views of
    // one choice.
    EXPECT_EQ(run(QStringLiteral("scriptAudioInputPatchID")), mic->audioInputPatchID());
    run(QStringLiteral("scriptAudioInputPatchName = 'Vocals'"));
    EXPECT_EQ(run(QStringLiteral("scriptAudioInputPatchNumber")), QStringLiteral("1"));
    // An unknown patch leaves the cue as it was.
    run(QStringLiteral("scriptAudioInputPatchName = 'no such patch'"));
    EXPECT_EQ(run(QStringLiteral("scriptAudioInputPatchNumber")), QStringLiteral("1"));
    run(QStringLiteral("scriptAudioInputPatchID = 'none'"));
    // 'none' is a word of the script interface and not an ID. It clears the patch, and the cue is
    // left with an empty ID.
    EXPECT_EQ(mic->audioInputPatchID(), QString());
    EXPECT_EQ(run(QStringLiteral("scriptAudioInputPatchName")), QStringLiteral("none"));

    EXPECT_EQ(run(QStringLiteral("scriptAudioOutputPatchNumber")), QStringLiteral("1"));
    run(QStringLiteral("scriptAudioOutputPatchNumber = 2"));
    // Script number 2 is index 1 on the C++ side.
    EXPECT_EQ(mic->audioOutputPatchID(), workspace->audioCueSettings().outputPatchAtIndex(1)->uniqueID());
    run(QStringLiteral("scriptAudioOutputPatchNumber = null"));
    EXPECT_EQ(mic->audioOutputPatchID(), QString());
    // Null clears the output patch; since numbers start at 1, 0 can stand for no patch.
    EXPECT_EQ(run(QStringLiteral("scriptAudioOutputPatchNumber")), QStringLiteral("0"));
}

}  // namespace
