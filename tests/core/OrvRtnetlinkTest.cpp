/*
 * Builds rtnetlink datagrams byte by byte to check what the parser accepts and refuses, then runs
 * the store and the monitor against the kernel's own loopback interface. The builders nest:
 * attributes go into a link or address body, the body into a message, and concat() strings
 * messages into one datagram. Stated lengths can be overridden separately from the real ones,
 * which is how most broken input is made. The last test brings up a loopback interface in a
 * private network namespace and skips itself where none can be made.
 */
#include "core/OrvNetworkMonitor.h"
#include "core/OrvNotificationCenter.h"
#include "core/OrvRtnetlinkParser.h"
#include "core/OrvRtnetlinkStore.h"
#include "support/EventLoop.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::byte>;

// Copies the object's bytes as they lie in memory, so T must be trivially copyable. Netlink
// headers use the host's byte order, and no conversion is needed.
template <typename T>
void appendStruct(Bytes& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const std::byte*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

void append(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// Netlink aligns messages and attributes to four bytes. The count runs from the start of this
// buffer, so it is right only for a buffer that will itself be placed on such a boundary.
void pad(Bytes& bytes)
{
    while (bytes.size() % 4 != 0) {
        bytes.push_back(std::byte{0});
    }
}

// Each value becomes one byte, of which the cast keeps the low eight bits. The result is not
// padded, so it can also serve as a ragged tail.
Bytes raw(std::initializer_list<int> values)
{
    Bytes bytes;
    for (int v : values) {
        bytes.push_back(static_cast<std::byte>(v));
    }
    return bytes;
}

Bytes text(const char* value, bool terminated = true)
{
    Bytes bytes;
    for (const char* c = value; *c != 0; ++c) {
        bytes.push_back(static_cast<std::byte>(*c));
    }
    if (terminated) {
        bytes.push_back(std::byte{0});
    }
    return bytes;
}

// One attribute; the stated length may be overridden to build broken ones.
Bytes attribute(std::uint16_t type, const Bytes& payload, std::optional<std::uint16_t> statedLength = std::nullopt)
{
    Bytes bytes;
    // The length is taken before padding, as netlink wants it: "eth0" with its terminator states 4
    // + 5 = 9 bytes and occupies 12.
    appendStruct(bytes, rtattr{statedLength.value_or(static_cast<std::uint16_t>(sizeof(rtattr) + payload.size())), type});
    append(bytes, payload);
    pad(bytes);
    return bytes;
}

// The default sequence of 7 is the one the tests ask the parser for; another number makes the
// message a reply to some other request. As with attributes, the stated length leaves out the
// padding.
Bytes message(std::uint16_t type, const Bytes& body, std::uint32_t sequence = 7, std::uint16_t flags = NLM_F_MULTI,
              std::optional<std::uint32_t> statedLength = std::nullopt)
{
    Bytes bytes;
    appendStruct(bytes, nlmsghdr{statedLength.value_or(static_cast<std::uint32_t>(sizeof(nlmsghdr) + body.size())), type, flags, sequence, 0});
    append(bytes, body);
    pad(bytes);
    return bytes;
}

// The type here is the hardware type, such as ARPHRD_ETHER, and not the message type that
// message() takes.
Bytes linkBody(int index, std::uint16_t type, std::uint32_t flags, const Bytes& attributes)
{
    Bytes bytes;
    ifinfomsg info {};
    info.ifi_family = AF_UNSPEC;
    info.ifi_type = type;
    info.ifi_index = index;
    info.ifi_flags = flags;
    appendStruct(bytes, info);
    append(bytes, attributes);
    return bytes;
}

// Neither prefix nor index is checked, so that a prefix of 33 or an index of 0x80000000 can be
// built for the refusal cases.
Bytes addressBody(std::uint8_t family, std::uint8_t prefix, std::uint32_t index, const Bytes& attributes)
{
    Bytes bytes;
    ifaddrmsg info {};
    info.ifa_family = family;
    info.ifa_prefixlen = prefix;
    info.ifa_index = index;
    appendStruct(bytes, info);
    append(bytes, attributes);
    return bytes;
}

// An error reply carries a negative errno, or 0 for an acknowledgement, followed by the header of
// the request it answers. That header is left zeroed here.
Bytes errorBody(int error)
{
    Bytes bytes;
    appendStruct(bytes, error);
    appendStruct(bytes, nlmsghdr{});
    return bytes;
}

// Joins the parts as they are. Messages and attributes arrive already padded, so the next part
// starts aligned; a raw part keeps its odd length.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts) {
        append(bytes, part);
    }
    return bytes;
}

