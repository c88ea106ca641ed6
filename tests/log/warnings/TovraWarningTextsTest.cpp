/*
 * Tests the table of warning texts, which is looked up by kind of source, code and case, and the
 * titles of the remedies offered for a warning. The case follows from a warning's kind, category,
 * code and parent; filling in works it out, looks up the text and stores title and detail in the
 * warning. No warning here has a source, since the kind is passed in directly. A kind with no text
 * for a code gives an empty result, and that is tested as much as the hits.
 */
#include "log/warnings/TovraWarningTexts.h"

#include "log/warnings/TovraWarning.h"

#include <gtest/gtest.h>

#include <QSettings>

namespace {

using Kind = TovraWarningSourceKind;
using Case = TovraWarningCase;

// Holds as long as VideoStage is the last kind and the values run from 0 without gaps. A kind
// added after it would be left out of the loops below.
constexpr int kindCount = static_cast<int>(Kind::VideoStage) + 1;
// Kept by hand: a new case has its wording checked only once it is listed here.
constexpr Case allCases[] = {Case::Plain, Case::Audition, Case::Mutes, Case::Solos, Case::Alternate, Case::Plural};

// A parentCode of 0 means no parent. The parent made here outlives the function because the
// warning holds it, and the choice between mutes and solos depends on that.
TovraWarningPtr warningWith(unsigned category, unsigned code, unsigned parentCode = 0)
{
    TovraWarningPtr warning = TovraWarning::create();
    warning->setCategory(category);
    warning->setCode(code);
    if (parentCode != 0) {
        const TovraWarningPtr parent = TovraWarning::create();
        parent->setCode(parentCode);
        warning->setParentWarning(parent);
    }
    return warning;
}

TEST(TovraWarningTexts, EveryRaisedCodeHasTextsAndNoneNamesTheOtherPlatform)
{
    // The warnings pane's own codes and the codes no source raises are not here.
    const QList<unsigned> elsewhere{1, 2, 3, 32, 50, 100, 117, 121};
    // Takes the help pages as the measure: a code with a page needs a text under at least one
    // kind, and the search stops at the first kind that has one.
    for (unsigned code = 4; code <= 175; ++code) {
        if (elsewhere.contains(code) || TovraWarning::docsIDForCode(code).isEmpty()) {
            continue;
        }
        bool found = false;
        for (int k = 0; k < kindCount && !found; ++k) {
            found = TovraWarningTexts::text(static_cast<Kind>(k), code).has_value();
        }
        EXPECT_TRUE(found) << "code " << code;
    }
    // The wording is checked for every text the lookup returns, with or without a help page, so
    // this range is wider than the one above. A case that falls back to the plain text only
    // repeats a check.
    for (int k = 0; k < kindCount; ++k) {
        for (unsigned code = 0; code <= 200; ++code) {
            for (const Case which : allCases) {
                const std::optional<TovraWarningText> text = TovraWarningTexts::text(static_cast<Kind>(k), code, which);
                if (!text) {
                    continue;
                }
                for (const QString& words : {text->title, text->detail}) {
                    EXPECT_FALSE(words.contains(QStringLiteral("System Preferences"))) << code;
                    EXPECT_FALSE(words.contains(QStringLiteral("Finder"))) << code;
                    EXPECT_FALSE(words.contains(QStringLiteral("AppleScript"))) << code;
                    EXPECT_FALSE(words.contains(QChar(0x2318))) << code;
                    // The support address has to be in place when a text leaves the lookup;
                    // finding this mark would mean that it was not put in.
                    EXPECT_FALSE(words.contains(QStringLiteral("{support}"))) << code;
                }
            }
        }
    }
}

TEST(TovraWarningTexts, CueTypesFallBackToAnyCueAndCasesToPlain)
{
    struct Row {
        Kind kind;
        unsigned code;
        Case which;
        const char16_t* title;
        // Only the beginning is compared, so the rest of a detail can be reworded without a change
        // here. A %1 in title or detail is expected as it stands, because the lookup does not fill
        // it in.
        const char16_t* detailStart;
    };
    // Code 78 shows the first fallback: audio cues have their own text, while script cues get the
    // one for any cue. Code 104 shows the second: asked for the audition case, it gives the plain
    // text.
    const Row rows[] = {
        {Kind::AudioCue, 78, Case::Plain, u"Missing audio file.", u"Select an audio file"},
        {Kind::ScriptCue, 78, Case::Plain, u"File target cannot be found.", u"Assign a target file which is compatible with %1 cues."},
        {Kind::AudioCue, 86, Case::Audition, u"No audition audio output patch.", u"Select a valid audio output patch in Workspace Settings → Audition."},
        {Kind::AudioCue, 86, Case::Plain, u"No audio output patch.", u"Select a valid audio output patch in the I/O tab"},
        {Kind::AudioCue, 104, Case::Audition, u"Missing cue output audio effect.", u"Either install"},
        {Kind::MicCue, 87, Case::Mutes, u"Audio patch mutes enabled.", u"One or more outputs of the audio output patch of this cue are muted."},
        {Kind::Cart, 96, Case::Plain, u"Missing MTC source.", u"Select a valid sync source for MTC sync"},
        {Kind::Cart, 99, Case::Plain, u"A cue in this cart is broken.", u"Address problems for all cues in this cart."},
        {Kind::CueList, 99, Case::Plain, u"A cue in this list is broken.", u"Address problems for all cues in this list."},
        {Kind::GroupCue, 99, Case::Plain, u"A cue in this Group is broken.", u"Address problems for all cues in this Group."},
        {Kind::TextCue, 136, Case::Plural, u"Missing %1 Fonts", u"To preserve formatting, DO NOT SAVE WORKSPACE"},
        {Kind::FadeCue, 137, Case::Alternate, u"No parameters set to fade.", u"Set a 2D path for this cue."},
        {Kind::AudioOutputPatch, 26, Case::Plain, u"No audio output device selected.", u"Assign an audio device to this audio output patch"},
        {Kind::AudioInputPatch, 26, Case::Plain, u"No audio input device selected.", u"Assign an audio device to this audio input patch"},
        {Kind::MicCue, 109, Case::Plain, u"No microphone access.", u"Give Tovra access to microphones"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(row.kind) << " code " << row.code);
        const std::optional<TovraWarningText> text = TovraWarningTexts::text(row.kind, row.code, row.which);
        // Ends the test on a miss, since reading through an empty optional is undefined behaviour.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->title, QString::fromUtf16(row.title));
        EXPECT_TRUE(text->detail.startsWith(QString::fromUtf16(row.detailStart))) << text->detail.toStdString();
    }
    // Sources outside the cues have only their own texts.
    EXPECT_FALSE(TovraWarningTexts::text(Kind::MidiPatch, 78).has_value());
    // The fallback runs from a cue type to the general cue and not back: text cues have code 136,
    // the general cue does not.
    EXPECT_FALSE(TovraWarningTexts::text(Kind::Cue, 136).has_value());
}

TEST(TovraWarningTexts, FillingInFollowsCategoryAndParent)
{
    // The parent decides here: 31 selects the solos text, while the same warning under parent 28
    // has no text and fillIn() returns false.
    const TovraWarningPtr solos = warningWith(4, 87, 31);
    EXPECT_EQ(TovraWarningTexts::caseFor(Kind::AudioCue, *solos), Case::Solos);
    ASSERT_TRUE(TovraWarningTexts::fillIn(*solos, Kind::AudioCue));
    EXPECT_EQ(solos->simpleDescription(), QStringLiteral("Audio patch solos enabled."));

    EXPECT_FALSE(TovraWarningTexts::fillIn(*warningWith(4, 87, 28), Kind::AudioCue)) << "warned, but not by mutes or solos";

    const TovraWarningPtr audition = warningWith(2, 91);
    ASSERT_TRUE(TovraWarningTexts::fillIn(*audition, Kind::VideoCue));
    EXPECT_EQ(audition->simpleDescription(), QStringLiteral("Incomplete audition video output."));
    // For a video cue, code 90 counts as an audition case in category 4 as well, not just in
    // category 2. An audio cue with the same category and code stays plain.
    EXPECT_EQ(TovraWarningTexts::caseFor(Kind::VideoCue, *warningWith(4, 90)), Case::Audition);
    EXPECT_EQ(TovraWarningTexts::caseFor(Kind::AudioCue, *warningWith(4, 90)), Case::Plain);

    const TovraWarningPtr disconnected = warningWith(7, 27);
    ASSERT_TRUE(TovraWarningTexts::fillIn(*disconnected, Kind::AudioOutputPatch));
    // Category 7 gives no icon by itself, so this one was set by the fill-in.
    EXPECT_EQ(disconnected->iconName(), QStringLiteral("status-disconnected"));
    EXPECT_FALSE(TovraWarningTexts::fillIn(*warningWith(1, 175), Kind::AudioCue));

    // The setting is read at lookup time, so it shows in the very next text. QSettings stores it
    // beyond this process, which is why it is removed again: a value left behind would change the
    // default address expected below and in later runs.
    QSettings().setValue(QStringLiteral("SupportEmailAddress"), QStringLiteral("help@theatre.example"));
    EXPECT_EQ(TovraWarningTexts::text(Kind::LightCue, 149)->detail, QStringLiteral("Please contact help@theatre.example"));
    QSettings().remove(QStringLiteral("SupportEmailAddress"));
    EXPECT_EQ(TovraWarningTexts::text(Kind::LightCue, 146)->detail,
              QStringLiteral("This is an internal error in Tovra. Please contact support@tovra.app"));
}

TEST(TovraWarningTexts, RemedyTitlesBySource)
{
    struct Row {
        Kind kind;
        unsigned category;
        unsigned code;
        // Passed as a number, so no child warnings have to be built. It decides between singular
        // and plural: 1 gives "Inspect Cue", 2 and 10 give "Inspect Cues".
        int children;
        // Filled in for the settings kinds and empty for the others. The code can still lead
        // elsewhere: "General" with code 11 opens the General settings, but "Events" with code 65
        // opens the MSC broadcast settings.
        const char* settings;
        // Empty where no remedy is offered, as for code 109 on a mic cue.
        const char16_t* title;
    };
    const Row rows[] = {
        {Kind::AudioCue, 1, 78, 0, "", u"Open File Target Search Tool"},
        {Kind::WorkspaceWindow, 1, 9, 3, "", u"Open File Target Search Tool"},
        {Kind::WorkspaceWindow, 4, 10, 1, "", u"Copy List of Missing Fonts"},
        {Kind::AudioCue, 2, 86, 0, "", u"Open Audition Settings"},
        {Kind::AudioCue, 1, 102, 0, "", u"Inspect Cue Ctrl+I"},
        {Kind::MicCue, 1, 109, 0, "", u""},
        {Kind::CameraCue, 1, 130, 0, "", u""},
        {Kind::AudioCueSettings, 12, 24, 1, "Audio", u"Inspect Cue Ctrl+I"},
        {Kind::AudioCueSettings, 12, 24, 10, "Audio", u"Inspect Cues Ctrl+I"},
        {Kind::MicCueSettings, 12, 25, 2, "Mic", u"Inspect Cues Ctrl+I"},
        {Kind::GeneralSettings, 14, 11, 0, "General", u"Open General Settings"},
        {Kind::EventsSettings, 12, 65, 0, "Events", u"Open MSC Broadcast Settings"},
        {Kind::AudioOutputPatch, 12, 30, 0, "", u"Open Audio Patch Routing"},
        {Kind::AudioOutputPatch, 7, 27, 0, "", u"Open Audio Settings"},
        {Kind::CameraPatch, 7, 43, 0, "", u"Open Video Settings → Inputs"},
        {Kind::RemoteControlServer, 13, 45, 0, "", u"Contact Support"},
        {Kind::LightLibrary, 12, 49, 0, "", u"Open Light Definitions"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(row.kind) << " code " << row.code);
        const TovraWarningPtr warning = warningWith(row.category, row.code);
        EXPECT_EQ(TovraWarningTexts::remedyTitle(row.kind, *warning, row.children, QString::fromLatin1(row.settings)),
                  QString::fromUtf16(row.title));
    }
    EXPECT_EQ(TovraWarningTexts::secondRemedyTitle(Kind::AudioCue, *warningWith(1, 108)), QStringLiteral("Open Video Settings"));
    // An empty title says that there is no second remedy; 108 has one, 107 does not.
    EXPECT_EQ(TovraWarningTexts::secondRemedyTitle(Kind::AudioCue, *warningWith(1, 107)), QString());
}

}  // namespace
