#pragma once

#include "osc/OrvNetService.h"

#include <QString>

#include <chrono>

// What the OSC browser hears from the platform's Bonjour browsing. Events arrive on the
// thread that owns the browsing object, from its event loop.
class OrvBonjourBrowsingEvents {
public:
    virtual ~OrvBonjourBrowsingEvents() = default;

    virtual void domainSearchWillStart() = 0;
    virtual void domainFound(const QString& domain) = 0;
    // The platform ended the domain search on its own (never after stopDomainSearch()).
    virtual void domainSearchStopped() = 0;

    virtual void serviceFound(const OrvNetServicePtr& service) = 0;
    virtual void serviceRemoved(const OrvNetServicePtr& service) = 0;
    // The platform ended the service search on its own (never after stopServiceSearch()).
    virtual void serviceSearchStopped() = 0;

    // The service's port and addresses are set.
    virtual void serviceResolved(const OrvNetServicePtr& service) = 0;
    virtual void serviceDidNotResolve(const OrvNetServicePtr& service, const QString& error) = 0;
};

// The platform's Bonjour browsing: one domain search, one service search and any number
// of address resolutions at a time. The application uses Avahi (OrvAvahiBrowsing); tests
// give the browser a fake.
class OrvBonjourBrowsing {
public:
    virtual ~OrvBonjourBrowsing() = default;

    // Not owned; set before the first search and outlives this object's use of it.
    virtual void setEvents(OrvBonjourBrowsingEvents* events) = 0;

    // False when the search cannot start.
    virtual bool startDomainSearch() = 0;
    virtual void stopDomainSearch() = 0;
    // Types and domains in their dotted form ("_tovra._tcp.", "local.").
    virtual bool startServiceSearch(const QString& type, const QString& domain) = 0;
    virtual void stopServiceSearch() = 0;

    // Ends with serviceResolved() or serviceDidNotResolve(), the latter also when the
    // time-out passes; nothing is reported for a resolution that was stopped.
    virtual void resolve(const OrvNetServicePtr& service, std::chrono::milliseconds timeout) = 0;
    virtual void stopResolving(const OrvNetServicePtr& service) = 0;
};
