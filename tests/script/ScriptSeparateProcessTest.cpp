/*
 * Runs JavaScript from script cues in a child process and checks what it does to a workspace held
 * by the test process. The child reaches that workspace through a remote-control server on
 * loopback ports, so a test has to keep the event loop turning while the script works: it fires a
 * cue, waits with runToEnd() or serveUntil(), and then looks at the cues. A derived fixture also
 * gives snippets to the in-process engine on a twin workspace and holds both ways of running to
 * one table of answers. The last two tests cover the text form of error reports and an audio cue's
 * level.
 */
#include "script/ScriptHostLauncher.h"
#include "script/ScriptHostProtocol.h"
#include "script/ScriptModel.h"
#include "script/ScriptTestSupport.h"

#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/file/TestMedia.h"
#include "audio/engine/OrvOfflineAudioBackend.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/AudioPatch.h"

#include "core/OrvEnvironment.h"
#include "osc/OrvOSCMessage.h"
#include "remote/OSCAccessSettings.h"
#include "remote/TovraServer.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <QDateTime>

#include <chrono>
#include <cmath>

using scripttest::ScriptFixture;

namespace {

// The workspace of the script fixture served by a real remote-control server on free
// loopback ports, and script cues that run in the built program's script-host mode.
// The workspace's "No Passcode" entry grants nothing: whatever the scripts do, they do
// with their one-time secret.
class ScriptSeparateProcessTest : public ScriptFixture {
protected:
    // The order matters: the base fixture makes the workspace and engine, the server must be
    // listening before its ports are known, and the workspace must know those ports before it gets
    // its listener. The launcher comes last because it is hooked into the engine.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        TovraServerSettings settings;
        // Port 0 asks the system for a free port, so test runs side by side do not collide. The
        // real numbers are read back from the server after initializeOSC().
        settings.oscPort = 0;
        settings.plainTextPort = 0;
        settings.udpReplyPort = 0;
        // Seconds with a fraction: 1500 ms since the epoch becomes 1.5.
        settings.wallClock = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
        // Dividing the duration by one nanosecond gives a plain count. The steady clock does not
        // jump when the system time is set.
        settings.hostClock = [] {
            return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
        };
        server = TovraServer::create(&host, settings);
        server->initializeOSC();
        ASSERT_NE(server->defaultOSCPort(), 0);
        workspace->setDefaultOSCPorts(server->defaultOSCPort(), server->defaultPlainTextPort());
        ASSERT_TRUE(server->addOSCListenerForWorkspace(workspace.get()));
        useLauncher(std::chrono::seconds(20));
    }
    // Undoes SetUp() from the outside in. The engine lets go of the launcher before it is
    // destroyed, and the listeners are removed while the workspace still exists, since the base
    // TearDown() destroys it. This also runs after a fatal failure in SetUp(), when the launcher
    // may still be null.
    void TearDown() override
    {
        ScriptCue::setRunner(nullptr);
        engine->setLauncher(nullptr);
        launcher.reset();
        server->removeOSCListenersForWorkspace(workspace.get());
        server->teardownOSC();
        ScriptFixture::TearDown();
    }

    void useLauncher(std::chrono::milliseconds timeLimit)
    {
        ScriptHostLauncher::Settings settings;
        settings.program = QStringLiteral(TOVRA_BINARY);
        settings.timeLimit = timeLimit;
        settings.terminateGrace = std::chrono::milliseconds(500);
        // Assigning the new launcher below destroys the previous one, so the engine must have
        // dropped it by then. This matters when a test calls useLauncher() again for a shorter
        // limit.
        engine->setLauncher(nullptr);
        launcher = std::make_unique<ScriptHostLauncher>(settings);
        engine->setLauncher(launcher->launcher());
    }
    // scriptCue() makes a cue that runs in process; this turns the option round, and the numbering
    // S1, S2 and so on stays the same.
    std::shared_ptr<ScriptCue> separateScriptCue(const QString& source)
    {
        const auto cue = scriptCue(source);
        cue->setRunAsSeparateProcess(true);
        return cue;
    }
    // Serves the child's requests (and moves the cues' clock on) until the condition holds.
    bool serveUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        // Returns false on timeout. The default wait of 30 s is longer than the 20 s limit set in
        // SetUp(), so a script that hangs ends with the time limit's error on its cue before the
        // wait itself gives up.
        return tovratest::runEventLoopUntil(
            [&] {
                // The clock is a manual one: it moves a millisecond for each check of the
                // condition, whatever real time has passed.
                timeline.clock->advance(0.001);
                return condition();
            },
            timeout);
    }
    // Waits for the cue and for the process, because the two do not end together: a stopped cue is
    // finished while its process may still be counted. Returns false if either is still going at
    // the timeout.
    bool runToEnd(ScriptCue& cue)
    {
        fire(cue);
        return serveUntil([&] { return !cue.isActionRunning() && launcher->runningCount() == 0; });
    }

    // The server is given this object's address, so it is declared first and destroyed after the
    // fixture's pointer to the server.
    TovraServerHost host;
    std::shared_ptr<TovraServer> server;
    std::unique_ptr<ScriptHostLauncher> launcher;
};

}  // namespace

