/*
 * Carries OSC packets over one Qt TCP or UDP socket and reports what happens on it to a delegate.
 * The Qt objects belong to an Adapter on the socket's thread; its signals go through deliver() to
 * the handle... methods, which call the delegate while holding m_delegateLock. Callers on other
 * threads reach the Qt socket by running or posting work on the adapter's thread, and the plain
 * settings sit behind m_fieldsLock. TCP reading is by request: readData() leaves one pending read,
 * which arriving bytes, a timeout or a disconnect ends. UDP sending bypasses Qt and uses system
 * sockets directly, either on the calling thread or in order on one background thread.
 */
#include "osc/OrvOSCSocket.h"

#include "log/TLog.h"
#include "osc/OrvOSCPacket.h"
#include "osc/OrvOSCParser.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <thread>
#include <limits>
#include <cstring>

void OrvOSCSocketDelegate::socketDidAcceptNewSocket(OrvOSCSocket&, const std::shared_ptr<OrvOSCSocket>&) {}
void OrvOSCSocketDelegate::socketDidConnect(OrvOSCSocket&) {}
void OrvOSCSocketDelegate::socketDidReadData(OrvOSCSocket&, const QByteArray&, long) {}
// No extra time is granted by default, so a delegate that does not override this lets a timed-out
// read close the connection in handleReadTimeout().
double OrvOSCSocketDelegate::socketShouldTimeoutRead(OrvOSCSocket&, long, double) { return 0; }
void OrvOSCSocketDelegate::socketDidCloseReadStream(OrvOSCSocket&) {}
void OrvOSCSocketDelegate::socketDidDisconnect(OrvOSCSocket&, const std::optional<OrvError>&) {}
void OrvOSCSocketDelegate::socketDidReceiveDatagram(OrvOSCSocket&, const QByteArray&, const QHostAddress&, quint16) {}

// The Qt side of a wrapper: owns the Qt sockets and the read timer, lives on their
// thread, and passes their signals on to the wrapper while it exists. It outlives the
// wrapper when the wrapper goes away inside one of its signals, and is then deleted
// later on its own thread.
class OrvOSCSocket::Adapter : public QObject {
public:
    std::weak_ptr<OrvOSCSocket> owner;
    QTcpSocket* tcp = nullptr;
    QTcpServer* server = nullptr;
    QUdpSocket* udp = nullptr;
    QTimer* readTimer = nullptr;
    // Started by readData() and not restarted by an extension, so it measures the whole wait for
    // the pending read.
    QElapsedTimer readClock;
    // Above zero while a signal is being delivered. The wrapper's destructor reads it to tell
    // whether this object is still in use further up the call stack.
    int callbackDepth = 0;

    // The one outstanding read. A maxLength of 0 takes whatever has arrived, and the tag is handed
    // back to the delegate unchanged.
    struct PendingRead {
        double timeout = -1;
        quint64 maxLength = 0;
        long tag = 0;
    };
    std::optional<PendingRead> pendingRead;
    // The reason the next disconnect will report. The first error is kept: later socket errors do
    // not replace it, so a reason set just before an abort() survives.
    std::optional<OrvError> lastError;
    // Set before this side closes the connection, so that errors from the closing are ignored and
    // the delegate hears of a disconnect without an error.
    bool closedByUs = false;

    // Runs a handler of the wrapper, if it still exists, keeping it alive meanwhile.
    template <typename F>
    void deliver(F&& handler)
    {
        ++callbackDepth;
        {
            // The inner scope ends before the depth is lowered. If this turns out to be the last
            // reference, the wrapper's destructor runs here, sees a depth above zero and uses
            // deleteLater(), so this object still exists for the decrement below.
            const std::shared_ptr<OrvOSCSocket> self = owner.lock();
            if (self != nullptr) {
                handler(*self);
            }
        }
        --callbackDepth;
    }

