/*
 * Drives OrvOSCBrowser through its cycle of domain search, service search, delayed resolution,
 * record and removal, with a scripted platform in place of the real one. The browser owns the
 * fake, so the tests keep the shared FakeState, read there what was asked for and answer through
 * its events pointer. What the browser reports lands in a RecordingDelegate. Events are sent in
 * the platform's order: search begun, domain found, service found, then resolved once the event
 * loop has run the delayed pass. The last tests read raw socket addresses and try the real Avahi
 * layer with no bus to reach.
 */
#include "osc/OrvAvahiBrowsing.h"
#include "osc/OrvOSCBrowser.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

using namespace std::chrono_literals;

namespace {

// The address in the form the platform delivers it: the raw bytes of a sockaddr_in, with the port
// in network order. The tests cut or overwrite these bytes to get bad input.
QByteArray ipv4(const char* text, quint16 port = 53000)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, text, &address.sin_addr);
    return QByteArray(reinterpret_cast<const char*>(&address), sizeof(address));
}

QByteArray ipv6(const char* text, quint16 port = 53000)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    // A scope is set so that the tests show it is left out of the text: a record shows "fe80::1:2"
    // with no "%3" behind it.
    address.sin6_scope_id = 3;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return QByteArray(reinterpret_cast<const char*>(&address), sizeof(address));
}

// Each call makes a new object, so two services of the same name are equal only where the code
// compares what they say and not their pointers.
OrvNetServicePtr service(const QString& name, const QString& type = QStringLiteral("_tovra._tcp."))
{
    return std::make_shared<OrvNetService>(name, type, QStringLiteral("local."));
}

// What the browser asked of the platform, and the way back to it; shared with the test
// since the browser owns the fake.
struct FakeState {
    // Set by the browser through setEvents(), and null again once the browser is destroyed. Tests
    // call it to play the platform.
    OrvBonjourBrowsingEvents* events = nullptr;
    bool refuseDomainSearch = false;
    bool refuseServiceSearch = false;
    int domainSearchStarts = 0;
    int domainSearchStops = 0;
    int serviceSearchStops = 0;
    bool domainSearching = false;
    bool serviceSearching = false;
    QStringList serviceSearches;  // "type domain"
    // Resolutions under way. resolve() adds to it, stopResolving() takes away, and a test that
    // plays a successful resolution removes the service by hand, as resolveService() does.
    QList<OrvNetServicePtr> resolving;
    // Counts requests and never goes down, so it still tells of a resolution that has since left
    // the resolving list.
    int resolveCalls = 0;
    std::chrono::milliseconds lastTimeout{0};
    QList<OrvNetServicePtr> stoppedResolving;
};

class FakeBrowsing : public OrvBonjourBrowsing {
public:
    explicit FakeBrowsing(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
    void setEvents(OrvBonjourBrowsingEvents* events) override { m_state->events = events; }
    bool startDomainSearch() override
    {
        ++m_state->domainSearchStarts;
        // A refused start is counted too, but leaves the search off and returns false, as a
        // platform that cannot search would.
        m_state->domainSearching = !m_state->refuseDomainSearch;
        return m_state->domainSearching;
    }
    void stopDomainSearch() override
    {
        ++m_state->domainSearchStops;
        m_state->domainSearching = false;
    }
    bool startServiceSearch(const QString& type, const QString& domain) override
    {
        m_state->serviceSearches.append(type + QLatin1Char(' ') + domain);
        m_state->serviceSearching = !m_state->refuseServiceSearch;
        return m_state->serviceSearching;
    }
    void stopServiceSearch() override
    {
        ++m_state->serviceSearchStops;
        m_state->serviceSearching = false;
    }
    void resolve(const OrvNetServicePtr& netService, std::chrono::milliseconds timeout) override
    {
        ++m_state->resolveCalls;
        m_state->lastTimeout = timeout;
        m_state->resolving.append(netService);
    }
    void stopResolving(const OrvNetServicePtr& netService) override
    {
        // Does nothing when the service is not in the list; the request to stop is noted either
        // way.
        m_state->resolving.removeOne(netService);
        m_state->stoppedResolving.append(netService);
    }

private:
    std::shared_ptr<FakeState> m_state;
};

class RecordingDelegate : public OrvOSCBrowserDelegate {
public:
    void browserDidAddClientRecord(OrvOSCBrowser&, const OrvOSCClientRecordPtr& record) override { added.append(record); }
    void browserDidRemoveClientRecord(OrvOSCBrowser&, const OrvOSCClientRecordPtr& record) override
    {
        removed.append(record);
        // Taken at the moment of the call, since the record is shared and its service may be
        // changed later. This is how a test sees that stop() has already cleared the service when
        // it reports the removal.
        removedServices.append(record->netService());
    }
    bool browserShouldAcceptNetService(OrvOSCBrowser&, const OrvNetServicePtr& netService) override
    {
        // Refusal goes by name, so a test can refuse a service before it has made the object.
        return !refused.contains(netService->name());
    }

