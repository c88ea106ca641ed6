/*
 * Turns the callbacks of Avahi's C library into the domain, service and resolution events of the
 * browser. Searches and resolutions share one client, which ensureClient() makes on demand and
 * clientFailed() tears down when the daemon is lost, so that a later start can connect again. The
 * browsers' callbacks get the browsing object as their userdata, while a resolver's gets its
 * Resolution. A resolution ends in finishResolution(), reached from its last answer, its timer or
 * the client's failure, or silently in dispose() when it is stopped. Avahi objects have to be
 * freed before the client they were made on.
 */
#include "osc/OrvAvahiBrowsing.h"

#include "osc/OrvAvahiQtPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// Avahi writes types and domains without the final dot that the browser's texts carry.
QByteArray withoutFinalDot(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // Only one dot goes: "_tovra._tcp." becomes "_tovra._tcp", and a text without a final dot is
    // returned unchanged.
    if (bytes.endsWith('.')) {
        bytes.chop(1);
    }
    return bytes;
}

// The reverse of withoutFinalDot(): "local" becomes "local.", "local." stays as it is, and null
// gives just ".".
QString withFinalDot(const char* text)
{
    QString result = QString::fromUtf8(text != nullptr ? text : "");
    if (!result.endsWith(QLatin1Char('.'))) {
        result.append(QLatin1Char('.'));
    }
    return result;
}

// Key of a service in m_found. An instance name may itself contain dots and spaces, so a control
// character separates the parts.
QString fullName(const QString& name, const QString& type, const QString& domain)
{
    return name + QLatin1Char('\x1f') + type + QLatin1Char('\x1f') + domain;
}

// Packs an address and a port in host byte order into the socket address structure of its family.
// Avahi keeps the address bytes in network order already, so only the port is converted. Null or
// another family gives no value.
std::optional<QByteArray> socketAddress(const AvahiAddress* address, uint16_t port)
{
    if (address == nullptr) {
        return std::nullopt;
    }
    if (address->proto == AVAHI_PROTO_INET) {
        sockaddr_in result{};
        result.sin_family = AF_INET;
        result.sin_port = htons(port);
        result.sin_addr.s_addr = address->data.ipv4.address;
        return QByteArray(reinterpret_cast<const char*>(&result), sizeof(result));
    }
    if (address->proto == AVAHI_PROTO_INET6) {
        sockaddr_in6 result{};
        result.sin6_family = AF_INET6;
        result.sin6_port = htons(port);
        std::memcpy(&result.sin6_addr, address->data.ipv6.address, sizeof(result.sin6_addr));
        return QByteArray(reinterpret_cast<const char*>(&result), sizeof(result));
    }
    return std::nullopt;
}

}  // namespace

// One running resolve() call, listed in m_resolutions until it is finished or stopped; dispose()
// deletes it. Slot 0 of the resolvers asks for IPv4 and slot 1 for IPv6; a null slot has answered
// or could not be started, so two null slots mean that nothing more will come.
struct OrvAvahiBrowsing::Resolution {
    OrvAvahiBrowsing* owner = nullptr;
    OrvNetServicePtr service;
    AvahiServiceResolver* resolvers[2] = {nullptr, nullptr};
    int port = -1;
    QList<QByteArray> addresses;
    // The latest failure, reported only if no address was found at all.
    QString error;
    QTimer* timer = nullptr;
};

// Avahi takes plain function pointers, so these are static and find their object again through
// userdata.
struct OrvAvahiBrowsing::Callbacks {
    static void client(AvahiClient* client, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<OrvAvahiBrowsing*>(userdata);
        // The first call comes from inside avahi_client_new(), before m_client is set;
        // and a client is not freed from inside its own callback.
        if (state == AVAHI_CLIENT_FAILURE && self->m_client == client) {
            // Two failures may be queued before the first is handled; the second then finds
            // m_client changed and does nothing. With m_context as the context, a queued call is
            // dropped once the browsing object is gone.
            QTimer::singleShot(0, &self->m_context, [self, client] {
                if (self->m_client == client) {
                    self->clientFailed();
                }
            });
        }
    }