    // Takes ownership of the socket. Being a child also makes it follow the adapter in
    // moveToThread(), which setDelegate() relies on.
    void attachTcp(QTcpSocket* socket)
    {
        tcp = socket;
        tcp->setParent(this);
        QObject::connect(tcp, &QTcpSocket::connected, this, [this] { deliver([](OrvOSCSocket& s) { s.handleConnected(); }); });
        QObject::connect(tcp, &QTcpSocket::readyRead, this, [this] { deliver([](OrvOSCSocket& s) { s.handleReadyRead(); }); });
        QObject::connect(tcp, &QTcpSocket::readChannelFinished, this,
                         [this] { deliver([](OrvOSCSocket& s) { s.handleReadChannelFinished(); }); });
        QObject::connect(tcp, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError code) {
            if (!closedByUs && !lastError) {
                lastError = OrvError(OrvOSCSocket::errorDomain(), code, tcp->errorString());
            }
        });
        QObject::connect(tcp, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
            if (state != QAbstractSocket::UnconnectedState) {
                return;
            }
            // Cleared before the delegate is told, so isConnected() is already false when
            // socketDidDisconnect runs.
            deliver([](OrvOSCSocket& s) { s.m_connected = false; });
            // Copied and reset now because the queued call below runs later, when a new connect()
            // may already have begun. The pending read is dropped without a callback of its own;
            // the disconnect is its only answer.
            const bool byUs = closedByUs;
            closedByUs = false;
            pendingRead.reset();
            if (readTimer != nullptr) {
                readTimer->stop();
            }
            // Told after the error signal, which Qt may send after the state change.
            QMetaObject::invokeMethod(
                this,
                [this, byUs] {
                    const std::optional<OrvError> error = byUs ? std::nullopt : lastError;
                    lastError.reset();
                    deliver([&error](OrvOSCSocket& s) { s.handleDisconnected(error); });
                },
                Qt::QueuedConnection);
        });
    }

    ~Adapter() override
    {
        // Sockets closing as they go must not reach a wrapper that no longer exists.
        for (QObject* child : {static_cast<QObject*>(tcp), static_cast<QObject*>(server), static_cast<QObject*>(udp),
                               static_cast<QObject*>(readTimer)}) {
            if (child != nullptr) {
                // The signals are cut first because deleting an open socket changes its state,
                // which would run the lambda above on an object that is being destroyed.
                QObject::disconnect(child, nullptr, this, nullptr);
                delete child;
            }
        }
    }

    void attachUdp(QUdpSocket* socket)
    {
        udp = socket;
        udp->setParent(this);
        QObject::connect(udp, &QUdpSocket::readyRead, this, [this] { deliver([](OrvOSCSocket& s) { s.handleDatagrams(); }); });
    }

    // Created on first use, so a wrapper that only connects out has no server and stopListening()
    // must check for one. Runs on the adapter's thread, because a child must be created on its
    // parent's thread.
    QTcpServer* tcpServer()
    {
        if (server == nullptr) {
            server = new QTcpServer(this);
            QObject::connect(server, &QTcpServer::newConnection, this, [this] { deliver([](OrvOSCSocket& s) { s.handleNewConnections(); }); });
            QObject::connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
                TLog::log(QStringLiteral("Error: OrvOSCSocket could not accept a TCP connection - %1").arg(server->errorString()));
            });
        }
        return server;
    }

    QTimer* timer()
    {
        if (readTimer == nullptr) {
            readTimer = new QTimer(this);
            readTimer->setSingleShot(true);
            QObject::connect(readTimer, &QTimer::timeout, this, [this] { deliver([](OrvOSCSocket& s) { s.handleReadTimeout(); }); });
        }
        return readTimer;
    }
};

namespace {

// QHostAddress::Any is Qt's dual-stack address and accepts IPv4 as well as IPv6, so turning IPv6
// on does not shut IPv4 peers out.
QHostAddress anyAddress(bool ipv6Enabled) { return ipv6Enabled ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::AnyIPv4); }

QAbstractSocket::NetworkLayerProtocol protocolPreference(bool ipv6Enabled)
{
    return ipv6Enabled ? QAbstractSocket::AnyIPProtocol : QAbstractSocket::IPv4Protocol;
}

// The destination of a datagram; none when the host has no address of an allowed family.
std::optional<QHostAddress> resolveHost(const QString& host, bool ipv6Enabled, QString* errorText)
{
    // A literal address is returned whatever its family; ipv6Enabled filters only the results of a
    // name lookup.
    QHostAddress literal;
    if (literal.setAddress(host)) {
        return literal;
    }
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return QHostAddress(QHostAddress::LocalHost);
    }
    // Blocks the calling thread until the lookup ends. The first address of an allowed family
    // wins: with IPv6 off, a host listed as one IPv6 address followed by two IPv4 addresses gives
    // the first IPv4 one.
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& address : info.addresses()) {
        if (ipv6Enabled || address.protocol() == QAbstractSocket::IPv4Protocol) {
            return address;
        }
    }
    *errorText = info.error() != QHostInfo::NoError ? info.errorString() : QStringLiteral("no address for host %1").arg(host);
    return std::nullopt;
}

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Builds the system form of an address and port. The length must be that of the family's own
// structure, not of the larger storage, since bind and sendto are given it.
SocketAddress socketAddress(const QHostAddress& address, quint16 port)
{
    SocketAddress result;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        // These bytes are already in network order and are copied as they are, whereas
        // toIPv4Address() below returns a number in host order and needs htonl.
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof(bytes));
        in6->sin6_scope_id = address.scopeId().toUInt();
        result.length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&result.storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        result.length = sizeof(sockaddr_in);
    }
    return result;
}

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// -1 when broadcast is on, otherwise the error code (0 when the system gave none).
int enableBroadcast(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 ? -1 : errno;
}

// The sending sockets of UDP sends bound to no interface, one per address family, opened
// on first use and kept for the life of the process: a datagram then costs one sendto
// instead of a socket opened, configured and closed around it. Sending on one descriptor
// from several threads at once is safe, so only the opening takes the lock. Nothing reads
// these sockets; answers go to fixed reply ports, so their receive buffers are kept small.
class KeptUdpSenders {
public:
    // Never destroyed: a thread may still send while the process exits, which closes
    // the sockets itself.
    static KeptUdpSenders& shared()
    {
        static KeptUdpSenders* senders = new KeptUdpSenders;
        return *senders;
    }

    // The descriptor, or -1 with errno set when no socket could be opened (tried again at
    // the next send). A socket that could not enable broadcast is still used, once told.
    template <typename BroadcastFailed>
    int descriptor(bool family6, const BroadcastFailed& broadcastFailed)
    {
        // Slot 0 is IPv4 and slot 1 is IPv6. The first look takes no lock; the second, under the
        // lock, catches a thread that waited while another opened the socket, which would
        // otherwise open a second one and leak the first.
        std::atomic<int>& slot = m_fds[family6 ? 1 : 0];
        if (const int open = slot.load(std::memory_order_acquire); open >= 0) {
            return open;
        }
        std::lock_guard guard(m_openLock);
        if (const int open = slot.load(std::memory_order_acquire); open >= 0) {
            return open;
        }
        const int fd = ::socket(family6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        if (const int code = enableBroadcast(fd); code >= 0) {
            broadcastFailed(code);
        }
        // The system raises a request this small to its own minimum. A refusal is ignored because
        // sending does not depend on it.
        const int smallest = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest));
        // Published last, and with release order, so a thread that finds the descriptor without
        // the lock gets a socket whose options are already set.
        slot.store(fd, std::memory_order_release);
        return fd;
    }

