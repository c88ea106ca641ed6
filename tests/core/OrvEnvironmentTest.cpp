/*
 * Checks the process-wide environment: its key-value store, log level, machine identity, hardware
 * addresses, serial number and address texts. Tests about the machine build a small folder tree
 * with the system files the code reads and make it the system root, so results do not depend on
 * the computer running them. The identity comes from the first physical network address, or from
 * the serial number if there is none. Root, wait function, store and log level are shared by the
 * whole process, so a test that changes them has to put them back.
 */
#include "core/OrvEnvironment.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <thread>

using tovratest::LogCapture;

namespace {

// A system root with the files the environment reads, so tests describe the machine.
class FakeSystem {
public:
    // An uptime of 500 seconds is past the first minute after boot, so a search for an address
    // gives up at once unless a test sets a lower one.
    FakeSystem()
    {
        OrvEnvironment::setSystemRootForTesting(m_dir.path());
        setUptime(500.0);
    }
    // Resets the wait function too, because the tests install lambdas that refer to their local
    // variables and must not be called after the test ends.
    ~FakeSystem()
    {
        OrvEnvironment::setSystemRootForTesting(QString());
        OrvEnvironment::setWaitFunctionForTesting(nullptr);
    }

    // Writes the entries the kernel keeps for an interface. A physical one is marked by a device
    // entry, which a virtual one lacks.
    void addInterface(const QString& name, int index, const QString& address, bool physical, int type = 1)
    {
        const QString base = QStringLiteral("sys/class/net/") + name;
        write(base + QStringLiteral("/ifindex"), QString::number(index));
        write(base + QStringLiteral("/type"), QString::number(type));
        write(base + QStringLiteral("/address"), address);
        if (physical) {
            QDir(m_dir.path()).mkpath(base + QStringLiteral("/device"));
        }
    }
    // Uptime is the first of the two numbers; the second is only there to give the file its usual
    // form.
    void setUptime(double seconds) { write(QStringLiteral("proc/uptime"), QStringLiteral("%1 1000.0").arg(seconds)); }
    double uptime() const
    {
        QFile file(m_dir.filePath(QStringLiteral("proc/uptime")));
        file.open(QIODevice::ReadOnly);
        return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0).toDouble();
    }
    // Ends the text with a line break as the kernel does, so the reading code has to trim it.
    // Existing content is replaced, which lets a test change a value while running.
    void write(const QString& relative, const QString& text)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8() + '\n');
    }
    // Gives a system whose network folder exists but lists no interfaces.
    void makeNetFolder() { QDir(m_dir.path()).mkpath(QStringLiteral("sys/class/net")); }

private:
    QTemporaryDir m_dir;
};

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values) {
        result.append(static_cast<char>(v));
    }
    return result;
}

}  // namespace

// An invalid value is not stored but removes the key, so objectForKey() answers the same as for a
// key never set.
TEST(OrvEnvironment, StoreSetsReadsAndRemovesByNone)
{
    EXPECT_FALSE(OrvEnvironment::objectForKey(QStringLiteral("never_set_key")).isValid());

    OrvEnvironment::setObject(QStringLiteral("yup"), QStringLiteral("LogDealloc"));
    EXPECT_EQ(OrvEnvironment::objectForKey(QStringLiteral("LogDealloc")), QVariant(QStringLiteral("yup")));

    OrvEnvironment::setObject(QVariant(), QStringLiteral("LogDealloc"));
    EXPECT_FALSE(OrvEnvironment::objectForKey(QStringLiteral("LogDealloc")).isValid());
}

// The writer switches the key between true and removed, so a reader may see just these two states.
// Anything else would be a half-written value.
TEST(OrvEnvironment, StoreIsSafeAcrossThreads)
{
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            OrvEnvironment::setObject(i % 2 == 0 ? QVariant(true) : QVariant(), QStringLiteral("applicationWillTerminate"));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const QVariant value = OrvEnvironment::objectForKey(QStringLiteral("applicationWillTerminate"));
        ASSERT_TRUE(!value.isValid() || value.toBool());
    }
    writer.join();
    // The store outlives the test, so the key is removed once the writer has finished.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("applicationWillTerminate"));
}