// Covers the round trip for starting, stopping, reading and writing. Objects are compared with
// !==, so looking up one cue by number and by unique ID has to give the very same object, not just
// an equal one.
TEST_F(ScriptSeparateProcessTest, ScriptStartsStopsQueriesAndSetsOtherCues)
{
    // By the time {name: '3'} is looked up, cue 3 is called 'after one', yet the lookup must still
    // find it by its number. '1/start' is no cue's number and must give null just like '9', rather
    // than reach cue 1 and its start command.
    const auto script = separateScriptCue(QStringLiteral(
        "var one = workspace.cue('1');\n"
        "one.start();\n"
        "workspace.cue('2').start();\n"
        "workspace.cue('2').stop();\n"
        "workspace.cue('3').name = 'after ' + one.name;\n"
        "workspace.cue({name: '3'}).preWait = 2.5;\n"
        "if (workspace.cue('9') !== null || workspace.cue('1/start') !== null) { throw new Error('found a cue that is not there'); }\n"
        "if (workspace.cueWithUniqueID(one.uniqueID) !== one) { throw new Error('one cue, two objects'); }\n"
        "cue.notes = workspace.cueLists[0].cues.map(function (c) { return c.number; }).join(' ');\n"));
    fire(*script);
    // Firing returns while the process is still at work, so nothing about the other cues can be
    // checked before the wait below.
    EXPECT_TRUE(script->isActionRunning());
    ASSERT_TRUE(serveUntil([&] { return !script->isActionRunning() && launcher->runningCount() == 0; }));

    EXPECT_EQ(script->errorNumber(), 0) << script->errorString().toStdString();
    // Stricter than a check for an empty string: a QString set to "" is empty but not null.
    EXPECT_TRUE(script->errorString().isNull()) << script->errorString().toStdString();
    EXPECT_TRUE(cues[0]->isRunning());
    EXPECT_FALSE(cues[1]->isRunning());
    EXPECT_EQ(cues[2]->name(), QStringLiteral("after one"));
    EXPECT_DOUBLE_EQ(cues[2]->preWait(), 2.5);
    // The script cue lists itself too: scriptCue() added it to the same list after cues 1 to 3, as
    // S1.
    EXPECT_EQ(script->scriptNotes(), QStringLiteral("1 2 3 S1"));
}

TEST_F(ScriptSeparateProcessTest, GoFiresThePlaybackPositionOfTheCurrentList)
{
    // Cue 2 rather than cue 1, so that a go which simply took the first cue of the list would be
    // noticed.
    workspace->currentCueList()->setPlaybackPosition(cues[1]);
    const auto go = separateScriptCue(QStringLiteral("workspace.go();"));
    ASSERT_TRUE(runToEnd(*go));
    EXPECT_EQ(go->errorNumber(), 0) << go->errorString().toStdString();
    // The end of the script and the start of the cue are waited for separately, so the test does
    // not depend on which comes first.
    ASSERT_TRUE(serveUntil([&] { return cues[1]->isRunning(); }));
    EXPECT_FALSE(cues[0]->isRunning());
}