private:
    KeptUdpSenders() = default;

    std::mutex m_openLock;
    std::atomic<int> m_fds[2]{-1, -1};
};

// The forced size passes the system's cap where the process may do so; otherwise the
// ordinary request gets the cap.
void askForReceiveBuffer(int fd, int bytes)
{
    if (fd < 0) {
        return;
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
}

// A timer interval for a time in seconds, held to what a timer can take (about 24 days).
std::chrono::milliseconds timerInterval(double seconds)
{
    // For example 1.5 seconds gives 1500 ms, and 0.0004 seconds gives 0.4 ms, which is raised to 1
    // because an interval of 0 would fire at the next turn of the event loop. The clamp comes
    // before the conversion, so a huge value cannot overflow the integer.
    const double milliseconds = std::clamp(seconds * 1000.0, 1.0, double(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(qint64(milliseconds));
}

}  // namespace

// Accepts a literal address, without checking that this machine has it, or an interface name. For
// a name the first IPv4 address wins even when an IPv6 one is listed before it; the first IPv6
// address is the fallback if IPv6 is enabled. None for an unknown interface or one without a
// usable address.
std::optional<QHostAddress> orvOSCInterfaceAddress(const QString& interface, bool ipv6Enabled)
{
    QHostAddress literal;
    if (literal.setAddress(interface)) {
        return literal;
    }
    const QNetworkInterface named = QNetworkInterface::interfaceFromName(interface);
    if (!named.isValid()) {
        return std::nullopt;
    }
    std::optional<QHostAddress> fallback;
    for (const QNetworkAddressEntry& entry : named.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            return entry.ip();
        }
        if (ipv6Enabled && !fallback) {
            fallback = entry.ip();
        }
    }
    return fallback;
}

OrvOSCSocket::OrvOSCSocket() = default;

OrvOSCSocket::OrvOSCSocket(Kind kind) : m_kind(kind) {}

// Takes ownership of the given socket, or makes a new one for null. Call it on the thread the
// given socket lives on, since the socket becomes a child of an adapter created here.
std::shared_ptr<OrvOSCSocket> OrvOSCSocket::socketWithTcpSocket(QTcpSocket* socket)
{
    std::shared_ptr<OrvOSCSocket> wrapper(new OrvOSCSocket(Kind::Tcp));
    wrapper->attachAdapter();
    wrapper->m_adapter->attachTcp(socket != nullptr ? socket : new QTcpSocket);
    // An accepted socket is connected before it gets here and will not emit connected() again, so
    // the state has to be read once.
    wrapper->m_connected = wrapper->m_adapter->tcp->state() == QAbstractSocket::ConnectedState;
    return wrapper;
}

std::shared_ptr<OrvOSCSocket> OrvOSCSocket::socketWithUdpSocket(QUdpSocket* socket)
{
    std::shared_ptr<OrvOSCSocket> wrapper(new OrvOSCSocket(Kind::Udp));
    wrapper->attachAdapter();
    wrapper->m_adapter->attachUdp(socket != nullptr ? socket : new QUdpSocket);
    return wrapper;
}

// Can run only after a shared_ptr owns this object: in the constructor weak_from_this() would be
// empty and deliver() would drop every signal.
void OrvOSCSocket::attachAdapter()
{
    m_adapter = new Adapter;
    m_adapter->owner = weak_from_this();
}

OrvOSCSocket::~OrvOSCSocket()
{
    {
        std::lock_guard guard(m_delegateLock);
        m_delegate = nullptr;
    }
    if (m_stats != nullptr) {
        m_stats->stop();
    }
    if (m_adapter == nullptr) {
        return;
    }
    QThread* thread = m_adapter->thread();
    // The depth belongs to the adapter's thread and is read only after the thread check has
    // passed. With no callback running, the Qt sockets close before the destructor returns.
    if (thread == QThread::currentThread() && m_adapter->callbackDepth == 0) {
        delete m_adapter;
    } else if (thread != nullptr && thread->isRunning()) {
        // Deleted on its own thread once the signal it is in has returned; a finishing
        // thread deletes it on its way out.
        m_adapter->deleteLater();
    } else {
        // No event loop is left to carry out a deleteLater(), so the adapter is deleted directly.
        delete m_adapter;
    }
}

// The size the system reports, which on Linux is twice what was asked for because it counts its
// own bookkeeping. 0 for TCP, for a socket that is not bound and when the query fails.
int OrvOSCSocket::receiveBufferSize() const
{
    if (m_adapter == nullptr || m_kind != Kind::Udp) {
        return 0;
    }
    int bytes = 0;
    orvRunOnObjectThread(m_adapter, [&] {
        const qintptr fd = m_adapter->udp->socketDescriptor();
        socklen_t length = sizeof(bytes);
        if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) {
            bytes = 0;
        }
    });
    return bytes;
}

QTcpSocket* OrvOSCSocket::tcpSocket() const { return m_adapter != nullptr ? m_adapter->tcp : nullptr; }

