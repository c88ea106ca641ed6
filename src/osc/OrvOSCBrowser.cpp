/*
 * Turns Bonjour services into client records and tells a delegate as they come and go. A start
 * opens a domain search; when the wanted domain is reported, a service search begins, and each
 * service it finds waits in m_unresolvedNetServices. A single-shot timer then asks the browsing
 * layer to resolve the waiting services together. A service that resolves with a usable port and
 * address leaves the waiting list and becomes a record, and one that fails is logged and dropped.
 * The browsing layer reports back through the private event overrides, so they and the public
 * methods share the same lists and flags without a lock and belong on one thread.
 */
#include "osc/OrvOSCBrowser.h"

#include "log/TLog.h"
#include "osc/OrvAvahiBrowsing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

OrvOSCBrowser::OrvOSCBrowser() : OrvOSCBrowser(std::make_unique<OrvAvahiBrowsing>()) {}

OrvOSCBrowser::OrvOSCBrowser(std::unique_ptr<OrvBonjourBrowsing> browsing) : m_browsing(std::move(browsing))
{
    // Single shot, so that one burst of finds leads to one resolving pass; serviceFound starts it
    // again for later ones.
    m_resolveTimer.setSingleShot(true);
    m_resolveTimer.setInterval(500);
    QObject::connect(&m_resolveTimer, &QTimer::timeout, [this] { beginResolvingNetServices(); });
    m_browsing->setEvents(this);
}

OrvOSCBrowser::~OrvOSCBrowser()
{
    // Runs while the browsing layer and the delegate pointer are still in place, since it uses
    // both.
    stop();
    m_resolveTimer.stop();
    // Resolutions still under way would otherwise report into a browser that is gone.
    for (const OrvNetServicePtr& service : m_unresolvedNetServices) {
        m_browsing->stopResolving(service);
    }
    // Detaches last, once the searches and resolutions have been told to stop, so the browsing
    // layer keeps no pointer to a browser whose members are ending.
    m_browsing->setEvents(nullptr);
}

// The flag is copied into a record when its service resolves, so a running browser is restarted:
// the records made with the old value go and new ones carry the new value.
void OrvOSCBrowser::setUseTCP(bool useTCP)
{
    if (useTCP == m_useTCP) {
        return;
    }
    const bool wasRunning = m_running;
    if (wasRunning) {
        stop();
    }
    m_useTCP = useTCP;
    if (wasRunning) {
        start();
    }
}

void OrvOSCBrowser::setDomain(const QString& domain)
{
    // An empty text that is not null is accepted: it ends a running search, and start then
    // declines to begin another.
    if (domain.isNull() || domain == m_domain) {
        return;
    }
    const bool wasRunning = m_running;
    if (wasRunning) {
        stop();
    }
    m_domain = domain;
    if (wasRunning) {
        start();
    }
}

void OrvOSCBrowser::setServiceType(const QString& serviceType)
{
    if (serviceType.isNull() || serviceType == m_serviceType) {
        return;
    }
    const bool wasRunning = m_running;
    if (wasRunning) {
        stop();
    }
    m_serviceType = serviceType;
    if (wasRunning) {
        start();
    }
}

void OrvOSCBrowser::start()
{
    // A domain search that has been asked for but not yet begun counts as running too,
    // so a second start does not open a second search.
    if (m_running || m_domainSearching || m_domain.isEmpty() || m_serviceType.isEmpty()) {
        return;
    }
    m_domainSearching = m_browsing->startDomainSearch();
}

// Each flag is cleared before its search is stopped, so a stop reported back during the call finds
// the state already settled.
void OrvOSCBrowser::stop()
{
    m_running = false;
    if (m_domainSearching) {
        m_domainSearching = false;
        m_browsing->stopDomainSearch();
    }
    if (m_serviceSearching) {
        m_serviceSearching = false;
        m_browsing->stopServiceSearch();
    }
    // Walks a copy, because the loop removes from the member list and the delegate may call back
    // into the browser.
    const QList<OrvOSCClientRecordPtr> records = m_mutableClientRecords;
    for (const OrvOSCClientRecordPtr& record : records) {
        // Here the record loses its service before the delegate hears of it, while in
        // serviceRemoved the record still has it.
        record->setNetService(nullptr);
        m_mutableClientRecords.removeOne(record);
        if (m_delegate != nullptr) {
            m_delegate->browserDidRemoveClientRecord(*this, record);
        }
    }
}

OrvOSCClientRecordPtr OrvOSCBrowser::clientRecordForHost(const QString& host, quint16 port) const
{
    for (const OrvOSCClientRecordPtr& record : m_mutableClientRecords) {
        // The host is compared as text, so a host name does not match a record that holds the
        // numeric address.
        if (record->port() == port && record->hostAddresses().contains(host)) {
            return record;
        }
    }
    return nullptr;
}

OrvOSCClientRecordPtr OrvOSCBrowser::clientRecordForNetService(const OrvNetServicePtr& service) const
{
    if (service == nullptr) {
        return nullptr;
    }
    for (const OrvOSCClientRecordPtr& record : m_mutableClientRecords) {
        // Compared with isEqual and not by pointer, so the caller may hand in another object that
        // stands for the same service.
        if (record->netService() != nullptr && record->netService()->isEqual(*service)) {
            return record;
        }
    }
    return nullptr;
}