    static void domain(AvahiDomainBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* domain,
                       AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<OrvAvahiBrowsing*>(userdata);
        if (event == AVAHI_BROWSER_NEW && self->m_events != nullptr) {
            self->m_events->domainFound(withFinalDot(domain));
        } else if (event == AVAHI_BROWSER_FAILURE) {
            // Freed and cleared before the event goes out, because startDomainSearch() refuses
            // while m_domainBrowser is set and a handler may want to start again at once.
            avahi_domain_browser_free(self->m_domainBrowser);
            self->m_domainBrowser = nullptr;
            if (self->m_events != nullptr) {
                self->m_events->domainSearchStopped();
            }
        }
    }

    static void service(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
                        const char* type, const char* domain, AvahiLookupResultFlags, void* userdata)
    {
        auto* self = static_cast<OrvAvahiBrowsing*>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            avahi_service_browser_free(self->m_serviceBrowser);
            self->m_serviceBrowser = nullptr;
            // The services found so far are forgotten without a serviceRemoved() for each;
            // serviceSearchStopped() is all the listener hears.
            self->m_found.clear();
            if (self->m_events != nullptr) {
                self->m_events->serviceSearchStopped();
            }
            return;
        }
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) {
            return;
        }
        const QString serviceName = QString::fromUtf8(name != nullptr ? name : "");
        const QString serviceType = withFinalDot(type);
        const QString serviceDomain = withFinalDot(domain);
        const QString key = fullName(serviceName, serviceType, serviceDomain);
        if (event == AVAHI_BROWSER_NEW) {
            // A key seen for the first time gets a new entry with a count of 0. A service seen on
            // two interfaces over IPv4 and IPv6 arrives four times: the count goes from 0 to 4,
            // and only the first arrival makes the object and reports it.
            Found& found = self->m_found[key];
            if (found.appearances++ == 0) {
                found.service = std::make_shared<OrvNetService>(serviceName, serviceType, serviceDomain);
                if (self->m_events != nullptr) {
                    self->m_events->serviceFound(found.service);
                }
            }
            return;
        }
        const auto found = self->m_found.find(key);
        // A removal of an unknown service is ignored. Otherwise the count drops, and with four
        // appearances only the fourth removal gets past this line.
        if (found == self->m_found.end() || --found->appearances > 0) {
            return;
        }
        // Copied before the entry is erased, so that the listener gets the same object that
        // serviceFound() announced.
        const OrvNetServicePtr service = found->service;
        self->m_found.erase(found);
        if (self->m_events != nullptr) {
            self->m_events->serviceRemoved(service);
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char*, const AvahiAddress* address,
                         uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata)
    {
        auto* resolution = static_cast<Resolution*>(userdata);
        // The slot is cleared before the resolver is freed below; otherwise dispose() would free
        // it a second time.
        for (AvahiServiceResolver*& slot : resolution->resolvers) {
            if (slot == resolver) {
                slot = nullptr;
            }
        }
        if (event == AVAHI_RESOLVER_FOUND) {
            // An answer without a usable address adds nothing and leaves the error text as it was.
            if (const std::optional<QByteArray> bytes = socketAddress(address, port)) {
                resolution->port = port;
                resolution->addresses.append(*bytes);
            }
        } else {
            // The error is read through the resolver's client, so this has to come before the
            // resolver is freed.
            resolution->error = QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
        }
        avahi_service_resolver_free(resolver);
        // One family's answer is not enough to finish. If IPv4 is found and IPv6 then fails, the
        // resolution ends here with one address and counts as resolved. finishResolution() deletes
        // the resolution, so nothing may use it afterwards.
        if (resolution->resolvers[0] == nullptr && resolution->resolvers[1] == nullptr) {
            resolution->owner->finishResolution(resolution);
        }
    }
};

OrvAvahiBrowsing::OrvAvahiBrowsing() = default;

OrvAvahiBrowsing::~OrvAvahiBrowsing()
{
    // With no listener, nothing is reported during the teardown.
    m_events = nullptr;
    for (Resolution* resolution : m_resolutions) {
        dispose(resolution);
    }
    m_resolutions.clear();
    stopServiceSearch();
    stopDomainSearch();
    // Comes last because freeing a client also frees what was made on it, and freeing a browser or
    // resolver after that would be a double free. m_poll is a member and so still exists here.
    if (m_client != nullptr) {
        avahi_client_free(m_client);
    }
}

