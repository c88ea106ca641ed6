#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// One Bonjour service as the platform's browsing layer hands it out: its instance name,
// type and domain (both in the dotted form "_tovra._tcp." and "local."), and once it has
// resolved, its port and socket addresses.
//
// Addresses are the bytes of the system's socket address structures (sockaddr_in,
// sockaddr_in6), as the resolver found them. Two objects name the same service when
// name, type and domain are equal; the browsing layer may hand out a new object for a
// service it reports again.
class OrvNetService {
public:
    OrvNetService(QString name, QString type, QString domain);

    const QString& name() const { return m_name; }
    const QString& type() const { return m_type; }
    const QString& domain() const { return m_domain; }

    // -1 until the service has resolved.
    int port() const { return m_port; }
    const QList<QByteArray>& addresses() const { return m_addresses; }
    // For the browsing layer, when a resolution succeeds.
    void setResolved(int port, QList<QByteArray> addresses);

    bool isEqual(const OrvNetService& other) const;
    // "name.type.domain", the full instance name.
    QString description() const;

private:
    QString m_name;
    QString m_type;
    QString m_domain;
    int m_port = -1;
    QList<QByteArray> m_addresses;
};

using OrvNetServicePtr = std::shared_ptr<OrvNetService>;