// Parses a copy in an allocation of exactly the datagram's size, so that the sanitizer
// catches any read past its end.
OrvResult<OrvRtnetlinkBatch> parseExactPrefix(const Bytes& bytes, std::size_t size, std::optional<std::uint32_t> sequence = std::nullopt)
{
    // size must not exceed bytes.size(). It may be 0, for which new[] still returns a pointer that
    // is not null.
    std::unique_ptr<std::byte[]> exact(new std::byte[size]);
    std::memcpy(exact.get(), bytes.data(), size);
    return OrvRtnetlinkParser::parse(exact.get(), size, sequence);
}

OrvResult<OrvRtnetlinkBatch> parseExact(const Bytes& bytes, std::optional<std::uint32_t> sequence = std::nullopt)
{
    return parseExactPrefix(bytes, bytes.size(), sequence);
}

// The MTU comes before the name, so the parser has to step over an attribute it does not report to
// reach the one it does.
Bytes loopbackLink()
{
    return message(RTM_NEWLINK, linkBody(1, ARPHRD_LOOPBACK, IFF_UP | IFF_RUNNING | IFF_LOOPBACK,
                                         concat({attribute(IFLA_MTU, raw({0, 0, 1, 0})), attribute(IFLA_IFNAME, text("lo"))})));
}

Bytes validDump()
{
    return concat({
        loopbackLink(),
        message(RTM_NEWLINK, linkBody(2, ARPHRD_ETHER, IFF_UP, attribute(IFLA_IFNAME, text("eth0")))),
        message(RTM_NEWLINK, linkBody(3, ARPHRD_ETHER, 0, {})),  // no name
        message(RTM_NEWADDR, addressBody(AF_INET, 8, 1, concat({attribute(IFA_ADDRESS, raw({127, 0, 0, 1})), attribute(IFA_LOCAL, raw({127, 0, 0, 1})),
                                                                 attribute(IFA_LABEL, text("lo"))}))),
        message(RTM_NEWADDR, addressBody(AF_INET6, 128, 1, attribute(IFA_ADDRESS, Bytes(16)))),
        // Point to point: IFA_ADDRESS is the far end.
        message(RTM_NEWADDR, addressBody(AF_INET, 32, 2, concat({attribute(IFA_LOCAL, raw({10, 0, 0, 1})), attribute(IFA_ADDRESS, raw({10, 0, 0, 2}))}))),
        message(RTM_NEWADDR, addressBody(AF_INET, 24, 2, concat({attribute(IFA_ADDRESS, raw({192, 168, 1, 10})), attribute(IFA_BROADCAST, raw({192, 168, 1, 255}))}))),
        message(NLMSG_DONE, raw({0, 0, 0, 0})),
    });
}

}  // namespace

TEST(OrvRtnetlinkParser, ReadsTheLinksAndIPv4AddressesOfADump)
{
    const auto batch = parseExact(validDump(), 7u);
    ASSERT_TRUE(batch.has_value()) << batch.error().message().toStdString();
    EXPECT_TRUE(batch->done);
    EXPECT_FALSE(batch->interrupted);
    EXPECT_EQ(batch->errorNumber, 0);
    // Three link and four address messages. The IPv6 address is counted here although it adds
    // nothing to the addresses below.
    EXPECT_EQ(batch->linkOrAddressMessages, 7);
    EXPECT_EQ(batch->links, (QList<OrvNetworkLink>{{1, QStringLiteral("lo"), ARPHRD_LOOPBACK, IFF_UP | IFF_RUNNING | IFF_LOOPBACK},
                                                   {2, QStringLiteral("eth0"), ARPHRD_ETHER, IFF_UP},
                                                   {3, QString(), ARPHRD_ETHER, 0}}));
    EXPECT_EQ(batch->addresses, (QList<OrvNetworkAddress>{{1, 0x7F000001u, 8, std::nullopt}, {2, 0x0A000001u, 32, std::nullopt},
                                                          {2, 0xC0A8010Au, 24, 0xC0A801FFu}}));
}