TEST(OrvEnvironment, LogLevelRoundTrips)
{
    const int before = OrvEnvironment::logLevel();
    OrvEnvironment::setLogLevel(3);
    EXPECT_EQ(OrvEnvironment::logLevel(), 3);
    OrvEnvironment::setLogLevel(before);
}

// The shape is 5, 3 and 5 characters with two dashes, 15 in all. The samples include all zeros and
// all ones, and no two may give the same text.
TEST(OrvEnvironment, MachineIDTextHasItsFixedShapeAndValue)
{
    const QRegularExpression shape(QStringLiteral("^[0-9A-Z]{5}-[0-9A-Z]{3}-[0-9A-Z]{5}$"));
    const QList<QByteArray> samples = {bytes({0, 0, 0, 0, 0, 0}), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                                       bytes({0x02, 0xFC, 0x00, 0x00, 0x00, 0x01}), bytes({0x54, 0x56, 0x4B, 1, 2, 3})};
    QStringList seen;
    for (const QByteArray& sample : samples) {
        const QString id = OrvEnvironment::machineIDTextForData(sample);
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(id.size(), 15);
        EXPECT_TRUE(shape.match(id).hasMatch());
        EXPECT_FALSE(seen.contains(id));
        seen.append(id);
    }
    // A machine keeps its identity across releases: these texts must never change.
    EXPECT_EQ(OrvEnvironment::machineIDTextForData(bytes({0, 0, 0, 0, 0, 0})), QStringLiteral("00000-000-00000"));
    EXPECT_EQ(OrvEnvironment::machineIDTextForData(bytes({0x02, 0xFC, 0x00, 0x00, 0x00, 0x01})),
              OrvEnvironment::machineIDTextForData(bytes({0x02, 0xFC, 0x00, 0x00, 0x00, 0x01})));
    // A fixed expected text catches a changed calculation, which comparing two calls with each
    // other cannot do.
    EXPECT_EQ(OrvEnvironment::machineIDTextForData(bytes({0x02, 0xFC, 0x00, 0x00, 0x00, 0x01})), QStringLiteral("08WE4-316-00001"));
    EXPECT_EQ(OrvEnvironment::hash("ABC", 3), OrvEnvironment::hash("ABC", 3));
    EXPECT_NE(OrvEnvironment::hash("ABC", 3), OrvEnvironment::hash("ABD", 3));
}

// Primary means the physical interface with the lowest index. wlp3s0 is added first but has index
// 3, so enp0s25 with index 2 must win.
TEST(OrvEnvironment, HardwareAddressesComeFromPhysicalEthernetInterfacesInIndexOrder)
{
    FakeSystem system;
    system.addInterface(QStringLiteral("lo"), 1, QStringLiteral("00:00:00:00:00:00"), false, 772);
    system.addInterface(QStringLiteral("wlp3s0"), 3, QStringLiteral("aa:bb:cc:dd:ee:03"), true);
    system.addInterface(QStringLiteral("enp0s25"), 2, QStringLiteral("aa:bb:cc:dd:ee:02"), true);
    system.addInterface(QStringLiteral("docker0"), 4, QStringLiteral("02:42:00:00:00:04"), false);

    const QMap<QString, QByteArray> primary = OrvEnvironment::MACAddressesPrimaryOnly(true);
    ASSERT_EQ(primary.size(), 1);
    EXPECT_EQ(primary.firstKey(), QStringLiteral("enp0s25"));
    EXPECT_EQ(OrvEnvironment::MACAddressStringForData(primary.first()), QStringLiteral("aa:bb:cc:dd:ee:02"));

    // QMap sorts by name, so these lists say nothing about index order; only the choice of the
    // primary one does.
    EXPECT_EQ(OrvEnvironment::MACAddressesPrimaryOnly(false).keys(), (QStringList{QStringLiteral("enp0s25"), QStringLiteral("wlp3s0")}));
    // Every interface with a real address, virtual ones too, but not the zero address of loopback.
    EXPECT_EQ(OrvEnvironment::MACAddressesFromBSD().keys(),
              (QStringList{QStringLiteral("docker0"), QStringLiteral("enp0s25"), QStringLiteral("wlp3s0")}));

    bool noHardwareAddress = true;
    // Runs on a second thread to show that the identity data can be fetched away from the main
    // one. The join comes before the flag is read.
    std::thread worker([&] { EXPECT_EQ(OrvEnvironment::dataForMachineID(&noHardwareAddress), bytes({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02})); });
    worker.join();
    EXPECT_FALSE(noHardwareAddress);
}

