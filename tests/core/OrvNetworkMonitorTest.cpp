/*
 * Tests the network interface list of OrvNetworkMonitor, and the record and snapshot types beneath
 * it, against made-up links and addresses instead of the machine's own. The plain tests feed
 * dictionaries and snapshots straight to OrvNetworkInterface and OrvNetworkSnapshot and compare
 * the results. The fixture tests give the monitor a fake store whose state the test shares through
 * a mutex. A test edits that state, then either asks the monitor to read it again or calls
 * change(), which runs the store's handler on another thread. Announcements arrive only through
 * the event loop, so a test has to run the loop before it looks at the collected notifications.
 */
#include "core/OrvEnvironment.h"
#include "core/OrvMainThread.h"
#include "core/OrvNetworkMonitor.h"
#include "core/OrvNotificationCenter.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <linux/if_arp.h>

#include <QStringList>
#include <QVariantList>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Both flags are needed for a link to count as active; IFF_UP alone is a port that is enabled but
// has no carrier.
constexpr std::uint32_t upRunning = IFF_UP | IFF_RUNNING;

OrvNetworkLink link(int index, const QString& name, std::uint32_t flags = upRunning, std::uint16_t type = ARPHRD_ETHER)
{
    return OrvNetworkLink{index, name, type, flags};
}

std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d;
}

// Leaving out the broadcast means that the address has none, as on the point-to-point modem link
// below.
OrvNetworkAddress address(int index, std::uint32_t value, std::uint8_t prefix, std::optional<std::uint32_t> broadcast = std::nullopt)
{
    return OrvNetworkAddress{index, value, prefix, broadcast};
}

// A loopback, two Ethernet ports and a modem, listed out of index order.
OrvNetworkSnapshot studioNetwork()
{
    OrvNetworkSnapshot snapshot;
    // The tests edit these entries by position, so the order must stay: links[0] is eth1, links[2]
    // is ppp0 and links[3] is eth0. eth1 has only IFF_UP and therefore starts out inactive, while
    // the others start active.
    snapshot.links = {link(3, QStringLiteral("eth1"), IFF_UP), link(1, QStringLiteral("lo"), upRunning | IFF_LOOPBACK, ARPHRD_LOOPBACK),
                      link(4, QStringLiteral("ppp0"), upRunning, ARPHRD_PPP), link(2, QStringLiteral("eth0"))};
    // Addresses refer to links by index, not by position. eth0 (index 2) has two of them, with
    // addresses[1] the first, and eth1 (index 3) has none.
    snapshot.addresses = {address(1, ipv4(127, 0, 0, 1), 8), address(2, ipv4(192, 168, 1, 10), 24, ipv4(192, 168, 1, 255)),
                          address(2, ipv4(10, 0, 0, 5), 8, ipv4(10, 255, 255, 255)), address(4, ipv4(10, 64, 0, 2), 32)};
    return snapshot;
}

// What the store holds, shared with the test after the monitor has taken the store.
struct FakeStoreState {
    // Guards the fields below, which the test and the monitor's store both reach, possibly from
    // different threads.
    std::mutex mutex;
    // An empty optional plays a store that cannot be read, which differs from a snapshot without
    // links.
    std::optional<OrvNetworkSnapshot> current;
    // Set only between open() and close(); change() relies on it being there.
    OrvNetworkStore::ChangeHandler handler;
    bool open = false;
    // Counted separately from the open flag so that a needless second open or close shows up.
    int opens = 0;
    int closes = 0;
};

// The monitor owns the store, but the state behind it is shared, so the test can still read the
// counters and the open flag after the monitor and its store are destroyed.
class FakeStore : public OrvNetworkStore {
public:
    explicit FakeStore(std::shared_ptr<FakeStoreState> state) : m_state(std::move(state)) {}