TEST(OrvRtnetlinkParser, SequencesEndsAndErrorReplies)
{
    // A late reply to an earlier request, its end included, is passed over.
    const Bytes mixed = concat({message(RTM_NEWLINK, linkBody(9, ARPHRD_ETHER, 0, attribute(IFLA_IFNAME, text("old"))), 6),
                                message(NLMSG_DONE, raw({0, 0, 0, 0}), 6), loopbackLink(), message(NLMSG_DONE, raw({0, 0, 0, 0}))});
    // Asked for sequence 7, the parser skips the link and the end marked 6 and goes on to the
    // loopback behind them.
    auto batch = parseExact(mixed, 7u);
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->links.size(), 1);
    EXPECT_EQ(batch->links[0].name, QStringLiteral("lo"));
    EXPECT_TRUE(batch->done);
    // Without a sequence every message counts, and the first end stops the reading.
    batch = parseExact(mixed);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->links.size(), 1);
    EXPECT_EQ(batch->links[0].name, QStringLiteral("old"));

    // The kernel sets NLM_F_DUMP_INTR when its tables changed during a dump. The batch is still
    // returned, and the flag tells the caller that its contents may not fit together.
    batch = parseExact(message(RTM_NEWLINK, linkBody(1, ARPHRD_LOOPBACK, 0, {}), 7, NLM_F_MULTI | NLM_F_DUMP_INTR));
    ASSERT_TRUE(batch.has_value());
    EXPECT_TRUE(batch->interrupted);

    // Code 0 is an acknowledgement and does not end the reading. Negative codes turn into their
    // positive errno, so -EPERM gives EPERM. INT_MIN has no positive counterpart in an int, and a
    // positive code is no valid reply; both become EINVAL.
    const struct {
        int code;
        int errorNumber;
        bool done;
    } replies[] = {{0, 0, false}, {-EPERM, EPERM, true}, {-EBUSY, EBUSY, true}, {INT_MIN, EINVAL, true}, {5, EINVAL, true}};
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.code);
        batch = parseExact(message(NLMSG_ERROR, errorBody(reply.code)));
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->errorNumber, reply.errorNumber);
        EXPECT_EQ(batch->done, reply.done);
    }
}

