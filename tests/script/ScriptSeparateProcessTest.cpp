#include "script/ScriptHostLauncher.h"
#include "script/ScriptHostProtocol.h"
#include "script/ScriptModel.h"
#include "script/ScriptTestSupport.h"

#include "core/OrvEnvironment.h"
#include "osc/OrvOSCMessage.h"
#include "remote/OSCAccessSettings.h"
#include "remote/TovraServer.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <QDateTime>

#include <chrono>

using scripttest::ScriptFixture;

namespace {

// The workspace of the script fixture served by a real remote-control server on free
// loopback ports, and script cues that run in the built program's script-host mode.
// The workspace's "No Passcode" entry grants nothing: whatever the scripts do, they do
// with their one-time secret.
class ScriptSeparateProcessTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        TovraServerSettings settings;
        settings.oscPort = 0;
        settings.plainTextPort = 0;
        settings.udpReplyPort = 0;
        settings.wallClock = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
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
        engine->setLauncher(nullptr);
        launcher = std::make_unique<ScriptHostLauncher>(settings);
        engine->setLauncher(launcher->launcher());
    }
    std::shared_ptr<ScriptCue> separateScriptCue(const QString& source)
    {
        const auto cue = scriptCue(source);
        cue->setRunAsSeparateProcess(true);
        return cue;
    }
    // Serves the child's requests (and moves the cues' clock on) until the condition holds.
    bool serveUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return tovratest::runEventLoopUntil(
            [&] {
                timeline.clock->advance(0.001);
                return condition();
            },
            timeout);
    }
    bool runToEnd(ScriptCue& cue)
    {
        fire(cue);
        return serveUntil([&] { return !cue.isActionRunning() && launcher->runningCount() == 0; });
    }

    TovraServerHost host;
    std::shared_ptr<TovraServer> server;
    std::unique_ptr<ScriptHostLauncher> launcher;
};

}  // namespace

TEST_F(ScriptSeparateProcessTest, ScriptStartsStopsQueriesAndSetsOtherCues)
{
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
    EXPECT_TRUE(script->isActionRunning());
    ASSERT_TRUE(serveUntil([&] { return !script->isActionRunning() && launcher->runningCount() == 0; }));

    EXPECT_EQ(script->errorNumber(), 0) << script->errorString().toStdString();
    EXPECT_TRUE(script->errorString().isNull()) << script->errorString().toStdString();
    EXPECT_TRUE(cues[0]->isRunning());
    EXPECT_FALSE(cues[1]->isRunning());
    EXPECT_EQ(cues[2]->name(), QStringLiteral("after one"));
    EXPECT_DOUBLE_EQ(cues[2]->preWait(), 2.5);
    EXPECT_EQ(script->scriptNotes(), QStringLiteral("1 2 3 S1"));
}

TEST_F(ScriptSeparateProcessTest, GoFiresThePlaybackPositionOfTheCurrentList)
{
    workspace->currentCueList()->setPlaybackPosition(cues[1]);
    const auto go = separateScriptCue(QStringLiteral("workspace.go();"));
    ASSERT_TRUE(runToEnd(*go));
    EXPECT_EQ(go->errorNumber(), 0) << go->errorString().toStdString();
    ASSERT_TRUE(serveUntil([&] { return cues[1]->isRunning(); }));
    EXPECT_FALSE(cues[0]->isRunning());
}

TEST_F(ScriptSeparateProcessTest, RunTimeErrorComesBackWithItsMessageAndLine)
{
    const QString source = QStringLiteral("var fine = 1;\nnoSuchFunction(fine);\n");
    const auto broken = separateScriptCue(source);
    tovratest::LogCapture log;
    ASSERT_TRUE(runToEnd(*broken));

    EXPECT_NE(broken->errorNumber(), 0);
    EXPECT_TRUE(broken->errorString().contains(QStringLiteral("noSuchFunction"))) << broken->errorString().toStdString();
    EXPECT_EQ(broken->errorCharacterRange(), TovraScriptEngine::rangeOfLine(source, 2));
    ASSERT_FALSE(broken->allWarnings().isEmpty());
    EXPECT_EQ(broken->allWarnings().last()->code(), ScriptCue::warningScriptError);
    bool logged = false;
    for (const QString& message : log.messages()) {
        logged = logged || (message.contains(QStringLiteral("JavaScript Error")) && message.contains(QStringLiteral("noSuchFunction")));
    }
    EXPECT_TRUE(logged);

    // A refused request is an error the script can see, not a silent success.
    const auto refused = separateScriptCue(QStringLiteral("workspace.cue('1').noSuchKey = 3;"));
    ASSERT_TRUE(runToEnd(*refused));
    EXPECT_EQ(refused->errorNumber(), ScriptModel::errorRefused) << refused->errorString().toStdString();
}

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
    EXPECT_EQ(launcher->runningCount(), 1u);

    endless->stop();
    settle();
    EXPECT_FALSE(endless->isActionRunning());
    ASSERT_TRUE(serveUntil([&] { return launcher->runningCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(endless->errorNumber(), 0) << endless->errorString().toStdString();
}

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
    const auto connect = [&](const QString& passcode) {
        const QString address = QStringLiteral("/workspace/%1/connect").arg(workspace->uniqueID());
        const QList<QVariantMap> replies = server->processMessage(OrvOSCMessage::messageWithAddressPattern(address, {passcode}), {workspace.get()});
        return replies.isEmpty() ? QString() : replies.last().value(QStringLiteral("data")).toString();
    };
    EXPECT_EQ(connect(secret.left(secret.size() - 1) + QStringLiteral("x")), QStringLiteral("badpass"));
    EXPECT_EQ(connect(secret), QStringLiteral("ok:view|edit|control"));
    EXPECT_EQ(workspace->oscAccessMaskForPasscode(secret), std::optional(RemoteAccess::fullMask));
    workspace->revokeScriptHostSecret(secret);
    EXPECT_EQ(workspace->oscAccessMaskForPasscode(secret), std::nullopt);
    OrvEnvironment::setLogLevel(level);
    for (const QString& message : log.messages()) {
        EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    }
}

TEST(ScriptHostProtocolTest, ErrorLinesOfTheProcessAreParsed)
{
    struct Case {
        const char* line;
        bool isReport;
        int number;
        const char* message;
        ScriptCueRange range;
    };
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
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    const std::optional<ScriptCueError> read = ScriptHostProtocol::parseErrorLine(line);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->number, written.number);
    EXPECT_EQ(read->message, QStringLiteral("first second"));
    EXPECT_EQ(read->range, written.range);
}