QUdpSocket* OrvOSCSocket::udpSocket() const { return m_adapter != nullptr ? m_adapter->udp : nullptr; }

// Installs the delegate and, given a queue, moves the Qt objects to that queue's thread, where
// later callbacks then run. A null queue leaves the thread as it is. As callbacks hold
// m_delegateLock, clearing the delegate from another thread waits for a running callback, after
// which the delegate may be destroyed.
void OrvOSCSocket::setDelegate(OrvOSCSocketDelegate* delegate, const OrvOSCQueuePtr& queue)
{
    {
        std::lock_guard guard(m_delegateLock);
        m_delegate = delegate;
    }
    if (m_adapter != nullptr && queue != nullptr && m_adapter->thread() != queue->thread()) {
        QThread* target = queue->thread();
        // Qt lets an object be pushed to another thread only from the thread it lives on, hence
        // the detour. The server, sockets and timer are children and move along.
        orvRunOnObjectThread(m_adapter, [this, target] { m_adapter->moveToThread(target); });
    }
}

OrvOSCSocketDelegate* OrvOSCSocket::delegate() const
{
    std::lock_guard guard(m_delegateLock);
    return m_delegate;
}

QString OrvOSCSocket::interface() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_interface;
}

void OrvOSCSocket::setInterface(const QString& interface)
{
    std::lock_guard guard(m_fieldsLock);
    m_interface = interface;
}

QString OrvOSCSocket::host() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_host;
}

// The local flag is worked out here and stored under the same lock, so hostIsLocal() cannot
// disagree with the host.
void OrvOSCSocket::setHost(const QString& host)
{
    std::lock_guard guard(m_fieldsLock);
    m_host = host;
    m_hostIsLocal = isLocalHost(host);
}

bool OrvOSCSocket::hostIsLocal() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_hostIsLocal;
}

// Compares the text exactly and looks nothing up: an empty host counts as local, while "::1" or
// "Localhost" does not.
bool OrvOSCSocket::isLocalHost(const QString& host)
{
    return host.isEmpty() || host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1");
}

quint16 OrvOSCSocket::port() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_port;
}

void OrvOSCSocket::setPort(quint16 port)
{
    std::lock_guard guard(m_fieldsLock);
    m_port = port;
}

int OrvOSCSocket::tcpDataFraming() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_tcpDataFraming;
}

void OrvOSCSocket::setTcpDataFraming(int framing)
{
    std::lock_guard guard(m_fieldsLock);
    m_tcpDataFraming = framing;
}

// Null until a UDP socket has first been bound, and again after stopListening(). Callers share
// ownership, so what they hold outlives the stop.
OrvOSCStatsPtr OrvOSCSocket::stats() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_stats;
}

std::shared_ptr<OrvOSCPacketDecrypter> OrvOSCSocket::encrypter() const
{
    std::lock_guard lock(m_encrypterLock);
    return m_encrypter;
}

void OrvOSCSocket::setEncrypter(std::shared_ptr<OrvOSCPacketDecrypter> encrypter)
{
    std::lock_guard lock(m_encrypterLock);
    m_encrypter = std::move(encrypter);
}

// Null when no encrypter is set and also when the one set is not an OrvOSCEncrypt. outgoingBytes()
// then refuses to send on an encrypting connection.
OrvOSCEncryptPtr OrvOSCSocket::cipher() const { return std::dynamic_pointer_cast<OrvOSCEncrypt>(encrypter()); }

void OrvOSCSocket::setKeyPair(const QByteArray& keyPairData) { setEncrypter(std::make_shared<OrvOSCEncrypt>(keyPairData)); }

// Starts the TCP server or binds the UDP socket on the adapter's thread. It may be called again:
// the earlier listener is closed first, so a failed restart leaves nothing listening. With port 0
// the number the system chose is stored, and a later restart asks for that same number.
bool OrvOSCSocket::startListening(OrvError* error)
{
    const auto fail = [error](long long code, const QString& message) {
        if (error != nullptr) {
            *error = OrvError(errorDomain(), code, message);
        }
        return false;
    };
    if (m_adapter == nullptr) {
        return fail(-1, QStringLiteral("A TCP or UDP socket is required."));
    }
    const QString interface = this->interface();
    std::optional<QHostAddress> address = anyAddress(isIPv6Enabled());
    if (!interface.isEmpty()) {
        address = orvOSCInterfaceAddress(interface, isIPv6Enabled());
        if (!address) {
            return fail(QAbstractSocket::SocketAddressNotAvailableError, QStringLiteral("No network interface %1.").arg(interface));
        }
    }
    bool listening = false;
    OrvError failure;
    orvRunOnObjectThread(m_adapter, [&] {
        if (m_kind == Kind::Tcp) {
            QTcpServer* server = m_adapter->tcpServer();
            server->close();
            listening = server->listen(*address, port());
            if (listening) {
                setPort(server->serverPort());
            } else {
                failure = OrvError(errorDomain(), server->serverError(), server->errorString());
            }
            return;
        }
        QUdpSocket* udp = m_adapter->udp;
        udp->close();
        // Not shared: a port another socket holds is a failure, not a silent second
        // listener that may never see a datagram.
        listening = udp->bind(*address, port(), QAbstractSocket::DontShareAddress);
        if (!listening) {
            failure = OrvError(errorDomain(), udp->error(), udp->errorString());
            return;
        }
        // Asked for after the bind, because the descriptor does not exist before it. 0 leaves the
        // system's default size.
        if (const int wanted = m_receiveBufferSize.load(); wanted > 0) {
            askForReceiveBuffer(int(udp->socketDescriptor()), wanted);
        }
        // The port is written directly because setPort() would take the lock held here a second
        // time. port() was called for the bind before the lock was taken.
        std::lock_guard guard(m_fieldsLock);
        m_port = udp->localPort();
        if (m_stats == nullptr) {
            m_stats = std::make_shared<OrvOSCStats>();
        }
    });
    if (!listening && error != nullptr) {
        *error = failure;
    }
    return listening;
}