    std::optional<OrvNetworkSnapshot> copySnapshot() override
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->current;
    }
    bool open(ChangeHandler handler) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->handler = std::move(handler);
        m_state->open = true;
        ++m_state->opens;
        return true;
    }
    void close() override
    {
        std::lock_guard lock(m_state->mutex);
        // Dropping the handler means no change can be delivered through a closed store.
        m_state->handler = nullptr;
        m_state->open = false;
        ++m_state->closes;
    }
    bool isOpen() const override
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->open;
    }

private:
    std::shared_ptr<FakeStoreState> m_state;
};

// Changes the fake system and reports it from a thread of its own, as the real store
// reports from its watcher thread.
void change(FakeStoreState& state, const OrvNetworkSnapshot& snapshot)
{
    // The handler is copied under the lock but called after the lock is released. The mutex is not
    // recursive, so a handler that called back into the store, for example copySnapshot(), would
    // otherwise block forever.
    OrvNetworkStore::ChangeHandler handler;
    {
        std::lock_guard lock(state.mutex);
        state.current = snapshot;
        handler = state.handler;
    }
    // Fails when the store is closed. The assertion leaves only this function, not the test that
    // called it.
    ASSERT_TRUE(handler);
    std::thread watcher([&] { handler(snapshot); });
    // Joining keeps the captured references valid and guarantees that the handler has finished
    // when change() returns.
    watcher.join();
}

struct MonitorFixture : ::testing::Test {
    std::shared_ptr<FakeStoreState> state = std::make_shared<FakeStoreState>();
    std::unique_ptr<OrvNetworkMonitor> monitor;
    std::vector<OrvNotification> notifications;
    bool allOnMainThread = true;
    // Declared last so that the members its callback writes to are constructed before it and
    // destroyed after it.
    OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        OrvNetworkMonitor::didObserveLinkChangesNotification(), nullptr, [this](const OrvNotification& n) {
            // Accumulated with &&, so a single delivery on another thread leaves the flag false
            // for the rest of the test.
            allOnMainThread = allOnMainThread && OrvMainThread::isMainThread();
            notifications.push_back(n);
        });

    // Must run before a test uses the monitor, which is null until then. The state is written
    // without the lock because no store shares it yet.
    void start(std::optional<OrvNetworkSnapshot> initial)
    {
        state->current = std::move(initial);
        monitor = std::make_unique<OrvNetworkMonitor>(std::make_unique<FakeStore>(state));
        // Replaces the default of 3000 ms so that tests need not wait. Even with 0 ms the
        // announcement still goes through the event loop.
        monitor->setLinkChangeDelay(0ms);
    }

    QStringList names() const
    {
        QStringList result;
        for (const OrvNetworkInterfacePtr& record : monitor->interfaces()) {
            result.append(record->bsdName());
        }
        return result;
    }

    static QList<OrvNetworkInterfacePtr> changedInterfaces(const OrvNotification& notification)
    {
        QList<OrvNetworkInterfacePtr> records;
        // A missing key gives an invalid QVariant, whose list is empty, so callers check the size
        // before they take an element.
        for (const QVariant& value : notification.userInfo.value(OrvNetworkMonitor::changedInterfacesKey()).toList()) {
            records.append(value.value<OrvNetworkInterfacePtr>());
        }
        return records;
    }
};

}  // namespace

