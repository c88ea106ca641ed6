#include "app/RemoteControlRunner.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace tovratest;

// The built runner as a child process serving a workspace of two long wait cues, whose
// "No Passcode" entry may do everything, on ports the system chooses; replies go to a
// socket of the test's own (and later to liblo's oscdump on the same port).
class RemoteControlRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        OrvError error;
        const auto written = writeRemoteWorkspace(home.filePath(QStringLiteral("Remote.tovra5")), 2,
                                                  {{QString(), RemoteAccess::viewMask | RemoteAccess::editMask | RemoteAccess::controlMask}}, &error);
        ASSERT_TRUE(written) << error.message().toStdString();
        replyPort = replies.port();
        ASSERT_TRUE(runner.start(replyPort, written->path)) << runner.log().toStdString();
        oscPort = runner.oscPort;
        replies.setServerPort(oscPort);
    }

    void TearDown() override
    {
        if (dump.state() != QProcess::NotRunning) {
            dump.kill();
            dump.waitForFinished(5000);
        }
    }

    bool waitForError(const QString& text) { return runner.waitForLog(text); }
    void send(const QString& address, const QVariantList& args = {}) { replies.send(address, args); }
    // The next message heard and its JSON payload.
    std::pair<QString, QVariantMap> reply()
    {
        const auto heard = replies.take([](const HeardMessage&) { return true; });
        return heard ? std::pair{heard->address, heard->payload()} : std::pair<QString, QVariantMap>{};
    }

    QTemporaryDir home;
    UdpRemoteClient replies;
    quint16 replyPort = 0;
    quint16 oscPort = 0;
    HeadlessRunnerProcess runner{home.path()};
    QProcess dump;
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
    EXPECT_TRUE(waitForError(QStringLiteral("Triggered 2 "))) << runner.log().toStdString();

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

    EXPECT_TRUE(runner.terminate()) << runner.log().toStdString();
}