    QList<OrvOSCClientRecordPtr> added;
    QList<OrvOSCClientRecordPtr> removed;
    QList<OrvNetServicePtr> removedServices;
    QStringList refused;
};

class OrvOSCBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake is handed over for good; from here on the test reaches it only through the
        // shared state.
        browser = std::make_unique<OrvOSCBrowser>(std::make_unique<FakeBrowsing>(fake));
        browser->setDelegate(&delegate);
        // With the default of 500 ms, every test that resolves a service would wait half a second
        // for the pass.
        browser->setResolveDelay(1ms);
    }
    void TearDown() override
    {
        // The browser is null here after a test that destroyed it itself. Taking the delegate away
        // first keeps the removals that destruction reports from reaching it.
        if (browser != nullptr) {
            browser->setDelegate(nullptr);
        }
    }

    // Started, the domain search begun and "local." found.
    void startSearching(const QString& type = QStringLiteral("_tovra._tcp."))
    {
        // The type has to come before start(), which does nothing without one.
        browser->setServiceType(type);
        browser->start();
        // A failed ASSERT returns from this helper only; the test that called it goes on.
        ASSERT_NE(fake->events, nullptr);
        fake->events->domainSearchWillStart();
        fake->events->domainFound(QStringLiteral("local."));
    }

    // Found, resolved after the delay to the given addresses.
    OrvOSCClientRecordPtr resolveService(const OrvNetServicePtr& netService, int port, const QList<QByteArray>& addresses)
    {
        fake->events->serviceFound(netService);
        // serviceFound() only puts the service in the queue. The request to resolve it comes from
        // a delayed pass, so the event loop has to run before the fake sees it.
        EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return fake->resolving.contains(netService); }));
        // Port and addresses go into the service before the event is sent, because the event
        // carries nothing else for the browser to read them from.
        netService->setResolved(port, addresses);
        fake->resolving.removeOne(netService);
        fake->events->serviceResolved(netService);
        // Null when the browser made no record, which the tests of refused and unusable services
        // rely on.
        return browser->clientRecordForNetService(netService);
    }

    std::shared_ptr<FakeState> fake = std::make_shared<FakeState>();
    RecordingDelegate delegate;
    std::unique_ptr<OrvOSCBrowser> browser;
};

TEST_F(OrvOSCBrowserTest, StartsWithItsDefaults)
{
    // A browser of its own, since SetUp() has already changed the delegate and the resolve delay
    // of the shared one.
    OrvOSCBrowser fresh(std::make_unique<FakeBrowsing>(std::make_shared<FakeState>()));
    EXPECT_FALSE(fresh.running());
    EXPECT_TRUE(fresh.useTCP());
    EXPECT_FALSE(fresh.resolveIPv6Addresses());
    EXPECT_EQ(fresh.domain(), QStringLiteral("local."));
    EXPECT_TRUE(fresh.serviceType().isEmpty());
    EXPECT_EQ(fresh.delegate(), nullptr);
    EXPECT_TRUE(fresh.clientRecords().isEmpty());
    EXPECT_EQ(fresh.resolveDelay(), 500ms);
}

