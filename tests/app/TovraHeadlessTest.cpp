/*
 * Launches the built program as a child process and judges it from outside: by its standard error,
 * its exit status and, in one test, its reply to an OSC message. The fixture's start launches the
 * child, waitForError gathers output into one string, and triggeredNumbers picks the cue numbers
 * out of that same string. A test must therefore drain standard error into the string before it
 * inspects it, once more after the child has ended. Files that the tests write go into a temporary
 * home folder that belongs to the fixture.
 */
#include "RemoteControlRunner.h"
#include "WorkspaceFileSupport.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "support/EventLoop.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

// The built program run as a child, with a home folder of its own so that it reads and
// writes no preferences of the user running the tests.
class HeadlessRunner : public ::testing::Test {
protected:
    // A test may call this again once the previous child has ended, since a QProcess runs one
    // child at a time. The gathered errors are not cleared here. The ASSERT leaves only this
    // helper, so the test body carries on after a failed launch.
    void start(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        // The XDG variables take precedence over folders derived from HOME. If the user running
        // the tests has them set, changing HOME alone would leave the child on that user's
        // folders.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        tovratest::setRunnerJackServer(environment);
        // The process keeps a copy of the environment, so every change to it has to be made before
        // this call.
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(TOVRA_BINARY));
        // Free ports, so that runs side by side never contend for the show's defaults.
        process.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--osc-port"), QStringLiteral("0"),
                                         QStringLiteral("--plain-text-port"), QStringLiteral("0")} +
                             arguments);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Reads standard error until the text appears or the child ends; waits on the
    // child's output, never on a timer.
    bool waitForError(const QString& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The search covers everything gathered so far, so a text that arrived during an earlier
        // wait is found at once without reading again.
        while (!errors.contains(text)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // A false result can be a mere time-out as well as the end of the child, so the state
            // decides between them. The last read picks up what the child wrote just before it
            // ended.
            if (!process.waitForReadyRead(1000) && process.state() == QProcess::NotRunning) {
                errors += QString::fromUtf8(process.readAllStandardError());
                return errors.contains(text);
            }
            errors += QString::fromUtf8(process.readAllStandardError());
        }
        return true;
    }
    QStringList triggeredNumbers() const
    {
        // Takes the run of non-blank characters between the word and the dot: "Triggered 7 ·
        // Overture" yields "7".
        static const QRegularExpression line(QStringLiteral("Triggered (\\S+) · "));
        QStringList numbers;
        for (auto it = line.globalMatch(errors); it.hasNext();) {
            numbers.append(it.next().captured(1));
        }
        return numbers;
    }
    // Runs after a failed assertion too, so a child still waiting for its cue does not outlive its
    // test.
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Members are destroyed in reverse order, so the process object goes before the folder its
    // child was using is removed.
    QTemporaryDir home;
    QProcess process;
    QString errors;
};

TEST_F(HeadlessRunner, RunsTheExampleFromGoToTheEndAndQuitsCleanlyOnSigterm)
{
    start({QStringLiteral("--go"), QStringLiteral(TOVRA_EXAMPLE_WORKSPACE)});
    ASSERT_TRUE(waitForError(QStringLiteral("Triggered 7 · Overture"))) << errors.toStdString();
    // Cue 7 is the last one awaited, so by now the string also holds the six lines before it, and
    // the whole order can be compared.
    EXPECT_EQ(triggeredNumbers(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                                               QStringLiteral("6"), QStringLiteral("7")}));

    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    errors += QString::fromUtf8(process.readAllStandardError());
    // QProcess reports a crash exit for a child killed by a signal. A normal exit with code 0
    // therefore shows that the child handled SIGTERM and left by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("terminating by request."))) << errors.toStdString();
}

