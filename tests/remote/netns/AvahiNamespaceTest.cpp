// The server's Bonjour services as another program finds them: a real Avahi daemon in a
// network namespace of the test's own, with only loopback, so that no mDNS packet leaves
// for a real network. The daemon and its private system bus are the test's; both go, and
// the namespace with them, when the test ends.
#include "osc/OrvOSCBrowser.h"
#include "remote/TovraAvahiPublishing.h"
#include "remote/TovraServer.h"
#include "support/EventLoop.h"
#include "support/FakeUSBHub.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A namespace with loopback up, a D-Bus daemon of its own and avahi-daemon on that bus.
class AvahiInNamespace {
public:
    AvahiInNamespace() = default;
    // Avahi is stopped before the bus it is connected to, and the namespace is deleted after both.
    // Each daemon gets five seconds to end by itself before it is killed, so the wait is bounded
    // even when one hangs.
    ~AvahiInNamespace()
    {
        for (QProcess* process : {&m_avahi, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished(5000);
                }
            }
        }
        // If adding the namespace failed, for instance because one of that name was there already,
        // it is not ours to delete.
        if (m_namespaceMade) {
            QProcess::execute(m_ip, {QStringLiteral("netns"), QStringLiteral("delete"), m_namespace});
        }
        if (m_hadBusAddress) {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedBusAddress);
        } else {
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }
    // A copy would stop the same daemons and delete the same namespace a second time.
    AvahiInNamespace(const AvahiInNamespace&) = delete;
    AvahiInNamespace& operator=(const AvahiInNamespace&) = delete;

    // Empty when running, else why it cannot run here (the test then skips).
    QString start()
    {
        // Checked before anything is created, so an ordinary user's run skips at once and leaves
        // nothing behind.
        if (::geteuid() != 0) {
            return QStringLiteral("needs root for a network namespace");
        }
        // Given a list of directories, findExecutable searches those and not PATH, so the tools in
        // sbin are found even where PATH lacks it.
        m_ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
        const QString avahiDaemon = QStandardPaths::findExecutable(QStringLiteral("avahi-daemon"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (m_ip.isEmpty() || busDaemon.isEmpty() || avahiDaemon.isEmpty()) {
            return QStringLiteral("needs ip, dbus-daemon and avahi-daemon");
        }
        if (!m_directory.isValid()) {
            return QStringLiteral("no temporary directory");
        }
        // The process ID keeps test runs that go on at the same time apart: process 4321 uses
        // tovra-avahi-4321.
        m_namespace = QStringLiteral("tovra-avahi-%1").arg(QCoreApplication::applicationPid());
        if (QProcess::execute(m_ip, {QStringLiteral("netns"), QStringLiteral("add"), m_namespace}) != 0) {
            return QStringLiteral("cannot make a network namespace");
        }
        // Set as soon as the namespace exists, so that it is deleted whichever later step fails.
        m_namespaceMade = true;
        // A new network namespace starts with its loopback down, and the daemon has no other
        // interface to use.
        if (QProcess::execute(m_ip, {QStringLiteral("-n"), m_namespace, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}) != 0) {
            return QStringLiteral("cannot bring up the namespace's loopback");
        }

        // Only the daemons run inside the namespace; the test itself stays outside. A Unix socket
        // with a path in the file system can be reached across network namespaces, so the two can
        // still talk over this bus.
        const QString busPath = m_directory.filePath(QStringLiteral("system_bus_socket"));
        const QString busConfig = m_directory.filePath(QStringLiteral("bus.conf"));
        const QString avahiConfig = m_directory.filePath(QStringLiteral("avahi-daemon.conf"));
        // A bus for this test alone; nothing else is on it, so it lets everything through.
        writeFile(busConfig, QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                            "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                            "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                            "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
                                 .arg(busPath));
        writeFile(avahiConfig, QStringLiteral("[server]\nhost-name=tovra-test\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
                                              "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n"));

        m_bus.setProcessChannelMode(QProcess::MergedChannels);
        // `ip netns exec` replaces itself with the command, and --nofork keeps the daemon in the
        // foreground. The QProcess is therefore the daemon itself, and terminating it reaches the
        // right process.
        m_bus.start(m_ip, {QStringLiteral("netns"), QStringLiteral("exec"), m_namespace, busDaemon, QStringLiteral("--config-file=") + busConfig,
                           QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        // waitForStarted tells only that `ip` was launched. The socket file is the sign that the
        // daemon has read its configuration and got as far as its socket.
        if (!m_bus.waitForStarted(5000) || !tovratest::runEventLoopUntil([&] { return QFile::exists(busPath); }, 10s)) {
            return QStringLiteral("the test's D-Bus daemon did not start");
        }

        const QString address = QStringLiteral("unix:path=") + busPath;
        // An unset variable and an empty one both read as empty bytes, so whether it was set is
        // kept separately.
        m_savedBusAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_hadBusAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
        // This changes the test's own process, so it has to come before anything here connects to
        // the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        m_avahi.setProcessEnvironment(environment);
        // Merged, so that avahiOutput gives what the daemon wrote to either channel. In the
        // command below the shell gets the daemon's path as $0 and the configuration as $1, and
        // its exec makes the daemon take the shell's place, so terminate reaches it too.
        m_avahi.setProcessChannelMode(QProcess::MergedChannels);
        // `ip netns exec` gives the command a mount namespace of its own, so the daemon's
        // pid file goes to a /run that no one else sees.
        m_avahi.start(m_ip, {QStringLiteral("netns"), QStringLiteral("exec"), m_namespace, QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("mount -t tmpfs tmpfs /run && exec \"$0\" --no-drop-root --no-chroot --no-rlimits -f \"$1\""), avahiDaemon,
                             avahiConfig});
        // As with the bus, this shows only that the command was launched. Avahi may still be
        // coming up when start() returns; the test's own waits allow for that.
        if (!m_avahi.waitForStarted(5000)) {
            return QStringLiteral("avahi-daemon did not start");
        }
        return {};
    }

    // Reading takes the output away, so a second call gives only what has come since the first.
    QString avahiOutput() { return QString::fromUtf8(m_avahi.readAll()); }

private:
    static void writeFile(const QString& path, const QString& text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text.toUtf8());
        }
    }

    // Declared before the processes, so the directory with the bus socket and the configurations
    // is removed after they are gone.
    QTemporaryDir m_directory;
    QString m_ip;
    QString m_namespace;
    bool m_namespaceMade = false;
    QProcess m_bus;
    QProcess m_avahi;
    QByteArray m_savedBusAddress;
    bool m_hadBusAddress = false;
};

// Keeps the list of services the browser sees at the moment, for the test to poll while the event
// loop runs. Removal compares the record pointers, so it relies on the browser handing back the
// record it added.
struct Records : OrvOSCBrowserDelegate {
    void browserDidAddClientRecord(OrvOSCBrowser&, const OrvOSCClientRecordPtr& record) override { records.append(record); }
    void browserDidRemoveClientRecord(OrvOSCBrowser&, const OrvOSCClientRecordPtr& record) override { records.removeAll(record); }
    // The port tells the test's service from others of the same type; null when none has it.
    OrvOSCClientRecordPtr withPort(quint16 port) const
    {
        for (const OrvOSCClientRecordPtr& record : records) {
            if (record->port() == port) {
                return record;
            }
        }
        return nullptr;
    }
    QList<OrvOSCClientRecordPtr> records;
};

TEST(AvahiNamespaceTest, TheBrowserFindsTheServersServicesWhileItListensAndLosesThemAfter)
{
    // Declared first and so destroyed last: whatever below talks to the daemon is gone before the
    // daemon is stopped.
    AvahiInNamespace avahi;
    if (const QString reason = avahi.start(); !reason.isEmpty()) {
        GTEST_SKIP() << reason.toStdString();
    }
    // Made only after start() has pointed the process at the private bus.
    auto publishing = std::make_unique<TovraAvahiPublishing>();
    TovraServerHost host;
    TovraServerSettings settings;
    settings.oscPort = 0;
    settings.plainTextPort = 0;
    // The settings take a bare pointer, so publishing is declared before the server and outlives
    // it.
    settings.bonjourPublishing = publishing.get();
    auto hub = std::make_shared<tovratest::FakeHubState>();
    // The fake hub keeps the machine's real USB devices out of this test.
    settings.usbHub = [hub] { return std::make_unique<tovratest::FakeHub>(hub); };
    const auto server = TovraServer::create(&host, settings);
    // Published as soon as the daemon on the test's bus is up, however long that takes.
    server->initializeOSC();
    // With port 0 in the settings the real number is known only now, and the lookups below all go
    // by it.
    const quint16 port = server->defaultOSCPort();
    ASSERT_NE(port, 0);
    // Registering with Avahi takes several exchanges over the bus, so the name stays empty until
    // the event loop has run for a while.
    ASSERT_TRUE(tovratest::runEventLoopUntil(
        [&] { return !publishing->establishedName(QStringLiteral("_tovra._tcp."), QStringLiteral("local."), port).isEmpty(); }, 20s))
        << avahi.avahiOutput().toStdString();
    // The empty name became the host's.
    EXPECT_EQ(publishing->establishedName(QStringLiteral("_tovra._udp."), QStringLiteral("local."), port), QStringLiteral("tovra-test"));

    Records found;
    OrvOSCBrowser browser;
    // The delegate and the type are in place before the start, so no early record is missed.
    browser.setDelegate(&found);
    browser.setServiceType(QStringLiteral("_tovra._tcp."));
    browser.start();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return found.withPort(port) != nullptr; }, 20s)) << avahi.avahiOutput().toStdString();
    const OrvOSCClientRecordPtr record = found.withPort(port);
    EXPECT_EQ(record->hostAddresses(), QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_EQ(record->netService()->name(), QStringLiteral("tovra-test"));
    EXPECT_EQ(record->netService()->type(), QStringLiteral("_tovra._tcp."));

    // The browser keeps running, so it has to notice by itself that the service was withdrawn.
    server->teardownOSC();
    // No record is also what an idle browser shows; this means something only because the same
    // port was found above.
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return found.withPort(port) == nullptr; }, 20s));
    browser.stop();
    browser.setDelegate(nullptr);
}

}  // namespace
