// Our server and client against liblo's command-line tools, a peer written by others:
// messages they send must reach our server, and what our client sends must read back in
// their dump as we meant it. Loopback only; skipped where the tools are missing.
#include "OscNetTestSupport.h"
#include "osc/OrvOSCValue.h"
#include "support/EventLoop.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

using namespace std::chrono_literals;
using osctest::message;

namespace {

QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// Runs a liblo tool to its end (or stops it when a test no longer needs it).
class ToolProcess {
public:
    ~ToolProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

TEST(OscLiblo, OscsendReachesOurServerOverUdp)
{
    const QString oscsend = tool("oscsend");
    if (oscsend.isEmpty()) {
        GTEST_SKIP() << "oscsend is not installed";
    }
    osctest::Heard heard;
    OrvOSCServer server;
    server.setDelegate(&heard);
    ASSERT_TRUE(server.startListening());
    const quint16 port = server.udpSocket()->port();

    ToolProcess send;
    send.process().start(oscsend, {QStringLiteral("osc.udp://127.0.0.1:%1").arg(port), QStringLiteral("/tovra/test"), QStringLiteral("ifsTFNI"),
                                   QStringLiteral("42"), QStringLiteral("2.5"), QStringLiteral("hello world")});
    ASSERT_TRUE(send.process().waitForFinished(10000));
    ASSERT_EQ(send.process().exitCode(), 0) << send.process().readAllStandardError().toStdString();
    ASSERT_TRUE(heard.waitForMessages(1));
    const OrvOSCMessagePtr received = heard.messages().first();
    EXPECT_EQ(received->addressPattern(), QStringLiteral("/tovra/test"));
    EXPECT_EQ(received->typeTagString(), QStringLiteral(",ifsTFNI"));
    const QVariantList expected{42,
                                2.5f,
                                QStringLiteral("hello world"),
                                QVariant::fromValue(OrvOSCValue::oscTrue()),
                                QVariant::fromValue(OrvOSCValue::oscFalse()),
                                QVariant::fromValue(OrvOSCValue::oscNull()),
                                QVariant::fromValue(OrvOSCValue::oscImpulse())};
    EXPECT_TRUE(received->isEqual(*message(QStringLiteral("/tovra/test"), expected))) << received->asTSC().toStdString();
    EXPECT_EQ(received->replySocket()->host(), QStringLiteral("127.0.0.1"));
}

TEST(OscLiblo, OscdumpReadsWhatOurClientSends)
{
    const QString oscdump = tool("oscdump");
    if (oscdump.isEmpty()) {
        GTEST_SKIP() << "oscdump is not installed";
    }
    quint16 port = 0;
    {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(osctest::loopback, 0));
        port = probe.localPort();
    }
    ToolProcess dump;
    dump.process().start(oscdump, {QStringLiteral("-L"), QStringLiteral("osc.udp://:%1").arg(port)});
    ASSERT_TRUE(dump.process().waitForStarted(10000));

    OrvOSCClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    const OrvOSCMessagePtr sent = message(QStringLiteral("/tovra/reply"), {7, QStringLiteral("x y"), 0.25, QVariant::fromValue(OrvOSCValue::oscTrue()),
                                                                             QVariant::fromValue(OrvOSCValue::oscNull())});
    // The tool may not listen yet when the first datagram leaves: send until it is heard.
    QByteArray output;
    ASSERT_TRUE(tovratest::runEventLoopUntil(
        [&] {
            client.sendPacket(sent);
            dump.process().waitForReadyRead(100);
            output.append(dump.process().readAllStandardOutput());
            return output.contains('\n');
        },
        10s))
        << dump.process().readAllStandardError().toStdString();
    const QByteArray line = output.left(output.indexOf('\n'));
    // Its time stamp first, then the message as liblo reads it.
    const qsizetype space = line.indexOf(' ');
    ASSERT_GT(space, 0);
    EXPECT_EQ(line.mid(space + 1), QByteArray("/tovra/reply isfTN 7 \"x y\" 0.250000 #T Nil"));
}

}  // namespace
