#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// One network link as the kernel reports it.
struct OrvNetworkLink {
    int index = 0;
    QString name;             // null when the kernel gave none
    std::uint16_t type = 0;   // the link-layer type (ARPHRD_*)
    std::uint32_t flags = 0;  // the device flags (IFF_*)

    bool operator==(const OrvNetworkLink&) const = default;
};

// One IPv4 address of a link; addresses in host byte order.
struct OrvNetworkAddress {
    int index = 0;
    std::uint32_t address = 0;
    std::uint8_t prefixLength = 0;  // 0...32
    std::optional<std::uint32_t> broadcast;

    bool operator==(const OrvNetworkAddress&) const = default;
};

// The computer's links and IPv4 addresses at one moment, and the entities the network
// monitor reads from them. The service order is the order of the interface indexes, a
// service's ID is its link's index as text, and the user-defined name of an interface
// is its name.
struct OrvNetworkSnapshot {
    QList<OrvNetworkLink> links;
    QList<OrvNetworkAddress> addresses;

    bool operator==(const OrvNetworkSnapshot&) const = default;

    // The links by ascending index.
    QList<OrvNetworkLink> serviceOrder() const;
    static QString serviceID(const OrvNetworkLink& link);

    // "DeviceName" and "UserDefinedName" (when the link has a name), "Hardware" and
    // "Type" (for the link types that have one).
    static QVariantMap interfaceEntity(const OrvNetworkLink& link);
    // "Addresses" and "SubnetMasks" in the kernel's order, "BroadcastAddresses" for the
    // addresses that have one; empty when the interface has no IPv4 address.
    QVariantMap ipv4Entity(const QString& bsdName) const;
    // {"Active": up and running} for an existing interface, none for an unknown name.
    std::optional<QVariantMap> linkEntity(const QString& bsdName) const;

    // The names whose link or IPv4 entity differs between the two, those of the later
    // snapshot in its service order first, then those only the earlier one had.
    static QStringList changedNames(const OrvNetworkSnapshot& before, const OrvNetworkSnapshot& after);

    static QString dottedText(std::uint32_t address);
};