// Without flags, avahi_client_new() fails when no daemon is running. m_client then stays null and
// the next call tries again with the same poll object.
bool OrvAvahiBrowsing::ensureClient()
{
    if (m_client != nullptr) {
        return true;
    }
    if (m_poll == nullptr) {
        m_poll = std::make_unique<OrvAvahiQtPoll>();
    }
    int error = 0;
    m_client = avahi_client_new(m_poll->poll(), AvahiClientFlags(0), &Callbacks::client, this, &error);
    return m_client != nullptr;
}

void OrvAvahiBrowsing::clientFailed()
{
    // The daemon went away: every search and resolution on this client has ended.
    const bool hadDomainSearch = m_domainBrowser != nullptr;
    // Noted now, since the stop calls below clear both pointers.
    const bool hadServiceSearch = m_serviceBrowser != nullptr;
    const QList<Resolution*> resolutions = m_resolutions;
    for (Resolution* resolution : resolutions) {
        for (AvahiServiceResolver*& resolver : resolution->resolvers) {
            if (resolver != nullptr) {
                avahi_service_resolver_free(resolver);
                resolver = nullptr;
            }
        }
        // The text has to be fetched while the client still exists. It replaces an earlier error,
        // but a resolution that already has an address is still reported as resolved.
        resolution->error = QString::fromUtf8(avahi_strerror(avahi_client_errno(m_client)));
    }
    stopServiceSearch();
    stopDomainSearch();
    avahi_client_free(m_client);
    m_client = nullptr;
    // Events go out only after m_client is null, so a search started by a handler connects through
    // a new client instead of using the failed one.
    for (Resolution* resolution : resolutions) {
        finishResolution(resolution);
    }
    if (m_events != nullptr && hadServiceSearch) {
        m_events->serviceSearchStopped();
    }
    if (m_events != nullptr && hadDomainSearch) {
        m_events->domainSearchStopped();
    }
}

bool OrvAvahiBrowsing::startDomainSearch()
{
    // A second search is refused, not restarted; the running one has to be stopped first.
    if (m_domainBrowser != nullptr || !ensureClient()) {
        return false;
    }
    m_domainBrowser = avahi_domain_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr,
                                               AVAHI_DOMAIN_BROWSER_BROWSE, AvahiLookupFlags(0), &Callbacks::domain, this);
    if (m_domainBrowser == nullptr) {
        return false;
    }
    if (m_events != nullptr) {
        m_events->domainSearchWillStart();
    }
    // Multicast DNS's own domain is always browsable, but Avahi's domain browser only
    // reports the domains announced on the network; report it as the first one found.
    const QString localDomain = withFinalDot(avahi_client_get_domain_name(m_client));
    // Queued so that the domain arrives from the event loop, after this method has returned. The
    // search may have been stopped by then, hence the check inside.
    QTimer::singleShot(0, &m_context, [this, localDomain] {
        if (m_domainBrowser != nullptr && m_events != nullptr) {
            m_events->domainFound(localDomain);
        }
    });
    return true;
}

// Does nothing when no search is running. The client stays connected for later use.
void OrvAvahiBrowsing::stopDomainSearch()
{
    if (m_domainBrowser != nullptr) {
        avahi_domain_browser_free(m_domainBrowser);
        m_domainBrowser = nullptr;
    }
}

bool OrvAvahiBrowsing::startServiceSearch(const QString& type, const QString& domain)
{
    if (m_serviceBrowser != nullptr || !ensureClient()) {
        return false;
    }
    // Kept in variables because the pointers passed to Avahi must stay valid during the call.
    const QByteArray typeBytes = withoutFinalDot(type);
    const QByteArray domainBytes = withoutFinalDot(domain);
    m_serviceBrowser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, typeBytes.constData(),
                                                 domainBytes.constData(), AvahiLookupFlags(0), &Callbacks::service, this);
    return m_serviceBrowser != nullptr;
}

