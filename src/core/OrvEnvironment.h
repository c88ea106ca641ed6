#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

class QSettings;

// The process-wide environment: flags and values that unrelated components must see
// while an operation is under way (a paste, a save, quitting), the process log level,
// and the facts of the machine, among them its stable machine ID.
//
// Machine facts come from Linux sources under a system root ("/" in the application;
// tests point it at a folder of their own): /sys/class/net for hardware addresses,
// /etc/machine-id and /sys/devices/virtual/dmi for the serial number and model,
// /proc/uptime for the time since boot.
class OrvEnvironment {
public:
    // The process log level: 0 quiet, more detail at 1 and more again at 3 and above.
    // A single word read without locking, so any thread may test it cheaply.
    static int logLevel();
    static void setLogLevel(int level);

    // The store. An invalid QVariant stands for none: setting none removes the key, and
    // a key never set answers none. Guarded by a lock of its own, so a flag set on the
    // main thread can be read on a render thread.
    static QVariant objectForKey(const QString& key);
    static void setObject(const QVariant& value, const QString& key);

    // One map per IPv4 address of the interfaces, in the system's order, with "name",
    // "address", "netmask" and "broadcast" (dotted texts). Empty when unreadable.
    static QVariantList ipAddresses();
    static QString yourIpAddressString();
    // The same text for a given list of address maps.
    static QString yourIpAddressString(const QVariantList& addresses);

    // The stable identity of this computer: fifteen characters in groups of 5, 3 and 5
    // separated by "-". Made once per process. The first request searches for the
    // primary hardware address, which shortly after boot may take up to a minute off the
    // main thread; on the main thread the search is tried once and never waits, so call
    // prepareMachineID() early on launch to have it ready.
    static QString machineID();
    static void prepareMachineID();

    // The six identity bytes behind the machine ID; noHardwareAddress tells that no
    // hardware address was found and the serial number stands in for it.
    static QByteArray dataForMachineID(bool* noHardwareAddress);
    // A fixed 32-bit shift-and-add hash, so a machine without a hardware address keeps
    // its identity from one start to the next.
    static quint32 hash(const char* bytes, qsizetype length);
    // The text form of six identity bytes.
    static QString machineIDTextForData(const QByteArray& identityBytes);
    // Appends a line to the "MachineIDs" history in the settings when the machine ID
    // differs from the last line's, keeping at most 30 lines.
    static void updateMachineIDHistory(QSettings& settings, const QString& machineID, const QString& serial,
                                       bool macCheckFailed);

    static QString userName();
    static QString computerName();
    // The primary interface's hardware address, searched again every 0.5 s while the
    // system has been up for less than 60 s; none when it cannot be found.
    static std::optional<QByteArray> primaryMACAddress();
    // Hardware addresses of the physical Ethernet-type interfaces by interface name; with
    // primaryOnly, the first of them in interface-index order only.
    static QMap<QString, QByteArray> MACAddressesPrimaryOnly(bool primaryOnly);
    // Every interface with a non-zero hardware address, by interface name.
    static QMap<QString, QByteArray> MACAddressesFromBSD();
    static QString MACAddressStringForData(const QByteArray& bytes);
    static QString computerSerial();
    static QString computerModel();
    static QString osVersionString();
    // "%1.%2.%3", or "%1.%2" when the patch number is 0 or less.
    static QString osVersionString(long major, long minor, long patch);

    // For tests: where machine facts are read from ("" or "/" for the real system), and
    // how the hardware-address search waits between its tries.
    static void setSystemRootForTesting(const QString& root);
    static void setWaitFunctionForTesting(std::function<void(double seconds)> wait);
};