TEST(OrvRtnetlinkParser, RefusesMalformedDatagrams)
{
    const Bytes name = attribute(IFLA_IFNAME, text("eth0"));
    // Each entry breaks one rule. A stated 8 is less than the 16-byte header, and 0xFFFFFFFF would
    // wrap to 0 if it were rounded up to four in 32 bits. The attribute stating 40 bytes occupies
    // 8, and the messages behind it keep the overrun inside the datagram, so only a check against
    // the message's own end can catch it. Index 0x80000000 is one more than an int can hold.
    const struct {
        const char* what;
        Bytes bytes;
        int code;
    } cases[] = {
        {"header cut short", raw({40, 0, 0, 0, 16, 0, 2, 0, 7, 0}), OrvRtnetlinkParser::Truncated},
        {"stated length below the header", message(RTM_NEWLINK, linkBody(1, 0, 0, {}), 7, 0, 8u), OrvRtnetlinkParser::BadLength},
        {"stated length past the datagram", message(RTM_NEWLINK, linkBody(1, 0, 0, {}), 7, 0, 200u), OrvRtnetlinkParser::BadLength},
        {"stated length near the maximum", message(RTM_NEWLINK, linkBody(1, 0, 0, {}), 7, 0, 0xFFFFFFFFu), OrvRtnetlinkParser::BadLength},
        {"trailing bytes after a message", concat({loopbackLink(), raw({1, 2, 3, 4, 5, 6, 7, 8})}), OrvRtnetlinkParser::Truncated},
        {"link message shorter than its header", message(RTM_NEWLINK, raw({0, 0, 0, 0, 1, 0, 0, 0})), OrvRtnetlinkParser::Truncated},
        {"address message shorter than its header", message(RTM_NEWADDR, raw({AF_INET, 24, 0, 0})), OrvRtnetlinkParser::Truncated},
        {"attribute length below its header", message(RTM_NEWLINK, linkBody(2, 1, 0, attribute(IFLA_IFNAME, {}, 2))), OrvRtnetlinkParser::BadAttribute},
        // Runs past its message into the next one, which is still inside the datagram.
        {"attribute running past its message",
         concat({message(RTM_NEWLINK, linkBody(2, 1, 0, attribute(IFLA_IFNAME, text("eth"), 40))), loopbackLink(), loopbackLink()}),
         OrvRtnetlinkParser::BadAttribute},
        {"attribute header cut short", message(RTM_NEWLINK, concat({linkBody(2, 1, 0, name), raw({8, 0})})), OrvRtnetlinkParser::Truncated},
        {"name without its terminator", message(RTM_NEWLINK, linkBody(2, 1, 0, attribute(IFLA_IFNAME, text("eth0", false)))), OrvRtnetlinkParser::BadValue},
        {"IPv4 address of three bytes", message(RTM_NEWADDR, addressBody(AF_INET, 24, 2, attribute(IFA_LOCAL, raw({10, 0, 0})))), OrvRtnetlinkParser::BadValue},
        {"IPv4 broadcast of sixteen bytes", message(RTM_NEWADDR, addressBody(AF_INET, 24, 2, attribute(IFA_BROADCAST, Bytes(16)))), OrvRtnetlinkParser::BadValue},
        {"prefix longer than 32", message(RTM_NEWADDR, addressBody(AF_INET, 33, 2, attribute(IFA_LOCAL, raw({10, 0, 0, 1})))), OrvRtnetlinkParser::BadValue},
        {"interface index beyond int", message(RTM_NEWADDR, addressBody(AF_INET, 24, 0x80000000u, {})), OrvRtnetlinkParser::BadValue},
        {"error reply without its code", message(NLMSG_ERROR, raw({0xFF, 0xFF})), OrvRtnetlinkParser::Truncated},
        {"lost messages", message(NLMSG_OVERRUN, {}), OrvRtnetlinkParser::BadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Behind a good message, so that the whole datagram is seen to be refused.
        const auto batch = parseExact(concat({loopbackLink(), c.bytes}));
        ASSERT_FALSE(batch.has_value());
        EXPECT_EQ(batch.error().code(), c.code) << batch.error().message().toStdString();
        EXPECT_EQ(batch.error().domain(), OrvRtnetlinkParser::errorDomain());
    }
}

// A cut on a message boundary leaves a shorter but good datagram, and other cuts may be refused.
// The loop therefore demands no particular outcome; its weight lies in the exact allocation, which
// exposes a read past the cut.
TEST(OrvRtnetlinkParser, EveryCutOfAGoodDatagramIsReadOrRefusedWithinItsBytes)
{
    const Bytes dump = validDump();
    for (std::size_t size = 0; size <= dump.size(); ++size) {
        SCOPED_TRACE(size);
        const auto batch = parseExactPrefix(dump, size);
        if (batch) {
            EXPECT_LE(batch->links.size(), 3);
        }
    }
    // A null pointer has to give a batch and not an error, even with a size of 16.
    EXPECT_TRUE(OrvRtnetlinkParser::parse(nullptr, 16).has_value());
}

TEST(OrvRtnetlinkStore, ReadsTheLoopbackInterface)
{
    OrvRtnetlinkStore store;
    // The store has not been opened yet; a snapshot can be taken without its listening thread.
    std::optional<OrvNetworkSnapshot> snapshot = store.copySnapshot();
    ASSERT_TRUE(snapshot.has_value());
    const auto lo = std::find_if(snapshot->links.cbegin(), snapshot->links.cend(), [](const OrvNetworkLink& l) { return l.name == QStringLiteral("lo"); });
    ASSERT_NE(lo, snapshot->links.cend());
    EXPECT_EQ(lo->type, ARPHRD_LOOPBACK);
    // The loopback may be down, for instance in a fresh network namespace, and then need not have
    // an address.
    if ((lo->flags & IFF_UP) != 0) {
        EXPECT_TRUE(snapshot->ipv4Entity(QStringLiteral("lo")).value(QStringLiteral("Addresses")).toList().contains(QStringLiteral("127.0.0.1")));
    }

    // Open, the store reads through its own request socket; closing joins its thread.
    ASSERT_TRUE(store.open([](const OrvNetworkSnapshot&) {}));
    EXPECT_TRUE(store.isOpen());
    EXPECT_EQ(store.copySnapshot()->serviceOrder().first().index, snapshot->serviceOrder().first().index);
    store.close();
    EXPECT_FALSE(store.isOpen());

    // The monitor takes ownership of a second store, so the closed one above plays no part in this
    // check.
    OrvNetworkMonitor monitor(std::make_unique<OrvRtnetlinkStore>());
    const OrvNetworkInterfacePtr record = monitor.interfaceWithBSDName(QStringLiteral("lo"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hardware(), QStringLiteral("Loopback"));
    EXPECT_TRUE(record->isPresent());
}

namespace {

// Moves the calling thread into a network namespace of its own for its lifetime and
// back afterwards; not possible without the right to make namespaces.
class PrivateNetworkNamespace {
public:
    // The descriptor of the current namespace must be opened before unshare(), as the same path
    // names the new namespace afterwards. Both thread-self and unshare() concern the calling
    // thread only. If either step fails, m_original ends up negative, which entered() reports as
    // false.
    PrivateNetworkNamespace() : m_original(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        if (m_original >= 0 && ::unshare(CLONE_NEWNET) != 0) {
            ::close(m_original);
            m_original = -1;
        }
    }
    // Brings the thread back on early exits as well, such as a skipped test or a failed assertion
    // inside the scope.
    ~PrivateNetworkNamespace() { leave(); }
    // A copy would hold the same descriptor, and both objects would close it.
    PrivateNetworkNamespace(const PrivateNetworkNamespace&) = delete;
    PrivateNetworkNamespace& operator=(const PrivateNetworkNamespace&) = delete;

    bool entered() const { return m_original >= 0; }
    // Has to run on the thread that made the object, since setns() moves only its caller. Calling
    // it again is harmless: m_original is then -1 and the answer is true, which is also how the
    // destructor finds nothing left to do.
    bool leave()
    {
        if (m_original < 0) {
            return true;
        }
        const bool back = ::setns(m_original, CLONE_NEWNET) == 0;
        ::close(m_original);
        m_original = -1;
        return back;
    }

private:
    int m_original;
};

}  // namespace

TEST(OrvRtnetlinkStore, AnnouncesTheLoopbackComingUpInANamespace)
{
    // Both are declared outside the block because they must outlive the stay in the namespace.
    std::unique_ptr<OrvNetworkMonitor> monitor;
    int control = -1;
    {
        PrivateNetworkNamespace ns;
        if (!ns.entered()) {
            GTEST_SKIP() << "no network namespace can be made here";
        }
        // Sockets stay in the namespace they were made in.
        monitor = std::make_unique<OrvNetworkMonitor>(std::make_unique<OrvRtnetlinkStore>());
        // The socket carries no data and is only a handle for the ioctl below. Made inside the
        // namespace, it lets that call reach the private loopback and not the host's.
        control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_TRUE(ns.leave());
    }
    ASSERT_GE(control, 0);
    // Without a delay, changes are announced as they come and the test need not wait for them to
    // be gathered.
    monitor->setLinkChangeDelay(0ms);
    // A new network namespace has a loopback interface, but it is down: present, not active and
    // without an address.
    const OrvNetworkInterfacePtr lo = monitor->interfaceWithBSDName(QStringLiteral("lo"));
    ASSERT_NE(lo, nullptr);
    EXPECT_TRUE(lo->isPresent());
    EXPECT_FALSE(lo->isActive());
    EXPECT_EQ(lo->displayName(), QStringLiteral("lo (lo) - No connection"));

    QList<OrvNetworkInterfacePtr> changed;
    // Listens to this monitor alone. The lambda refers to changed, which is declared first and
    // therefore destroyed after the observer.
    OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        OrvNetworkMonitor::didObserveLinkChangesNotification(), monitor.get(), [&](const OrvNotification& n) {
            for (const QVariant& value : n.userInfo.value(OrvNetworkMonitor::changedInterfacesKey()).toList()) {
                changed.append(value.value<OrvNetworkInterfacePtr>());
            }
        });

    ifreq request {};
    // The request was zeroed, so copying at most IFNAMSIZ - 1 characters leaves the name
    // terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    request.ifr_flags = IFF_UP;
    ASSERT_EQ(::ioctl(control, SIOCSIFFLAGS, &request), 0) << std::strerror(errno);
    ::close(control);

    // The link and its address may arrive as separate changes; wait for the address.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !changed.isEmpty() && changed.last()->address() == QStringLiteral("127.0.0.1"); }));
    // The announced record is the very object fetched before the change, so a record that a caller
    // holds on to shows the new state itself.
    EXPECT_EQ(changed.last(), lo);
    EXPECT_TRUE(lo->isActive());
    EXPECT_EQ(lo->displayName(), QStringLiteral("lo (lo) - 127.0.0.1"));
    // Ends the monitor while observer and changed still exist. Left to the end of the scope it
    // would be destroyed after them, as it was declared first.
    monitor.reset();
}