TEST(OrvNetworkInterface, DerivedValuesAndTexts)
{
    OrvNetworkInterface record(QStringLiteral("2"));
    record.setInterfaceDictionary({{QStringLiteral("DeviceName"), QStringLiteral("eth0")},
                                   {QStringLiteral("UserDefinedName"), QStringLiteral("Stage LAN")},
                                   {QStringLiteral("Hardware"), QStringLiteral("Ethernet")},
                                   {QStringLiteral("Type"), QStringLiteral("Ethernet")}});
    record.setIPv4Dictionary({{QStringLiteral("Addresses"), QVariantList{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.5")}},
                              {QStringLiteral("BroadcastAddresses"), QVariantList{QStringLiteral("192.168.1.255")}}});
    EXPECT_EQ(record.bsdName(), QStringLiteral("eth0"));
    EXPECT_EQ(record.userDefinedName(), QStringLiteral("Stage LAN"));
    EXPECT_EQ(record.hardware(), QStringLiteral("Ethernet"));
    EXPECT_EQ(record.type(), QStringLiteral("Ethernet"));
    EXPECT_EQ(record.address(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(record.broadcastAddress(), QStringLiteral("192.168.1.255"));
    EXPECT_FALSE(record.isModem());
    EXPECT_EQ(record.description(), QStringLiteral("OrvNetworkInterface: eth0 (2) - Stage LAN"));

    // The record already has an address, but it is neither present nor active yet, so the text
    // says there is no connection.
    EXPECT_EQ(record.displayName(), QStringLiteral("Stage LAN (eth0) - No connection"));
    record.setPresent(true);
    record.setActive(true);
    EXPECT_EQ(record.displayName(), QStringLiteral("Stage LAN (eth0) - 192.168.1.10"));
    record.resetState();
    EXPECT_FALSE(record.isPresent());
    EXPECT_FALSE(record.isActive());

    // Entities of the wrong shape answer none rather than garbage.
    OrvNetworkInterface odd(QStringLiteral("9"));
    // The number 42 must not be turned into the text "42"; a device name that is not a string
    // counts as missing.
    odd.setInterfaceDictionary({{QStringLiteral("DeviceName"), 42}, {QStringLiteral("Hardware"), QStringLiteral("Modem")}});
    odd.setIPv4Dictionary({{QStringLiteral("Addresses"), QStringLiteral("not a list")}});
    EXPECT_TRUE(odd.bsdName().isNull());
    EXPECT_TRUE(odd.address().isNull());
    EXPECT_TRUE(odd.isModem());
}

TEST(OrvNetworkSnapshot, EntitiesOfLinksAndAddresses)
{
    const OrvNetworkSnapshot snapshot = studioNetwork();
    EXPECT_EQ(snapshot.ipv4Entity(QStringLiteral("eth0")),
              (QVariantMap{{QStringLiteral("Addresses"), QVariantList{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.5")}},
                           {QStringLiteral("SubnetMasks"), QVariantList{QStringLiteral("255.255.255.0"), QStringLiteral("255.0.0.0")}},
                           {QStringLiteral("BroadcastAddresses"), QVariantList{QStringLiteral("192.168.1.255"), QStringLiteral("10.255.255.255")}}}));
    // With no broadcast address the key is left out altogether instead of holding an empty list.
    EXPECT_EQ(snapshot.ipv4Entity(QStringLiteral("ppp0")),
              (QVariantMap{{QStringLiteral("Addresses"), QVariantList{QStringLiteral("10.64.0.2")}},
                           {QStringLiteral("SubnetMasks"), QVariantList{QStringLiteral("255.255.255.255")}}}));
    // A link without addresses and a name that no link has both give an empty map, so this call
    // cannot tell them apart; linkEntity() below can.
    EXPECT_TRUE(snapshot.ipv4Entity(QStringLiteral("eth1")).isEmpty());
    EXPECT_TRUE(snapshot.ipv4Entity(QStringLiteral("wlan0")).isEmpty());

    OrvNetworkSnapshot anyRoute;
    anyRoute.links = {link(5, QStringLiteral("tun0"), upRunning, ARPHRD_NONE)};
    // Prefix 0 is the edge case of the mask calculation: shifting a 32-bit value by 32 is
    // undefined in C++, so a plain shift would not do. The mask has to be 0.0.0.0.
    anyRoute.addresses = {address(5, ipv4(10, 8, 0, 1), 0)};
    EXPECT_EQ(anyRoute.ipv4Entity(QStringLiteral("tun0")).value(QStringLiteral("SubnetMasks")), QVariantList{QStringLiteral("0.0.0.0")});
    // For this link type the Hardware and Type keys are absent, and the user-defined name falls
    // back to the device name.
    EXPECT_EQ(OrvNetworkSnapshot::interfaceEntity(anyRoute.links.first()),
              (QVariantMap{{QStringLiteral("DeviceName"), QStringLiteral("tun0")}, {QStringLiteral("UserDefinedName"), QStringLiteral("tun0")}}));

    EXPECT_EQ(snapshot.linkEntity(QStringLiteral("eth0")), (QVariantMap{{QStringLiteral("Active"), true}}));
    // An inactive link gives Active false, whereas an unknown or null name gives no entity at all.
    EXPECT_EQ(snapshot.linkEntity(QStringLiteral("eth1")), (QVariantMap{{QStringLiteral("Active"), false}}));
    EXPECT_EQ(snapshot.linkEntity(QStringLiteral("wlan0")), std::nullopt);
    EXPECT_EQ(snapshot.linkEntity(QString()), std::nullopt);
}

TEST(OrvNetworkSnapshot, ChangedNamesAreThoseWhoseLinkOrIPv4StateDiffers)
{
    const OrvNetworkSnapshot base = studioNetwork();
    // Each case edits its own copy, so the base stays intact and the cases do not affect one
    // another.
    const auto edited = [&](const std::function<void(OrvNetworkSnapshot&)>& edit) {
        OrvNetworkSnapshot copy = base;
        edit(copy);
        return copy;
    };
    // The names come from comparing active state and addresses, not raw flags: going from IFF_UP |
    // IFF_RUNNING to IFF_UP reports eth0, while adding IFF_PROMISC reports nothing. Removing eth1
    // is reported although it was inactive and had no address, since its link entity disappears. A
    // rename reports both the old and the new name, and a link without a name is never reported.
    const struct {
        const char* what;
        OrvNetworkSnapshot after;
        QStringList expected;
    } cases[] = {
        {"nothing", base, {}},
        {"cable out", edited([](OrvNetworkSnapshot& s) { s.links[3].flags = IFF_UP; }), {QStringLiteral("eth0")}},
        {"cable in", edited([](OrvNetworkSnapshot& s) { s.links[0].flags = upRunning; }), {QStringLiteral("eth1")}},
        {"other flags only", edited([](OrvNetworkSnapshot& s) { s.links[3].flags |= IFF_PROMISC; }), {}},
        {"new address", edited([&](OrvNetworkSnapshot& s) { s.addresses.append(address(3, ipv4(2, 0, 0, 1), 8)); }), {QStringLiteral("eth1")}},
        {"address moved", edited([&](OrvNetworkSnapshot& s) { s.addresses[1].address = ipv4(192, 168, 1, 11); }), {QStringLiteral("eth0")}},
        {"link gone", edited([](OrvNetworkSnapshot& s) { s.links.removeAt(0); }), {QStringLiteral("eth1")}},
        {"link renamed", edited([](OrvNetworkSnapshot& s) { s.links[0].name = QStringLiteral("dmx"); }), {QStringLiteral("dmx"), QStringLiteral("eth1")}},
        {"unnamed link added", edited([](OrvNetworkSnapshot& s) { s.links.append(link(9, QString())); }), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OrvNetworkSnapshot::changedNames(base, c.after), c.expected);
    }
}

TEST_F(MonitorFixture, ListsInterfacesInServiceOrderWithoutModems)
{
    start(studioNetwork());
    // The snapshot lists eth1, lo, ppp0, eth0, but the result follows the indexes 1, 2, 3. ppp0
    // with index 4 is left out as a modem.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("lo"), QStringLiteral("eth0"), QStringLiteral("eth1")}));
    EXPECT_EQ(monitor->interfaceWithBSDName(QStringLiteral("ppp0")), nullptr);

    const OrvNetworkInterfacePtr eth0 = monitor->interfaceWithBSDName(QStringLiteral("eth0"));
    ASSERT_NE(eth0, nullptr);
    // The service ID is the link index written as text.
    EXPECT_EQ(eth0->serviceID(), QStringLiteral("2"));
    EXPECT_EQ(eth0->userDefinedName(), QStringLiteral("eth0"));
    EXPECT_EQ(eth0->address(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(eth0->broadcastAddress(), QStringLiteral("192.168.1.255"));
    EXPECT_TRUE(eth0->isPresent());
    EXPECT_TRUE(eth0->isActive());
    EXPECT_EQ(eth0->displayName(), QStringLiteral("eth0 (eth0) - 192.168.1.10"));

    const OrvNetworkInterfacePtr eth1 = monitor->interfaceWithBSDName(QStringLiteral("eth1"));
    ASSERT_NE(eth1, nullptr);
    EXPECT_TRUE(eth1->isPresent());
    EXPECT_FALSE(eth1->isActive());
    EXPECT_EQ(eth1->displayName(), QStringLiteral("eth1 (eth1) - No connection"));

    EXPECT_EQ(monitor->interfaceWithBSDName(QString()), nullptr);
    EXPECT_EQ(monitor->interfaceWithBSDName(QStringLiteral("wlan0")), nullptr);
    EXPECT_EQ(monitor->linkChangeDelay(), 0ms);
    // A monitor whose delay was never set shows the default.
    EXPECT_EQ(OrvNetworkMonitor(std::make_unique<FakeStore>(std::make_shared<FakeStoreState>())).linkChangeDelay(), 3000ms);
}

TEST_F(MonitorFixture, WithoutAServiceOrderTheListStaysEmptyAndOneLineIsLogged)
{
    // The capture has to exist before start(), because the line is logged while the monitor is
    // being set up.
    tovratest::LogCapture log;
    start(std::nullopt);
    EXPECT_TRUE(monitor->interfaces().isEmpty());
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("NetworkManager: Couldn't find IPv4 Services Setup")});
}

TEST_F(MonitorFixture, AnUnnamedLinkIsSkippedAndLoggedOnlyInDetail)
{
    OrvNetworkSnapshot snapshot;
    snapshot.links = {link(1, QStringLiteral("lo"), upRunning, ARPHRD_LOOPBACK), link(7, QString())};
    // The log level is global, so it is saved here and put back at the end. The checks in the loop
    // are EXPECTs, which do not leave the test early, so a failed one cannot skip the restore.
    const int level = OrvEnvironment::logLevel();
    for (const int logLevel : {2, 3}) {
        SCOPED_TRACE(logLevel);
        OrvEnvironment::setLogLevel(logLevel);
        // The old monitor goes first and the state is replaced, so each round starts with a new
        // store and an empty interface list.
        monitor.reset();
        state = std::make_shared<FakeStoreState>();
        tovratest::LogCapture log;
        start(snapshot);
        EXPECT_EQ(names(), QStringList{QStringLiteral("lo")});
        // The two spaces and the trailing dash come from the empty device name and user-defined
        // name in the record's description.
        EXPECT_EQ(log.messages(), logLevel >= 3 ? QStringList{QStringLiteral("Couldn't get BSD name from network interface, skipping: OrvNetworkInterface:  (7) - ")}
                                                : QStringList{});
    }
    OrvEnvironment::setLogLevel(level);
}

TEST_F(MonitorFixture, RefreshingKeepsTheOrderAndTheVanishedNames)
{
    start(studioNetwork());
    const OrvNetworkInterfacePtr oldEth0 = monitor->interfaceWithBSDName(QStringLiteral("eth0"));

    // eth0 comes back under a new index, a new port appears, eth1 is gone.
    OrvNetworkSnapshot later;
    later.links = {link(6, QStringLiteral("eth0")), link(1, QStringLiteral("lo"), upRunning, ARPHRD_LOOPBACK), link(5, QStringLiteral("eth2"))};
    {
        std::lock_guard lock(state->mutex);
        state->current = later;
    }
    monitor->refreshInterfaces();
    // The second refresh sees the same state and must neither duplicate nor reorder anything.
    monitor->refreshInterfaces();
    // Names already known keep their places: eth0 stays second although its index is now 6, above
    // eth2's 5. The vanished eth1 stays listed, and the new eth2 goes to the end.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("lo"), QStringLiteral("eth0"), QStringLiteral("eth1"), QStringLiteral("eth2")}));

    const OrvNetworkInterfacePtr eth0 = monitor->interfaceWithBSDName(QStringLiteral("eth0"));
    // The name keeps its place, but the record behind it is a new object, so a pointer taken
    // before a refresh can be out of date.
    EXPECT_NE(eth0, oldEth0);
    EXPECT_EQ(eth0->serviceID(), QStringLiteral("6"));
    // The later snapshot has no addresses, so the one from the first reading must not survive.
    EXPECT_TRUE(eth0->address().isNull());

    const OrvNetworkInterfacePtr eth1 = monitor->interfaceWithBSDName(QStringLiteral("eth1"));
    ASSERT_NE(eth1, nullptr);
    EXPECT_FALSE(eth1->isPresent());
    EXPECT_FALSE(eth1->isActive());

    // A store that cannot be read leaves every record without a link.
    {
        std::lock_guard lock(state->mutex);
        state->current.reset();
    }
    tovratest::LogCapture log;
    monitor->refreshInterfaces();
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("NetworkManager: Couldn't find IPv4 Services Setup")});
    // A failed reading keeps all four names and clears only their state.
    EXPECT_EQ(names().size(), 4);
    for (const OrvNetworkInterfacePtr& record : monitor->interfaces()) {
        EXPECT_FALSE(record->isPresent()) << record->bsdName().toStdString();
    }
}

TEST_F(MonitorFixture, LinkStateOfGivenRecords)
{
    start(OrvNetworkSnapshot());
    const struct {
        const char* what;
        // Flags of 0 mean a link that exists but is down, which still counts as present; only a
        // missing link makes a record not present.
        std::optional<std::uint32_t> flags;  // none: no such link
        bool present;
        bool active;
    } cases[] = {
        {"up and running", upRunning, true, true},
        {"up without carrier", IFF_UP, true, false},
        {"down", 0u, true, false},
        {"running but down", IFF_RUNNING, true, false},
        {"no link entity", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrvNetworkSnapshot snapshot;
        if (c.flags) {
            snapshot.links = {link(2, QStringLiteral("eth0"), *c.flags)};
        }
        {
            std::lock_guard lock(state->mutex);
            state->current = snapshot;
        }
        auto record = std::make_shared<OrvNetworkInterface>(QStringLiteral("2"));
        record->setInterfaceDictionary({{QStringLiteral("DeviceName"), QStringLiteral("eth0")}});
        // Both start as true so that an expected false proves that the refresh wrote the value.
        // With false as the start, a refresh that did nothing would pass those cases.
        record->setPresent(true);
        record->setActive(true);
        // The null entry checks that the refresh skips it instead of dereferencing it.
        monitor->refreshInterfaces({record, nullptr});
        EXPECT_EQ(record->isPresent(), c.present);
        EXPECT_EQ(record->isActive(), c.active);
    }
}

TEST_F(MonitorFixture, UnpluggingACableAnnouncesThatInterfaceOnTheMainThread)
{
    start(studioNetwork());
    OrvNetworkSnapshot unplugged = studioNetwork();
    unplugged.links[3].flags = IFF_UP;
    change(*state, unplugged);
    EXPECT_TRUE(notifications.empty());  // never before the delay, never on the store's thread

    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !notifications.empty(); }));
    // Runs whatever is still queued, so that a second announcement would be caught by the count
    // below.
    tovratest::drainEventLoop();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_TRUE(allOnMainThread);
    EXPECT_EQ(notifications[0].object, monitor.get());
    const QList<OrvNetworkInterfacePtr> changed = changedInterfaces(notifications[0]);
    ASSERT_EQ(changed.size(), 1);
    // The notification carries the very record that the monitor lists, not a copy.
    EXPECT_EQ(changed[0], monitor->interfaceWithBSDName(QStringLiteral("eth0")));
    EXPECT_TRUE(changed[0]->isPresent());
    EXPECT_FALSE(changed[0]->isActive());
    // eth0 still has its address in the unplugged snapshot, but an inactive link is shown without
    // it.
    EXPECT_TRUE(changed[0]->displayName().endsWith(QStringLiteral("No connection")));
}

TEST_F(MonitorFixture, OnlyRealChangesOfKnownInterfacesAreAnnounced)
{
    start(studioNetwork());
    // The changes build up in one snapshot, and each is reported before the event loop runs. The
    // single announcement must therefore name eth0 alone, for its new address, and nothing from
    // the earlier steps.
    OrvNetworkSnapshot snapshot = studioNetwork();
    change(*state, snapshot);                   // the same state again
    snapshot.links[3].flags |= IFF_PROMISC;     // a flag that is not the link state
    change(*state, snapshot);
    snapshot.links.append(link(8, QStringLiteral("eth5")));  // a port the list does not know yet
    change(*state, snapshot);
    // Position 0 is eth1, which had no carrier to begin with: going from IFF_UP to 0 leaves it
    // inactive, so its state does not change.
    snapshot.links[0].flags = 0;                // the modem's link: never in the list
    // Position 2 is ppp0. It does go from active to inactive, but modems are not in the list, so
    // it must not be announced.
    snapshot.links[2].flags = 0;
    change(*state, snapshot);

    // eth0 gets another address; the announced record must show it.
    snapshot.addresses[1].address = ipv4(192, 168, 1, 42);
    change(*state, snapshot);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !notifications.empty(); }));
    tovratest::drainEventLoop();

    ASSERT_EQ(notifications.size(), 1u);
    const QList<OrvNetworkInterfacePtr> changed = changedInterfaces(notifications[0]);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0]->bsdName(), QStringLiteral("eth0"));
    EXPECT_EQ(changed[0]->address(), QStringLiteral("192.168.1.42"));
    EXPECT_EQ(changed[0]->displayName(), QStringLiteral("eth0 (eth0) - 192.168.1.42"));
    // eth5 was not announced and has not been added either; the list is the same as after start().
    EXPECT_EQ(names(), (QStringList{QStringLiteral("lo"), QStringLiteral("eth0"), QStringLiteral("eth1")}));
}