TEST_F(HeadlessRunner, ReportsACorruptWorkspaceAndRunsTheOthers)
{
    const QString corrupt = home.filePath(QStringLiteral("corrupt.tovra5"));
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text starts with the header of a binary property list but has no valid content after it.
    // The file is named first on the command line, so the seven triggers show that one failure
    // does not stop the next workspace, nor change the exit code.
    file.write("bplist00 this is not a workspace");
    file.close();

    start({QStringLiteral("--go"), QStringLiteral("--exit-when-finished"), corrupt, QStringLiteral(TOVRA_EXAMPLE_WORKSPACE)});
    ASSERT_TRUE(process.waitForFinished(30000));
    errors += QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Couldn't open document: "))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(corrupt));
    EXPECT_EQ(triggeredNumbers().size(), 7) << errors.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// A show that waits for its operator does not start because the machine booted: the
// example waits, and a client on the machine starts it without a passcode, as
// `oscsend localhost 53000 /go` does.
TEST_F(HeadlessRunner, OpensTheExampleWithoutGoAndAClientWithoutAPasscodeStartsIt)
{
    // Bound before the child starts, because the port the system picks here is passed to it as the
    // port for replies.
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    // Finishing is once the show has run, not while it still waits for its GO.
    start({QStringLiteral("--exit-when-finished"), QStringLiteral("--osc-reply-port"), QString::number(client.localPort()),
           QStringLiteral(TOVRA_EXAMPLE_WORKSPACE)});
    ASSERT_TRUE(waitForError(QStringLiteral("Opened workspace 'Example.tovra5'; waiting for GO on "))) << errors.toStdString();
    static const QRegularExpression portLine(QStringLiteral("Remote control: OSC on port (\\d+)"));
    // The child was given port 0, so its real port is known only from its output. If the line is
    // missing, the capture is empty and converts to 0, which the next check catches before
    // anything is sent.
    const quint16 port = quint16(portLine.match(errors).captured(1).toUInt());
    ASSERT_NE(port, 0) << errors.toStdString();
    EXPECT_TRUE(triggeredNumbers().isEmpty()) << errors.toStdString();

    // An edit still needs the passcode.
    client.writeDatagram(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/cue/1/name"), {QStringLiteral("Renamed")})->packetData(),
                         QHostAddress::LocalHost, port);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return client.hasPendingDatagrams(); }, std::chrono::seconds(20)));
    const OrvOSCMessagePtr reply = OrvOSCParser::parseOscMessageData(client.receiveDatagram().data());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->addressPattern(), QStringLiteral("/reply/cue/1/name"));
    // An index past the end gives an empty value here, so a reply without arguments fails the
    // check instead of reading beyond the list.
    EXPECT_TRUE(reply->arguments().value(0).toString().contains(QStringLiteral("\"status\":\"denied\""))) << reply->description().toStdString();

    client.writeDatagram(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/go"), {})->packetData(), QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitForError(QStringLiteral("Triggered 1 · House lights to half"))) << errors.toStdString();
    ASSERT_TRUE(process.waitForFinished(30000));
    errors += QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(triggeredNumbers().size(), 7) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Every cue has finished: quitting."))) << errors.toStdString();
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(HeadlessRunner, SaysWhatItWaitsForWithoutWorkspaceFiles)
{
    start({});
    EXPECT_TRUE(waitForError(QStringLiteral("No workspace files given: waiting for remote control"))) << errors.toStdString();
    // The text alone would also be found if the child had printed it and then quit. The child gets
    // no request to end, so TearDown stops it.
    EXPECT_EQ(process.state(), QProcess::Running);
}

// Nobody can answer the upgrade question of a workspace of the previous major version:
// the runner closes it and says why, or opens it when told it may.
TEST_F(HeadlessRunner, AnOlderWorkspaceIsClosedSayingWhyUnlessTheRunnerMayUpgradeIt)
{
    const QString old = home.filePath(QStringLiteral("Old.tovra4"));
    // The state and its empty cue list tree are both built with 4100, which the alert below words
    // as Tovra 4.1.
    auto state = worktest::stamped(4100);
    state.insert(WorkspaceFileFormat::cueListsKey, worktest::emptyTree(4100));
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(worktest::outerArchive(state));
    file.close();

    start({QStringLiteral("--exit-when-finished"), QStringLiteral("--go"), old});
    ASSERT_TRUE(process.waitForFinished(30000));
    errors += QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Alert without a window: Open Tovra 4.1 workspace? After saving, this workspace will "
                                               "only be compatible with Tovra 5.5 and later.")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Closing the workspace: it was saved by an older version of Tovra"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("Opened workspace")));
    // Refusing the upgrade still counts as a clean run: with nothing opened, the child ends by
    // itself and returns 0.
    EXPECT_EQ(process.exitCode(), 0);

    // Without this, the line about closing from the first run would fail the last check. The
    // second run also relies on the first having left the file in its old format, or there would
    // be no question to answer.
    errors.clear();
    start({QStringLiteral("--exit-when-finished"), QStringLiteral("--go"), QStringLiteral("--open-older-workspaces"), old});
    ASSERT_TRUE(process.waitForFinished(30000));
    errors += QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Answered \"Open\"."))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Opened workspace"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("Closing the workspace")));
}

}  // namespace
