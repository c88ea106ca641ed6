/*
 * Turns the raw links and addresses of one network state into the property maps that the interface
 * records read. Links are found by name, and addresses are joined to them by interface index. Two
 * snapshots are compared through these same maps, so only differences that show up in them count
 * as changes.
 */
#include "core/OrvNetworkSnapshot.h"

#include <net/if.h>
#include <linux/if_arp.h>

#include <QVariantList>

#include <algorithm>

QList<OrvNetworkLink> OrvNetworkSnapshot::serviceOrder() const
{
    QList<OrvNetworkLink> ordered = links;
    // Sorts a copy, leaving the snapshot's own list alone; links with equal indexes keep their
    // relative order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const OrvNetworkLink& a, const OrvNetworkLink& b) { return a.index < b.index; });
    return ordered;
}

QString OrvNetworkSnapshot::serviceID(const OrvNetworkLink& link)
{
    return QString::number(link.index);
}

QVariantMap OrvNetworkSnapshot::interfaceEntity(const OrvNetworkLink& link)
{
    QVariantMap entity;
    // Without a name both keys stay out, so the record's BSD name is null and the monitor skips
    // the link.
    if (!link.name.isEmpty()) {
        entity.insert(QStringLiteral("DeviceName"), link.name);
        entity.insert(QStringLiteral("UserDefinedName"), link.name);
    }
    // Point-to-point serial links stand for the modems, which the monitor leaves out.
    switch (link.type) {
    case ARPHRD_ETHER:
        entity.insert(QStringLiteral("Hardware"), QStringLiteral("Ethernet"));
        entity.insert(QStringLiteral("Type"), QStringLiteral("Ethernet"));
        break;
    case ARPHRD_LOOPBACK:
        entity.insert(QStringLiteral("Hardware"), QStringLiteral("Loopback"));
        entity.insert(QStringLiteral("Type"), QStringLiteral("Loopback"));
        break;
    case ARPHRD_PPP:
        entity.insert(QStringLiteral("Hardware"), QStringLiteral("Modem"));
        entity.insert(QStringLiteral("Type"), QStringLiteral("PPP"));
        break;
    // Other link types get neither key, so their hardware text is null and they do not count as
    // modems.
    default:
        break;
    }
    return entity;
}

QString OrvNetworkSnapshot::dottedText(std::uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4").arg(address >> 24).arg((address >> 16) & 0xFFu).arg((address >> 8) & 0xFFu).arg(address & 0xFFu);
}

QVariantMap OrvNetworkSnapshot::ipv4Entity(const QString& bsdName) const
{
    QVariantMap entity;
    if (bsdName.isEmpty()) {
        return entity;
    }
    const auto link = std::find_if(links.cbegin(), links.cend(), [&](const OrvNetworkLink& l) { return l.name == bsdName; });
    if (link == links.cend()) {
        return entity;
    }
    QVariantList addressTexts;
    QVariantList broadcastTexts;
    QVariantList maskTexts;
    for (const OrvNetworkAddress& address : addresses) {
        if (address.index != link->index) {
            continue;
        }
        addressTexts.append(dottedText(address.address));
        // A prefix of 24 shifts all ones left by 8, giving 255.255.255.0. Zero is handled apart
        // because shifting a 32-bit value by 32 is undefined, and longer prefixes are held at 32
        // so that the shift count is never negative.
        const std::uint32_t mask = address.prefixLength == 0 ? 0u : ~std::uint32_t(0) << (32 - std::min<int>(address.prefixLength, 32));
        maskTexts.append(dottedText(mask));
        // Addresses without a broadcast add nothing, so this list can be shorter than the address
        // list and positions in the two need not match.
        if (address.broadcast) {
            broadcastTexts.append(dottedText(*address.broadcast));
        }
    }
    // Keys are left out instead of holding empty lists. Addresses and masks are added in pairs, so
    // equal positions belong together.
    if (!addressTexts.isEmpty()) {
        entity.insert(QStringLiteral("Addresses"), addressTexts);
        entity.insert(QStringLiteral("SubnetMasks"), maskTexts);
    }
    if (!broadcastTexts.isEmpty()) {
        entity.insert(QStringLiteral("BroadcastAddresses"), broadcastTexts);
    }
    return entity;
}

std::optional<QVariantMap> OrvNetworkSnapshot::linkEntity(const QString& bsdName) const
{
    if (bsdName.isEmpty()) {
        return std::nullopt;
    }
    for (const OrvNetworkLink& link : links) {
        if (link.name == bsdName) {
            // Both flags are required: a link that is switched on but not running, such as one
            // with its cable unplugged, is present but not active.
            const bool active = (link.flags & IFF_UP) != 0 && (link.flags & IFF_RUNNING) != 0;
            return QVariantMap{{QStringLiteral("Active"), active}};
        }
    }
    return std::nullopt;
}

QStringList OrvNetworkSnapshot::changedNames(const OrvNetworkSnapshot& before, const OrvNetworkSnapshot& after)
{
    QStringList names;
    for (const OrvNetworkLink& link : after.serviceOrder()) {
        if (!link.name.isEmpty() && !names.contains(link.name)) {
            names.append(link.name);
        }
    }
    // Adds the names found only in the earlier state, so that vanished links are compared too.
    for (const OrvNetworkLink& link : before.serviceOrder()) {
        if (!link.name.isEmpty() && !names.contains(link.name)) {
            names.append(link.name);
        }
    }
    QStringList changed;
    for (const QString& name : names) {
        // A link on one side only compares as no value against a value, so appearing and vanishing
        // both count. Address lists are compared in order, so the same addresses in another order
        // are also a change.
        if (before.linkEntity(name) != after.linkEntity(name) || before.ipv4Entity(name) != after.ipv4Entity(name)) {
            changed.append(name);
        }
    }
    return changed;
}