TEST_F(OrvOSCBrowserTest, StartNeedsADomainAndAServiceType)
{
    browser->start();
    EXPECT_EQ(fake->domainSearchStarts, 0);
    browser->setServiceType(QStringLiteral("_tovra._udp."));
    browser->setDomain(QStringLiteral(""));
    browser->start();
    EXPECT_EQ(fake->domainSearchStarts, 0);
    EXPECT_FALSE(browser->running());
}

TEST_F(OrvOSCBrowserTest, SearchesForServicesOnlyInItsOwnDomain)
{
    browser->setServiceType(QStringLiteral("_tovra_state._tcp."));
    browser->start();
    // The search goes through two steps: start() asks for it, and domainSearchWillStart() makes it
    // running. A second start() is ignored in both.
    EXPECT_EQ(fake->domainSearchStarts, 1);
    EXPECT_FALSE(browser->running()) << "running only once the platform begins the search";
    browser->start();
    EXPECT_EQ(fake->domainSearchStarts, 1) << "a search asked for is not asked for again";

    fake->events->domainSearchWillStart();
    EXPECT_TRUE(browser->running());
    fake->events->domainFound(QStringLiteral("example.com."));
    // The domain must match to the last character: "local" without its closing dot is not
    // "local.", so no service search begins.
    fake->events->domainFound(QStringLiteral("local"));
    EXPECT_TRUE(fake->serviceSearches.isEmpty());
    fake->events->domainFound(QStringLiteral("local."));
    // Reported twice on purpose: the service search for a domain is started once, and the list
    // below holds a single entry.
    fake->events->domainFound(QStringLiteral("local."));
    EXPECT_EQ(fake->serviceSearches, QStringList{QStringLiteral("_tovra_state._tcp. local.")});
    browser->start();
    EXPECT_EQ(fake->domainSearchStarts, 1);
}

TEST_F(OrvOSCBrowserTest, ASearchThePlatformCannotStartIsIgnored)
{
    fake->refuseDomainSearch = true;
    tovratest::LogCapture log;
    browser->setServiceType(QStringLiteral("_tovra._tcp."));
    browser->start();
    EXPECT_FALSE(browser->running());
    EXPECT_TRUE(log.empty());
    fake->refuseDomainSearch = false;
    browser->start();
    // The refused request is not remembered as one under way, or the second start() would be
    // ignored and the count would stay at 1.
    EXPECT_EQ(fake->domainSearchStarts, 2) << "a later start tries again";
}

TEST_F(OrvOSCBrowserTest, AResolvedServiceBecomesARecord)
{
    startSearching();
    // The type says "_tcp" but the record must say no TCP, which shows that a record takes this
    // from the browser's setting and not from the service type.
    browser->setUseTCP(false);
    const OrvNetServicePtr show = service(QStringLiteral("Show"));
    fake->events->serviceFound(show);
    EXPECT_EQ(browser->unresolvedNetServices(), QList<OrvNetServicePtr>{show});
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return fake->resolveCalls > 0; }));
    EXPECT_EQ(fake->lastTimeout, 5000ms);

    show->setResolved(53000, {ipv4("192.168.1.20")});
    fake->events->serviceResolved(show);
    ASSERT_EQ(delegate.added.size(), 1);
    const OrvOSCClientRecordPtr record = delegate.added.first();
    EXPECT_EQ(record->port(), 53000);
    EXPECT_FALSE(record->useTCP());
    EXPECT_EQ(record->hostAddresses(), QStringList{QStringLiteral("192.168.1.20")});
    EXPECT_EQ(record->netService(), show);
    EXPECT_EQ(browser->clientRecords(), QList<OrvOSCClientRecordPtr>{record});
    EXPECT_TRUE(browser->unresolvedNetServices().isEmpty());

    // Only services waiting for resolution are heard: a repeated report makes no second record.
    fake->events->serviceResolved(show);
    EXPECT_EQ(browser->clientRecords().size(), 1);
}

