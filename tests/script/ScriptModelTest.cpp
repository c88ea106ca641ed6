/*
 * Runs short JavaScript bodies through result() and compares their answers, as text, with what the
 * scripting model should give. Tables of snippets and expected answers cover properties, commands
 * and refusals; other tests also look at the C++ objects behind them. Within a test the snippets
 * act on one workspace, so an edit made by one is still there for the next, while a cue object
 * kept from one run cannot be used in a later one. The scripts' cues '1' and '2' are cues[0] and
 * cues[1] here.
 */
#include "script/ScriptTestSupport.h"

#include <utility>

using scripttest::ScriptFixture;

namespace {

class ScriptModelTest : public ScriptFixture {};

}  // namespace

TEST_F(ScriptModelTest, SnippetsAnswerThePropertiesAndCommands)
{
    add<cuetest::TestCue>(QStringLiteral("T"));
    const auto group = Cue::create<GroupCue>();
    group->setNumber(QStringLiteral("G"));
    // Added last, G is the end of the list. The playhead cases rely on the order 1, 2, 3, T, G: up
    // from 1 lands on G, and down from G lands on 1.
    workspace->cueLists().first()->addCue(group);
    workspace->claimCue(group);
    struct Case {
        // The body of a script, with its own return. What it returns is compared as text, so the
        // number 2.5 is expected as "2.5" and a missing cue as "null".
        const char* snippet;
        const char* expected;
    };
    // The cases run in this order on one workspace and nothing is reset between them. Cue 2 stays
    // 'renamed', for example, and highlightRelatedCues is expected to read true after undefined is
    // assigned because the case before it set it to true. The accessibility description needs cue
    // 1 to be called "one" still. A new case that renames, moves or deletes a cue can therefore
    // change the answers of those after it.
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
        {"return workspace.cueLists[0].cues.map(c => c.number).join(',')", "1,2,3,T,G"},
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
        // Past either end of the list the playhead starts again from the other end.
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('1'); l.movePlayheadUp();"
         " return l.playbackPosition.number", "G"},
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('1'); workspace.movePlayheadUp();"
         " return l.playbackPosition.number", "G"},
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('G'); l.movePlayheadDown();"
         " return l.playbackPosition.number", "1"},
        {"var l = workspace.cueLists[0]; l.playbackPosition = null; l.movePlayheadUp(); return l.playbackPosition.number", "G"},
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('2'); workspace.movePlayheadDownASequence();"
         " return l.playbackPosition.number", "3"},
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('2'); l.movePlayheadUpASequence();"
         " return l.playbackPosition.number", "1"},
        // Only cue lists have a playhead to move.
        {"var g = workspace.cue('G'); g.movePlayheadDown(); return g.playbackPosition", "null"},
        // The start command continues paused cues and fires no GO.
        {"workspace.start(); return workspace.cueLists[0].cues.some(c => c.isRunning)", "false"},
        // What only a window does fails without one, and says so; reading answers no.
        {"try { workspace.inShowModeScripting = true; } catch (e) { return e.number + ' ' + e.message; }",
         "-10006 The workspace has no window to switch between edit and show mode."},
        {"try { workspace.inEditModeScripting = false; } catch (e) { return e.number; }", "-10006"},
        {"try { workspace.inspectorVisibleScripting = true; } catch (e) { return e.number; }", "-10006"},
        {"try { workspace.alwaysAuditionScripting = true; } catch (e) { return e.number; }", "-10006"},
        {"try { workspace.liveFadePreviewScripting = true; } catch (e) { return e.number; }", "-10006"},
        // The workspace keeps a selection of its own, so the selection moves without one.
        {"workspace.moveSelectionDown(); workspace.moveSelectionUp(); return 'moved'", "moved"},
        {"return [workspace.inspectorVisibleScripting, workspace.alwaysAuditionScripting, workspace.liveFadePreviewScripting].join()",
         "false,false,false"},
        {"return workspace.currentLightDashboardScripting", "null"},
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
        // Adds the snippet to a failure message, since the line number is the same for the whole
        // table.
        SCOPED_TRACE(c.snippet);
        EXPECT_EQ(result(QString::fromUtf8(c.snippet)), QString::fromUtf8(c.expected));
    }
}