TEST_F(ScriptSeparateProcessTest, RunTimeErrorComesBackWithItsMessageAndLine)
{
    const QString source = QStringLiteral("var fine = 1;\nnoSuchFunction(fine);\n");
    const auto broken = separateScriptCue(source);
    // Captures from before the run, so that the message logged when the error arrives is among
    // those searched below.
    tovratest::LogCapture log;
    ASSERT_TRUE(runToEnd(*broken));

    EXPECT_NE(broken->errorNumber(), 0);
    EXPECT_TRUE(broken->errorString().contains(QStringLiteral("noSuchFunction"))) << broken->errorString().toStdString();
    EXPECT_EQ(broken->errorCharacterRange(), TovraScriptEngine::rangeOfLine(source, 2));
    ASSERT_FALSE(broken->allWarnings().isEmpty());
    EXPECT_EQ(broken->allWarnings().last()->code(), ScriptCue::warningScriptError);
    bool logged = false;
    for (const QString& message : log.messages()) {
        // Both texts must be in the same message; two messages with one each do not count.
        logged = logged || (message.contains(QStringLiteral("JavaScript Error")) && message.contains(QStringLiteral("noSuchFunction")));
    }
    EXPECT_TRUE(logged);

    // A refused request is an error the script can see, not a silent success.
    const auto refused = separateScriptCue(QStringLiteral("workspace.cue('1').noSuchKey = 3;"));
    ASSERT_TRUE(runToEnd(*refused));
    EXPECT_EQ(refused->errorNumber(), ScriptModel::errorRefused) << refused->errorString().toStdString();
}

// Replaces the 20 s launcher with one of 300 ms. runToEnd() also waits until no process is
// counted, so this shows that the loop's process is gone and not just that its cue was given an
// error.
TEST_F(ScriptSeparateProcessTest, EndlessLoopIsStoppedByTheTimeLimit)
{
    useLauncher(std::chrono::milliseconds(300));
    const auto endless = separateScriptCue(QStringLiteral("while (true) {}"));
    ASSERT_TRUE(runToEnd(*endless));
    EXPECT_EQ(endless->errorNumber(), ScriptCue::errorTimeLimit) << endless->errorString().toStdString();
}

TEST_F(ScriptSeparateProcessTest, StoppingTheCueTerminatesTheProcessWithoutAnError)
{
    const auto endless = separateScriptCue(QStringLiteral("while (true) {}"));
    fire(*endless);
    ASSERT_TRUE(endless->isActionRunning());
    ASSERT_EQ(launcher->runningCount(), 1u);
    // A second start while it runs starts nothing new.
    endless->startAction(TimelineTime());
    // Still one process: the count would be 2 if the repeated start had launched another.
    EXPECT_EQ(launcher->runningCount(), 1u);

    endless->stop();
    settle();
    EXPECT_FALSE(endless->isActionRunning());
    // The wait of 10 s is shorter than the launcher's 20 s limit, so a process ended by the time
    // limit instead of by the stop would fail here.
    ASSERT_TRUE(serveUntil([&] { return launcher->runningCount() == 0; }, std::chrono::seconds(10)));
    // Being stopped is no fault of the script, so the cue must not keep an error from its
    // terminated process.
    EXPECT_EQ(endless->errorNumber(), 0) << endless->errorString().toStdString();
}

// The refusal comes before a process is launched, which is why the cue's error and the count are
// checked right after firing, without waiting.
TEST_F(ScriptSeparateProcessTest, WorkspaceClosedToRemoteControlCannotBeReached)
{
    workspace->oscAccess().setAllowRemoteConnections(false);
    const auto script = separateScriptCue(QStringLiteral("workspace.go();"));
    fire(*script);
    EXPECT_FALSE(script->isActionRunning());
    EXPECT_EQ(script->errorNumber(), ScriptCue::errorLaunch);
    EXPECT_EQ(launcher->runningCount(), 0u);
}