TEST_F(OrvOSCBrowserTest, ABurstOfFoundServicesIsResolvedInOnePass)
{
    // Long enough that the pass cannot run while the two groups are being reported, with the event
    // loop drained between them.
    browser->setResolveDelay(500ms);
    startSearching();
    for (int index = 0; index < 5; ++index) {
        fake->events->serviceFound(service(QStringLiteral("Show %1").arg(index)));
    }
    tovratest::drainEventLoop();
    for (int index = 5; index < 10; ++index) {
        fake->events->serviceFound(service(QStringLiteral("Show %1").arg(index)));
    }
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return fake->resolveCalls > 0; }));
    // The wait ends as soon as a resolution is asked for. All ten must have been asked for by
    // then, the five found after the drain included, so one pass served both groups.
    EXPECT_EQ(fake->resolveCalls, 10);
}

TEST_F(OrvOSCBrowserTest, IPv6AddressesEnterRecordsOnlyWhenAllowed)
{
    startSearching();
    const QList<QByteArray> addresses{ipv4("192.168.1.20"), ipv6("fe80::1:2")};
    OrvOSCClientRecordPtr record = resolveService(service(QStringLiteral("A")), 53000, addresses);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hostAddresses(), QStringList{QStringLiteral("192.168.1.20")});

    browser->setResolveIPv6Addresses(true);
    // The same two addresses as for "A" now both enter the record, in the order the platform gave
    // them. The setting counts at the time a service is resolved.
    record = resolveService(service(QStringLiteral("B")), 53000, addresses);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hostAddresses(), (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("fe80::1:2")}));

    // Without a usable address nothing is made, nothing logged, and the service waits on.
    browser->setResolveIPv6Addresses(false);
    tovratest::LogCapture log;
    const OrvNetServicePtr onlyV6 = service(QStringLiteral("C"));
    EXPECT_EQ(resolveService(onlyV6, 53000, {ipv6("2001:db8::5")}), nullptr);
    EXPECT_TRUE(browser->unresolvedNetServices().contains(onlyV6));
    EXPECT_TRUE(log.empty());
    // The records of "A" and "B"; "C" added none.
    EXPECT_EQ(delegate.added.size(), 2);
}

TEST_F(OrvOSCBrowserTest, RefusedOrUnresolvedServicesMakeNoRecord)
{
    startSearching();
    delegate.refused.append(QStringLiteral("Refused"));
    const OrvNetServicePtr refused = service(QStringLiteral("Refused"));
    // The delegate is asked about a service that has a port and an address, and its refusal alone
    // prevents the record. The service stays among the unresolved ones.
    EXPECT_EQ(resolveService(refused, 53000, {ipv4("10.0.0.1")}), nullptr);
    EXPECT_TRUE(browser->unresolvedNetServices().contains(refused));

    const OrvNetServicePtr noPort = service(QStringLiteral("NoPort"));
    // The address is usable, so it is the port of -1 that keeps the record from being made.
    EXPECT_EQ(resolveService(noPort, -1, {ipv4("10.0.0.2")}), nullptr);
    EXPECT_TRUE(browser->unresolvedNetServices().contains(noPort));
    EXPECT_TRUE(delegate.added.isEmpty());

    // Services that already have addresses are not resolved again by a later pass.
    const int calls = fake->resolveCalls;
    fake->events->serviceFound(service(QStringLiteral("New")));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return fake->resolveCalls > calls; }));
    // Three services are waiting at this pass, but "Refused" and "NoPort" have their addresses, so
    // only "New" adds a call.
    EXPECT_EQ(fake->resolveCalls, calls + 1);
}

