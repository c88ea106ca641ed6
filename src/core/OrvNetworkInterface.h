#pragma once

#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <memory>

// The record of one network interface as the network monitor knows it: the service it
// belongs to, the service's interface entity ("DeviceName", "UserDefinedName",
// "Hardware", "Type"), the interface's IPv4 entity ("Addresses", "BroadcastAddresses",
// "SubnetMasks") and its link state.
//
// Records are shared between the monitor's store thread, the main thread and the
// callers of the monitor, so every field is read and written under the record's own
// lock; the getters answer copies.
class OrvNetworkInterface {
public:
    explicit OrvNetworkInterface(QString serviceID);

    QString serviceID() const;

    QVariantMap interfaceDictionary() const;
    void setInterfaceDictionary(const QVariantMap& dictionary);
    QVariantMap ipv4Dictionary() const;
    void setIPv4Dictionary(const QVariantMap& dictionary);

    // The interface has a link entity in the store.
    bool isPresent() const;
    void setPresent(bool present);
    // The link entity says the link is up.
    bool isActive() const;
    void setActive(bool active);
    // Clears present and active.
    void resetState();

    // Null texts when the entities do not hold them.
    QString bsdName() const;
    QString userDefinedName() const;
    QString hardware() const;
    QString type() const;
    QString address() const;
    QString broadcastAddress() const;
    bool isModem() const;

    // "OrvNetworkInterface: <BSD name> (<service ID>) - <user-defined name>"
    QString description() const;
    // "<user-defined name> (<BSD name>) - <address>", or "No connection" in place of the
    // address when the link is not active.
    QString displayName() const;

private:
    QString interfaceText(const QString& key) const;
    QString firstIPv4Text(const QString& key) const;

    const QString m_serviceID;
    mutable QMutex m_mutex;
    QVariantMap m_interfaceDictionary;
    QVariantMap m_ipv4Dictionary;
    bool m_present = false;
    bool m_active = false;
};

using OrvNetworkInterfacePtr = std::shared_ptr<OrvNetworkInterface>;

Q_DECLARE_METATYPE(OrvNetworkInterfacePtr)