void OrvAvahiBrowsing::stopServiceSearch()
{
    if (m_serviceBrowser != nullptr) {
        avahi_service_browser_free(m_serviceBrowser);
        m_serviceBrowser = nullptr;
    }
    // Dropped without serviceRemoved() events; the next search counts appearances from zero and
    // makes new service objects.
    m_found.clear();
}

void OrvAvahiBrowsing::resolve(const OrvNetServicePtr& service, std::chrono::milliseconds timeout)
{
    if (service == nullptr) {
        return;
    }
    // At most one resolution runs for a service object; an earlier one ends here without an event.
    stopResolving(service);
    auto* resolution = new Resolution;
    resolution->owner = this;
    resolution->service = service;
    resolution->timer = new QTimer(&m_context);
    resolution->timer->setSingleShot(true);
    QObject::connect(resolution->timer, &QTimer::timeout, [this, resolution] {
        // An error from one of the families is kept in preference to the time-out text. Addresses
        // that arrived before the time-out still make this a success.
        if (resolution->error.isEmpty()) {
            resolution->error = QStringLiteral("timed out");
        }
        finishResolution(resolution);
    });
    m_resolutions.append(resolution);
    if (!ensureClient()) {
        resolution->error = QStringLiteral("no connection to the Avahi daemon");
        // A zero timer reports the failure from the event loop, not from inside resolve().
        resolution->timer->start(0);
        return;
    }
    const QByteArray name = service->name().toUtf8();
    const QByteArray type = withoutFinalDot(service->type());
    const QByteArray domain = withoutFinalDot(service->domain());
    // This order fixes the meaning of the two slots. The family limits the kind of address asked
    // for, while the protocol used for the query is left open.
    const AvahiProtocol families[2] = {AVAHI_PROTO_INET, AVAHI_PROTO_INET6};
    for (int index = 0; index < 2; ++index) {
        resolution->resolvers[index] =
            avahi_service_resolver_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.constData(), type.constData(),
                                       domain.constData(), families[index], AvahiLookupFlags(0), &Callbacks::resolved, resolution);
        // A slot that stays null counts as answered, so the other family carries on alone.
        if (resolution->resolvers[index] == nullptr) {
            resolution->error = QString::fromUtf8(avahi_strerror(avahi_client_errno(m_client)));
        }
    }
    // Without any resolver the failure is still reported later, as a resolution's is.
    const bool started = resolution->resolvers[0] != nullptr || resolution->resolvers[1] != nullptr;
    resolution->timer->start(started ? timeout : std::chrono::milliseconds(0));
}

// Frees a resolution without reporting it. The caller takes it out of m_resolutions, as this
// function does not touch the list.
void OrvAvahiBrowsing::dispose(Resolution* resolution)
{
    for (AvahiServiceResolver* resolver : resolution->resolvers) {
        if (resolver != nullptr) {
            avahi_service_resolver_free(resolver);
        }
    }
    // The timer may be the one whose event calls here, so it goes once that is over.
    resolution->timer->disconnect();
    resolution->timer->stop();
    resolution->timer->deleteLater();
    delete resolution;
}

// Unlists, stores the result, disposes and only then reports, so a handler may call resolve() for
// the same service again. One address is enough for success, and any error is then dropped.
void OrvAvahiBrowsing::finishResolution(Resolution* resolution)
{
    m_resolutions.removeOne(resolution);
    const OrvNetServicePtr service = resolution->service;
    const bool resolved = !resolution->addresses.isEmpty();
    if (resolved) {
        service->setResolved(resolution->port, resolution->addresses);
    }
    const QString error = resolution->error;
    dispose(resolution);
    if (m_events == nullptr) {
        return;
    }
    if (resolved) {
        m_events->serviceResolved(service);
    } else {
        m_events->serviceDidNotResolve(service, error);
    }
}

void OrvAvahiBrowsing::stopResolving(const OrvNetServicePtr& service)
{
    // A copy, since the loop removes entries from the list itself.
    const QList<Resolution*> resolutions = m_resolutions;
    for (Resolution* resolution : resolutions) {
        // Compares the objects, not their names: a resolution for another object that names the
        // same service goes on.
        if (resolution->service != service) {
            continue;
        }
        m_resolutions.removeOne(resolution);
        dispose(resolution);
    }
}
