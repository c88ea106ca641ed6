/*
 * Checks the rules for trigger settings: which texts, numbers and channels a MIDI pattern accepts,
 * which messages it matches, and how a cue exposes its pattern, wall clock, hot key and timecode.
 * Most tests run a table of inputs against expected results, resetting the pattern or starting
 * from known values so that a refused edit shows as an unchanged field. The pattern is tested
 * first on its own, then through an archive round trip and the cue's setters. The timecode tests
 * add a workspace that maps the cue to a cue list, from which the cue takes its time or frame
 * rate.
 */
#include "cues/CueMidiInput.h"
#include "cues/CueTestSupport.h"
#include "cues/GroupCue.h"
#include "cues/MidiTrigger.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cuetest;
using tovratest::LogCapture;

namespace {

using Comparison = MidiTrigger::Comparison;

// --- The MIDI pattern ------------------------------------------------------------------------

TEST(MidiTriggerBytes, ByteTextsAreValidatedParsedAndShown)
{
    // The value, comparison and shown text are what the trigger must hold after the edit, whether
    // or not the text was accepted.
    struct Case {
        const char* text;
        bool valid;
        int value;
        Comparison comparison;
        const char* shown;
    };
    // Refused texts leave the preset 7 with Equal, and "any" changes the comparison but keeps the
    // number. Blanks around the text are trimmed, but one between the sign and the number is
    // refused. "<0" and ">127" are refused because no data byte from 0 to 127 could satisfy them,
    // and "0127" is refused for its form although its value is in range.
    const std::vector<Case> cases{
        {"any", true, 7, Comparison::Any, "any"},
        {" ALL ", true, 7, Comparison::Any, "any"},
        {"0", true, 0, Comparison::Equal, "0"},
        {"127", true, 127, Comparison::Equal, "127"},
        {" 64\t", true, 64, Comparison::Equal, "64"},
        {"<1", true, 1, Comparison::LessThan, "<1"},
        {">126", true, 126, Comparison::GreaterThan, ">126"},
        {"<0", false, 7, Comparison::Equal, "7"},
        {">127", false, 7, Comparison::Equal, "7"},
        {"128", false, 7, Comparison::Equal, "7"},
        {"-1", false, 7, Comparison::Equal, "7"},
        {"+5", false, 7, Comparison::Equal, "7"},
        {"< 5", false, 7, Comparison::Equal, "7"},
        {"5x", false, 7, Comparison::Equal, "7"},
        {"", false, 7, Comparison::Equal, "7"},
        {"<", false, 7, Comparison::Equal, "7"},
        {"0127", false, 7, Comparison::Equal, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(MidiTrigger::validDisplayString(text), c.valid);
        MidiTrigger trigger;
        // 7 and Equal differ from what most accepted rows expect, so a text that was wrongly
        // ignored or half applied stands out.
        trigger.setByte2(7);
        trigger.setByte2Comparison(Comparison::Equal);
        // The setter has to return the same verdict as the validator above, so callers can use
        // either one to detect bad input.
        EXPECT_EQ(trigger.setByte2WithDisplayString(text), c.valid);
        EXPECT_EQ(trigger.byte2(), c.value);
        EXPECT_EQ(trigger.byte2Comparison(), c.comparison);
        EXPECT_EQ(trigger.displayStringForByte2(), QString::fromLatin1(c.shown));
        EXPECT_EQ(trigger.byte1Comparison(), Comparison::Any) << "the other byte is left alone";
    }
}

// -1 and 16 are the ends of the accepted range; -2 and 17 lie just outside it.
TEST(MidiTriggerBytes, ListenChannelsRunFromAnyToSixteen)
{
    for (int channel : {-2, -1, 0, 1, 16, 17}) {
        EXPECT_EQ(MidiTrigger::validListenChannel(channel), channel >= -1 && channel <= 16) << channel;
    }
}

TEST(MidiTriggerMatching, MessagesMatchOnChannelCommandAndBothByteComparisons)
{
    MidiTrigger control;
    control.setStatus(0xB0);
    // Trigger channels count from 1 while the low half of a status byte counts from 0, so channel
    // 2 matches 0xB1 and not 0xB0.
    control.setChannel(2);
    control.setByte1WithDisplayString(QStringLiteral("7"));
    control.setByte2WithDisplayString(QStringLiteral(">100"));
    struct Case {
        MidiMessage message;
        bool matches;
        const char* why;
    };
    // Each refused row differs from the matching first row in the part under test: the limit,
    // where > is strict, then the controller, the channel and the command.
    const std::vector<Case> cases{
        {{0xB1, 7, 101}, true, "channel 2, controller 7, above 100"},
        {{0xB1, 7, 100}, false, "100 is not above 100"},
        {{0xB1, 8, 127}, false, "another controller"},
        {{0xB0, 7, 101}, false, "channel 1"},
        {{0x91, 7, 101}, false, "a note"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(control.isTriggerForMessage(c.message), c.matches) << c.why;
        EXPECT_FALSE(control.isOffTriggerForMessage(c.message)) << "only notes have a release";
    }

    // Byte 2 is left at its default, which accepts any value, so the result depends on byte 1
    // alone. The comparison is strict here too: 9 matches "<10" and 10 does not. Channel -1 lets
    // 0xCF, channel 16, through.
    MidiTrigger below;
    below.setStatus(0xC0);
    below.setChannel(-1);
    below.setByte1WithDisplayString(QStringLiteral("<10"));
    EXPECT_TRUE(below.isTriggerForMessage({0xCF, 9, 0}));
    EXPECT_FALSE(below.isTriggerForMessage({0xCF, 10, 0}));
}

TEST(MidiTriggerMatching, ANoteOnPatternTellsTheStrikeFromTheRelease)
{
    MidiTrigger note;  // note on, any channel byte "any"... the workspace's channel
    note.setByte1WithDisplayString(QStringLiteral("60"));
    // The default channel is the workspace's. The pattern itself does not filter by it, which is
    // why 0x9F matches in the table below; limiting the channel is left to the workspace.
    EXPECT_TRUE(note.usesWorkspaceChannel());
    struct Case {
        MidiMessage message;
        bool strike;
        bool release;
    };
    // MIDI lets a device send note on with velocity 0 in place of note off, so {0x90, 60, 0} has
    // to be a release and not a strike. A true note off counts whatever its velocity. Another
    // note, or another command such as 0xA0, is neither.
    const std::vector<Case> cases{
        {{0x90, 60, 1}, true, false},
        {{0x9F, 60, 127}, true, false},
        {{0x90, 60, 0}, false, true},
        {{0x80, 60, 64}, false, true},
        {{0x85, 60, 0}, false, true},
        {{0x80, 61, 0}, false, false},
        {{0xA0, 60, 10}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message.status) + " " + std::to_string(c.message.data1) + " " + std::to_string(c.message.data2));
        EXPECT_EQ(note.isTriggerForMessage(c.message), c.strike);
        EXPECT_EQ(note.isOffTriggerForMessage(c.message), c.release);
    }
    // With a fixed channel the release has to arrive on it as well: channel 4 is 0x83, while 0x80
    // is channel 1.
    note.setChannel(4);
    EXPECT_FALSE(note.isOffTriggerForMessage({0x80, 60, 0})) << "the release on another channel";
    EXPECT_TRUE(note.isOffTriggerForMessage({0x83, 60, 0}));
}

// Status, channel and both bytes are set away from their defaults, so a key lost while writing or
// reading the archive makes the comparison fail. The pattern travels inside a cue, which tests the
// cue's own coding along with it.
TEST(MidiTriggerArchive, TheArchiveKeepsItsKeysAfterTextEdits)
{
    MidiTrigger trigger;
    trigger.setStatus(0xB0);
    trigger.setChannel(12);
    trigger.setByte1WithDisplayString(QStringLiteral(">3"));
    trigger.setByte2WithDisplayString(QStringLiteral("99"));
    auto cue = Cue::create<TestCue>();
    cue->setMidiTrigger(trigger);
    const auto back = cueFromArchive<TestCue>(archiveOf(cue));
    // Asserted rather than expected, because the lines below dereference the pointer.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->midiTrigger(), trigger);
    EXPECT_EQ(back->midiTriggerByte1String(), QStringLiteral(">3"));
}

// --- The cue's trigger fields ----------------------------------------------------------------

class CueTriggerFields : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so edits made to this cue do not
    // carry over.
    std::shared_ptr<TestCue> cue = Cue::create<TestCue>();
};

// The command is the high half of the status byte less 8, so 0xB0 gives 11 - 8 = 3 and 0xE0 gives
// 6. In the rows that expect 0x90 and 1, the edit has left the default pattern standing.
TEST_F(CueTriggerFields, CommandAndStatusEditsReplaceThePattern)
{
    struct Case {
        const char* edit;
        int value;
        int status;
        int command;
    };
    // Each row starts from the default note on (0x90, command 1).
    const std::vector<Case> cases{
        {"command", 0, 0x80, 0}, {"command", 3, 0xB0, 3}, {"command", 5, 0xD0, 5},
        {"command", 6, 0x90, 1}, {"command", -1, 0x90, 1}, {"status", 0xE0, 0xE0, 6},
        {"status", 0x80, 0x80, 0}, {"status", 0xA0, 0xA0, 2}, {"status", 0x91, 0x90, 1},
        {"status", 0xF0, 0x90, 1}, {"status", 0x70, 0x90, 1}, {"status", 0x00, 0x90, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " " + std::to_string(c.value));
        // Each row starts from a default pattern; without the reset, a refused edit would show the
        // status of the row before it.
        cue->setMidiTrigger(MidiTrigger());
        if (std::string(c.edit) == "command") {
            cue->setMidiTriggerCommand(c.value);
        } else {
            cue->setMidiTriggerStatus(c.value);
        }
        EXPECT_EQ(cue->midiTriggerStatus(), c.status);
        EXPECT_EQ(cue->midiTriggerCommand(), c.command);
    }
}

TEST_F(CueTriggerFields, ByteAndChannelEditsKeepTheirRanges)
{
    cue->setMidiTriggerByte1String(QStringLiteral(">20"));
    // -1 and 128 lie just outside the range of a data byte. Both setters ignore them, so byte 1
    // keeps the 20 parsed from ">20" and byte 2 keeps its initial 0.
    for (int value : {-1, 128}) {
        cue->setMidiTriggerByte1(value);
        cue->setMidiTriggerByte2(value);
    }
    EXPECT_EQ(cue->midiTriggerByte1(), 20);
    EXPECT_EQ(cue->midiTriggerByte2(), 0);
    cue->setMidiTriggerByte1(127);
    EXPECT_EQ(cue->midiTriggerByte1String(), QStringLiteral(">127")) << "the comparison stays";
    // The number is stored but the comparison stays at any, so the text still reads "any" and the
    // 5 has no effect on matching.
    cue->setMidiTriggerByte2(5);
    EXPECT_EQ(cue->midiTriggerByte2String(), QStringLiteral("any"));

    // One text has a bad limit and the other is no pattern at all; neither may disturb the current
    // "any". The valid "<9" afterwards shows that the field can still be edited.
    cue->setMidiTriggerByte2String(QStringLiteral("<0"));
    cue->setMidiTriggerByte2String(QStringLiteral("loud"));
    EXPECT_EQ(cue->midiTriggerByte2String(), QStringLiteral("any"));
    cue->setMidiTriggerByte2String(QStringLiteral("<9"));
    EXPECT_EQ(cue->midiTriggerByte2String(), QStringLiteral("<9"));

    for (int channel : {-2, 17}) {
        cue->setMidiTriggerChannel(channel);
        EXPECT_EQ(cue->midiTriggerChannel(), 0) << channel;
    }
    // The list ends with 0 so that going back to the workspace's channel is tested from a
    // different value.
    for (int channel : {-1, 16, 0}) {
        cue->setMidiTriggerChannel(channel);
        EXPECT_EQ(cue->midiTriggerChannel(), channel);
    }
}

// Valid values that differ from one another are stored first. A setter that clamped or wrapped
// would then show: hour 24 must leave 5, not become 23 or 0.
TEST_F(CueTriggerFields, WallClockFieldsRefuseValuesOutOfRange)
{
    cue->setWallHours(5);
    cue->setWallMinutes(6);
    cue->setWallSeconds(7);
    cue->setWallClockMode(1);
    cue->setWallHours(24);
    cue->setWallHours(-1);
    cue->setWallMinutes(60);
    cue->setWallSeconds(-1);
    cue->setWallClockMode(2);
    cue->setWallClockMode(-1);
    EXPECT_EQ(cue->wallHours(), 5);
    EXPECT_EQ(cue->wallMinutes(), 6);
    EXPECT_EQ(cue->wallSeconds(), 7);
    EXPECT_EQ(cue->wallClockMode(), 1);
}

TEST_F(CueTriggerFields, TwelveHourClock)
{
    // The rows sit on the edges of the two halves of the day. Hours 0 and 12 both show as 12, told
    // apart by the PM flag, and 13 shows as 13 - 12 = 1.
    const std::vector<std::tuple<int, int, bool>> cases{{0, 12, false}, {1, 1, false}, {11, 11, false},
                                                        {12, 12, true}, {13, 1, true},  {23, 11, true}};
    for (const auto& [hour, shown, pm] : cases) {
        cue->setWallHours(hour);
        EXPECT_EQ(cue->wallHours12HourFormat(), shown) << hour;
        EXPECT_EQ(cue->wallIsPM(), pm) << hour;
    }
}

TEST_F(CueTriggerFields, WallClockTextShowsTheTimeAndTheChosenDays)
{
    cue->setWallHours(19);
    cue->setWallMinutes(5);
    cue->setWallSeconds(9);
    EXPECT_EQ(cue->wallClockStringRepresentation(), QStringLiteral("19:05:09 - Every Day"));
    cue->setWallClockMode(1);
    EXPECT_EQ(cue->wallClockStringRepresentation(), QStringLiteral("07:05:09 PM - Every Day"));
    // Hour 0 in twelve-hour mode has to read 12 AM. Days count from Monday as 0, so turning off 1,
    // 2, 3, 5 and 6 leaves Monday and Friday.
    cue->setWallHours(0);
    for (int day : {1, 2, 3, 5, 6}) {
        cue->setWallDay(day, false);
    }
    EXPECT_EQ(cue->wallClockStringRepresentation(), QStringLiteral("12:05:09 AM - Monday, Friday"));
    // With no day left the text stops after the dash and its space, and does not fall back to
    // "Every Day".
    cue->setWallDay(0, false);
    cue->setWallDay(4, false);
    cue->setWallClockMode(0);
    EXPECT_EQ(cue->wallClockStringRepresentation(), QStringLiteral("00:05:09 - "));
}

TEST_F(CueTriggerFields, HotKeyListeningNeedsTheSwitchAndABinding)
{
    OrvHotKey key;
    key.setKeyCode(3);
    key.setKeyCharacter(u'f');
    struct Step {
        bool use;
        bool bound;
        bool listening;
    };
    // The steps run in order on one cue, so they test changes as well as states: a binding that
    // arrives while the switch is on starts the listening, and clearing it while the switch is
    // still on ends it.
    const std::vector<Step> steps{{true, false, false}, {true, true, true}, {false, true, false},
                                  {true, true, true},   {true, false, false}};
    for (const Step& step : steps) {
        cue->setUseHotKey(step.use);
        cue->setHotKey(step.bound ? key : OrvHotKey());
        EXPECT_EQ(cue->isListeningForHotKey(), step.listening) << step.use << step.bound;
    }
}

// --- Timecode trigger ------------------------------------------------------------------------

class TimecodeListCue : public ListTestCue {
public:
    static QString archiveClassName() { return QStringLiteral("TimecodeListCue"); }
    // The chain names the class itself first and then its ancestors down to the root, so it has to
    // be kept in step with the base class.
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("TimecodeListCue"), QStringLiteral("ListTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<TimecodeListCue>(); }
    static std::shared_ptr<TimecodeListCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<TimecodeListCue>(coder); }
    // Returns what the test has stored. An empty value stands for a list that has received no
    // timecode yet, which the capture must tell apart from a timecode of zero.
    std::optional<OrvTimecode> incomingTimecode() const override { return incoming; }
    std::optional<OrvTimecode> incoming;
};

TEST_F(CueTriggerFields, CaptureTakesTheListsIncomingTimecodeWhenThereIsOne)
{
    TestWorkspace workspace;
    cue->setWorkspace(&workspace);
    const OrvTimecode original = cue->timecode();
    cue->captureTimecode();
    EXPECT_EQ(cue->timecode(), original) << "no cue list";

    auto list = Cue::create<TimecodeListCue>();
    // Marks the object as a cue list. The workspace finds it under the cue's unique ID, so the
    // entry below is what links the two.
    list->m_list = true;
    workspace.lists.insert(cue->uniqueID(), list);
    cue->captureTimecode();
    EXPECT_EQ(cue->timecode(), original) << "the list has received no timecode";

    // Both the rate and the label are chosen by the test, so the final comparison shows that the
    // whole timecode is taken over and not just its digits.
    const OrvTimecode incoming(OrvFramerate::framerateWith25fps(), false, 2, 3, 4, 5, 0);
    list->incoming = incoming;
    cue->captureTimecode();
    EXPECT_EQ(cue->timecode(), incoming);
}

TEST_F(CueTriggerFields, TheTimecodeTakesTheCueListsFrameRateKeepingItsLabel)
{
    TestWorkspace workspace;
    cue->setWorkspace(&workspace);
    auto list = Cue::create<GroupCue>();
    list->setGroupMode(0);
    workspace.lists.insert(cue->uniqueID(), list);
    // Frame 20 exists at both 29.97 and 25 frames per second, so the label can be kept as it is.
    // Converting elapsed time instead would move it: a nondrop 29.97 label of 1:02:03:20 lies
    // about 3.7 s later in real time than its digits say.
    cue->setTimecode(OrvTimecode(OrvFramerate::framerateWith2997nondrop(), false, 1, 2, 3, 20, 0));

    list->setSmpteFormat(static_cast<int>(OrvTimecode::CASMPTETypeForFramerate(OrvFramerate::framerateWith25fps())));
    cue->setTimecodeFormatFromParentCueList();
    EXPECT_EQ(cue->timecode().framerate(), OrvFramerate::framerateWith25fps());
    EXPECT_EQ(cue->timecode().hours(), 1);
    EXPECT_EQ(cue->timecode().minutes(), 2);
    EXPECT_EQ(cue->timecode().seconds(), 3);
    EXPECT_EQ(cue->timecode().frames(), 20);

    // The list refuses a format without a rate, so the cue keeps its rate.
    LogCapture log;
    const OrvTimecode before = cue->timecode();
    // The list refuses 99, logs the error and stays at 25 frames per second, so taking the format
    // again gives the cue the rate it already has.
    list->setSmpteFormat(99);
    cue->setTimecodeFormatFromParentCueList();
    EXPECT_EQ(cue->timecode(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: setSmpteFormat: Unrecognized format: 99")));
}

}  // namespace