TEST_F(ScriptSeparateProcessTest, SecretGrantsEveryRightToLocalClientsOnlyUntilRevokedAndIsNeverLogged)
{
    const int level = OrvEnvironment::logLevel();
    OrvEnvironment::setLogLevel(2);
    tovratest::LogCapture log;
    const QString secret = workspace->issueScriptHostSecret();
    // Sends a connect message straight to the server and returns the data of the last reply, or a
    // null string if there is none. The lambda holds references to the test's locals and is used
    // only within it.
    const auto connect = [&](const QString& passcode) {
        const QString address = QStringLiteral("/workspace/%1/connect").arg(workspace->uniqueID());
        const QList<QVariantMap> replies = server->processMessage(OrvOSCMessage::messageWithAddressPattern(address, {passcode}), {workspace.get()});
        return replies.isEmpty() ? QString() : replies.last().value(QStringLiteral("data")).toString();
    };
    // All but the last character are right: a near miss must be turned away like any wrong
    // passcode.
    EXPECT_EQ(connect(secret.left(secret.size() - 1) + QStringLiteral("x")), QStringLiteral("badpass"));
    EXPECT_EQ(connect(secret), QStringLiteral("ok:view|edit|control"));
    EXPECT_EQ(workspace->oscAccessMaskForPasscode(secret), std::optional(RemoteAccess::fullMask));
    workspace->revokeScriptHostSecret(secret);
    // No value at all is expected, as opposed to a mask without rights: after revoking, the secret
    // is no longer a passcode the workspace knows.
    EXPECT_EQ(workspace->oscAccessMaskForPasscode(secret), std::nullopt);
    // Put back before the messages are checked, so that later tests run at the level they started
    // with.
    OrvEnvironment::setLogLevel(level);
    for (const QString& message : log.messages()) {
        EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    }
}

namespace {

// The same show twice: the fixture's workspace, which scripts reach from their own
// process, and a twin that scripts reach in process. Each snippet runs in both, in the
// same order, so that both shows change alike and every answer must agree.
class ScriptModelsAgreeTest : public ScriptSeparateProcessTest {
protected:
    // Both shows must start alike or their answers drift apart: the cues 1, 2, 3, G and S1 in the
    // same order, cue 1 named "one", and no steps to undo.
    void SetUp() override
    {
        ScriptSeparateProcessTest::SetUp();
        twin = files.makeWorkspace();
        for (const char* number : {"1", "2", "3"}) {
            twinCues.push_back(addTo<cuetest::ActionTestCue>(*twin, QString::fromUtf8(number)));
        }
        twinCues[0]->setName(QStringLiteral("one"));
        addTo<GroupCue>(*twin, QStringLiteral("G"));
        // Stands in for the runner, which is the fixture's first script cue and so is numbered S1
        // in the other show. Without it, each order() would differ.
        addTo<ScriptCue>(*twin, QStringLiteral("S1"));
        add<GroupCue>(QStringLiteral("G"));
        runner = separateScriptCue(QString());
        for (Workspace* show : {workspace.get(), twin.get()}) {
            show->stateController()->clearUndoManagersForStateCollectionNamed(QStringLiteral("cues"));
        }
    }
    void TearDown() override
    {
        // The twin goes while the application timeline still runs; the base TearDown() stops it.
        twinCues.clear();
        twin.reset();
        ScriptSeparateProcessTest::TearDown();
    }

    // Does what the fixture's add() does, but for the given workspace; add() knows only the
    // fixture's own.
    template <typename T>
    std::shared_ptr<T> addTo(Workspace& show, const QString& number)
    {
        auto cue = Cue::create<T>();
        cue->setNumber(number);
        show.currentCueList()->addCue(cue);
        show.claimCue(cue);
        return cue;
    }
    // The snippet's answer, or its error's number and message.
    static QString answering(const QString& snippet)
    {
        // order() gives the numbers in the main list, a bar, then those in group G: 'G,3,S1|2,1'
        // is a group holding 2 and 1, followed by 3 and S1. Errors are caught and turned into
        // text, so one failing snippet does not end the run for the others. A snippet that returns
        // nothing answers 'ok undefined'.
        return QStringLiteral("function order() { return workspace.cueLists[0].cues.map(c => c.number).join() + '|' +"
                              " workspace.cue('G').cues.map(c => c.number).join(); }\n"
                              "var answer; try { answer = 'ok ' + (function () { %1 })(); }"
                              " catch (e) { answer = 'error ' + e.number + ': ' + e.message; }\n")
            .arg(snippet);
    }
    QString inProcess(const QString& snippet)
    {
        QJSValue value;
        // An error reported here was not caught by the snippet's own try, for example a syntax
        // error, which stops the source before any of it runs. It reads "failed" to tell it from
        // an expected "error".
        const ScriptCueError error = engine->runSource(answering(snippet) + QStringLiteral("return answer;"), twin.get(), &value);
        return error.number != 0 ? QStringLiteral("failed %1: %2").arg(error.number).arg(error.message) : value.toString();
    }
    // Every snippet in one run of the process, so that the show changes through the
    // snippets only; the process hands the answers back as the message of an error of
    // its own number.
    QStringList separately(const QStringList& snippets)
    {
        QString source = QStringLiteral("var answers = [];\n");
        for (const QString& snippet : snippets) {
            // Each snippet gets a function of its own, so its variables and its copy of order() do
            // not leak into the next one.
            source += QStringLiteral("answers.push((function () { %1 return answer; })());\n").arg(answering(snippet));
        }
        // The thrown object's toString() joins the answers, so they travel back as the error
        // message under answerNumber. With two answers the message reads 'ok one ## ok 6 6 5'.
        source += QStringLiteral("throw {number: %1, lineNumber: 0, toString: function () { return answers.join('%2'); }};")
                      .arg(answerNumber)
                      .arg(QLatin1String(separator));
        runner->setScriptSource(source);
        // Setting the source is no step for the snippets to undo.
        workspace->stateController()->clearUndoManagersForStateCollectionNamed(QStringLiteral("cues"));
        // Failures come back as a list of one entry that says why; the caller's check of the size
        // then fails and prints it.
        if (!runToEnd(*runner)) {
            return {QStringLiteral("did not end")};
        }
        if (runner->errorNumber() != answerNumber) {
            return {QStringLiteral("failed %1: %2").arg(runner->errorNumber()).arg(runner->errorString())};
        }
        return runner->errorString().split(QLatin1String(separator));
    }

