// What the server advertises over Bonjour, seen through a stand-in for the platform's
// publishing, and the Avahi publisher's behaviour where there is no daemon to talk to.
#include "ServerTestSupport.h"
#include "core/OrvEnvironment.h"
#include "core/TovraVersion.h"
#include "remote/TovraAvahiPublishing.h"
#include "support/FakeUSBHub.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace servertest;
using tovratest::freePort;

namespace {

// Keeps the published services in a list in place of the system. As long as failure holds text,
// each attempt to publish is refused with that text as its error.
class FakePublishing : public TovraBonjourPublishing {
public:
    struct Service {
        QString type;
        QString domain;
        QString name;
        quint16 port = 0;
        QMap<QString, QByteArray> txt;
    };

    bool publish(const QString& type, const QString& domain, const QString& name, quint16 port, const QMap<QString, QByteArray>& txt,
                 QString* error) override
    {
        // Tested before anything is changed, so a refused service leaves the list as it was.
        if (!failure.isEmpty()) {
            *error = failure;
            return false;
        }
        // Type, domain and port identify a service; name and TXT data do not. Publishing the same
        // three again replaces the earlier entry, and the new one goes to the end of the list.
        unpublish(type, domain, port);
        published.append({type, domain, name, port, txt});
        return true;
    }
    // Taking back a service that is not in the list changes nothing, which publish relies on for a
    // first publication.
    void unpublish(const QString& type, const QString& domain, quint16 port) override
    {
        published.removeIf([&](const Service& service) { return service.type == type && service.domain == domain && service.port == port; });
    }
    // "type port" of each service published now, in order.
    QStringList services() const
    {
        QStringList result;
        for (const Service& service : published) {
            result.append(QStringLiteral("%1 %2").arg(service.type).arg(service.port));
        }
        return result;
    }

    QList<Service> published;
    QString failure;
};

struct AlertHost : TovraServerHost {
    void displayAlert(const QString& message, const QString& informativeText) override { alerts.append(message + QLatin1Char('\n') + informativeText); }
    QStringList alerts;
};

// The server gets plain pointers to the publisher and the host. Both are declared before it and so
// are destroyed after it; this order has to be kept.
class BonjourPublishingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TovraServerSettings settings;
        // Port 0 leaves the choice of a free port to the system, so tests read the real number
        // from the server after initializeOSC.
        settings.oscPort = 0;
        settings.plainTextPort = 0;
        settings.bonjourPublishing = &publishing;
        // Each call makes a new hub object over the one shared state.
        settings.usbHub = [this] { return std::make_unique<tovratest::FakeHub>(hub); };
        server = TovraServer::create(&host, settings);
    }
    // Also runs after a test that has already torn OSC down itself, so a second teardown has to do
    // no harm.
    void TearDown() override { server->teardownOSC(); }

    QString entry(const QString& type, quint16 port) const { return QStringLiteral("%1 %2").arg(type).arg(port); }

    FakePublishing publishing;
    std::shared_ptr<tovratest::FakeHubState> hub = std::make_shared<tovratest::FakeHubState>();
    AlertHost host;
    std::shared_ptr<TovraServer> server;
};

TEST_F(BonjourPublishingTest, TheOSCListenerAdvertisesUDPAndTCPWithTheMachinesIdentityAndNothingElseIsAdvertised)
{
    server->initializeOSC();
    const quint16 port = server->defaultOSCPort();
    ASSERT_NE(port, 0);
    // Plain text and USB must really be listening, or their absence from the advertised services
    // would prove nothing.
    ASSERT_NE(server->defaultPlainTextPort(), 0);
    ASSERT_NE(server->oscOverUSBListener(), nullptr);
    // Plain text and USB advertise nothing.
    EXPECT_EQ(publishing.services(), (QStringList{entry(QStringLiteral("_tovra._udp."), port), entry(QStringLiteral("_tovra._tcp."), port)}));

    // The version is the build number in eight bytes, lowest byte first on any machine: 258 would
    // be 02 01 followed by six zero bytes.
    QByteArray version(8, '\0');
    qToLittleEndian<qint64>(TovraVersion::currentVersion().buildNumber(), version.data());
    const QMap<QString, QByteArray> txt{{QStringLiteral("uid"), OrvEnvironment::machineID().toUtf8()}, {QStringLiteral("version"), version}};
    // as_const keeps the loop from detaching the shared list.
    for (const FakePublishing::Service& service : std::as_const(publishing.published)) {
        EXPECT_EQ(service.domain, QStringLiteral("local."));
        // Empty: the system puts in the machine's name.
        EXPECT_TRUE(service.name.isEmpty());
        EXPECT_EQ(service.txt, txt);
    }

    server->teardownOSC();
    EXPECT_TRUE(publishing.services().isEmpty());
}