TEST_F(ScriptModelTest, UndoAndRedoTakeBackAScriptsEditsAndDeletions)
{
    // The fixture's own setup must leave nothing to undo. If it did, this would answer true, and
    // the steps counted below would not be the script's.
    EXPECT_EQ(result(QStringLiteral("return workspace.undo()")), QStringLiteral("false"));
    // Two edits make two steps: the name first, then the pre-wait.
    EXPECT_EQ(result(QStringLiteral("var c = workspace.cue('1'); c.name = 'changed'; c.preWait = 3; return 0")), QStringLiteral("0"));
    // Each change of a key is a step of its own, taken back newest first.
    EXPECT_EQ(result(QStringLiteral("return workspace.undo()")), QStringLiteral("true"));
    // The first undo took back the newer step, so the pre-wait is 0 again while the name is still
    // the changed one.
    EXPECT_DOUBLE_EQ(cues[0]->preWait(), 0.0);
    EXPECT_EQ(cues[0]->name(), QStringLiteral("changed"));
    EXPECT_EQ(result(QStringLiteral("workspace.undo(); return workspace.cue('1').name")), QStringLiteral("one"));
    // Two redos put back the name and then the pre-wait. The second one's answer is returned, and
    // true means that there still was a step to redo.
    EXPECT_EQ(result(QStringLiteral("workspace.redo(); return workspace.redo()")), QStringLiteral("true"));
    EXPECT_EQ(cues[0]->name(), QStringLiteral("changed"));
    EXPECT_DOUBLE_EQ(cues[0]->preWait(), 3.0);
    // Both steps have been redone, so nothing is left and the answer is false.
    EXPECT_EQ(result(QStringLiteral("return workspace.redo()")), QStringLiteral("false"));

    // A deleted cue is gone from every lookup; undone, the same cue comes back.
    const QString uniqueID = cues[1]->uniqueID();
    // join() writes null as nothing, so the text ",,3" says that both lookups, by number and by
    // unique ID, answered null. The ID is read before the deletion, while the cue can still be
    // asked for it.
    EXPECT_EQ(result(QStringLiteral("var id = workspace.cue('2').uniqueID; workspace.delete(workspace.cue('2'));"
                                    " return [workspace.cue('2'), workspace.cueWithUniqueID(id), workspace.cues.length].join()")),
              QStringLiteral(",,3"));
    // The C++ lookups must agree with the script's. The state controller keeps a lookup of its
    // own, so it is asked separately.
    EXPECT_EQ(workspace->cueWithUniqueID(uniqueID), nullptr);
    EXPECT_EQ(workspace->stateController()->objectForUniqueID(uniqueID), nullptr);
    EXPECT_EQ(result(QStringLiteral("workspace.undo(); return workspace.cueLists[0].cues.map(c => c.number).join()")),
              QStringLiteral("1,2,3"));
    // Found again under the ID saved before the deletion: undo restores the cue's identity and its
    // place between 1 and 3, and does not make a new cue.
    const CuePtr back = workspace->cueWithUniqueID(uniqueID);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->number(), QStringLiteral("2"));
}