std::optional<QString> OrvOSCBrowser::IPAddressFromData(const QByteArray& data, bool resolveIPv6Addresses)
{
    // The family is read through a copy: the bytes need not be aligned for the structure.
    sa_family_t family = 0;
    if (data.size() < qsizetype(sizeof(family))) {
        return std::nullopt;
    }
    std::memcpy(&family, data.constData(), sizeof(family));
    // Sized for the longer IPv6 text, which leaves room for either family and its terminating
    // null.
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        sockaddr_in address{};
        // The family alone does not prove a whole structure: 8 bytes that begin with AF_INET are
        // still too few for the 16 of a sockaddr_in.
        if (data.size() < qsizetype(sizeof(address))) {
            return std::nullopt;
        }
        std::memcpy(&address, data.constData(), sizeof(address));
        if (inet_ntop(AF_INET, &address.sin_addr, text, INET_ADDRSTRLEN) == nullptr) {
            return std::nullopt;
        }
    } else if (family == AF_INET6 && resolveIPv6Addresses) {
        sockaddr_in6 address{};
        if (data.size() < qsizetype(sizeof(address))) {
            return std::nullopt;
        }
        std::memcpy(&address, data.constData(), sizeof(address));
        if (inet_ntop(AF_INET6, &address.sin6_addr, text, INET6_ADDRSTRLEN) == nullptr) {
            return std::nullopt;
        }
    } else {
        // An IPv6 address also ends here when the flag is off.
        return std::nullopt;
    }
    return QString::fromLatin1(text);
}

std::chrono::milliseconds OrvOSCBrowser::resolveDelay() const
{
    return m_resolveTimer.intervalAsDuration();
}

void OrvOSCBrowser::setResolveDelay(std::chrono::milliseconds delay)
{
    // If a pass is pending, QTimer begins its wait again with the new interval.
    m_resolveTimer.setInterval(delay);
}

void OrvOSCBrowser::setNeedsBeginResolvingNetServices()
{
    // Restarting the timer drops the pending pass: a burst of finds is resolved at once.
    m_resolveTimer.start();
}

void OrvOSCBrowser::beginResolvingNetServices()
{
    // A copy, since a result reported during resolve would change the member list under the loop.
    const QList<OrvNetServicePtr> services = m_unresolvedNetServices;
    for (const OrvNetServicePtr& service : services) {
        // A service that already has addresses is skipped; one still without them is asked for
        // again on a later pass.
        if (service->addresses().isEmpty()) {
            m_browsing->resolve(service, resolveTimeout);
        }
    }
}

void OrvOSCBrowser::removeUnresolved(const OrvNetServicePtr& service)
{
    m_unresolvedNetServices.removeOne(service);
}

void OrvOSCBrowser::domainSearchWillStart()
{
    // Set when the browsing layer reports the search starting, not in start; until then
    // m_domainSearching alone marks the request.
    m_running = true;
}

void OrvOSCBrowser::domainFound(const QString& domain)
{
    if (m_serviceSearching || domain != m_domain) {
        return;
    }
    // Takes the result of the call, so a search that could not start leaves the flag false and a
    // later report of the domain tries again.
    m_serviceSearching = m_browsing->startServiceSearch(m_serviceType, m_domain);
}

void OrvOSCBrowser::domainSearchStopped()
{
    m_running = false;
    m_domainSearching = false;
}

void OrvOSCBrowser::serviceFound(const OrvNetServicePtr& service)
{
    if (service == nullptr) {
        return;
    }
    m_unresolvedNetServices.append(service);
    setNeedsBeginResolvingNetServices();
}

void OrvOSCBrowser::serviceRemoved(const OrvNetServicePtr& service)
{
    const OrvOSCClientRecordPtr record = clientRecordForNetService(service);
    if (record == nullptr) {
        return;
    }
    m_mutableClientRecords.removeOne(record);
    if (m_delegate != nullptr) {
        m_delegate->browserDidRemoveClientRecord(*this, record);
    }
}

void OrvOSCBrowser::serviceSearchStopped()
{
    m_serviceSearching = false;
}

void OrvOSCBrowser::serviceResolved(const OrvNetServicePtr& service)
{
    // Only services still waiting here have the browser as their delegate.
    if (service == nullptr || !m_unresolvedNetServices.contains(service)) {
        return;
    }
    if (m_delegate != nullptr && !m_delegate->browserShouldAcceptNetService(*this, service)) {
        return;
    }
    // Checked before the narrowing below: a port of 70000 would otherwise wrap to 4464.
    if (service->port() < 0 || service->port() > 0xFFFF) {
        return;
    }
    QStringList addresses;
    for (const QByteArray& data : service->addresses()) {
        if (const std::optional<QString> text = IPAddressFromData(data, m_resolveIPv6Addresses)) {
            addresses.append(*text);
        }
    }
    // With IPv6 off, a service that has nothing but IPv6 addresses ends up here and makes no
    // record.
    if (addresses.isEmpty()) {
        return;
    }
    auto record = std::make_shared<OrvOSCClientRecord>();
    record->setPort(quint16(service->port()));
    record->setUseTCP(m_useTCP);
    record->setHostAddresses(addresses);
    record->setNetService(service);
    // Both lists are brought up to date before the delegate is told, so it finds the record in
    // clientRecords.
    removeUnresolved(service);
    m_mutableClientRecords.append(record);
    if (m_delegate != nullptr) {
        m_delegate->browserDidAddClientRecord(*this, record);
    }
}

void OrvOSCBrowser::serviceDidNotResolve(const OrvNetServicePtr& service, const QString& error)
{
    if (service == nullptr || !m_unresolvedNetServices.contains(service)) {
        return;
    }
    m_browsing->stopResolving(service);
    // Off the waiting list, so later passes do not try it again; a new find would put it back.
    removeUnresolved(service);
    TLog::log(QStringLiteral("[browser] Error: Failed to resolve service: %1 - %2").arg(service->description(), error));
}
