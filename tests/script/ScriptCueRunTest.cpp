/*
 * Runs script cues in a workspace and checks what they do to other cues and which errors they
 * keep. scriptCue() makes a cue from source text, and its compile state and syntax error can be
 * read before it runs; fire() then runs it, and the test reads its error, its warnings and the
 * state of the other cues. The scripts' cues '1' and '2' are cues[0] and cues[1] here. The last
 * test calls the engine's line-to-range function directly, whose ranges have the same start and
 * length form as the error ranges.
 */
#include "script/ScriptTestSupport.h"

#include "support/LogCapture.h"

using scripttest::ScriptFixture;

namespace {

class ScriptCueRunTest : public ScriptFixture {};

}  // namespace

TEST_F(ScriptCueRunTest, ScriptStartsStopsAndQueriesOtherCues)
{
    const auto starter = scriptCue(QStringLiteral("workspace.cue('1').start();\nworkspace.cue('2').start();"));
    fire(*starter);
    EXPECT_EQ(starter->errorNumber(), 0) << starter->errorString().toStdString();
    EXPECT_TRUE(cues[0]->isRunning());
    EXPECT_TRUE(cues[1]->isRunning());

    // The script leaves its answer in its own notes, where the test can read it after the run.
    const auto query = scriptCue(QStringLiteral(
        "cue.notes = workspace.cueLists[0].cues.filter(c => c.isRunning).map(c => c.number).join(' ');"));
    fire(*query);
    // The querying cue lists itself as S2 because it is running while its script executes. The
    // starter has finished by then and is missing from the list.
    EXPECT_EQ(query->scriptNotes(), QStringLiteral("1 2 S2"));

    const auto stopper = scriptCue(QStringLiteral("workspace.cue('1').stop();"));
    fire(*stopper);
    EXPECT_FALSE(cues[0]->isRunning());
    EXPECT_TRUE(cues[1]->isRunning());
}

TEST_F(ScriptCueRunTest, ScriptSetsPropertiesAsOneUndoableChange)
{
    const auto setter = scriptCue(QStringLiteral("var c = workspace.cue('1'); c.name = 'from script'; c.preWait = 4;"));
    fire(*setter);
    EXPECT_EQ(cues[0]->name(), QStringLiteral("from script"));
    EXPECT_DOUBLE_EQ(cues[0]->preWait(), 4.0);
    const StateCollectionPtr collection = workspace->getCollectionNamed(QStringLiteral("cues"));
    ASSERT_NE(collection, nullptr);
    // No transaction may be left open after the run, or later changes would be gathered into the
    // script's.
    EXPECT_EQ(collection->currentTransaction(), nullptr);
}

TEST_F(ScriptCueRunTest, ScriptRunsTheWorkspaceTransport)
{
    const std::shared_ptr<GroupCue> list = workspace->currentCueList();
    // The playhead is put on cue 2 so that go() has to follow it: a go that took the first cue of
    // the list would start cue 1 and fail below.
    list->setPlaybackPosition(cues[1]);
    const auto go = scriptCue(QStringLiteral("workspace.go();"));
    fire(*go);
    EXPECT_TRUE(cues[1]->isRunning());
    EXPECT_FALSE(cues[0]->isRunning());

    const auto stopAll = scriptCue(QStringLiteral("workspace.stop();"));
    fire(*stopAll);
    EXPECT_FALSE(cues[1]->isRunning());
}

TEST_F(ScriptCueRunTest, SyntaxErrorIsTheScriptWarningWithItsLine)
{
    tovratest::LogCapture log;
    const auto broken = scriptCue(QStringLiteral("var a = 1;\nvar b = ;\n"));
    EXPECT_FALSE(broken->isCompiled());
    EXPECT_EQ(broken->errorNumber(), ScriptCue::errorSyntax);
    EXPECT_TRUE(broken->errorString().startsWith(QStringLiteral("SyntaxError"))) << broken->errorString().toStdString();
    EXPECT_TRUE(broken->errorString().endsWith(QStringLiteral("(line 2)"))) << broken->errorString().toStdString();
    EXPECT_EQ(broken->errorCharacterRange(), (ScriptCueRange{11, 9}));
    const QList<TovraWarningPtr> warnings = broken->allWarnings();
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_EQ(warnings.last()->code(), ScriptCue::warningScriptError);
    EXPECT_EQ(warnings.last()->detailDescription(), broken->errorString());
    // Firing it runs nothing and keeps the error.
    fire(*broken);
    EXPECT_EQ(broken->errorNumber(), ScriptCue::errorSyntax);
}

TEST_F(ScriptCueRunTest, RuntimeErrorIsTheScriptWarningWithItsLine)
{
    const auto failing = scriptCue(QStringLiteral("workspace.cue('1').start();\nnull.foo;\n"));
    // The source is valid JavaScript, so the error can come up only when the cue is fired.
    ASSERT_TRUE(failing->isCompiled());
    fire(*failing);
    EXPECT_EQ(failing->errorNumber(), ScriptCue::errorRuntime);
    EXPECT_TRUE(failing->errorString().startsWith(QStringLiteral("TypeError"))) << failing->errorString().toStdString();
    // The first line is 27 characters and a line break, so "null.foo;" starts at 28 and is 9 long.
    EXPECT_EQ(failing->errorCharacterRange(), (ScriptCueRange{28, 9}));
    EXPECT_EQ(failing->allWarnings().last()->code(), ScriptCue::warningScriptError);
    // What ran before the error stays done.
    EXPECT_TRUE(cues[0]->isRunning());

    // A thrown value need not be an Error object. A plain string becomes the error text as it
    // stands, with no type name before it and no line after it.
    const auto thrower = scriptCue(QStringLiteral("throw 'plain text';"));
    fire(*thrower);
    EXPECT_EQ(thrower->errorNumber(), ScriptCue::errorRuntime);
    EXPECT_EQ(thrower->errorString(), QStringLiteral("plain text"));
}