TEST_F(OrvOSCBrowserTest, AFailedResolutionIsLoggedAndForgotten)
{
    startSearching();
    const OrvNetServicePtr show = service(QStringLiteral("Show"));
    fake->events->serviceFound(show);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return fake->resolveCalls > 0; }));
    tovratest::LogCapture log;
    fake->events->serviceDidNotResolve(show, QStringLiteral("timed out"));
    // The full name is put together from name, type and domain: "Show", a dot, "_tovra._tcp." and
    // "local.", the last two bringing their own dots.
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("[browser] Error: Failed to resolve service: Show._tovra._tcp.local. - timed out")});
    EXPECT_TRUE(browser->unresolvedNetServices().isEmpty());
    // The browser also tells the platform to stop resolving the service, so nothing is left
    // running for one it has dropped.
    EXPECT_EQ(fake->stoppedResolving, QList<OrvNetServicePtr>{show});
    EXPECT_TRUE(delegate.added.isEmpty());
}

TEST_F(OrvOSCBrowserTest, AServiceThePlatformRemovesTakesItsRecord)
{
    startSearching();
    const OrvOSCClientRecordPtr a = resolveService(service(QStringLiteral("A")), 53000, {ipv4("10.0.0.1")});
    const OrvOSCClientRecordPtr b = resolveService(service(QStringLiteral("B")), 53000, {ipv4("10.0.0.2")});

    fake->events->serviceRemoved(service(QStringLiteral("Unknown")));
    EXPECT_TRUE(delegate.removed.isEmpty());
    // The platform may name the service with an object of its own.
    fake->events->serviceRemoved(service(QStringLiteral("A")));
    // The delegate gets the very record that was made for "A", although the service that named it
    // was another object.
    EXPECT_EQ(delegate.removed, QList<OrvOSCClientRecordPtr>{a});
    EXPECT_EQ(browser->clientRecords(), QList<OrvOSCClientRecordPtr>{b});
}