// Closes the listener and, for TCP, the wrapper's own connection as well. Connections accepted
// earlier have wrappers of their own and stay open.
void OrvOSCSocket::stopListening()
{
    if (m_adapter == nullptr) {
        return;
    }
    orvRunOnObjectThread(m_adapter, [this] {
        if (m_kind == Kind::Tcp) {
            if (m_adapter->server != nullptr) {
                m_adapter->server->close();
            }
            if (m_adapter->tcp->state() != QAbstractSocket::UnconnectedState) {
                m_adapter->closedByUs = true;
                // Output already queued is still written before the connection closes, unlike in
                // disconnect(), which drops it.
                m_adapter->tcp->disconnectFromHost();
            }
            return;
        }
        m_adapter->udp->close();
    });
    if (m_kind == Kind::Udp) {
        OrvOSCStatsPtr stats;
        {
            std::lock_guard guard(m_fieldsLock);
            // Moved out under the lock and stopped after it is released, so readers of the other
            // fields do not wait for the stop. The next startListening() makes a new one.
            stats = std::move(m_stats);
        }
        if (stats != nullptr) {
            stats->stop();
        }
    }
}

// For TCP, true means only that an attempt has begun; the outcome arrives as socketDidConnect or,
// on failure, as socketDidDisconnect with an error. False for an empty host, port 0, a connection
// that exists or is being made, or an interface that cannot be bound. UDP needs no connection and
// reports true.
bool OrvOSCSocket::connect()
{
    if (m_kind == Kind::Udp) {
        return true;
    }
    if (m_kind != Kind::Tcp) {
        return false;
    }
    const QString host = this->host();
    const quint16 port = this->port();
    if (host.isEmpty() || port == 0) {
        return false;
    }
    const QString interface = this->interface();
    const bool ipv6 = isIPv6Enabled();
    bool started = false;
    orvRunOnObjectThread(m_adapter, [&] {
        QTcpSocket* tcp = m_adapter->tcp;
        if (tcp->state() != QAbstractSocket::UnconnectedState) {
            return;
        }
        if (!interface.isEmpty()) {
            const std::optional<QHostAddress> address = orvOSCInterfaceAddress(interface, ipv6);
            if (!address || !tcp->bind(*address, 0)) {
                TLog::log(QStringLiteral("Warning: %1 unable to bind interface %2 - %3")
                              .arg(description(), interface, address ? tcp->errorString() : QStringLiteral("no such interface")));
                return;
            }
        }
        // An error or a close of our own left from before must not be taken for the outcome of
        // this attempt.
        m_adapter->lastError.reset();
        m_adapter->closedByUs = false;
        tcp->connectToHost(host, port, QIODevice::ReadWrite, protocolPreference(ipv6));
        started = true;
    });
    return started;
}

void OrvOSCSocket::disconnect()
{
    if (m_kind != Kind::Tcp) {
        return;
    }
    orvRunOnObjectThread(m_adapter, [this] {
        if (m_adapter->tcp->state() != QAbstractSocket::UnconnectedState) {
            // Set before the abort, which changes the state inside the call. Unsent output is
            // discarded, and the delegate hears of the disconnect later, without an error.
            m_adapter->closedByUs = true;
            m_adapter->tcp->abort();
        }
    });
}

bool OrvOSCSocket::isConnected() const
{
    if (m_kind == Kind::Udp) {
        return true;
    }
    return m_kind == Kind::Tcp && m_connected.load();
}

// Asks for one read; the delegate must ask again after it to get more. A timeout of 0 or less
// waits without limit. A second request made before the first has finished replaces it, and the
// first gets no callback.
void OrvOSCSocket::readData(double timeout, quint64 maxLength, long tag)
{
    if (m_kind != Kind::Tcp) {
        return;
    }
    QPointer<Adapter> adapter(m_adapter);
    // Later, never from inside the caller: a read that completes at once would otherwise
    // recurse into the delegate that asked for it.
    QMetaObject::invokeMethod(
        m_adapter,
        [adapter, timeout, maxLength, tag] {
            if (adapter == nullptr) {
                return;
            }
            adapter->pendingRead = Adapter::PendingRead{timeout, maxLength, tag};
            adapter->readClock.start();
            if (timeout > 0) {
                adapter->timer()->start(timerInterval(timeout));
            } else if (adapter->readTimer != nullptr) {
                adapter->readTimer->stop();
            }
            // Bytes that arrived before the request are already in Qt's buffer and bring no new
            // readyRead, so the buffer is looked at once here.
            adapter->deliver([](OrvOSCSocket& s) { s.handleReadyRead(); });
        },
        Qt::QueuedConnection);
}

