/*
 * Holds process-wide state and reads the facts of the machine from Linux system files and calls.
 * For the machine ID, the first physical Ethernet-type address, or else a hash of the serial
 * number, gives six bytes, which are encoded as text and noted in the settings. System files are
 * reached through systemPath, so a test root redirects them; IP addresses, user name, host name
 * and OS version come from the system directly. The store and the test hooks have a mutex each,
 * and the log level is atomic. Test hooks must be set before the first machineID call, whose
 * result is kept until the process ends.
 */
#include "core/OrvEnvironment.h"

#include "core/OrvMainThread.h"
#include "log/TLog.h"
#include "TovraBuildInfo.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Relaxed access suffices because the level stands alone: seeing a new level says nothing about
// whether another thread's other writes are visible yet.
std::atomic<int> processLogLevel{0};

struct Store {
    QMutex mutex;
    QVariantMap values;
};

Store& store()
{
    // Created on first use, which C++ makes thread-safe, so it can be used from other static
    // initializers whatever their order.
    static Store instance;
    return instance;
}

// Replacements for the system root and the wait, shared by all threads under one mutex. An empty
// root or an empty function selects the real system.
struct SystemSeams {
    QMutex mutex;
    QString root;
    std::function<void(double)> wait;
};

SystemSeams& seams()
{
    static SystemSeams instance;
    return instance;
}

QString systemPath(const QString& path)
{
    SystemSeams& s = seams();
    QMutexLocker lock(&s.mutex);
    if (s.root.isEmpty() || s.root == QLatin1String("/")) {
        return path;
    }
    // The path must start with "/", as no separator is added: root "/tmp/t" and "/proc/uptime"
    // give "/tmp/t/proc/uptime".
    return s.root + path;
}

void waitSeconds(double seconds)
{
    // The function is copied under the lock and called after its release. A long wait then does
    // not block systemPath, which needs the same mutex, and the function may itself change the
    // hooks without a deadlock.
    std::function<void(double)> wait;
    {
        SystemSeams& s = seams();
        QMutexLocker lock(&s.mutex);
        wait = s.wait;
    }
    if (wait) {
        wait(seconds);
    } else {
        QThread::usleep(static_cast<unsigned long>(seconds * 1'000'000.0));
    }
}

// First line of a small system file, trimmed; empty when it cannot be read.
QString readSystemText(const QString& path)
{
    QFile file(systemPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

double secondsSinceBoot()
{
    const QString uptime = readSystemText(QStringLiteral("/proc/uptime"));
    bool ok = false;
    // The first of the two numbers is the time since boot: "35.20 120.51" gives 35.2.
    const double seconds = uptime.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    // Unreadable uptime: treat the system as long up, so the search never waits for nothing.
    return ok ? seconds : 1e9;
}

// Accepts six parts of two characters, each read as hexadecimal, and gives six bytes. Other text,
// the empty text of an unreadable file included, gives an empty array, which callers take as no
// address.
QByteArray parseHardwareAddress(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 6) {
        return {};
    }
    QByteArray bytes;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (!ok || value > 0xFF || part.size() != 2) {
            return {};
        }
        bytes.append(static_cast<char>(value));
    }
    // An all-zero address, as the loopback interface reports, identifies nothing and counts as
    // none.
    if (bytes == QByteArray(6, '\0')) {
        return {};
    }
    return bytes;
}

// One network interface as read from the system; the address is either six bytes or empty.
struct NetInterface {
    QString name;
    int index = 0;
    bool physical = false;
    bool ethernetType = false;
    QByteArray address;
};