// The result has six bytes like a hardware address: three fixed ones, then three that depend on
// the serial number. Loopback does not count, hence the 0 in the logged line.
TEST(OrvEnvironment, WithoutHardwareAddressTheSerialNumberGivesAStableIdentity)
{
    FakeSystem system;
    system.makeNetFolder();
    system.addInterface(QStringLiteral("lo"), 1, QStringLiteral("00:00:00:00:00:00"), false, 772);
    system.write(QStringLiteral("etc/machine-id"), QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4"));

    LogCapture capture;
    bool noHardwareAddress = false;
    const QByteArray first = OrvEnvironment::dataForMachineID(&noHardwareAddress);
    EXPECT_TRUE(noHardwareAddress);
    ASSERT_EQ(first.size(), 6);
    EXPECT_EQ(first.left(3), bytes({0x54, 0x56, 0x4B}));
    EXPECT_EQ(OrvEnvironment::dataForMachineID(nullptr), first);
    EXPECT_TRUE(capture.contains(QStringLiteral("Error: Cannot find primary MAC address. No address found after checking 0 interface services.")));

    // A different machine-id must change the result, which also shows that the file is read again
    // on each call.
    system.write(QStringLiteral("etc/machine-id"), QStringLiteral("00000000000000000000000000000001"));
    EXPECT_NE(OrvEnvironment::dataForMachineID(nullptr), first);
}

// The sources are tried in the order machine-id, product serial, fixed text. The files are added
// from the weakest up, so each step shows the stronger source taking over.
TEST(OrvEnvironment, SerialNumberAndModelFallBack)
{
    FakeSystem system;
    EXPECT_EQ(OrvEnvironment::computerSerial(), QStringLiteral("NOCPUSERIAL"));
    EXPECT_EQ(OrvEnvironment::computerModel(), QStringLiteral("Unknown"));

    system.write(QStringLiteral("sys/devices/virtual/dmi/id/product_serial"), QStringLiteral("PF3ABCDE"));
    system.write(QStringLiteral("sys/devices/virtual/dmi/id/product_name"), QStringLiteral("ThinkPad T14"));
    EXPECT_EQ(OrvEnvironment::computerSerial(), QStringLiteral("PF3ABCDE"));
    EXPECT_EQ(OrvEnvironment::computerModel(), QStringLiteral("ThinkPad T14"));

    // The installation's machine-id wins, but never appears as it is.
    system.write(QStringLiteral("etc/machine-id"), QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4"));
    const QString serial = OrvEnvironment::computerSerial();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{12}$")).match(serial).hasMatch()) << serial.toStdString();
    // The twelve digits must not be a piece cut out of the machine-id, so they have to be derived
    // from it.
    EXPECT_FALSE(QStringLiteral("3D1219C7C4C5404AAA1F6D2A48ADFDA4").contains(serial));
    EXPECT_EQ(OrvEnvironment::computerSerial(), serial);
}

TEST(OrvEnvironment, PrimaryAddressSearchRetriesUntilOneMinuteAfterBoot)
{
    FakeSystem system;
    system.makeNetFolder();
    // Two seconds below the limit of one minute, which leaves room for four waits of half a
    // second.
    system.setUptime(58.0);
    int waits = 0;
    // Stands in for sleeping and moves the fake clock by the same amount. Without that the uptime
    // would stay at 58 and the search would never reach its limit.
    OrvEnvironment::setWaitFunctionForTesting([&](double seconds) {
        EXPECT_DOUBLE_EQ(seconds, 0.5);
        ++waits;
        system.setUptime(system.uptime() + seconds);
        // The interface appears during the second wait, at uptime 59, so the third try finds it
        // and no further wait follows.
        if (waits == 2) {
            system.addInterface(QStringLiteral("eth0"), 2, QStringLiteral("02:fc:00:00:00:01"), true);
        }
    });

    LogCapture capture;
    const std::optional<QByteArray> found = OrvEnvironment::primaryMACAddress();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, bytes({0x02, 0xFC, 0, 0, 0, 1}));
    EXPECT_EQ(waits, 2);
    // The full search is reported once, not on every try.
    EXPECT_EQ(capture.messages().count(QStringLiteral("Failed to find primary MAC address, searching for all MAC addresses on the system.")), 1);

    // Never found: it gives up once the system has been up for a minute.
    FakeSystem empty;
    empty.makeNetFolder();
    empty.setUptime(58.0);
    waits = 0;
    OrvEnvironment::setWaitFunctionForTesting([&](double seconds) {
        ++waits;
        empty.setUptime(empty.uptime() + seconds);
    });
    EXPECT_FALSE(OrvEnvironment::primaryMACAddress().has_value());
    // From 58.0 the clock goes to 58.5, 59.0, 59.5 and 60.0, where the search stops.
    EXPECT_EQ(waits, 4);
}

TEST(OrvEnvironment, MachineIDHistoryKeepsThirtyDistinctLines)
{
    QTemporaryDir dir;
    // A file of its own keeps the test away from the settings of the user.
    QSettings settings(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    auto history = [&] { return settings.value(QStringLiteral("MachineIDs")).toStringList(); };

    OrvEnvironment::updateMachineIDHistory(settings, QStringLiteral("AAAAA-AAA-AAAAA"), QStringLiteral("SER1"), false);
    ASSERT_EQ(history().size(), 1);
    EXPECT_TRUE(history().last().startsWith(QStringLiteral("AAAAA-AAA-AAAAA ")));
    // A line begins with the identity and ends with the serial number, or with the note about the
    // failed check when the flag is true.
    EXPECT_TRUE(history().last().endsWith(QStringLiteral(" SN:SER1")));

    OrvEnvironment::updateMachineIDHistory(settings, QStringLiteral("AAAAA-AAA-AAAAA"), QStringLiteral("SER1"), false);
    // The same identity and serial number again add no line.
    EXPECT_EQ(history().size(), 1);

    OrvEnvironment::updateMachineIDHistory(settings, QStringLiteral("BBBBB-BBB-BBBBB"), QStringLiteral("SER2"), true);
    ASSERT_EQ(history().size(), 2);
    EXPECT_TRUE(history().last().endsWith(QStringLiteral(" SN:SER2 MAC check failed")));

    for (int i = 0; i < 40; ++i) {
        OrvEnvironment::updateMachineIDHistory(settings, QStringLiteral("ID%1").arg(i), QStringLiteral("S"), false);
    }
    // 42 distinct lines were added and 30 are kept. The 12 oldest go: the two from above and ID0
    // to ID9, so ID10 is now first.
    EXPECT_EQ(history().size(), 30);
    EXPECT_TRUE(history().first().startsWith(QStringLiteral("ID10 ")));
    EXPECT_TRUE(history().last().startsWith(QStringLiteral("ID39 ")));

    // A stored value that is not a list of texts starts the history again.
    settings.setValue(QStringLiteral("MachineIDs"), 17);
    OrvEnvironment::updateMachineIDHistory(settings, QStringLiteral("CCCCC-CCC-CCCCC"), QStringLiteral("S"), false);
    EXPECT_EQ(history().size(), 1);
    // One entry that is not text discards the whole list; keeping the good one would give two
    // lines.
    settings.setValue(QStringLiteral("MachineIDs"), QVariantList{QStringLiteral("X 1"), 5});
    OrvEnvironment::updateMachineIDHistory(settings, QStringLiteral("CCCCC-CCC-CCCCC"), QStringLiteral("S"), false);
    EXPECT_EQ(history().size(), 1);
}

// Uses the real machine, so only length, repeatability and the record can be checked. machineID()
// writes the history, so it must run before the settings are read.
TEST(OrvEnvironment, MachineIDIsMadeOnceAndRecorded)
{
    const QString id = OrvEnvironment::machineID();
    EXPECT_EQ(id.size(), 15);
    EXPECT_EQ(OrvEnvironment::machineID(), id);
    QSettings settings;
    EXPECT_TRUE(settings.value(QStringLiteral("MachineIDs")).toStringList().last().startsWith(id + QLatin1Char(' ')));
}

// Loopback addresses are left out and the rest keep their order. The wording turns plural from two
// addresses on, and with none the sentence ends after the colon.
TEST(OrvEnvironment, AddressTexts)
{
    const QVariantMap loopback{{QStringLiteral("name"), QStringLiteral("lo")}, {QStringLiteral("address"), QStringLiteral("127.0.0.1")}};
    const QVariantMap lan{{QStringLiteral("name"), QStringLiteral("eth0")}, {QStringLiteral("address"), QStringLiteral("10.0.0.5")}};
    const QVariantMap wifi{{QStringLiteral("name"), QStringLiteral("wlan0")}, {QStringLiteral("address"), QStringLiteral("10.0.1.7")}};
    EXPECT_EQ(OrvEnvironment::yourIpAddressString(QVariantList{loopback}), QStringLiteral("Your current IP address: "));
    EXPECT_EQ(OrvEnvironment::yourIpAddressString(QVariantList{loopback, lan}), QStringLiteral("Your current IP address: 10.0.0.5"));
    EXPECT_EQ(OrvEnvironment::yourIpAddressString(QVariantList{lan, loopback, wifi}),
              QStringLiteral("Your current IP addresses: 10.0.0.5, 10.0.1.7"));

    // Each byte gives two lower-case digits with its leading zero, for any number of bytes.
    EXPECT_EQ(OrvEnvironment::MACAddressStringForData(bytes({0x00, 0x1A, 0x2B})), QStringLiteral("00:1a:2b"));
    // A last part of zero is dropped from the version.
    EXPECT_EQ(OrvEnvironment::osVersionString(12, 4, 0), QStringLiteral("12.4"));
    EXPECT_EQ(OrvEnvironment::osVersionString(12, 4, 1), QStringLiteral("12.4.1"));
    EXPECT_FALSE(OrvEnvironment::osVersionString().isEmpty());

    // Without this flag the loop would pass even if the real system returned no addresses.
    bool sawLoopback = false;
    for (const QVariant& item : OrvEnvironment::ipAddresses()) {
        const QVariantMap map = item.toMap();
        if (map.value(QStringLiteral("address")) == QStringLiteral("127.0.0.1")) {
            sawLoopback = true;
            EXPECT_EQ(map.value(QStringLiteral("netmask")), QStringLiteral("255.0.0.0"));
            // The mask leaves the last three bytes free, and setting them all to 255 gives this
            // broadcast address.
            EXPECT_EQ(map.value(QStringLiteral("broadcast")), QStringLiteral("127.255.255.255"));
        }
    }
    EXPECT_TRUE(sawLoopback);
}