// Gives the bytes to send, or none when they must not leave. On an encrypting connection a '*' is
// put before the sealed data, so 40 sealed bytes go out as 41.
std::optional<QByteArray> OrvOSCSocket::outgoingBytes(const QByteArray& packetData) const
{
    if (!isEncrypting()) {
        return packetData;
    }
    const OrvOSCEncryptPtr cipher = this->cipher();
    if (cipher == nullptr) {
        // Nothing leaves in the clear on a connection that encrypts.
        TLog::error(QStringLiteral("Error: trying to encrypt data when no key is set"));
        return std::nullopt;
    }
    const std::optional<QByteArray> sealed = cipher->encryptDataWithClearData(packetData);
    if (!sealed) {
        return std::nullopt;
    }
    return QByteArray(1, '*') + *sealed;
}

// Nothing is returned: a null packet or one that could not be encrypted is dropped here, and later
// send failures only reach the log. Encryption is done on the calling thread.
void OrvOSCSocket::sendPacket(const std::shared_ptr<OrvOSCPacket>& packet)
{
    if (packet == nullptr) {
        return;
    }
    const std::optional<QByteArray> bytes = outgoingBytes(packet->packetData());
    if (!bytes) {
        return;
    }
    if (m_kind == Kind::Tcp) {
        sendTcp(*bytes);
    } else if (m_kind == Kind::Udp) {
        sendUdp(*bytes);
    }
}

void OrvOSCSocket::sendTcp(const QByteArray& bytes)
{
    // Framing 0 wraps the packet in SLIP so that the receiver can find its end in the stream; with
    // other values the bytes go out as they are.
    const QByteArray frame = tcpDataFraming() == 0 ? OrvOSCParser::slipEncode(bytes) : bytes;
    if (QThread::currentThread() == m_adapter->thread()) {
        // Written at once, so it can go ahead of frames that other threads have posted but that
        // have not run yet. Order holds among the sends of one thread.
        writeOnSocketThread(frame);
        return;
    }
    // Writes queue up in order on the socket's thread, as the library's writes do.
    std::weak_ptr<OrvOSCSocket> weak = weak_from_this();
    QMetaObject::invokeMethod(
        m_adapter,
        [weak, frame] {
            if (const std::shared_ptr<OrvOSCSocket> self = weak.lock()) {
                self->writeOnSocketThread(frame);
            }
        },
        Qt::QueuedConnection);
}

void OrvOSCSocket::writeOnSocketThread(const QByteArray& frame)
{
    QTcpSocket* tcp = m_adapter->tcp;
    if (tcp->state() == QAbstractSocket::UnconnectedState) {
        TLog::log(QStringLiteral("Warning: %1 could not send data; not connected.").arg(description()));
        return;
    }
    // Bounds the memory a peer that stops reading can tie up. With a limit of 100 and a frame of
    // 30, 70 waiting bytes still pass and 71 close the connection; a frame larger than the limit
    // makes the right side negative and closes it even with nothing waiting.
    if (tcp->bytesToWrite() > maximumPendingOutput - frame.size()) {
        TLog::log(QStringLiteral("Error: %1 closed the connection: the peer does not read what is sent to it.").arg(description()));
        // Set before the abort, with closedByUs left false, so the delegate gets this as the
        // reason for the disconnect.
        m_adapter->lastError = OrvError(errorDomain(), QAbstractSocket::SocketResourceError, QStringLiteral("The peer does not read."));
        tcp->abort();
        return;
    }
    if (tcp->write(frame) != frame.size()) {
        TLog::log(QStringLiteral("Error: %1 unable to send TCP data - %2").arg(description(), tcp->errorString()));
    }
}

void OrvOSCSocket::sendUdp(const QByteArray& bytes) { sendUdpTo(bytes, udpDestination()); }

OrvOSCSocket::UdpDestination OrvOSCSocket::udpDestination() const { return {interface(), host(), port(), isIPv6Enabled()}; }

namespace {

// Sends datagrams in the order they were queued, on a thread of its own, so that a
// thread with other work (the main thread answering remote requests) does not wait for
// the system to deliver each one. Never destroyed, like the kept sockets it sends
// through: a datagram queued while the process exits goes out or is lost with it.
class QueuedUdpSender {
public:
    // Beyond this many waiting datagrams a sender waits for room: memory stays bounded,
    // nothing is dropped and the order holds.
    static constexpr std::size_t maximumQueued = 16384;

    static QueuedUdpSender& shared()
    {
        static QueuedUdpSender* sender = new QueuedUdpSender;
        return *sender;
    }

    struct Item {
        std::shared_ptr<OrvOSCSocket> socket;
        QByteArray bytes;
        OrvOSCSocket::UdpDestination destination;
    };

    // Blocks while the queue is full, so it must not be called on the sending thread, which is the
    // one that makes room.
    void enqueue(Item&& item)
    {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [this] { return m_queue.size() < maximumQueued; });
        m_queue.push_back(std::move(item));
        // Woken only when it waits: while it sends, it looks at the queue again anyway,
        // and a wake-up costs the queuing thread a system call.
        if (m_workerWaiting) {
            // Cleared here rather than by the worker, so ten datagrams queued before it gets to
            // run cost one wake-up and not ten.
            m_workerWaiting = false;
            m_waiting.notify_one();
        }
    }

private:
    QueuedUdpSender()
    {
        // Started in the constructor's body, when the mutex, conditions and queue it uses have
        // been initialized.
        std::thread([this] { run(); }).detach();
        // A reply to the request that ends the program still leaves before it does.
        std::atexit([] { shared().waitUntilSent(std::chrono::milliseconds(250)); });
    }

    // Waits until the queue is empty and the last batch has been sent, or until the limit passes;
    // what is left by then may be lost.
    void waitUntilSent(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        m_idle.wait_for(lock, limit, [this] { return m_queue.empty() && !m_sending; });
    }

