/*
 * Holds the state of one interface in two property maps and two link flags, and works out names,
 * hardware and addresses from the maps on each call. Text getters go through two lookup helpers
 * that take the mutex themselves, so the methods built on them take no lock. Nothing derived is
 * stored, so replacing a map changes the next answer.
 */
#include "core/OrvNetworkInterface.h"

#include <QMutexLocker>
#include <QVariantList>

OrvNetworkInterface::OrvNetworkInterface(QString serviceID) : m_serviceID(std::move(serviceID)) {}

QString OrvNetworkInterface::serviceID() const
{
    // Needs no lock because the ID is const and set before the record can be shared.
    return m_serviceID;
}

QVariantMap OrvNetworkInterface::interfaceDictionary() const
{
    QMutexLocker lock(&m_mutex);
    return m_interfaceDictionary;
}

void OrvNetworkInterface::setInterfaceDictionary(const QVariantMap& dictionary)
{
    QMutexLocker lock(&m_mutex);
    m_interfaceDictionary = dictionary;
}

QVariantMap OrvNetworkInterface::ipv4Dictionary() const
{
    QMutexLocker lock(&m_mutex);
    return m_ipv4Dictionary;
}

void OrvNetworkInterface::setIPv4Dictionary(const QVariantMap& dictionary)
{
    QMutexLocker lock(&m_mutex);
    m_ipv4Dictionary = dictionary;
}

bool OrvNetworkInterface::isPresent() const
{
    QMutexLocker lock(&m_mutex);
    return m_present;
}

void OrvNetworkInterface::setPresent(bool present)
{
    QMutexLocker lock(&m_mutex);
    m_present = present;
}

bool OrvNetworkInterface::isActive() const
{
    QMutexLocker lock(&m_mutex);
    return m_active;
}

void OrvNetworkInterface::setActive(bool active)
{
    QMutexLocker lock(&m_mutex);
    m_active = active;
}

void OrvNetworkInterface::resetState()
{
    // Both flags are cleared in one lock hold; the two maps stay as they are.
    QMutexLocker lock(&m_mutex);
    m_present = false;
    m_active = false;
}

QString OrvNetworkInterface::interfaceText(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant value = m_interfaceDictionary.value(key);
    // A missing key gives an invalid variant, which fails the type test like any value that is not
    // a string, so both end as a null text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString OrvNetworkInterface::firstIPv4Text(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariantList list = m_ipv4Dictionary.value(key).toList();
    // A missing key converts to an empty list and ends here too, which keeps first() from being
    // called on an empty list.
    if (list.isEmpty() || list.first().typeId() != QMetaType::QString) {
        return QString();
    }
    return list.first().toString();
}

QString OrvNetworkInterface::bsdName() const
{
    return interfaceText(QStringLiteral("DeviceName"));
}

QString OrvNetworkInterface::userDefinedName() const
{
    return interfaceText(QStringLiteral("UserDefinedName"));
}

QString OrvNetworkInterface::hardware() const
{
    return interfaceText(QStringLiteral("Hardware"));
}

QString OrvNetworkInterface::type() const
{
    return interfaceText(QStringLiteral("Type"));
}

QString OrvNetworkInterface::address() const
{
    return firstIPv4Text(QStringLiteral("Addresses"));
}

QString OrvNetworkInterface::broadcastAddress() const
{
    return firstIPv4Text(QStringLiteral("BroadcastAddresses"));
}

bool OrvNetworkInterface::isModem() const
{
    return hardware() == QLatin1String("Modem");
}

QString OrvNetworkInterface::description() const
{
    return QStringLiteral("OrvNetworkInterface: %1 (%2) - %3").arg(bsdName(), m_serviceID, userDefinedName());
}

QString OrvNetworkInterface::displayName() const
{
    // The mutex is not recursive and each getter locks it, so holding it here would deadlock.
    const QString where = isActive() ? address() : QStringLiteral("No connection");
    return QStringLiteral("%1 (%2) - %3").arg(userDefinedName(), bsdName(), where);
}