    // Must not occur in an answer, or the split would give too many entries. A newline would not
    // do: errorLine() turns it into a space.
    static constexpr const char* separator = " ## ";
    // Marks the error thrown on purpose at the end of the source; another number means that the
    // run really failed.
    static constexpr int answerNumber = 7;
    std::unique_ptr<Workspace> twin;
    std::vector<std::shared_ptr<cuetest::ActionTestCue>> twinCues;
    std::shared_ptr<ScriptCue> runner;
};

}  // namespace

// The cases form one sequence, not independent checks: each starts from the show the one before
// left behind. Adding, removing or reordering a case changes what later ones must answer.
TEST_F(ScriptModelsAgreeTest, BothModelsAnswerTheSameSnippetsAlike)
{
    struct Case {
        const char* snippet;
        const char* expected;
    };
    // For well-formed requests with an impossible place: by then cue 1 lies in G, so putting G
    // after it would put the group inside itself. Moving 2 to the beginning of G, where it already
    // is, gets this answer too.
    const char* const cannotMove = "error -10006: The cues could not be moved there.";
    // For arguments of the wrong kind: an unknown position, a fraction as an index, no target, or
    // the text '3' where a cue is wanted.
    const char* const whatToMove = "error -10006: Give the cues to move, a target cue and a position.";
    // From 1,2,3,G,S1 the first move gives 3,1,2,G,S1. Index 3 in the empty G is past its end, so
    // cue 1 simply becomes its only cue. Refused moves and moves that change nothing leave no undo
    // step: after 3 is put behind G twice, one undo gives G,S1,3. Deleting 1 and 3 together makes
    // two steps, so one undo brings back 3 but not 1. The trailing comma in those answers is the
    // Memo cue, which has no number.
    const std::vector<Case> cases = {
        {"return workspace.cue('1').name", "ok one"},
        {"return workspace.cues.length + ' ' + workspace.countOfCues + ' ' + workspace.cueList[0].cues.length", "ok 6 6 5"},
        {"var c = workspace.cue('1'); return c.objectSpecifier.key + ' ' + (c.objectSpecifier.uniqueID === c.uniqueID)", "ok cue true"},
        {"var c = workspace.cue('1'); return [c.scriptPreWaitElapsed, c.scriptPercentActionElapsed, c.scriptPostWaitElapsed].join()",
         "ok 0,0,0"},
        // Moves, each position, then what cannot be.
        {"workspace.move(workspace.cue('3'), workspace.cue('1'), 'before'); return order()", "ok 3,1,2,G,S1|"},
        {"workspace.move(workspace.cue('1'), workspace.cue('G'), 3); return order()", "ok 3,2,G,S1|1"},
        {"workspace.move([workspace.cue('2')], workspace.cue('G'), 'BEGINNING'); return order()", "ok 3,G,S1|2,1"},
        {"workspace.move(workspace.cue('2'), workspace.cue('2'), 'before'); return order()", "ok 3,G,S1|2,1"},
        {"workspace.move(workspace.cue('3'), workspace.cue('S1'), 'after'); return order()", "ok G,S1,3|2,1"},
        {"workspace.move(workspace.cue('3'), workspace.cue('G')); return order()", "ok G,3,S1|2,1"},
        {"workspace.move(workspace.cue('3'), workspace.cue('G'), 'after'); return order()", "ok G,3,S1|2,1"},
        {"workspace.move(workspace.cue('2'), workspace.cue('G'), 'beginning')", cannotMove},
        {"workspace.move(workspace.cue('G'), workspace.cue('1'), 'after')", cannotMove},
        {"workspace.move(workspace.cue('G'), workspace.cue('G'), 'end')", cannotMove},
        {"workspace.move(workspace.cueLists[0], workspace.cue('G'), 'end')", cannotMove},
        {"workspace.move(workspace.cue('3'), workspace.cue('3'), 'end')", cannotMove},
        {"workspace.move(workspace.cue('3'), workspace.cue('G'), 'replacing')",
         "error -1703: You cannot move/duplicate a cue with replacing. Try deleting the cue to be replaced first."},
        {"workspace.move(workspace.cue('3'), workspace.cue('G'), 'sideways')", whatToMove},
        {"workspace.move(workspace.cue('3'), workspace.cue('G'), 2.5)", whatToMove},
        {"workspace.move(workspace.cue('3'))", whatToMove},
        {"workspace.move('3', workspace.cue('G'), 'end')", whatToMove},
        {"return order()", "ok G,3,S1|2,1"},
        // Undo takes back one move at a time and says whether it did.
        {"return workspace.undo() + ' ' + order()", "ok true G,S1,3|2,1"},
        {"return workspace.redo() + ' ' + order()", "ok true G,3,S1|2,1"},
        {"return workspace.redo()", "ok false"},
        // Making cues.
        {"workspace.make({type: 'Memo'}); var l = workspace.cueLists[0].cues; return l[l.length - 1].type + ' ' + l.length", "ok Memo 4"},
        {"workspace.make({type: 'NoSuchType'})", "error -2710: Could not make cue of type 'NoSuchType'."},
        {"workspace.make({})", "error -2710: Could not make cue of type ''."},
        {"workspace.make({type: 'list'}); var n = workspace.cueLists.length; workspace.removeCueList(1);"
         " return n + ' ' + workspace.cueLists.length", "ok 2 1"},
        {"workspace.removeCueList(0); return workspace.cueLists.length", "ok 1"},
        {"workspace.insertCue(workspace.cue('1'))", "error -10006: Cues are added and removed through their cue lists."},
        // Deleting cues, and taking a deletion back.
        {"workspace.delete()", "error -10006: There is nothing to delete."},
        {"workspace.delete('3')", "error -10006: There is nothing to delete."},
        {"workspace.delete(workspace.cueLists[0])",
         "error -10006: A cue could not be deleted: the workspace must keep at least one cue list."},
        {"workspace.delete([workspace.cue('1'), workspace.cue('3')]); return order() + ' ' + workspace.cue('3')", "ok G,S1,|2 null"},
        {"return workspace.undo() + ' ' + order()", "ok true G,3,S1,|2"},
        // Group commands: other cues ignore them; only cue lists move a playhead.
        {"workspace.cue('S1').collapse(); workspace.cue('G').movePlayheadDown(); return workspace.cue('G').playbackPosition", "ok null"},
        {"var l = workspace.cueLists[0]; l.playbackPosition = workspace.cue('G'); l.movePlayheadDown(); return l.playbackPosition.number",
         "ok 3"},
        {"var g = workspace.cue('G'); g.scriptPlaylistCrossfadeDuration = 6; return g.scriptPlaylistCrossfadeDuration", "ok 6"},
        {"workspace.moveSelectionDown(); return 'moved'", "ok moved"},
        {"workspace.cue('2').scriptPreWaitElapsed = 3", "error -10006: The property \"scriptPreWaitElapsed\" cannot be set."},
    };
    QStringList snippets;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        snippets.append(QString::fromUtf8(c.snippet));
        // Runs at once on the twin, so by the end of the loop the twin has been through the whole
        // sequence; the other show is still untouched.
        EXPECT_EQ(inProcess(snippets.last()), QString::fromUtf8(c.expected));
    }
    const QStringList answers = separately(snippets);
    // Must be fatal: the loop below indexes the answers by the number of snippets.
    ASSERT_EQ(answers.size(), snippets.size()) << answers.join(QStringLiteral("\n")).toStdString();
    for (qsizetype i = 0; i < snippets.size(); ++i) {
        SCOPED_TRACE(snippets.at(i).toStdString());
        EXPECT_EQ(answers.at(i), QString::fromUtf8(cases.at(static_cast<std::size_t>(i)).expected));
    }
}