TEST_F(BonjourPublishingTest, ACustomPortIsAdvertisedWhileAWorkspaceUsesItAndACallbackListenerNever)
{
    server->initializeOSC();
    const quint16 defaultPort = server->defaultOSCPort();
    ShowWorkspace show{QStringLiteral("W1"), QStringLiteral("Show")};
    show.port = freePort();
    ASSERT_TRUE(TovraServer::customPortIsValidForOSC(show.port));
    ASSERT_TRUE(server->addOSCListenerForWorkspace(&show));
    EXPECT_TRUE(publishing.services().contains(entry(QStringLiteral("_tovra._tcp."), show.port)));
    EXPECT_TRUE(publishing.services().contains(entry(QStringLiteral("_tovra._udp."), show.port)));

    // This was the only workspace on the port, so the listener closes and both its services go,
    // while the default pair stays in its order.
    server->removeOSCListenersForWorkspace(&show);
    EXPECT_FALSE(server->hasOSCListenerForPort(show.port));
    EXPECT_EQ(publishing.services(), (QStringList{entry(QStringLiteral("_tovra._udp."), defaultPort), entry(QStringLiteral("_tovra._tcp."), defaultPort)}));

    // A listener that only catches answers from another machine is not advertised.
    const quint16 callbackPort = freePort();
    struct Catcher : TovraOSCListenerTarget {
        void listenerDidReceiveMessage(TovraOSCListener&, const OrvOSCMessagePtr&) override {}
    };
    const auto catcher = std::make_shared<Catcher>();
    server->addOSCListenerCallbackForPort(callbackPort, QStringLiteral("10.0.0.5"), QStringLiteral("/reply/cue/1/name"), catcher);
    ASSERT_TRUE(server->hasOSCListenerForPort(callbackPort));
    // The two are the default UDP and TCP services. The ASSERT before has shown that the callback
    // listener does exist.
    EXPECT_EQ(publishing.services().size(), 2);
}

TEST_F(BonjourPublishingTest, AServiceThatCannotBePublishedIsLoggedAndTheListenerStillServes)
{
    // Set before initializeOSC, because the services are published while the listeners start.
    publishing.failure = QStringLiteral("Bad state");
    tovratest::LogCapture log;
    server->initializeOSC();
    ASSERT_NE(server->defaultOSCPort(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: netService _tovra._udp.local. didNotPublish: Bad state")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: netService _tovra._tcp.local. didNotPublish: Bad state")));
    // No alert: publishing is not listening.
    EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join(QLatin1Char('\n')).toStdString();
}

// Without a system bus to reach the Avahi publisher says so once and lets the show go on.
TEST(TovraAvahiPublishingTest, WithoutTheDaemonPublishingDoesNothingAndSaysSoOnce)
{
    // qgetenv gives an empty value both for an unset variable and for an empty one, so whether it
    // was set is kept separately.
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const bool hadSaved = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    // The path leads to no socket. It has to be in place before the publisher looks for the bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovra-test-system-bus");
    {
        // The block ends the publisher's life before the environment is put back.
        tovratest::LogCapture log;
        TovraAvahiPublishing publishing;
        QString error;
        // A missing daemon is no failure of the service: publish returns true and leaves the error
        // empty, so the caller logs nothing per service.
        EXPECT_TRUE(publishing.publish(QStringLiteral("_tovra._udp."), QStringLiteral("local."), QString(), 53000, {}, &error));
        EXPECT_TRUE(publishing.publish(QStringLiteral("_tovra._tcp."), QStringLiteral("local."), QString(), 53000, {}, &error));
        // Lets queued work run first, so that a message sent late would still be counted below.
        tovratest::drainEventLoop();
        publishing.unpublish(QStringLiteral("_tovra._udp."), QStringLiteral("local."), 53000);
        EXPECT_TRUE(error.isEmpty());
        EXPECT_TRUE(publishing.establishedName(QStringLiteral("_tovra._tcp."), QStringLiteral("local."), 53000).isEmpty());
        const QStringList lines = log.messages().filter(QStringLiteral("Bonjour services are not published"));
        EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    }
    // Putting back an empty value would leave the variable set where it was unset before.
    if (hadSaved) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    } else {
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