// The interfaces of /sys/class/net in interface-index order, or none when the folder
// cannot be read.
std::optional<QList<NetInterface>> readNetInterfaces()
{
    QDir dir(systemPath(QStringLiteral("/sys/class/net")));
    if (!dir.exists()) {
        return std::nullopt;
    }
    QList<NetInterface> result;
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString base = QStringLiteral("/sys/class/net/") + name;
        NetInterface entry;
        entry.name = name;
        // An unreadable index becomes 0 and so sorts ahead of the real ones, which start at 1.
        entry.index = readSystemText(base + QStringLiteral("/ifindex")).toInt();
        // A physical device has a "device" link to its bus device; virtual ones do not.
        entry.physical = QFileInfo::exists(systemPath(base + QStringLiteral("/device")));
        // Type 1 is the kernel's ARPHRD_ETHER, which ordinary Wi-Fi devices report as well.
        entry.ethernetType = readSystemText(base + QStringLiteral("/type")) == QLatin1String("1");
        entry.address = parseHardwareAddress(readSystemText(base + QStringLiteral("/address")));
        result.append(entry);
    }
    // Stable, so interfaces with equal indexes keep the name order of the folder listing and the
    // choice of a primary one does not vary between runs.
    std::stable_sort(result.begin(), result.end(),
                     [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
    return result;
}

QString dottedAddress(quint32 hostOrder)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((hostOrder >> 24) & 0xFF)
        .arg((hostOrder >> 16) & 0xFF)
        .arg((hostOrder >> 8) & 0xFF)
        .arg(hostOrder & 0xFF);
}

// The base-28 digits of the machine ID: ten decimal digits and eighteen letters chosen
// so that none is mistaken for a digit or another letter when read aloud or written.
constexpr char machineIDAlphabet[] = "0123456789ACDEFGHJKLMNPRTWXY";
// The array's size includes the closing null character. base28 takes remainders by 28 as indexes,
// so the alphabet must have exactly that many characters.
static_assert(sizeof(machineIDAlphabet) - 1 == 28);

// Fills the text from the right and pads with "0": 29 in three digits is "011". Higher digits that
// do not fit are dropped, so the caller must allow enough places.
QString base28(quint32 value, int digits)
{
    QString text(digits, QLatin1Char('0'));
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = QLatin1Char(machineIDAlphabet[value % 28]);
        value /= 28;
    }
    return text;
}

// Stands in for the hardware address's vendor part when a machine has none.
constexpr unsigned char serialIdentityPrefix[3] = {0x54, 0x56, 0x4B};


}  // namespace

int OrvEnvironment::logLevel() { return processLogLevel.load(std::memory_order_relaxed); }

void OrvEnvironment::setLogLevel(int level) { processLogLevel.store(level, std::memory_order_relaxed); }

QVariant OrvEnvironment::objectForKey(const QString& key)
{
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    return s.values.value(key);
}

void OrvEnvironment::setObject(const QVariant& value, const QString& key)
{
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    if (value.isValid()) {
        s.values.insert(key, value);
    } else {
        s.values.remove(key);
    }
}

QVariantList OrvEnvironment::ipAddresses()
{
    QVariantList result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, and the casts below hold only for AF_INET
        // entries.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr) {
            continue;
        }
        const quint32 address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const quint32 netmask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        QVariantMap item;
        item.insert(QStringLiteral("name"), QString::fromLocal8Bit(entry->ifa_name));
        item.insert(QStringLiteral("address"), dottedAddress(address));
        item.insert(QStringLiteral("netmask"), dottedAddress(netmask));
        item.insert(QStringLiteral("broadcast"), dottedAddress(address | ~netmask));
        result.append(item);
    }
    // The texts in the result are copies, so the system's list can go now.
    freeifaddrs(list);
    return result;
}

QString OrvEnvironment::yourIpAddressString() { return yourIpAddressString(ipAddresses()); }

QString OrvEnvironment::yourIpAddressString(const QVariantList& addresses)
{
    QStringList shown;
    for (const QVariant& item : addresses) {
        const QString address = item.toMap().value(QStringLiteral("address")).toString();
        // The loopback address is of no use to someone else trying to connect. If nothing remains,
        // the text is the singular lead with nothing after it.
        if (address != QLatin1String("127.0.0.1")) {
            shown.append(address);
        }
    }
    const QString lead = shown.size() < 2 ? QStringLiteral("Your current IP address: ")
                                          : QStringLiteral("Your current IP addresses: ");
    return lead + shown.join(QStringLiteral(", "));
}

quint32 OrvEnvironment::hash(const char* bytes, qsizetype length)
{
    quint32 value = 5381;
    for (int round = 0; round < 4; ++round) {
        for (qsizetype i = 0; i < length; ++i) {
            // Multiplies by 33 and adds the byte, wrapping at 32 bits. The unsigned cast gives the
            // same result whether char is signed or not. Any change to the start value, the rounds
            // or the shifts would change the machine ID of computers identified by their serial
            // number.
            value = (value << 5) + value + static_cast<unsigned char>(bytes[i]);
            value ^= value >> 11;
        }
    }
    return value;
}

