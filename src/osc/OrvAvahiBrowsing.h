#pragma once

#include "osc/OrvBonjourBrowsing.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

struct AvahiClient;
struct AvahiDomainBrowser;
struct AvahiServiceBrowser;
class OrvAvahiQtPoll;

// Bonjour browsing through the Avahi daemon, on the event loop of the thread that makes
// it. The client connects when the first search starts; with no daemon the search
// cannot start.
//
// Avahi reports a service once per interface and protocol; here it is one service, found
// with its first appearance and removed with its last. A resolution asks for the IPv4 and
// the IPv6 address and reports when both have answered or the time-out has passed.
class OrvAvahiBrowsing : public OrvBonjourBrowsing {
public:
    OrvAvahiBrowsing();
    ~OrvAvahiBrowsing() override;
    OrvAvahiBrowsing(const OrvAvahiBrowsing&) = delete;
    OrvAvahiBrowsing& operator=(const OrvAvahiBrowsing&) = delete;

    void setEvents(OrvBonjourBrowsingEvents* events) override { m_events = events; }
    bool startDomainSearch() override;
    void stopDomainSearch() override;
    bool startServiceSearch(const QString& type, const QString& domain) override;
    void stopServiceSearch() override;
    void resolve(const OrvNetServicePtr& service, std::chrono::milliseconds timeout) override;
    void stopResolving(const OrvNetServicePtr& service) override;

    struct Resolution;
    struct Callbacks;

private:
    friend struct Callbacks;

    bool ensureClient();
    void clientFailed();
    void finishResolution(Resolution* resolution);
    static void dispose(Resolution* resolution);

    OrvBonjourBrowsingEvents* m_events = nullptr;
    std::unique_ptr<OrvAvahiQtPoll> m_poll;
    AvahiClient* m_client = nullptr;
    AvahiDomainBrowser* m_domainBrowser = nullptr;
    AvahiServiceBrowser* m_serviceBrowser = nullptr;
    // Services by full name, with how many interface and protocol pairs report them.
    struct Found {
        OrvNetServicePtr service;
        int appearances = 0;
    };
    QHash<QString, Found> m_found;
    QList<Resolution*> m_resolutions;
    // Context of the work queued for later and parent of the resolution timers, so that
    // neither outlives this object.
    QObject m_context;
};