TEST_F(ScriptSeparateProcessTest, WhatRemoteControlCannotAnswerIsAScriptError)
{
    // Gives the negative load time something to count back from: 10 - 2 = 8 s, checked at the end.
    cues[0]->setDuration(10.0);
    // load() names no cue and acts on the playback position, so cue 1 is the one that records both
    // loads.
    workspace->currentCueList()->setPlaybackPosition(cues[0]);
    struct Case {
        const char* snippet;
        int number;
    };
    // A wrong row or column gives -1720 even on a cue without levels, while a valid pair on the
    // same cue gives errorRefused. The number 0 means that the script ends without an error.
    const Case cases[] = {
        // The base cue has no levels to reach.
        {"workspace.cue('1').getLevel({row: 0, column: 1})", ScriptModel::errorRefused},
        {"workspace.cue('1').setLevel({row: 0, column: 1, db: -6})", ScriptModel::errorRefused},
        {"workspace.cue('1').setLevel({row: 0, column: 1})", ScriptModel::errorRefused},
        {"workspace.cue('1').getLevel({row: -1, column: 1})", -1720},
        {"workspace.cue('1').getLevel({row: 0, column: 0.5})", -1720},
        // Several cues move in as many steps to undo: not as one move.
        {"workspace.move([workspace.cue('1'), workspace.cue('2')], workspace.cue('3'))", ScriptModel::errorRefused},
        // A negative time counts back from the end of the cue's sequence.
        {"workspace.load({time: -2})", 0},
        {"workspace.load()", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        // Each case adds another script cue to the end of the list, so only the first three cues
        // are compared when the order is checked at the end.
        const auto script = separateScriptCue(QString::fromUtf8(c.snippet));
        ASSERT_TRUE(runToEnd(*script));
        EXPECT_EQ(script->errorNumber(), c.number) << script->errorString().toStdString();
    }
    // One load for each of the two load cases. The size must be right before front() is used.
    ASSERT_EQ(cues[0]->loads.size(), 2u);
    EXPECT_DOUBLE_EQ(cues[0]->loads.front(), 8.0);
    // The refused move moved nothing.
    EXPECT_EQ(workspace->currentCueList()->cues().mid(0, 3), (QList<CuePtr>{cues[0], cues[1], cues[2]}));
}

// A report reads start:end: execution error: message (number). Lines of another form must give no
// value, so that other output of the process is not taken for an error.
TEST(ScriptHostProtocolTest, ErrorLinesOfTheProcessAreParsed)
{
    struct Case {
        const char* line;
        bool isReport;
        int number;
        const char* message;
        // A start and a length, while the line holds a start and an end: 12:18 becomes {12, 6}.
        // Both -1:-1 and 7:7 cover no characters and give the empty range.
        ScriptCueRange range;
    };
    // The number is the one in the last parentheses, as the second case shows with 3 inside the
    // message and 2 at the end. An end before the start, as in 9:3, makes the line no report at
    // all.
    const Case cases[] = {
        {"12:18: execution error: Can't get cue \"x\". (-1728)", true, -1728, "Can't get cue \"x\".", {12, 6}},
        // A number in the message is not the error's number.
        {"0:4: execution error: Expected 2 (got 3) here (2)", true, 2, "Expected 2 (got 3) here", {0, 4}},
        // No place in the script: the error still counts.
        {"-1:-1: execution error: The script ran too long. (3)", true, 3, "The script ran too long.", {}},
        {"7:7: execution error: Somewhere. (6)", true, 6, "Somewhere.", {}},
        // Cancelled: no error.
        {"3:9: execution error: User canceled. (-128)", true, 0, "", {}},
        {"9:3: execution error: backwards (2)", false, 0, "", {}},
        {"twelve:18: execution error: x (2)", false, 0, "", {}},
        {"12:18 nothing to see here", false, 0, "", {}},
        {"QJSEngine: some warning (1)", false, 0, "", {}},
    };
    for (const Case& c : cases) {
        const std::optional<ScriptCueError> parsed = ScriptHostProtocol::parseErrorLine(QString::fromUtf8(c.line));
        // Fatal because the checks below read the parsed value; a line that is rightly no report
        // has nothing more to compare.
        ASSERT_EQ(parsed.has_value(), c.isReport) << c.line;
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(parsed->number, c.number) << c.line;
        EXPECT_EQ(parsed->message, QString::fromUtf8(c.message)) << c.line;
        EXPECT_EQ(parsed->range, c.range) << c.line;
    }

    // What the process writes reads back as it was, a message over several lines too.
    const ScriptCueError written{ScriptCue::errorRuntime, QStringLiteral("first\nsecond"), {5, 10}};
    const QString line = ScriptHostProtocol::errorLine(written);
    // The parser takes one line per report, so a line break inside the message would cut it in
    // two. The range {5, 10} travels as 5:15 and comes back as a start and a length.
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    const std::optional<ScriptCueError> read = ScriptHostProtocol::parseErrorLine(line);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->number, written.number);
    EXPECT_EQ(read->message, QStringLiteral("first second"));
    EXPECT_EQ(read->range, written.range);
}