TEST_F(MonitorFixture, DestroyingTheMonitorClosesTheStoreAndDropsAPendingAnnouncement)
{
    start(studioNetwork());
    EXPECT_EQ(state->opens, 1);
    OrvNetworkSnapshot unplugged = studioNetwork();
    unplugged.links[3].flags = 0;
    // The handler has run when this returns, but the event loop has not, so the announcement is
    // still waiting when the monitor is destroyed.
    change(*state, unplugged);
    monitor.reset();
    EXPECT_EQ(state->closes, 1);
    EXPECT_FALSE(state->open);
    tovratest::drainEventLoop();
    // The second pass runs anything that the first one may have queued.
    tovratest::drainEventLoop();
    EXPECT_TRUE(notifications.empty());
}

TEST_F(MonitorFixture, DetachingClosesTheStoreAndAskingForItOpensItAgain)
{
    start(studioNetwork());
    monitor->detachFromStore();
    EXPECT_FALSE(state->open);
    // Detaching twice must close the store only once.
    monitor->detachFromStore();
    EXPECT_EQ(state->closes, 1);

    OrvNetworkSnapshot unplugged = studioNetwork();
    unplugged.links[3].flags = 0;
    {
        // Written directly rather than through change(), which would fail here because a closed
        // store has no handler.
        std::lock_guard lock(state->mutex);
        state->current = unplugged;
    }
    // Asking for the store is what opens it again, so this call has a side effect, and the checks
    // below depend on it.
    ASSERT_NE(monitor->store(), nullptr);
    EXPECT_TRUE(state->open);
    EXPECT_EQ(state->opens, 2);
    // Opening reads the interfaces again.
    EXPECT_FALSE(monitor->interfaceWithBSDName(QStringLiteral("eth0"))->isActive());
    // Attaching while the store is already open must not open it a second time.
    monitor->attachToStore();
    EXPECT_EQ(state->opens, 2);
}
