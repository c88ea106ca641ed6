#pragma once

#include "remote/TovraOSCListener.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

struct AvahiClient;
class OrvAvahiQtPoll;

// Bonjour publishing through the Avahi daemon, one entry group per service, on the event
// loop of the thread that makes it (the main thread). An empty name takes the machine's
// host name, and a name another machine holds is replaced by Avahi's alternative, as
// Bonjour does.
//
// Publishing never fails the show: with no D-Bus or no daemon it says so once in the log
// and does nothing; services asked for while the daemon is away are published when it
// comes (back).
class TovraAvahiPublishing : public TovraBonjourPublishing {
public:
    TovraAvahiPublishing();
    ~TovraAvahiPublishing() override;
    TovraAvahiPublishing(const TovraAvahiPublishing&) = delete;
    TovraAvahiPublishing& operator=(const TovraAvahiPublishing&) = delete;

    // Types and domains in their dotted form ("_tovra._udp.", "local."). Publishing again
    // under the same type, domain and port replaces the earlier service.
    bool publish(const QString& type, const QString& domain, const QString& name, quint16 port, const QMap<QString, QByteArray>& txt,
                 QString* error) override;
    void unpublish(const QString& type, const QString& domain, quint16 port) override;

    // The name the daemon confirmed for the service; empty until then.
    QString establishedName(const QString& type, const QString& domain, quint16 port) const;

    struct Service;
    struct Callbacks;

private:
    friend struct Callbacks;

    bool ensureClient();
    void clientFailed();
    bool registerService(Service& service, QString* error);
    void resetServices();
    Service* find(const QString& type, const QString& domain, quint16 port) const;
    void logUnavailableOnce(const QString& reason);

    std::unique_ptr<OrvAvahiQtPoll> m_poll;
    AvahiClient* m_client = nullptr;
    std::vector<std::unique_ptr<Service>> m_services;
    bool m_toldUnavailable = false;
    // Context of the work queued for later, so that it does not outlive this object.
    QObject m_context;
};
