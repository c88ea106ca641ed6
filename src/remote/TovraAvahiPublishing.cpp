/*
 * Keeps a list of wanted services and mirrors each into an Avahi entry group, driven by the state
 * callbacks of one Avahi client. publish() registers at once when the client runs; otherwise the
 * service waits in m_services until the client callback reports running. A name conflict is
 * settled in registerService() when the daemon refuses the name at once, or in the group callback
 * when another machine turns out to hold it. Groups belong to the client and point to their
 * Service, so a group must go before its Service, and the client before the poll object.
 */
#include "remote/TovraAvahiPublishing.h"

#include "log/TLog.h"
#include "osc/OrvAvahiQtPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QTimer>

// Held through unique_ptr because the entry group keeps this object's address as its userdata; the
// address must not move when m_services grows or shrinks.
struct TovraAvahiPublishing::Service {
    TovraAvahiPublishing* owner = nullptr;
    QString type;
    QString domain;
    QString name;
    quint16 port = 0;
    QMap<QString, QByteArray> txt;
    // The name asked of the daemon; changes when another machine holds it.
    QByteArray currentName;
    AvahiEntryGroup* group = nullptr;
    bool established = false;

    QString description() const { return QString::fromUtf8(currentName) + QLatin1Char('.') + type + domain; }
};

namespace {

// Avahi writes types and domains without the final dot of the dotted form.
QByteArray avahiText(const QString& dotted) { return (dotted.endsWith(QLatin1Char('.')) ? dotted.chopped(1) : dotted).toUtf8(); }

QString avahiError(AvahiClient* client) { return QString::fromUtf8(avahi_strerror(client != nullptr ? avahi_client_errno(client) : AVAHI_ERR_FAILURE)); }

}  // namespace