QByteArray OrvEnvironment::dataForMachineID(bool* noHardwareAddress)
{
    std::optional<QByteArray> mac;
    if (OrvMainThread::isMainThread()) {
        // The main thread must never wait out the search after boot: one try only.
        const QMap<QString, QByteArray> found = MACAddressesPrimaryOnly(true);
        if (!found.isEmpty()) {
            mac = found.first();
        }
    } else {
        // Off the main thread the search may repeat until the system has been up for a minute.
        mac = primaryMACAddress();
    }
    if (mac && mac->size() == 6) {
        if (noHardwareAddress != nullptr) {
            *noHardwareAddress = false;
        }
        return *mac;
    }
    const QByteArray serial = computerSerial().toUtf8();
    // Three bytes are left after the prefix, so only the low 24 bits count: a hash of 0x12ABCDEF
    // ends the identity with AB CD EF.
    const quint32 serialHash = hash(serial.constData(), serial.size()) & 0xFFFFFF;
    QByteArray bytes(reinterpret_cast<const char*>(serialIdentityPrefix), 3);
    bytes.append(static_cast<char>((serialHash >> 16) & 0xFF));
    bytes.append(static_cast<char>((serialHash >> 8) & 0xFF));
    bytes.append(static_cast<char>(serialHash & 0xFF));
    if (noHardwareAddress != nullptr) {
        *noHardwareAddress = true;
    }
    return bytes;
}

QString OrvEnvironment::machineIDTextForData(const QByteArray& identityBytes)
{
    // Longer input is cut to six bytes and shorter input is filled with zeros, so the byte reads
    // below stay in range.
    QByteArray bytes = identityBytes.left(6);
    bytes.append(QByteArray(6 - bytes.size(), '\0'));
    auto byteAt = [&bytes](int i) { return static_cast<quint32>(static_cast<unsigned char>(bytes[i])); };
    // Each half is 24 bits, at most 16,777,215, which fits in five base-28 digits (28^5 is
    // 17,210,368).
    const quint32 a = (byteAt(0) << 16) | (byteAt(1) << 8) | byteAt(2);
    const quint32 b = (byteAt(3) << 16) | (byteAt(4) << 8) | byteAt(5);
    // The check group ties both halves together, and the remainder by 28^3 fits it in three
    // digits. For halves 1 and 2 it is 31 + 34 + 3 = 68, or 2 × 28 + 12, so the whole text is
    // "00001-02D-00002". The sum stays below 2^32 for any two halves.
    const quint32 check = (a * 31U + b * 17U + (a ^ b)) % (28U * 28U * 28U);
    return base28(a, 5) + QLatin1Char('-') + base28(check, 3) + QLatin1Char('-') + base28(b, 5);
}

void OrvEnvironment::updateMachineIDHistory(QSettings& settings, const QString& machineID, const QString& serial,
                                            bool macCheckFailed)
{
    const QVariant stored = settings.value(QStringLiteral("MachineIDs"));
    QStringList history;
    bool storedIsTextList = stored.typeId() == QMetaType::QStringList;
    if (stored.typeId() == QMetaType::QVariantList) {
        const QVariantList items = stored.toList();
        storedIsTextList = !items.isEmpty() && items.last().typeId() == QMetaType::QString;
    }
    if (storedIsTextList) {
        history = stored.toStringList();
    }
    const QString lastLine = history.isEmpty() ? QString() : history.last();
    // The ID is the first word of a line, so the format below must keep it first. An empty history
    // gives an empty ID here, which differs from a real one, so a line is added.
    const QString lastID = lastLine.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).value(0);
    if (lastID == machineID) {
        return;
    }
    const QString when = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    // All values go into one arg call, so a percent sign in the serial number is not taken for a
    // placeholder.
    history.append(QStringLiteral("%1 %2 SN:%3%4")
                       .arg(machineID, when, serial,
                            macCheckFailed ? QStringLiteral(" MAC check failed") : QString()));
    // A loop, so that a stored list that is far too long is also cut to its newest 30 lines.
    while (history.size() > 30) {
        history.removeFirst();
    }
    settings.setValue(QStringLiteral("MachineIDs"), history);
}