    void run()
    {
        std::deque<Item> batch;
        for (;;) {
            {
                std::unique_lock lock(m_lock);
                // A loop because a wait can end without a notification; the flag is set again
                // before each further wait.
                while (m_queue.empty()) {
                    m_workerWaiting = true;
                    m_waiting.wait(lock);
                }
                m_workerWaiting = false;
                // Takes the whole queue at once, so the lock is not held while sending. Up to
                // 16384 datagrams can then wait behind a batch of as many, 32768 in all.
                batch.swap(m_queue);
                // Set under the same lock as the swap; otherwise waitUntilSent() could find the
                // queue empty and return with a batch still unsent.
                m_sending = true;
            }
            m_room.notify_all();
            for (Item& item : batch) {
                item.socket->sendUdpTo(item.bytes, item.destination);
            }
            // Leaves an empty queue for the next swap and releases the sockets. If a batch held
            // the last reference, the wrapper is destroyed on this thread, and its destructor
            // hands the adapter back to its own thread.
            batch.clear();
            std::lock_guard guard(m_lock);
            m_sending = false;
            if (m_queue.empty()) {
                m_idle.notify_all();
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_waiting;
    std::condition_variable m_room;
    std::condition_variable m_idle;
    std::deque<Item> m_queue;
    bool m_workerWaiting = false;
    bool m_sending = false;
};

}  // namespace

// Queues finished bytes: framing and encryption are not applied here. The queued item shares
// ownership of this socket, so the datagram still goes out if the caller lets go of it.
void OrvOSCSocket::queueUdp(const QByteArray& bytes)
{
    std::shared_ptr<OrvOSCSocket> self = weak_from_this().lock();
    // The destination as it is now: a later change of port or host is for later datagrams.
    UdpDestination destination = udpDestination();
    if (self == nullptr) {
        // Not a shared object, so nothing could keep it for the sending thread.
        sendUdpTo(bytes, destination);
        return;
    }
    QueuedUdpSender::shared().enqueue({std::move(self), bytes, std::move(destination)});
}

void OrvOSCSocket::sendUdpTo(const QByteArray& bytes, const UdpDestination& target)
{
    // No Qt socket is involved, so a send works on whatever thread calls. A send through
    // an interface opens, binds and closes a socket of its own; every other send goes out
    // through the process's kept sending socket of its address family, one sendto. Either
    // way the local port is the system's choice, which is why peers answer at a fixed
    // reply port.
    const QString& interface = target.interface;
    const QString& host = target.host;
    const quint16 port = target.port;
    const bool ipv6 = target.ipv6;

    // An empty host leaves this unset: the interface is still checked and the socket opened, but
    // no datagram is sent.
    std::optional<QHostAddress> destination;
    QString resolveError;
    if (!host.isEmpty()) {
        destination = resolveHost(host, ipv6, &resolveError);
        if (!destination) {
            TLog::log(QStringLiteral("Warning: %1 unable to send UDP data - %2").arg(description(), resolveError));
            return;
        }
    }
    std::optional<QHostAddress> local;
    if (!interface.isEmpty()) {
        local = orvOSCInterfaceAddress(interface, ipv6);
        if (!local) {
            TLog::log(QStringLiteral("Warning: %1 unable to bind interface %2 - %3").arg(description(), interface, QStringLiteral("no such interface")));
            return;
        }
    }
    // The destination decides the family and the interface counts only without one; with neither
    // it is IPv4. An interface address of the other family then fails at the bind below, and
    // nothing is sent.
    const bool family6 = (destination && destination->protocol() == QAbstractSocket::IPv6Protocol) ||
                         (!destination && local && local->protocol() == QAbstractSocket::IPv6Protocol);
    const auto broadcastFailed = [this](int code) {
        TLog::log(QStringLiteral("Warning: %1 unable to enable UDP broadcast - %2").arg(description(), code != 0 ? errnoText(code) : QStringLiteral("(unknown error)")));
    };
    int fd = -1;
    if (local) {
        fd = ::socket(family6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            TLog::log(QStringLiteral("Warning: %1 unable to send UDP data - %2").arg(description(), errnoText(errno)));
            return;
        }
        // Port 0 fixes the outgoing address but lets the system pick the local port.
        const SocketAddress bindAddress = socketAddress(*local, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&bindAddress.storage), bindAddress.length) != 0) {
            TLog::log(QStringLiteral("Warning: %1 unable to bind interface %2 - %3").arg(description(), interface, errnoText(errno)));
            ::close(fd);
            return;
        }
        // A failure is logged and the send goes on, since ordinary destinations do not need
        // broadcast.
        if (const int code = enableBroadcast(fd); code >= 0) {
            broadcastFailed(code);
        }
    } else {
        fd = KeptUdpSenders::shared().descriptor(family6, broadcastFailed);
        if (fd < 0) {
            TLog::log(QStringLiteral("Warning: %1 unable to send UDP data - %2").arg(description(), errnoText(errno)));
            return;
        }
    }
    if (destination) {
        const SocketAddress to = socketAddress(*destination, port);
        const ssize_t sent = ::sendto(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to.storage), to.length);
        if (sent != bytes.size()) {
            TLog::log(QStringLiteral("Warning: %1 unable to send UDP data - %2").arg(description(), sent < 0 ? errnoText(errno) : QStringLiteral("datagram cut short")));
        }
    }
    // Only the socket opened for this call is closed. The kept one is shared by the whole process
    // and must stay open.
    if (local) {
        ::close(fd);
    }
}