TEST_F(ScriptCueRunTest, EndlessLoopIsInterrupted)
{
    // A short limit keeps the test quick, as each loop below runs until the limit stops it.
    engine->setTimeLimit(std::chrono::milliseconds(100));
    // The second source wraps its inner loop in try and catch inside another endless loop. If the
    // interruption could be caught like an ordinary exception, the script would carry on and never
    // end.
    for (const QString& source : {QStringLiteral("while (true) {}"),
                                  QStringLiteral("while (true) { try { for (;;) {} } catch (e) {} }")}) {
        SCOPED_TRACE(source.toStdString());
        const auto endless = scriptCue(source);
        fire(*endless);
        EXPECT_EQ(endless->errorNumber(), ScriptCue::errorTimeLimit);
        EXPECT_EQ(endless->allWarnings().last()->code(), ScriptCue::warningScriptError);
    }
    // The engine runs the next script as usual.
    const auto after = scriptCue(QStringLiteral("workspace.cue('1').start();"));
    fire(*after);
    EXPECT_EQ(after->errorNumber(), 0);
    EXPECT_TRUE(cues[0]->isRunning());
}

TEST_F(ScriptCueRunTest, CompilingRunsNothing)
{
    // Text that would close the function early and run at compile time.
    const auto breakout = scriptCue(QStringLiteral("}); globalThis.ran = true; workspace.cue('1').name = 'x'; (function(){"));
    EXPECT_FALSE(breakout->isCompiled());
    EXPECT_EQ(breakout->errorNumber(), ScriptCue::errorSyntax);
    EXPECT_EQ(cues[0]->name(), QStringLiteral("one"));
    // typeof answers "undefined" for a name that was never declared, where reading the name itself
    // would throw. So this shows that the assignment to globalThis did not happen.
    EXPECT_EQ(result(QStringLiteral("return typeof ran")), QStringLiteral("undefined"));
}

TEST_F(ScriptCueRunTest, ScriptFromAWorkspaceStillOpeningDoesNotRun)
{
    tovratest::LogCapture log;
    // A second workspace on the same host, which has not finished loading. The fixture's helpers
    // work on the fixture's own workspace, so the cues are numbered, added and claimed by hand
    // here.
    Workspace opening(&files.host);
    const auto target = Cue::create<cuetest::ActionTestCue>();
    target->setNumber(QStringLiteral("1"));
    const auto script = Cue::create<ScriptCue>();
    script->setRunAsSeparateProcess(false);
    script->setScriptSource(QStringLiteral("workspace.cue('1').start();"));
    opening.currentCueList()->addCue(target);
    opening.currentCueList()->addCue(script);
    opening.claimCue(target);
    opening.claimCue(script);
    // Without this the test could pass or fail for another reason than the one it is about.
    ASSERT_FALSE(opening.didFinishLoading());
    fire(*script);
    EXPECT_FALSE(target->isRunning());
    EXPECT_TRUE(log.contains(QStringLiteral("Script cue %1 was not run: its workspace is still opening.").arg(script->description())));
}

TEST_F(ScriptCueRunTest, OtherLanguageScriptIsKeptAndCannotRun)
{
    const QString apple = QStringLiteral("tell application id \"app.tovra.Tovra\" to tell front workspace\n\tgo\nend tell");
    const auto legacy = scriptCue(apple);
    // The source has to come back unchanged, line breaks and tab included, although the engine
    // cannot run it.
    EXPECT_EQ(legacy->scriptSource(), apple);
    EXPECT_EQ(legacy->errorNumber(), ScriptCue::errorOtherLanguage);
    EXPECT_TRUE(legacy->allWarnings().last()->detailDescription().contains(QStringLiteral("AppleScript")));
    fire(*legacy);
    EXPECT_FALSE(cues[0]->isRunning());
}

TEST_F(ScriptCueRunTest, RangeOfLine)
{
    // Offsets: "ab" is 0 to 1, its break 2, "cde" 3 to 5, its break 6, the empty line's break 7,
    // and "f" 8.
    const QString text = QStringLiteral("ab\ncde\n\nf");
    EXPECT_EQ(TovraScriptEngine::rangeOfLine(text, 1), (ScriptCueRange{0, 2}));
    EXPECT_EQ(TovraScriptEngine::rangeOfLine(text, 2), (ScriptCueRange{3, 3}));
    // An empty line still has a place in the text, so its range has a start, 7, and a length of 0.
    EXPECT_EQ(TovraScriptEngine::rangeOfLine(text, 3), (ScriptCueRange{7, 0}));
    EXPECT_EQ(TovraScriptEngine::rangeOfLine(text, 4), (ScriptCueRange{8, 1}));
    // Lines are counted from 1. 0 and a number past the last line give an empty range.
    EXPECT_TRUE(TovraScriptEngine::rangeOfLine(text, 5).isEmpty());
    EXPECT_TRUE(TovraScriptEngine::rangeOfLine(text, 0).isEmpty());
}
