/*
 * Watches the kernel's link and IPv4 address changes on a background thread and gives the handler
 * a fresh snapshot after each burst of them. Notifications serve only as a signal: their contents
 * are not merged into any state, and the full lists are requested again over a second socket. That
 * socket and the sequence counter are used under the request mutex, so snapshots can be taken from
 * other threads too, even while the watcher is not open. Closing wakes the thread through an
 * eventfd and joins it before the descriptors it polls are closed.
 */
#include "core/OrvRtnetlinkStore.h"

#include "core/OrvRtnetlinkParser.h"
#include "log/TLog.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t receiveBufferSize = 64 * 1024;
constexpr int dumpAttempts = 3;

// Opens a route socket subscribed to the given groups; with 0 it receives only replies to its own
// requests. Answers -1 with errno set on failure.
int openRouteSocket(std::uint32_t groups)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    // A reply that never comes must not hold up the caller for long.
    timeval timeout {2, 0};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        // Closing may overwrite errno, and callers report the reason from it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Resetting the descriptor makes a second call do nothing, so a number the system has since reused
// is not closed by mistake.
void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Receives one datagram; answers its size, 0 when there was nothing, -1 on failure
// (errno set). Datagrams from anyone but the kernel are dropped and answer 0.
ssize_t receiveFromKernel(int fd, std::vector<std::byte>& buffer, int flags, bool* truncated)
{
    sockaddr_nl sender {};
    iovec vector {buffer.data(), buffer.size()};
    msghdr message {};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(fd, &message, flags);
    if (received < 0) {
        return -1;
    }
    *truncated = (message.msg_flags & MSG_TRUNC) != 0;
    // The kernel sends with port id 0; another process's socket has a different one.
    if (message.msg_namelen != sizeof(sender) || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
        return 0;
    }
    return received;
}

}  // namespace

OrvRtnetlinkStore::OrvRtnetlinkStore() = default;

OrvRtnetlinkStore::~OrvRtnetlinkStore()
{
    close();
}

bool OrvRtnetlinkStore::isOpen() const
{
    return m_open.load();
}

bool OrvRtnetlinkStore::open(ChangeHandler handler)
{
    // When already open, the new handler is dropped and the first one stays in use.
    if (m_open.load()) {
        return true;
    }
    m_eventSocket = openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR);
    // Kept at once because the calls below can change errno before the failure is logged.
    const int eventError = errno;
    {
        std::lock_guard lock(m_requestMutex);
        m_requestSocket = openRouteSocket(0);
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_eventSocket < 0 || m_requestSocket < 0 || m_wakeFd < 0) {
        TLog::error(QStringLiteral("NetworkManager: Couldn't watch the network interfaces: %1").arg(errnoText(m_eventSocket < 0 ? eventError : errno)));
        closeFd(m_eventSocket);
        closeFd(m_wakeFd);
        std::lock_guard lock(m_requestMutex);
        closeFd(m_requestSocket);
        return false;
    }
    // Set before the thread starts, so a close that follows finds the store open and joins the
    // thread.
    m_open.store(true);
    m_thread = std::thread([this, handler = std::move(handler)] { run(handler); });
    return true;
}

void OrvRtnetlinkStore::close()
{
    // The exchange lets just one caller do the teardown; later calls, the destructor's included,
    // return here.
    if (!m_open.exchange(false)) {
        return;
    }
    const std::uint64_t wake = 1;
    if (::write(m_wakeFd, &wake, sizeof(wake)) != sizeof(wake)) {
        TLog::error(QStringLiteral("NetworkManager: Couldn't wake the interface watcher: %1").arg(errnoText(errno)));
    }
    // The thread polls both descriptors, so it must have ended before they are closed. A thread
    // cannot join itself, so the handler must not call this.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    closeFd(m_eventSocket);
    closeFd(m_wakeFd);
    // Waits for a snapshot that another thread is still reading from this socket.
    std::lock_guard lock(m_requestMutex);
    closeFd(m_requestSocket);
}

void OrvRtnetlinkStore::run(ChangeHandler handler)
{
    // Linux allows 15 characters for a thread name; this one has 14.
    pthread_setname_np(pthread_self(), "NetworkManager");
    for (;;) {
        pollfd watched[2] = {{m_eventSocket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            TLog::error(QStringLiteral("NetworkManager: Stopped watching the network interfaces: %1").arg(errnoText(errno)));
            return;
        }
        // Looked at before the events, so closing wins over pending changes. The eventfd is never
        // read, so it stays readable and a wake sent while the handler runs is still seen by the
        // next poll.
        if (watched[1].revents != 0) {
            return;
        }
        if (watched[0].revents == 0) {
            continue;
        }
        if (!drainEvents()) {
            continue;
        }
        // A failed read is already logged and skips the handler, which keeps its last snapshot
        // until the next change. The handler runs on this thread, outside the request mutex.
        if (std::optional<OrvNetworkSnapshot> snapshot = copySnapshot()) {
            handler(*snapshot);
        }
    }
}

// Empties the event queue without blocking and tells whether the state must be read again.
// Draining first folds a burst, say ten address changes, into one snapshot.
bool OrvRtnetlinkStore::drainEvents()
{
    std::vector<std::byte> buffer(receiveBufferSize);
    bool changed = false;
    for (;;) {
        bool truncated = false;
        const ssize_t received = receiveFromKernel(m_eventSocket, buffer, MSG_DONTWAIT, &truncated);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The kernel dropped messages for a full queue: what they said is only
            // known by reading the state again.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            // Usually EAGAIN, meaning that the queue is empty.
            return changed;
        }
        if (received == 0) {
            continue;
        }
        if (truncated) {
            changed = true;
            continue;
        }
        const auto batch = OrvRtnetlinkParser::parse(buffer.data(), static_cast<std::size_t>(received));
        if (!batch) {
            TLog::error(QStringLiteral("NetworkManager: Refused a malformed route message: %1").arg(batch.error().message()));
            // What the message said is unknown, so it counts as a change, just like a truncated
            // one.
            changed = true;
        } else if (batch->linkOrAddressMessages > 0) {
            changed = true;
        }
    }
}

