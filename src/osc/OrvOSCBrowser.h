#pragma once

#include "osc/OrvBonjourBrowsing.h"
#include "osc/OrvOSCClientRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class OrvOSCBrowser;

class OrvOSCBrowserDelegate {
public:
    virtual ~OrvOSCBrowserDelegate() = default;
    virtual void browserDidAddClientRecord(OrvOSCBrowser& browser, const OrvOSCClientRecordPtr& record) = 0;
    virtual void browserDidRemoveClientRecord(OrvOSCBrowser& browser, const OrvOSCClientRecordPtr& record) = 0;
    // Asked once a service has resolved; a refused service makes no record.
    virtual bool browserShouldAcceptNetService(OrvOSCBrowser& browser, const OrvNetServicePtr& service)
    {
        (void)browser;
        (void)service;
        return true;
    }
};

// Finds the OSC services of one Bonjour service type in one domain, resolves each to its
// port and addresses and keeps one client record per resolved service, telling its
// delegate of every record that comes or goes.
//
// Lives on one thread (the main thread in the application): the browsing layer reports
// on that thread's event loop, and the resolving delay is a timer there.
class OrvOSCBrowser : private OrvBonjourBrowsingEvents {
public:
    // On the platform's Bonjour browsing (Avahi).
    OrvOSCBrowser();
    explicit OrvOSCBrowser(std::unique_ptr<OrvBonjourBrowsing> browsing);
    // Stops, which tells the delegate of every record removed.
    ~OrvOSCBrowser() override;
    OrvOSCBrowser(const OrvOSCBrowser&) = delete;
    OrvOSCBrowser& operator=(const OrvOSCBrowser&) = delete;

    bool running() const { return m_running; }

    bool useTCP() const { return m_useTCP; }
    void setUseTCP(bool useTCP);
    bool resolveIPv6Addresses() const { return m_resolveIPv6Addresses; }
    void setResolveIPv6Addresses(bool resolveIPv6Addresses) { m_resolveIPv6Addresses = resolveIPv6Addresses; }
    const QString& domain() const { return m_domain; }
    // A null text, or the current value, is ignored; a change restarts a running search.
    void setDomain(const QString& domain);
    const QString& serviceType() const { return m_serviceType; }
    void setServiceType(const QString& serviceType);

    // Not owned: clear it before the delegate goes away.
    OrvOSCBrowserDelegate* delegate() const { return m_delegate; }
    void setDelegate(OrvOSCBrowserDelegate* delegate) { m_delegate = delegate; }

    QList<OrvOSCClientRecordPtr> clientRecords() const { return m_mutableClientRecords; }
    const QList<OrvNetServicePtr>& unresolvedNetServices() const { return m_unresolvedNetServices; }

    void start();
    void stop();

    OrvOSCClientRecordPtr clientRecordForHost(const QString& host, quint16 port) const;
    OrvOSCClientRecordPtr clientRecordForNetService(const OrvNetServicePtr& service) const;

    // The text of an IPv4 address, or with the flag of an IPv6 address (no scope), from
    // the bytes of a socket address; none for other families and for bytes too short for
    // their family.
    static std::optional<QString> IPAddressFromData(const QByteArray& data, bool resolveIPv6Addresses);

    // How long found services wait so that a burst is resolved together; 0.5 s.
    std::chrono::milliseconds resolveDelay() const;
    void setResolveDelay(std::chrono::milliseconds delay);
    static constexpr std::chrono::milliseconds resolveTimeout{5000};

private:
    void setNeedsBeginResolvingNetServices();
    void beginResolvingNetServices();
    void removeUnresolved(const OrvNetServicePtr& service);

    void domainSearchWillStart() override;
    void domainFound(const QString& domain) override;
    void domainSearchStopped() override;
    void serviceFound(const OrvNetServicePtr& service) override;
    void serviceRemoved(const OrvNetServicePtr& service) override;
    void serviceSearchStopped() override;
    void serviceResolved(const OrvNetServicePtr& service) override;
    void serviceDidNotResolve(const OrvNetServicePtr& service, const QString& error) override;

    bool m_running = false;
    bool m_useTCP = true;
    bool m_resolveIPv6Addresses = false;
    QString m_domain = QStringLiteral("local.");
    QString m_serviceType = QStringLiteral("");
    OrvOSCBrowserDelegate* m_delegate = nullptr;
    // The platform's domain and service browsers: whether each search is under way.
    bool m_domainSearching = false;
    bool m_serviceSearching = false;
    QList<OrvNetServicePtr> m_unresolvedNetServices;
    QList<OrvOSCClientRecordPtr> m_mutableClientRecords;
    QTimer m_resolveTimer;
    std::unique_ptr<OrvBonjourBrowsing> m_browsing;
};