TEST_F(ScriptSeparateProcessTest, ScriptSetsAnAudioCuesLevelAndStartsIt)
{
    // Audio cues find their workspace's settings through this global lookup. The cast gives null
    // for a CueWorkspace that is not a Workspace, and the lookup then answers null as well.
    AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
        const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
        return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
    });
    registerAudioCueClasses();
    QTemporaryDir media;
    ASSERT_TRUE(media.isValid());
    const QString sound = media.filePath(QStringLiteral("tone.wav"));
    // 48000 * 30 frames at 48000 per second make 30 s of steady signal, long enough that the cue
    // should not reach its end while the script is still working.
    ASSERT_TRUE(tovratest::writeFloatWav(sound, 48000, 2, 48000 * 30, [](std::int64_t, int) { return 0.25F; }));
    // A device of the offline back end plays the cue.
    const auto backend = std::make_shared<OrvOfflineAudioBackend>(48000, 480);
    const std::uint32_t deviceID = backend->addDevice(QStringLiteral("Stage"), 2, 0);
    OrvAudioDevice::setBackend(backend);
    const AudioOutputPatchPtr patch = workspace->audioCueSettings().createAudioOutputPatchFromDeviceDescription(
        AudioPatch::deviceDescriptionFromDevice(OrvAudioDevice::deviceWithID(deviceID).get()).value_or(QVariantMap()));
    ASSERT_TRUE(patch);
    const auto audio = add<AudioCue>(QStringLiteral("A"));
    audio->setFileTarget(OrvAlias::aliasWithPath(sound));
    audio->setAudioOutputPatchID(patch->uniqueID());

    const auto script = separateScriptCue(QStringLiteral(
        "var a = workspace.cue('A');\n"
        "a.setLevel({row: 0, column: 0, db: -6});\n"
        "a.start();\n"
        "cue.notes = String(a.getLevel({row: 0, column: 0}));\n"));
    ASSERT_TRUE(runToEnd(*script));
    EXPECT_EQ(script->errorNumber(), 0) << script->errorString().toStdString();
    // The cue stores a linear gain while the script speaks in decibels: -6 dB is a gain of about
    // 0.501, and 20 * log10(0.501) is about -6 again.
    EXPECT_NEAR(20.0 * std::log10(double(audio->levels()->initialLevelEntryAtRow(0, 0).level())), -6.0, 1e-3);
    EXPECT_NEAR(script->scriptNotes().toDouble(), -6.0, 1e-3);
    EXPECT_TRUE(serveUntil([&] {
        // Each check also renders a block, since the offline back end is driven by these calls
        // here and not by a sound card.
        backend->render();
        return audio->isRunning();
    }, std::chrono::seconds(5))) << "broken: " << audio->isBroken();
    // The cue is stopped and the pending events are handled while the back end is still in place.
    // The lookup and the back end are global, so they are then taken out again for the tests that
    // follow.
    audio->hardStop();
    tovratest::drainEventLoop();
    AudioCueOutputSettingsLookup::set(nullptr);
    OrvAudioDevice::setBackend(nullptr);
}
