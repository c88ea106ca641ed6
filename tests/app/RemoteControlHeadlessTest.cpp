#include "app/Workspace.h"
#include "cues/WaitCue.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace {

// The built runner as a child process serving a workspace of two long wait cues, whose
// "No Passcode" entry may do everything, on ports the system chooses; replies go to a
// socket of the test's own (and later to liblo's oscdump on the same port).
class RemoteControlRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        workspacePath = home.filePath(QStringLiteral("Remote.tovra5"));
        {
            Workspace workspace;
            workspace.setWorkspaceName(QStringLiteral("Remote"));
            const auto list = workspace.cueLists().first();
            for (const char* number : {"1", "2"}) {
                auto cue = Cue::create<WaitCue>();
                cue->setNumber(QString::fromLatin1(number));
                cue->setName(QStringLiteral("Wait ") + QString::fromLatin1(number));
                cue->setDuration(600.0);
                list->addCue(cue);
                workspace.claimCue(cue);
            }
            OSCAccessSettings& access = workspace.oscAccess();
            access.setCanViewForEntryAt(0, true);
            access.setCanEditForEntryAt(0, true);
            access.setCanControlForEntryAt(0, true);
            QVariantMap settings = workspace.settings().state();
            settings.insert(OSCAccessSettings::keyForState(), access.state());
            workspace.settings().setState(settings);
            OrvError error;
            ASSERT_TRUE(workspace.writeToURL(workspacePath, WorkspaceFileFormat::workspaceType(), &error)) << error.message().toStdString();
        }
        ASSERT_TRUE(replies.bind(QHostAddress::LocalHost, 0));
        replyPort = replies.localPort();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        runner.setProcessEnvironment(environment);
        runner.setProgram(QStringLiteral(TOVRA_BINARY));
        runner.setArguments({QStringLiteral("--headless"), QStringLiteral("--osc-port"), QStringLiteral("0"), QStringLiteral("--plain-text-port"),
                             QStringLiteral("0"), QStringLiteral("--osc-reply-port"), QString::number(replyPort), workspacePath});
        runner.start();
        ASSERT_TRUE(runner.waitForStarted(10000));
        static const QRegularExpression portLine(QStringLiteral("Remote control: OSC on port (\\d+)"));
        ASSERT_TRUE(waitForError(QStringLiteral("Remote control: OSC on port "))) << errors.toStdString();
        ASSERT_TRUE(waitForError(QStringLiteral("Triggered 1 "))) << errors.toStdString();
        oscPort = static_cast<quint16>(portLine.match(errors).captured(1).toUInt());
        ASSERT_NE(oscPort, 0);
    }
    void TearDown() override
    {
        for (QProcess* process : {&runner, &dump}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    bool waitForError(const QString& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!errors.contains(text)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (!runner.waitForReadyRead(1000) && runner.state() == QProcess::NotRunning) {
                errors += QString::fromUtf8(runner.readAllStandardError());
                return errors.contains(text);
            }
            errors += QString::fromUtf8(runner.readAllStandardError());
        }
        return true;
    }
    void send(const QString& address, const QVariantList& args = {})
    {
        replies.writeDatagram(OrvOSCMessage::messageWithAddressPattern(address, args)->packetData(), QHostAddress::LocalHost, oscPort);
    }
    // The next reply and its JSON payload; waits on the socket, never on a timer.
    std::pair<QString, QVariantMap> reply()
    {
        if (!replies.waitForReadyRead(10000) && !replies.hasPendingDatagrams()) {
            return {};
        }
        const OrvOSCMessagePtr message = OrvOSCParser::parseOscMessageData(replies.receiveDatagram().data());
        if (!message || message->arguments().size() != 1) {
            return {QStringLiteral("unreadable"), {}};
        }
        return {message->addressPattern(), QJsonDocument::fromJson(message->arguments().first().toString().toUtf8()).object().toVariantMap()};
    }

    QTemporaryDir home;
    QString workspacePath;
    QUdpSocket replies;
    quint16 replyPort = 0;
    quint16 oscPort = 0;
    QProcess runner;
    QProcess dump;
    QString errors;
};

}  // namespace

TEST_F(RemoteControlRunner, OutsideClientsDriveTheShowOverUdpAndSigtermEndsIt)
{
    // Replies for requests that return nothing, as a desk asks for them.
    send(QStringLiteral("/alwaysReply"), {1});
    EXPECT_EQ(reply().first, QStringLiteral("/reply/alwaysReply"));

    send(QStringLiteral("/cue/2/start"));
    auto [address, payload] = reply();
    EXPECT_EQ(address, QStringLiteral("/reply/cue/2/start"));
    EXPECT_EQ(payload.value(QStringLiteral("status")), QStringLiteral("ok"));
    EXPECT_TRUE(waitForError(QStringLiteral("Triggered 2 "))) << errors.toStdString();

    send(QStringLiteral("/go"));
    std::tie(address, payload) = reply();
    EXPECT_EQ(address, QStringLiteral("/reply/go"));
    EXPECT_EQ(payload.value(QStringLiteral("status")), QStringLiteral("ok"));
    EXPECT_FALSE(payload.value(QStringLiteral("workspace_id")).toString().isEmpty());

    send(QStringLiteral("/cue/1/name"));
    std::tie(address, payload) = reply();
    EXPECT_EQ(address, QStringLiteral("/reply/cue/1/name"));
    EXPECT_EQ(payload.value(QStringLiteral("data")), QStringLiteral("Wait 1"));

    // A bad argument is answered with an error and the show keeps being served.
    send(QStringLiteral("/playhead"), {QStringLiteral("99")});
    std::tie(address, payload) = reply();
    EXPECT_EQ(address, QStringLiteral("/reply/playhead"));
    EXPECT_EQ(payload.value(QStringLiteral("status")), QStringLiteral("error"));

    // The same GO from liblo's tools, with oscdump on the reply port.
    const QString oscsend = QStandardPaths::findExecutable(QStringLiteral("oscsend"));
    const QString oscdump = QStandardPaths::findExecutable(QStringLiteral("oscdump"));
    if (!oscsend.isEmpty() && !oscdump.isEmpty()) {
        replies.close();
        dump.start(oscdump, {QStringLiteral("-L"), QString::number(replyPort)});
        ASSERT_TRUE(dump.waitForStarted(10000));
        QString dumped;
        // oscdump binds once it runs; GO is sent again until its reply is heard.
        for (int attempt = 0; attempt < 20 && !dumped.contains(QStringLiteral("/reply/go")); ++attempt) {
            QProcess::execute(oscsend, {QStringLiteral("127.0.0.1"), QString::number(oscPort), QStringLiteral("/go")});
            dump.waitForReadyRead(500);
            dumped += QString::fromUtf8(dump.readAllStandardOutput());
        }
        EXPECT_TRUE(dumped.contains(QStringLiteral("/reply/go"))) << dumped.toStdString();
        EXPECT_TRUE(dumped.contains(QStringLiteral("\\\"status\\\":\\\"ok\\\"")) || dumped.contains(QStringLiteral("\"status\":\"ok\"")))
            << dumped.toStdString();
    }

    ::kill(static_cast<pid_t>(runner.processId()), SIGTERM);
    ASSERT_TRUE(runner.waitForFinished(30000));
    errors += QString::fromUtf8(runner.readAllStandardError());
    EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runner.exitCode(), 0) << errors.toStdString();
}