struct TovraAvahiPublishing::Callbacks {
    static void client(AvahiClient* client, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<TovraAvahiPublishing*>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // The first call may come from inside avahi_client_new(), before m_client is set.
            self->m_client = client;
            // Picks up services asked for while the daemon was away and those put back by
            // resetServices() or clientFailed(). A failure is logged and the service stays listed,
            // so the next running state tries it again.
            for (const auto& service : self->m_services) {
                QString error;
                if (!service->established && !self->registerService(*service, &error)) {
                    TLog::error(QStringLiteral("Error: netService %1 didNotPublish: %2").arg(service->description(), error));
                }
            }
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes: everything is registered anew once the client runs.
            self->resetServices();
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->logUnavailableOnce(QStringLiteral("the Avahi daemon is not running"));
            break;
        case AVAHI_CLIENT_FAILURE:
            // A client is not freed from inside its own callback.
            QTimer::singleShot(0, &self->m_context, [self, client] {
                // The client may have been freed or replaced before this runs; the comparison
                // keeps a stale failure from taking down its successor.
                if (self->m_client == client) {
                    self->clientFailed();
                }
            });
            break;
        }
    }

    static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
    {
        auto* service = static_cast<Service*>(userdata);
        // avahi_entry_group_new() can call back before it returns, while service->group is still
        // null. Such a call is let through; one from a group other than the current one is
        // dropped.
        if (service->group != group && service->group != nullptr) {
            return;
        }
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            service->established = true;
            break;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // Avahi counts the name up, "Main" to "Main #2", in memory of its own, which is copied
            // and then released with avahi_free().
            char* alternative = avahi_alternative_service_name(service->currentName.constData());
            service->currentName = QByteArray(alternative);
            avahi_free(alternative);
            QString error;
            if (!service->owner->registerService(*service, &error)) {
                TLog::error(QStringLiteral("Error: netService %1 didNotPublish: %2").arg(service->description(), error));
            }
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            TLog::error(QStringLiteral("Error: netService %1 didNotPublish: %2")
                            .arg(service->description(), avahiError(avahi_entry_group_get_client(group))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

TovraAvahiPublishing::TovraAvahiPublishing() = default;

TovraAvahiPublishing::~TovraAvahiPublishing()
{
    // Freeing the client frees its entry groups, which withdraws the services.
    if (m_client != nullptr) {
        avahi_client_free(m_client);
        m_client = nullptr;
    }
    m_services.clear();
}

void TovraAvahiPublishing::logUnavailableOnce(const QString& reason)
{
    if (!m_toldUnavailable) {
        m_toldUnavailable = true;
        TLog::log(QStringLiteral("Bonjour services are not published: %1").arg(reason));
    }
}

bool TovraAvahiPublishing::ensureClient()
{
    if (m_client != nullptr) {
        return true;
    }
    if (m_poll == nullptr) {
        m_poll = std::make_unique<OrvAvahiQtPoll>();
    }
    int error = 0;
    // Without the daemon the client waits for it rather than failing.
    AvahiClient* client = avahi_client_new(m_poll->poll(), AVAHI_CLIENT_NO_FAIL, &Callbacks::client, this, &error);
    if (client == nullptr) {
        logUnavailableOnce(QString::fromUtf8(avahi_strerror(error)));
        return false;
    }
    m_client = client;
    return true;
}

void TovraAvahiPublishing::clientFailed()
{
    // The groups go with the client; the services stay wanted and are registered again by
    // the next client once the daemon runs.
    for (const auto& service : m_services) {
        // Cleared before ensureClient() below, which may run the client callback before it
        // returns; registerService() must then make a new group rather than reset a freed one.
        service->group = nullptr;
        service->established = false;
    }
    avahi_client_free(m_client);
    m_client = nullptr;
    ensureClient();
}

void TovraAvahiPublishing::resetServices()
{
    for (const auto& service : m_services) {
        if (service->group != nullptr) {
            avahi_entry_group_reset(service->group);
        }
        service->established = false;
        // A name taken from the host name is dropped so that registerService() asks for the new
        // host name; a given name keeps the alternative it has reached.
        if (service->name.isEmpty()) {
            service->currentName.clear();
        }
    }
}

// Needs a running client. It fills the group from scratch, so it serves a first registration, a
// retry and a rename alike. True means the request was committed; the name counts as confirmed
// once the group callback reports it established.
bool TovraAvahiPublishing::registerService(Service& service, QString* error)
{
    const auto fail = [&](int code) {
        if (error != nullptr) {
            *error = QString::fromUtf8(avahi_strerror(code));
        }
        return false;
    };
    service.established = false;
    if (service.group == nullptr) {
        service.group = avahi_entry_group_new(m_client, &Callbacks::group, &service);
        if (service.group == nullptr) {
            return fail(avahi_client_errno(m_client));
        }
    } else {
        // Without the reset, the entry under the old name would stay in the group beside the new
        // one.
        avahi_entry_group_reset(service.group);
    }
    if (service.currentName.isEmpty()) {
        service.currentName = service.name.isEmpty() ? QByteArray(avahi_client_get_host_name(m_client)) : service.name.toUtf8();
    }
    AvahiStringList* txt = nullptr;
    for (auto it = service.txt.cbegin(); it != service.txt.cend(); ++it) {
        txt = avahi_string_list_add_pair_arbitrary(txt, it.key().toUtf8().constData(), reinterpret_cast<const uint8_t*>(it.value().constData()),
                                                   std::size_t(it.value().size()));
    }
    const QByteArray type = avahiText(service.type);
    const QByteArray domain = avahiText(service.domain);
    int result = 0;
    // A name already used on this machine is refused at once with AVAHI_ERR_COLLISION. Each round
    // then tries the next alternative: "Main", "Main #2", "Main #3". After 100 refused names the
    // loop ends and the collision is returned as the error.
    for (int attempt = 0; attempt < 100; ++attempt) {
        result = avahi_entry_group_add_service_strlst(service.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      service.currentName.constData(), type.constData(), domain.constData(), nullptr,
                                                      service.port, txt);
        if (result != AVAHI_ERR_COLLISION) {
            break;
        }
        char* alternative = avahi_alternative_service_name(service.currentName.constData());
        service.currentName = QByteArray(alternative);
        avahi_free(alternative);
    }
    avahi_string_list_free(txt);
    if (result < 0) {
        return fail(result);
    }
    result = avahi_entry_group_commit(service.group);
    return result < 0 ? fail(result) : true;
}

TovraAvahiPublishing::Service* TovraAvahiPublishing::find(const QString& type, const QString& domain, quint16 port) const
{
    for (const auto& service : m_services) {
        if (service->type == type && service->domain == domain && service->port == port) {
            return service.get();
        }
    }
    return nullptr;
}

bool TovraAvahiPublishing::publish(const QString& type, const QString& domain, const QString& name, quint16 port,
                                   const QMap<QString, QByteArray>& txt, QString* error)
{
    // The earlier service is withdrawn first, so if the new registration fails, neither is
    // published.
    unpublish(type, domain, port);
    if (!ensureClient()) {
        return true;
    }
    auto service = std::make_unique<Service>();
    service->owner = this;
    service->type = type;
    service->domain = domain;
    service->name = name;
    service->port = port;
    service->txt = txt;
    // While the client is not running, the service is just listed for the client callback to
    // register. A failed registration gives the service up, and its group is freed by hand because
    // the Service it points to is destroyed on return.
    if (avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING && !registerService(*service, error)) {
        if (service->group != nullptr) {
            avahi_entry_group_free(service->group);
        }
        return false;
    }
    m_services.push_back(std::move(service));
    return true;
}

void TovraAvahiPublishing::unpublish(const QString& type, const QString& domain, quint16 port)
{
    Service* service = find(type, domain, port);
    if (service == nullptr) {
        return;
    }
    // The group goes first: it holds the address of the Service erased below, and freeing it
    // withdraws the service from the network.
    if (service->group != nullptr) {
        avahi_entry_group_free(service->group);
    }
    std::erase_if(m_services, [service](const std::unique_ptr<Service>& held) { return held.get() == service; });
}

QString TovraAvahiPublishing::establishedName(const QString& type, const QString& domain, quint16 port) const
{
    const Service* service = find(type, domain, port);
    // The result can differ from the name given to publish(): "Main" may come back as "Main #2".
    return service != nullptr && service->established ? QString::fromUtf8(service->currentName) : QString();
}
