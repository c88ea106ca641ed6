#include "script/ScriptTestSupport.h"

using scripttest::ScriptFixture;

namespace {

class ScriptModelTest : public ScriptFixture {};

}  // namespace

TEST_F(ScriptModelTest, SnippetsAnswerThePropertiesAndCommands)
{
    add<cuetest::TestCue>(QStringLiteral("T"));
    struct Case {
        const char* snippet;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // Elements and lookups: a cue's name in the cue element is its number.
        {"return workspace.cue('1').name", "one"},
        {"return workspace.cue('9')", "null"},
        {"return workspace.cue('')", "null"},
        {"return workspace.cueLists.length", "1"},
        {"return workspace.cueList[0].uniqueID === workspace.cueLists[0].uniqueID", "true"},
        {"return workspace.cueWithUniqueID(workspace.cue('2').uniqueID).number", "2"},
        {"return workspace.cue('1') === workspace.cue('1')", "true"},
        {"return application.frontWorkspace.uniqueID === workspace.uniqueID", "true"},
        {"return application.workspaces.length", "1"},
        {"return workspace.currentCueListScripting.uniqueID === workspace.cueLists[0].uniqueID", "true"},
        {"return workspace.cueLists[0].cues.map(c => c.number).join(',')", "1,2,3,T"},
        // Properties of the cue's own table and of the scripting model.
        {"var c = workspace.cue('1'); c.preWait = 2.5; return c.preWait", "2.5"},
        {"var c = workspace.cue('2'); c.name = 'renamed'; return workspace.cue('2').displayName", "renamed"},
        {"var c = workspace.cue('1'); c.notes = 'a note'; return c.notes", "a note"},
        {"return workspace.cue('1').accessibilityDescription", "cue 1, ActionTest cue, one"},
        {"var c = workspace.cue('1'); c.duckLevelScripting = -6; return Math.round(c.duckLevelScripting)", "-6"},
        {"var c = workspace.cue('1'); c.duckLevelScripting = '-INF'; return c.duckLevelScripting", "-60"},
        {"var c = workspace.cue('1'); c.scriptTimecodeString = '01:02:03:04';"
         " return [c.scriptTimecodeHours, c.scriptTimecodeMinutes, c.scriptTimecodeSeconds, c.scriptTimecodeFrames].join(':')",
         "1:2:3:4"},
        {"var c = workspace.cue('1'); c.scriptTimecodeMinutes = 7; return c.scriptTimecodeMinutes", "7"},
        {"var c = workspace.cue('T'); c.cueTarget = workspace.cue('1'); return c.cueTarget.number", "1"},
        {"return workspace.cue('1').objectSpecifier.uniqueID === workspace.cue('1').uniqueID", "true"},
        {"return workspace.cue('1').getLevel()", "-60"},
        {"workspace.highlightRelatedCues = true; return workspace.highlightRelatedCues", "true"},
        {"workspace.highlightRelatedCues = undefined; return workspace.highlightRelatedCues", "true"},
        {"return workspace.inEditModeScripting && !workspace.inShowModeScripting", "true"},
        // Playback position and its commands.
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('2'); return l.playbackPosition.number", "2"},
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('1'); workspace.movePlayheadDown();"
         " return l.playbackPosition.number", "2"},
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('2'); l.movePlayheadUp();"
         " return l.playbackPosition.number", "1"},
        // Refusals carry the model's error numbers.
        {"try { workspace.insertCue(workspace.cue('1')); } catch (e) { return e.number; }", "-10006"},
        {"try { workspace.removeCue(0); } catch (e) { return e.number; }", "-10006"},
        {"try { workspace.make({type: 'NoSuchType'}); } catch (e) { return e.number + ' ' + e.message; }",
         "-2710 Could not make cue of type 'NoSuchType'."},
        {"try { workspace.cue('1').uniqueID = 'x'; } catch (e) { return e.number; }", "-10006"},
        {"var c = workspace.cue('1'); c.noSuchThing = 1; return c.noSuchThing", "undefined"},
        {"try { workspace.cue('1').frobnicate(); } catch (e) { return e.name; }", "TypeError"},
        // The only cue list stays.
        {"workspace.removeCueList(0); return workspace.cueLists.length", "1"},
        // Setting the current cue list to a cue that is not one changes nothing.
        {"workspace.currentCueListScripting = workspace.cue('1'); return workspace.currentCueListScripting.number", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        EXPECT_EQ(result(QString::fromUtf8(c.snippet)), QString::fromUtf8(c.expected));
    }
}

TEST_F(ScriptModelTest, LoadCountsANegativeTimeBackFromTheEnd)
{
    cues[0]->setDuration(10.0);
    ASSERT_EQ(result(QStringLiteral("workspace.cue('1').load({time: -2}); return 0")), QStringLiteral("0"));
    ASSERT_FALSE(cues[0]->loads.empty());
    EXPECT_DOUBLE_EQ(cues[0]->loads.back(), 8.0);
    ASSERT_EQ(result(QStringLiteral("workspace.cue('1').load({time: 3}); return 0")), QStringLiteral("0"));
    EXPECT_DOUBLE_EQ(cues[0]->loads.back(), 3.0);
}

TEST_F(ScriptModelTest, CrossfadeDurationScalesTheWholeCrossfade)
{
    const auto playlist = add<GroupCue>(QStringLiteral("P"));
    playlist->setGroupMode(6);
    playlist->setPlaylistCrossfadeDuration(3.0);
    playlist->setPlaylistOffsetTime(-3.0);
    EXPECT_EQ(result(QStringLiteral("var p = workspace.cue('P'); p.scriptPlaylistCrossfadeDuration = 6;"
                                    " return p.scriptPlaylistCrossfadeDuration")),
              QStringLiteral("6"));
    EXPECT_DOUBLE_EQ(playlist->playlistOffsetTime(), -6.0);
    result(QStringLiteral("workspace.cue('P').scriptPlaylistCrossfadeDuration = undefined"));
    EXPECT_DOUBLE_EQ(playlist->playlistCrossfadeDuration(), 0.05);
}

TEST_F(ScriptModelTest, ObjectsKeptFromAnEarlierRunCannotBeUsed)
{
    EXPECT_EQ(result(QStringLiteral("Function('return this')().kept = workspace.cue('1'); return 1")), QStringLiteral("1"));
    EXPECT_EQ(result(QStringLiteral("try { return kept.name; } catch (e) { return e.number; }")), QStringLiteral("-1728"));
}