QString OrvEnvironment::machineID()
{
    static std::once_flag once;
    static QString identity;
    // Concurrent callers wait here until the first one finishes, then all share its result. The
    // first caller's thread also decides, in dataForMachineID, whether the search may wait.
    std::call_once(once, [] {
        bool noHardwareAddress = false;
        identity = machineIDTextForData(dataForMachineID(&noHardwareAddress));
        // Uses the organization and application names set on QCoreApplication, so these must be
        // set before the first call.
        QSettings settings;
        updateMachineIDHistory(settings, identity, computerSerial(), noHardwareAddress);
    });
    return identity;
}

void OrvEnvironment::prepareMachineID()
{
    // The returned text is dropped; the call is made to fill the static identity in machineID.
    // Running on a thread of its own lets the address search wait.
    std::thread([] { machineID(); }).detach();
}

QString OrvEnvironment::userName()
{
    // sysconf gives -1 when the system sets no limit, hence the size of our own.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) {
        size = 16384;
    }
    QByteArray buffer(static_cast<qsizetype>(size), '\0');
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is not an error for getpwuid_r: it returns 0 and leaves found null, so both
    // must be tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), static_cast<size_t>(buffer.size()), &found) != 0 || found == nullptr) {
        return QString();
    }
    // pw_name points into buffer, so it is copied before the function returns.
    return QString::fromLocal8Bit(found->pw_name);
}

QString OrvEnvironment::computerName()
{
    const QString name = QSysInfo::machineHostName();
    // An unknown host name gives an empty string that is not null.
    return name.isNull() ? QString(QLatin1String("")) : name;
}

std::optional<QByteArray> OrvEnvironment::primaryMACAddress()
{
    bool reportedFailure = false;
    for (;;) {
        const QMap<QString, QByteArray> primary = MACAddressesPrimaryOnly(true);
        if (!primary.isEmpty()) {
            // The map holds at most one entry here, and first() needs the check above that it is
            // not empty.
            const QByteArray address = primary.first();
            if (logLevel() >= 1) {
                TLog::log(QStringLiteral("Found Primary MAC address %1").arg(MACAddressStringForData(address)));
            }
            return address;
        }
        // The full listing goes to the log once per search, not on each try half a second apart.
        if (!reportedFailure) {
            reportedFailure = true;
            TLog::error(QStringLiteral("Failed to find primary MAC address, searching for all MAC addresses on the system."));
            const QMap<QString, QByteArray> all = MACAddressesPrimaryOnly(false);
            for (auto it = all.cbegin(); it != all.cend(); ++it) {
                TLog::error(QStringLiteral("Found MAC address %1 for %2").arg(MACAddressStringForData(it.value()), it.key()));
            }
            const QMap<QString, QByteArray> bsd = MACAddressesFromBSD();
            for (auto it = bsd.cbegin(); it != bsd.cend(); ++it) {
                TLog::error(QStringLiteral("Found BSD MAC address %1 for %2").arg(MACAddressStringForData(it.value()), it.key()));
            }
        }
        // The wait comes before the uptime test, so even a system long up pauses once before
        // giving up. A try that fails at 59.7 s waits until about 60.2 s and ends the search; one
        // that fails at 20 s is followed by another.
        waitSeconds(0.5);
        if (secondsSinceBoot() >= 60.0) {
            return std::nullopt;
        }
    }
}

QMap<QString, QByteArray> OrvEnvironment::MACAddressesPrimaryOnly(bool primaryOnly)
{
    const QString label = primaryOnly ? QStringLiteral("primary MAC address") : QStringLiteral("MAC addresses");
    QMap<QString, QByteArray> result;
    const std::optional<QList<NetInterface>> interfaces = readNetInterfaces();
    if (!interfaces) {
        TLog::error(QStringLiteral("Error: Cannot find %1. No network interfaces found.").arg(label));
        return result;
    }
    unsigned checked = 0;
    for (const NetInterface& entry : *interfaces) {
        if (!entry.physical || !entry.ethernetType) {
            continue;
        }
        ++checked;
        // An interface without a usable address does not end the search; the next one by index may
        // have one.
        if (entry.address.isEmpty()) {
            TLog::error(QStringLiteral("Error: Cannot find %1. IORegistryEntryCreateCFProperty returned nil. Continuing to try.").arg(label));
            continue;
        }
        result.insert(entry.name, entry.address);
        // Stopping here is what makes the lowest index win, since the map sorts by name. With
        // "wlan0" at index 2 and "eth0" at 3, the primary is "wlan0", though "eth0" would come
        // first in a map of both.
        if (primaryOnly) {
            break;
        }
    }
    if (result.isEmpty()) {
        TLog::error(QStringLiteral("Error: Cannot find %1. No address found after checking %2 interface services.").arg(label).arg(checked));
    }
    return result;
}