TEST_F(OrvOSCBrowserTest, FindsRecordsByHostAndPort)
{
    startSearching();
    browser->setResolveIPv6Addresses(true);
    const OrvOSCClientRecordPtr record = resolveService(service(QStringLiteral("A")), 53000, {ipv4("10.0.0.1"), ipv6("::1")});
    resolveService(service(QStringLiteral("B")), 53001, {ipv4("10.0.0.2")});
    struct Case {
        const char* host;
        quint16 port;
        bool found;
    };
    const Case cases[] = {
        {"10.0.0.1", 53000, true}, {"::1", 53000, true},      {"10.0.0.1", 53001, false},
        {"10.0.0.2", 53000, false}, {"10.0.0.10", 53000, false}, {"0:0:0:0:0:0:0:1", 53000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const OrvOSCClientRecordPtr found = browser->clientRecordForHost(QString::fromLatin1(c.host), c.port);
        EXPECT_EQ(found, c.found ? record : nullptr);
    }
    EXPECT_EQ(browser->clientRecordForNetService(nullptr), nullptr);
}

TEST_F(OrvOSCBrowserTest, ChangingTheServiceTypeRestartsARunningSearch)
{
    startSearching();
    const OrvOSCClientRecordPtr record = resolveService(service(QStringLiteral("A")), 53000, {ipv4("10.0.0.1")});

    // None of these five calls may disturb the search. Three set the value already in force, TCP
    // being on by default, and a null type or domain does not stop a running search either.
    browser->setServiceType(QStringLiteral("_tovra._tcp."));
    browser->setServiceType(QString());
    browser->setDomain(QString());
    browser->setDomain(QStringLiteral("local."));
    browser->setUseTCP(true);
    EXPECT_EQ(fake->domainSearchStops, 0);
    EXPECT_TRUE(delegate.removed.isEmpty());

    browser->setServiceType(QStringLiteral("_tovra._udp."));
    // A real change restarts everything: the record is reported as removed, both searches are
    // stopped and the domain search is asked for again, which makes two starts with the first one.
    EXPECT_EQ(delegate.removed, QList<OrvOSCClientRecordPtr>{record});
    EXPECT_TRUE(browser->clientRecords().isEmpty());
    EXPECT_EQ(fake->domainSearchStops, 1);
    EXPECT_EQ(fake->serviceSearchStops, 1);
    EXPECT_EQ(fake->domainSearchStarts, 2);
    // The restarted search goes through the same steps as the first, and the service search uses
    // the new type only once the domain is found again.
    fake->events->domainSearchWillStart();
    fake->events->domainFound(QStringLiteral("local."));
    EXPECT_EQ(fake->serviceSearches.last(), QStringLiteral("_tovra._udp. local."));

    // A change while stopped only takes the value.
    browser->stop();
    browser->setUseTCP(false);
    browser->setDomain(QStringLiteral("example.com."));
    EXPECT_EQ(fake->domainSearchStarts, 2);
    EXPECT_EQ(browser->domain(), QStringLiteral("example.com."));
}

TEST_F(OrvOSCBrowserTest, StopReportsEveryRecordAsRemoved)
{
    startSearching();
    resolveService(service(QStringLiteral("A")), 53000, {ipv4("10.0.0.1")});
    resolveService(service(QStringLiteral("B")), 53000, {ipv4("10.0.0.2")});
    const OrvNetServicePtr pending = service(QStringLiteral("Pending"));
    fake->events->serviceFound(pending);
    // Makes sure the resolution has been asked for and is not just waiting for its pass when
    // stop() comes.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return fake->resolving.contains(pending); }));

    browser->stop();
    EXPECT_FALSE(browser->running());
    EXPECT_FALSE(fake->domainSearching);
    EXPECT_FALSE(fake->serviceSearching);
    EXPECT_EQ(delegate.removed.size(), 2);
    // Both records had lost their service by the time the delegate was told, so a delegate cannot
    // use netService() to learn which service went away on a stop.
    EXPECT_EQ(delegate.removedServices, (QList<OrvNetServicePtr>{nullptr, nullptr}));
    EXPECT_TRUE(browser->clientRecords().isEmpty());
    // Stopping keeps the delegate, so a later start reports to it again.
    EXPECT_EQ(browser->delegate(), &delegate);

    // A resolution still under way when the browser stopped still makes its record.
    pending->setResolved(53000, {ipv4("10.0.0.3")});
    fake->events->serviceResolved(pending);
    EXPECT_EQ(browser->clientRecords().size(), 1);
}

TEST_F(OrvOSCBrowserTest, DestroyingTheBrowserStopsIt)
{
    startSearching();
    resolveService(service(QStringLiteral("A")), 53000, {ipv4("10.0.0.1")});
    const OrvNetServicePtr pending = service(QStringLiteral("Pending"));
    fake->events->serviceFound(pending);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return fake->resolving.contains(pending); }));
    // Destruction has to do more than stop(): it also ends the pending resolution, where a mere
    // stop leaves it to finish.
    browser.reset();
    EXPECT_EQ(delegate.removed.size(), 1);
    EXPECT_FALSE(fake->domainSearching);
    EXPECT_TRUE(fake->resolving.isEmpty());
    // The events pointer is cleared, so the platform has no way left to call a browser that is
    // gone.
    EXPECT_EQ(fake->events, nullptr);
}

TEST_F(OrvOSCBrowserTest, ARecordCopySharesTheServiceButNotTheAddresses)
{
    OrvOSCClientRecord record;
    EXPECT_FALSE(record.useTCP());
    EXPECT_EQ(record.port(), 0);
    EXPECT_TRUE(record.hostAddresses().isEmpty());
    record.setUseTCP(true);
    record.setPort(53000);
    record.setHostAddresses({QStringLiteral("10.0.0.1")});
    record.setNetService(service(QStringLiteral("A")));

    const OrvOSCClientRecordPtr copy = record.copy();
    record.setHostAddresses({QStringLiteral("10.0.0.2")});
    EXPECT_EQ(copy->hostAddresses(), QStringList{QStringLiteral("10.0.0.1")});
    EXPECT_EQ(copy->netService(), record.netService());
    EXPECT_EQ(copy->port(), 53000);
    EXPECT_TRUE(copy->useTCP());
}