TEST_F(ScriptModelTest, DeleteGoesThroughTheWorkspaceAndKeepsTheLastList)
{
    struct Case {
        const char* snippet;
        const char* expected;
    };
    // These cases run in order as well. The refused deletions come first and must leave the cues
    // alone; the fourth case then deletes cues 1 and 3 together, which the checks after the loop
    // rely on. The last case makes a second list, so that removing index 1 leaves the first one.
    const std::vector<Case> cases = {
        {"try { workspace.delete(); } catch (e) { return e.number; }", "-10006"},
        {"try { workspace.delete('not a cue'); } catch (e) { return e.number; }", "-10006"},
        {"try { workspace.delete(workspace.cueLists[0]); } catch (e) { return e.number + ' ' + workspace.cueLists.length; }", "-10006 1"},
        {"workspace.delete([workspace.cue('1'), workspace.cue('3')]); return workspace.cueLists[0].cues.map(c => c.number).join()", "2"},
        // A made cue joins the current list and the workspace's registry.
        {"workspace.make({type: 'Memo'}); var l = workspace.cueLists[0].cues; var made = l[l.length - 1];"
         " return made.type + ' ' + (workspace.cueWithUniqueID(made.uniqueID) === made)", "Memo true"},
        // Removing a list through the element deletes it while another one is left.
        {"workspace.make({type: 'list'}); workspace.removeCueList(1); return workspace.cueLists.length", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        EXPECT_EQ(result(QString::fromUtf8(c.snippet)), QString::fromUtf8(c.expected));
    }
    // Cue 1 was deleted by the script above. The test still holds the object through cues[0], so
    // it can ask it whether it is dead, while the workspace no longer finds it by its ID.
    EXPECT_EQ(workspace->cueWithUniqueID(cues[0]->uniqueID()), nullptr);
    EXPECT_TRUE(cues[0]->dead());
}

TEST_F(ScriptModelTest, WindowSwitchesGoThroughTheWindow)
{
    // A window that switches what it is asked to.
    struct Window : worktest::TestController {
        bool inShowMode() const override { return showMode; }
        // std::exchange stores the new state, and the comma drops the old value it returns. The
        // method's answer is therefore true whatever the mode was before, which tells the
        // workspace that the window did switch.
        bool setShowMode() override { return std::exchange(showMode, true), true; }
        bool setEditMode() override { return std::exchange(showMode, false), true; }
        bool inspectorVisible() const override { return inspector; }
        bool showInspector() override { return std::exchange(inspector, true), true; }
        bool hideInspector() override { return std::exchange(inspector, false), true; }
        // Counts the calls, since the test looks for the request to reach the window and not for a
        // new selection.
        bool selectNextCue() override { return ++moves, true; }
        bool showMode = false;
        bool inspector = false;
        int moves = 0;
    } window;
    // The workspace is given the address of a local object, so it has to be set back before this
    // test ends.
    workspace->setController(&window);
    // Turning edit mode off is a request for show mode. The setter calls the window's
    // setShowMode(), and the getter then reads inShowMode() from the same window.
    EXPECT_EQ(result(QStringLiteral("workspace.inEditModeScripting = false; return workspace.inShowModeScripting")), QStringLiteral("true"));
    EXPECT_TRUE(window.showMode);
    EXPECT_EQ(result(QStringLiteral("workspace.inShowModeScripting = false; return workspace.inEditModeScripting")), QStringLiteral("true"));
    EXPECT_FALSE(window.showMode);
    EXPECT_EQ(result(QStringLiteral("workspace.inspectorVisibleScripting = true; return workspace.inspectorVisibleScripting")),
              QStringLiteral("true"));
    EXPECT_EQ(result(QStringLiteral("workspace.moveSelectionDown(); return 0")), QStringLiteral("0"));
    EXPECT_EQ(window.moves, 1);
    // The fixture's controller goes back in while the window still exists. The checks above are
    // EXPECTs, which go on after a failure; an ASSERT among them could leave the test early and
    // skip this line.
    workspace->setController(&files.controller);
}

TEST_F(ScriptModelTest, LoadCountsANegativeTimeBackFromTheEnd)
{
    cues[0]->setDuration(10.0);
    // With a duration of 10 s, -2 means two seconds before the end: 10 - 2 = 8.
    ASSERT_EQ(result(QStringLiteral("workspace.cue('1').load({time: -2}); return 0")), QStringLiteral("0"));
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(cues[0]->loads.empty());
    EXPECT_DOUBLE_EQ(cues[0]->loads.back(), 8.0);
    // A time of 0 or more counts from the start, so 3 arrives as it is, whatever the duration.
    ASSERT_EQ(result(QStringLiteral("workspace.cue('1').load({time: 3}); return 0")), QStringLiteral("0"));
    EXPECT_DOUBLE_EQ(cues[0]->loads.back(), 3.0);
}

TEST_F(ScriptModelTest, CrossfadeDurationScalesTheWholeCrossfade)
{
    const auto playlist = add<GroupCue>(QStringLiteral("P"));
    playlist->setGroupMode(6);
    playlist->setPlaylistCrossfadeDuration(3.0);
    // The offset starts as the negative of the crossfade, so that the next item overlaps the one
    // before it by 3 s.
    playlist->setPlaylistOffsetTime(-3.0);
    EXPECT_EQ(result(QStringLiteral("var p = workspace.cue('P'); p.scriptPlaylistCrossfadeDuration = 6;"
                                    " return p.scriptPlaylistCrossfadeDuration")),
              QStringLiteral("6"));
    // Going from 3 to 6 doubles the crossfade, and the offset follows: -3 * 2 = -6. The fades out
    // and in are expected to be 6 as well, so the overlap and both fades stay equally long.
    EXPECT_DOUBLE_EQ(playlist->playlistOffsetTime(), -6.0);
    EXPECT_DOUBLE_EQ(playlist->playlistOutFadeDuration(), 6.0);
    EXPECT_DOUBLE_EQ(playlist->playlistInFadeDuration(), 6.0);
    // None counts as 0, which is the least, 0.05 s; the fades shrink with it.
    result(QStringLiteral("workspace.cue('P').scriptPlaylistCrossfadeDuration = undefined"));
    // The least value is above 0, so a crossfade never shrinks to nothing, and a later change
    // still has a length to scale from.
    EXPECT_DOUBLE_EQ(playlist->playlistCrossfadeDuration(), 0.05);
    EXPECT_DOUBLE_EQ(playlist->playlistOutFadeDuration(), 0.05);
}

TEST_F(ScriptModelTest, ObjectsKeptFromAnEarlierRunCannotBeUsed)
{
    // Function('return this')() gives the global object, since a function made that way runs
    // outside the snippet's own scope. A property set there is still found by the next run, which
    // a var of the snippet would not be.
    EXPECT_EQ(result(QStringLiteral("Function('return this')().kept = workspace.cue('1'); return 1")), QStringLiteral("1"));
    // The name kept is still found, so the failure comes from the cue object behind it. A missing
    // name would throw a ReferenceError, which has no number, and the answer would not be -1728.
    EXPECT_EQ(result(QStringLiteral("try { return kept.name; } catch (e) { return e.number; }")), QStringLiteral("-1728"));
}

TEST_F(ScriptModelTest, MoveFollowsThePositionsAndRefusesWhatCannotBe)
{
    const auto group = Cue::create<GroupCue>();
    group->setNumber(QStringLiteral("G"));
    workspace->currentCueList()->addCue(group);
    workspace->claimCue(group);
    // The ending shared by the snippets of this test: the numbers in the list, a bar, then the
    // numbers in group G. "3,G,2|1" means 3, G and 2 in the list and 1 inside G.
    const QString list = QStringLiteral("return workspace.cueLists[0].cues.map(c => c.number).join() + '|' + workspace.cue('G').cues.map(c => c.number).join()");
    // Runs the call and reads the layout in the same script, so the answer shows the order right
    // after the move.
    auto move = [this, &list](const char* call) { return result(QString::fromUtf8(call) + QStringLiteral("; ") + list); };
    struct Case {
        const char* snippet;
        const char* expected;
    };
    // Each case starts from the layout the one before it left, beginning with "1,2,3,G|". Moving 3
    // before 1 gives "3,1,2,G|", and moving 1 and 2 after G gives "3,G,1,2|". Leaving a case out
    // or changing the order changes the expected text of those that follow.
    const std::vector<Case> cases = {
        {"workspace.move(workspace.cue('3'), workspace.cue('1'), 'before')", "3,1,2,G|"},
        // Moved together they keep their order; after the last cue they are appended.
        {"workspace.move([workspace.cue('1'), workspace.cue('2')], workspace.cue('G'), 'after')", "3,G,1,2|"},
        {"workspace.move(workspace.cue('1'), workspace.cue('G'), 3)", "3,G,2|1"},
        {"workspace.move(workspace.cue('2'), workspace.cue('G'), 'beginning')", "3,G|2,1"},
        // Before itself when nothing before it stays: it keeps the front.
        {"workspace.move(workspace.cue('2'), workspace.cue('2'), 'before')", "3,G|2,1"},
        // A child given with its group moves along with the group.
        {"workspace.move([workspace.cue('1'), workspace.cue('G')], workspace.cue('3'), 'before')", "G,3|2,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        EXPECT_EQ(move(c.snippet), QString::fromUtf8(c.expected));
    }
    // The layout is "G,3|2,1" here, and some refusals depend on it. Cue 1 is inside G, so G cannot
    // go after it, as G would then be inside itself. Cue 3 is not a group, so it has no end to
    // move a cue to. A cue list cannot go into a group, and a missing or unknown position is
    // refused too. 'replacing' has an error number of its own.
    const std::vector<Case> refused = {
        {"workspace.move(workspace.cue('G'), workspace.cue('1'), 'after')", "-10006"},
        {"workspace.move(workspace.cue('G'), workspace.cue('G'), 'end')", "-10006"},
        {"workspace.move(workspace.cue('3'), workspace.cue('G'), 'replacing')", "-1703"},
        {"workspace.move(workspace.cueLists[0], workspace.cue('G'), 'end')", "-10006"},
        {"workspace.move(workspace.cue('3'), workspace.cue('G'), 'sideways')", "-10006"},
        {"workspace.move(workspace.cue('3'))", "-10006"},
        {"workspace.move(workspace.cue('3'), workspace.cue('3'), 'end')", "-10006"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.snippet);
        // 'moved' is returned when nothing was thrown, so a move that is wrongly accepted shows up
        // as that word and not as an empty answer.
        EXPECT_EQ(result(QStringLiteral("try { %1; return 'moved'; } catch (e) { return e.number; }").arg(QString::fromUtf8(c.snippet))),
                  QString::fromUtf8(c.expected));
    }
    // None of the refused moves may have changed the layout, or left a step to undo: the undo that
    // follows has to take back the last accepted move, which put G before 3.
    EXPECT_EQ(result(list), QStringLiteral("G,3|2,1"));
    // A move is one step to undo, however many cues and groups it touched.
    EXPECT_EQ(result(QStringLiteral("workspace.undo(); ") + list), QStringLiteral("3,G|2,1"));
    // Redo brings the group and the cues inside it to the same layout again in one step.
    EXPECT_EQ(result(QStringLiteral("workspace.redo(); ") + list), QStringLiteral("G,3|2,1"));
}