void OrvOSCSocket::handleConnected()
{
    m_connected = true;
    // The lock is held through the callback, here and in the other handlers, so the delegate
    // cannot be cleared from another thread and destroyed in the middle of a call.
    std::lock_guard guard(m_delegateLock);
    if (m_delegate != nullptr) {
        m_delegate->socketDidConnect(*this);
    }
}

// Completes the pending read if there are bytes for it. Without a request the bytes stay in Qt's
// buffer, and without bytes the request stays pending.
void OrvOSCSocket::handleReadyRead()
{
    Adapter& adapter = *m_adapter;
    if (!adapter.pendingRead || adapter.tcp->bytesAvailable() <= 0) {
        return;
    }
    const Adapter::PendingRead read = *adapter.pendingRead;
    adapter.pendingRead.reset();
    if (adapter.readTimer != nullptr) {
        adapter.readTimer->stop();
    }
    const qint64 available = adapter.tcp->bytesAvailable();
    // With a maxLength of 4 and 10 bytes available, 4 are read and 6 wait for the next readData().
    // The comparison is unsigned, so a limit too large for qint64 is cut to what is available
    // before the conversion.
    const qint64 length = read.maxLength == 0 ? available : qint64(std::min<quint64>(read.maxLength, quint64(available)));
    const QByteArray data = adapter.tcp->read(length);
    std::lock_guard guard(m_delegateLock);
    if (m_delegate != nullptr) {
        m_delegate->socketDidReadData(*this, data, read.tag);
    }
}

// Asks the delegate for more time and closes the connection if it gives none. The elapsed time
// covers earlier extensions: after a timeout of 5 seconds and an extension of 2, the next call
// reports about 7.
void OrvOSCSocket::handleReadTimeout()
{
    Adapter& adapter = *m_adapter;
    if (!adapter.pendingRead) {
        return;
    }
    const double elapsed = double(adapter.readClock.nsecsElapsed()) / 1.0e9;
    double extension = 0;
    {
        std::lock_guard guard(m_delegateLock);
        if (m_delegate != nullptr) {
            extension = m_delegate->socketShouldTimeoutRead(*this, adapter.pendingRead->tag, elapsed);
        }
    }
    // Looked at again because the delegate may have closed the connection in the callback, which
    // clears the read; the timer must not start for a read that is gone.
    if (extension > 0 && adapter.pendingRead) {
        adapter.timer()->start(timerInterval(extension));
        return;
    }
    adapter.pendingRead.reset();
    // Stored before the abort, so the disconnect that follows reports the timeout and not a plain
    // close.
    adapter.lastError = OrvError(errorDomain(), QAbstractSocket::SocketTimeoutError, QStringLiteral("Read operation timed out"));
    adapter.tcp->abort();
}

void OrvOSCSocket::handleReadChannelFinished()
{
    std::lock_guard guard(m_delegateLock);
    if (m_delegate != nullptr) {
        m_delegate->socketDidCloseReadStream(*this);
    }
}

// Also reached when a connection attempt fails, so a delegate can get this without an earlier
// socketDidConnect. No error means that this side closed the connection.
void OrvOSCSocket::handleDisconnected(const std::optional<OrvError>& error)
{
    std::lock_guard guard(m_delegateLock);
    if (m_delegate != nullptr) {
        m_delegate->socketDidDisconnect(*this, error);
    }
}

void OrvOSCSocket::handleNewConnections()
{
    QTcpServer* server = m_adapter->server;
    // One signal can stand for several waiting connections, so they are taken until none is left.
    while (server != nullptr && server->hasPendingConnections()) {
        QTcpSocket* accepted = server->nextPendingConnection();
        if (accepted == nullptr) {
            break;
        }
        // The server owns the sockets it hands out and would delete them with itself; released
        // here, the socket then passes to the new wrapper's adapter.
        accepted->setParent(nullptr);
        // The delegate must keep this pointer: otherwise the wrapper goes at the end of this turn
        // and the connection closes. Of the listener's settings only the IPv6 one is passed on,
        // and nothing is read until readData() is called on the new socket.
        const std::shared_ptr<OrvOSCSocket> wrapper = socketWithTcpSocket(accepted);
        wrapper->setIPv6Enabled(isIPv6Enabled());
        std::lock_guard guard(m_delegateLock);
        if (m_delegate != nullptr) {
            m_delegate->socketDidAcceptNewSocket(*this, wrapper);
        }
    }
}

void OrvOSCSocket::handleDatagrams()
{
    QUdpSocket* udp = m_adapter->udp;
    // Emptied completely, because Qt does not signal readyRead again while a datagram is left
    // unread. With no delegate the datagrams are read and dropped.
    while (udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udp->receiveDatagram();
        if (!datagram.isValid()) {
            break;
        }
        // Taken anew for each datagram, so another thread can change the delegate between two of
        // them.
        std::lock_guard guard(m_delegateLock);
        if (m_delegate != nullptr) {
            m_delegate->socketDidReceiveDatagram(*this, datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    }
}

// Text for the log. It takes m_fieldsLock through host() and port(), so do not call it while
// holding that lock.
QString OrvOSCSocket::description() const
{
    if (m_kind == Kind::Tcp) {
        return QStringLiteral("<OrvOSCSocket TCP %1:%2 isConnected = %3>").arg(host()).arg(port()).arg(isConnected() ? 1 : 0);
    }
    return QStringLiteral("<OrvOSCSocket UDP %1:%2>").arg(host()).arg(port());
}