TEST(OrvOSCBrowserAddressTest, ReadsSocketAddresses)
{
    struct Case {
        const char* name;
        QByteArray data;
        bool allowIPv6;
        std::optional<QString> expected;
    };
    // A full-length IPv4 address with only its family overwritten, so it is the family and not the
    // size that gets it refused.
    QByteArray unknownFamily = ipv4("10.0.0.1");
    const sa_family_t unix = AF_UNIX;
    std::memcpy(unknownFamily.data(), &unix, sizeof(unix));
    // Too little data must give no address. One byte is less than the family field itself; 6 and
    // 20 bytes hold the family but not the whole sockaddr_in or sockaddr_in6. An IPv4-mapped
    // address counts as IPv6 and keeps its "::ffff:" form.
    const Case cases[] = {
        {"IPv4", ipv4("192.168.1.20"), false, QStringLiteral("192.168.1.20")},
        {"IPv4 with IPv6 allowed", ipv4("255.255.255.255"), true, QStringLiteral("255.255.255.255")},
        {"IPv6 allowed", ipv6("2001:db8::1"), true, QStringLiteral("2001:db8::1")},
        {"IPv6 not allowed", ipv6("2001:db8::1"), false, std::nullopt},
        {"IPv4-mapped IPv6", ipv6("::ffff:10.0.0.1"), true, QStringLiteral("::ffff:10.0.0.1")},
        {"no bytes", QByteArray(), true, std::nullopt},
        {"one byte", QByteArray(1, char(AF_INET)), true, std::nullopt},
        {"IPv4 cut short", ipv4("10.0.0.1").left(6), true, std::nullopt},
        {"IPv6 cut short", ipv6("::1").left(20), true, std::nullopt},
        {"other family", unknownFamily, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrvOSCBrowser::IPAddressFromData(c.data, c.allowIPv6), c.expected);
    }
}

// The real browsing layer with no daemon to reach: the search cannot start, and nothing
// breaks. The system bus is pointed at a path that does not exist, so no real daemon is
// ever asked.
TEST(OrvAvahiBrowsingTest, WithoutADaemonTheSearchDoesNotStart)
{
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Asked separately, because qgetenv() gives an empty array both for a variable that is unset
    // and for one that is set but empty.
    const bool hadSaved = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    // Has to be set before the browser and the browsing object are made, since they look for the
    // bus with it.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovra-test-bus");
    {
        // The block ends the life of both objects before the variable is put back, so neither can
        // meet the real bus.
        OrvOSCBrowser browser;
        browser.setServiceType(QStringLiteral("_tovra._tcp."));
        browser.start();
        tovratest::drainEventLoop();
        EXPECT_FALSE(browser.running());

        OrvAvahiBrowsing browsing;
        const OrvNetServicePtr show = service(QStringLiteral("Show"));
        // Only the two outcomes of a resolution are noted; the other events do not matter here.
        struct Events : OrvBonjourBrowsingEvents {
            void domainSearchWillStart() override {}
            void domainFound(const QString&) override {}
            void domainSearchStopped() override {}
            void serviceFound(const OrvNetServicePtr&) override {}
            void serviceRemoved(const OrvNetServicePtr&) override {}
            void serviceSearchStopped() override {}
            void serviceResolved(const OrvNetServicePtr&) override { ++resolved; }
            void serviceDidNotResolve(const OrvNetServicePtr&, const QString& message) override { error = message; }
            int resolved = 0;
            QString error;
        } events;
        browsing.setEvents(&events);
        // The two requests fail in different ways: a search says so at once through its return
        // value, while resolve() returns nothing and reports through serviceDidNotResolve(), for
        // which the event loop has to run.
        EXPECT_FALSE(browsing.startServiceSearch(QStringLiteral("_tovra._tcp."), QStringLiteral("local.")));
        browsing.resolve(show, 5000ms);
        EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return !events.error.isEmpty(); }));
        EXPECT_EQ(events.resolved, 0);
    }
    if (hadSaved) {
        // The environment belongs to the whole process, so later tests must find it as it was,
        // unset included.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    } else {
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