std::optional<OrvNetworkSnapshot> OrvRtnetlinkStore::copySnapshot()
{
    // Held for the whole dump, since two threads reading replies from one socket would take each
    // other's datagrams.
    std::lock_guard lock(m_requestMutex);
    if (m_requestSocket >= 0) {
        return dump(m_requestSocket);
    }
    // While the store is not open, a socket is opened for this one snapshot.
    int socket = openRouteSocket(0);
    if (socket < 0) {
        TLog::error(QStringLiteral("NetworkManager: Couldn't read the network interfaces: %1").arg(errnoText(errno)));
        return std::nullopt;
    }
    std::optional<OrvNetworkSnapshot> snapshot = dump(socket);
    closeFd(socket);
    return snapshot;
}

std::optional<OrvNetworkSnapshot> OrvRtnetlinkStore::dump(int socket)
{
    std::vector<std::byte> buffer(receiveBufferSize);
    for (int attempt = 0; attempt < dumpAttempts; ++attempt) {
        // Each attempt starts empty, so entries from an interrupted dump do not mix with those of
        // the next.
        OrvNetworkSnapshot snapshot;
        bool interrupted = false;
        bool failed = false;
        for (const std::uint16_t request : {std::uint16_t(RTM_GETLINK), std::uint16_t(RTM_GETADDR)}) {
            struct {
                nlmsghdr header;
                union {
                    ifinfomsg link;
                    ifaddrmsg address;
                } body;
            } message {};
            // A fresh number for each request lets the parser skip replies left on the socket by a
            // dump that was given up halfway.
            const std::uint32_t sequence = ++m_sequence;
            // Only the part of the union in use is sent: 16 + 16 = 32 bytes for links, 16 + 8 = 24
            // for addresses.
            message.header.nlmsg_len = NLMSG_LENGTH(request == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(ifaddrmsg));
            message.header.nlmsg_type = request;
            message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
            message.header.nlmsg_seq = sequence;
            if (request == RTM_GETLINK) {
                message.body.link.ifi_family = AF_UNSPEC;
            } else {
                message.body.address.ifa_family = AF_INET;
            }
            sockaddr_nl kernel {};
            kernel.nl_family = AF_NETLINK;
            if (::sendto(socket, &message, message.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0) {
                TLog::error(QStringLiteral("NetworkManager: Couldn't ask for the network interfaces: %1").arg(errnoText(errno)));
                return std::nullopt;
            }
            bool done = false;
            while (!done && !failed) {
                bool truncated = false;
                // This blocks, but the socket's two-second timeout turns silence into -1 with
                // EAGAIN, which ends the dump as a failure.
                const ssize_t received = receiveFromKernel(socket, buffer, 0, &truncated);
                if (received < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    TLog::error(QStringLiteral("NetworkManager: Couldn't read the network interfaces: %1").arg(errnoText(errno)));
                    return std::nullopt;
                }
                if (received == 0) {
                    continue;
                }
                if (truncated) {
                    TLog::error(QStringLiteral("NetworkManager: Couldn't read the network interfaces: a reply did not fit"));
                    return std::nullopt;
                }
                const auto batch = OrvRtnetlinkParser::parse(buffer.data(), static_cast<std::size_t>(received), sequence);
                if (!batch) {
                    TLog::error(QStringLiteral("NetworkManager: Refused a malformed route message: %1").arg(batch.error().message()));
                    failed = true;
                    break;
                }
                if (batch->errorNumber != 0) {
                    TLog::error(QStringLiteral("NetworkManager: Couldn't read the network interfaces: %1").arg(errnoText(batch->errorNumber)));
                    return std::nullopt;
                }
                // One dump can span several datagrams, so the lists grow until the end message
                // arrives.
                snapshot.links.append(batch->links);
                snapshot.addresses.append(batch->addresses);
                interrupted = interrupted || batch->interrupted;
                done = batch->done;
            }
            if (failed) {
                break;
            }
        }
        if (failed) {
            return std::nullopt;
        }
        // An interruption in either request repeats both, so links and addresses come from the
        // same attempt. After three interrupted attempts the caller gets nothing.
        if (!interrupted) {
            return snapshot;
        }
    }
    TLog::error(QStringLiteral("NetworkManager: Couldn't read the network interfaces: they kept changing while being read"));
    return std::nullopt;
}