QMap<QString, QByteArray> OrvEnvironment::MACAddressesFromBSD()
{
    QMap<QString, QByteArray> result;
    const std::optional<QList<NetInterface>> interfaces = readNetInterfaces();
    if (!interfaces) {
        return result;
    }
    // With no test for a physical device or its type, bridges and other virtual interfaces show up
    // as well, which tells more in the log after a failed primary search.
    for (const NetInterface& entry : *interfaces) {
        if (!entry.address.isEmpty()) {
            result.insert(entry.name, entry.address);
        }
    }
    return result;
}

QString OrvEnvironment::MACAddressStringForData(const QByteArray& bytes)
{
    // Lowercase pairs joined by colons, such as "02:00:5e:10:00:01", the form parseHardwareAddress
    // reads.
    return QString::fromLatin1(bytes.toHex(':'));
}

QString OrvEnvironment::computerSerial()
{
    // /etc/machine-id is readable by every user and stays the same for the life of the
    // installation, so every user of the machine sees the same serial number. The system
    // asks applications not to pass it on as it is, so it is keyed with our identifier.
    const QString machineId = readSystemText(QStringLiteral("/etc/machine-id"));
    if (!machineId.isEmpty()) {
        const QByteArray derived = QMessageAuthenticationCode::hash(machineId.toLatin1(), QByteArrayLiteral(TOVRA_BUNDLE_IDENTIFIER),
                                                                    QCryptographicHash::Sha256);
        // Keeps 12 of the 64 hex digits, or 48 bits. Another length or identifier would change the
        // serial number, and with it the machine ID where no hardware address is found.
        return QString::fromLatin1(derived.toHex().left(12)).toUpper();
    }
    // Often readable by root only, so an ordinary user may get past this to the fixed text below.
    const QString dmiSerial = readSystemText(QStringLiteral("/sys/devices/virtual/dmi/id/product_serial"));
    if (!dmiSerial.isEmpty()) {
        return dmiSerial;
    }
    return QStringLiteral("NOCPUSERIAL");
}

QString OrvEnvironment::computerModel()
{
    const QString model = readSystemText(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    return model.isEmpty() ? QStringLiteral("Unknown") : model;
}

QString OrvEnvironment::osVersionString()
{
    // Worked out once; the inner call picks the overload that takes three numbers.
    static const QString text = [] {
        QStringList parts = QSysInfo::productVersion().split(QLatin1Char('.'));
        // A version that is missing or does not start with a positive number gives way to the
        // kernel's: "6.8.0-45-generic" is cut at the dash and reads "6.8".
        if (parts.value(0).toLong() <= 0) {
            parts = QSysInfo::kernelVersion().section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
        }
        // Missing parts count as 0, so "12" becomes "12.0".
        return osVersionString(parts.value(0).toLong(), parts.value(1).toLong(), parts.value(2).toLong());
    }();
    return text;
}

QString OrvEnvironment::osVersionString(long major, long minor, long patch)
{
    if (patch <= 0) {
        return QStringLiteral("%1.%2").arg(major).arg(minor);
    }
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

void OrvEnvironment::setSystemRootForTesting(const QString& root)
{
    SystemSeams& s = seams();
    QMutexLocker lock(&s.mutex);
    // Applies to later reads only; a machine ID already made stays as it is.
    s.root = root;
}

void OrvEnvironment::setWaitFunctionForTesting(std::function<void(double seconds)> wait)
{
    SystemSeams& s = seams();
    QMutexLocker lock(&s.mutex);
    // Passing an empty function brings the real sleep back.
    s.wait = std::move(wait);
}
