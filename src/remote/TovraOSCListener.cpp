/*
 * Receives OSC over TCP and UDP on one port, and plain text on a UDP socket of its own, and hands
 * the messages to the main thread. Both kinds meet in takeMessage(), which looks for a callback by
 * host and address, counts the message against a limit shared by all listeners and posts it; the
 * posted block calls the claimed target, or else the listener's general one. The factories return
 * a listener that is not bound yet: startListening() comes next, and publishService() after it, as
 * it announces the port in use.
 */
#include "remote/TovraOSCListener.h"

#include "core/OrvEnvironment.h"
#include "core/OrvMainThread.h"
#include "core/TovraVersion.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"
#include "osc/OrvOSCEncrypt.h"
#include "osc/OrvOSCPacket.h"
#include "osc/OrvOSCParser.h"
#include "remote/TovraOSCDropReport.h"
#include "remote/TovraServer.h"

#include <QStringDecoder>
#include <QtEndian>

#include <atomic>

namespace {

const QString serviceDomain = QStringLiteral("local.");
const QString udpServiceType = QStringLiteral("_tovra._udp.");
const QString tcpServiceType = QStringLiteral("_tovra._tcp.");

// Messages handed to the main thread and not yet delivered, over all listeners. A flood
// beyond this is dropped on the listener's thread, so the show keeps its main thread.
constexpr int maximumPendingDeliveries = 4096;
// Raised in takeMessage() before the post and lowered first thing in the posted block, even when
// the listener has gone by then. A missed decrement would use up part of the limit for the rest of
// the run.
std::atomic<int> pendingDeliveries{0};

}  // namespace

// ---- UDP peers ----------------------------------------------------------------------------

TovraOSCUDPPeerSocket::TovraOSCUDPPeerSocket(const QString& host, quint16 replyPort, quint16 sourcePort) : m_sourcePort(sourcePort)
{
    // Replies go to the reply port on the sender's host. The source port is only remembered beside
    // it, to tell apart programs on one host whose replies go to the same place.
    setHost(host);
    setPort(replyPort);
}

void TovraOSCUDPPeerSocket::sendPacket(const std::shared_ptr<OrvOSCPacket>& packet)
{
    if (packet == nullptr) {
        return;
    }
    // One datagram, sent by the library's sending thread: the main thread answers the
    // next request while the system delivers this one, and replies keep their order.
    if (const std::optional<QByteArray> bytes = outgoingBytes(packet->packetData())) {
        queueUdp(*bytes);
    }
}

QString TovraOSCUDPPeerSocket::description() const
{
    return QStringLiteral("<UDP %1:%2 from port %3>").arg(host()).arg(port()).arg(m_sourcePort);
}

// ---- The OSC listener -------------------------------------------------------------------------

TovraOSCListener::TovraOSCListener(quint16 port) : m_port(port) {}

TovraOSCListener::~TovraOSCListener()
{
    // Withdrawn while the server still exists: port() asks it for the number in use and would
    // otherwise fall back to m_port, which may be 0.
    unpublishService();
    if (m_oscServer != nullptr) {
        // The server and the socket were given this object as their delegate, so it is taken away
        // from each before that one is stopped and freed.
        m_oscServer->setDelegate(nullptr);
        m_oscServer->stopListening();
    }
    if (m_udpSocket != nullptr) {
        m_udpSocket->setDelegate(nullptr);
        m_udpSocket->stopListening();
    }
    m_oscServer.reset();
    m_udpSocket.reset();
    std::lock_guard guard(m_callbacksLock);
    m_callbacks.clear();
}

std::shared_ptr<TovraOSCListener> TovraOSCListener::listenerForPort(quint16 port, quint16 udpReplyPort)
{
    OrvError error;
    // Port 0 and the default reply port skip the check for custom ports. Any other number must
    // pass it, or the caller gets null.
    if (port != defaultUDPReplyPort && port != 0 && !TovraServer::customPortIsValidForOSC(port, &error)) {
        TLog::error(QStringLiteral("Error: Cannot create OSC listener. %1").arg(error.message()));
        return nullptr;
    }
    return defaultListener(port, udpReplyPort);
}

std::shared_ptr<TovraOSCListener> TovraOSCListener::defaultListener(quint16 port, quint16 udpReplyPort)
{
    std::shared_ptr<TovraOSCListener> listener(new TovraOSCListener(port));
    // When no key pair can be made the listener is discarded here, with its server and UDP socket
    // still null, which the destructor allows for.
    if (!listener->makeListener(udpReplyPort)) {
        return nullptr;
    }
    return listener;
}

bool TovraOSCListener::makeListener(quint16 udpReplyPort)
{
    // Each listener has a key pair of its own for encrypted connections.
    OrvOSCEncrypt encrypt;
    const std::optional<QByteArray> keyPair = encrypt.generateKeyPair();
    if (!keyPair) {
        TLog::error(QStringLiteral("Failed to generate key pair for TovraOSCListener encryption"));
        return false;
    }
    m_udpReplyPort = udpReplyPort;
    m_queue = OrvOSCQueue::create(QStringLiteral("org.tovra.listener.osc.%1").arg(m_port));
    m_oscServer = std::make_unique<OrvOSCServer>(m_queue);
    m_oscServer->setIPv6Enabled(false);
    m_oscServer->setPort(m_port);
    m_oscServer->setUdpReplyPort(udpReplyPort);
    m_oscServer->setKeyPair(keyPair);
    m_oscServer->setDelegate(this);
    m_oscServer->setMaximumConnections(maximumTcpConnections);
    m_oscServer->setMaximumBufferedBytes(maximumTcpBufferedBytes);
    // UDP is heard here rather than by the OSC server, which forgets a sender's source
    // port: two programs on one host must not share one client record.
    m_udpSocket = OrvOSCSocket::socketWithUdpSocket();
    m_udpSocket->setIPv6Enabled(false);
    m_udpSocket->setReceiveBufferSize(udpReceiveBufferSize);
    m_udpSocket->setDelegate(this, m_queue);
    return true;
}

// Asks the TCP socket because m_port keeps the number that was requested, 0 included.
quint16 TovraOSCListener::port() const { return m_oscServer != nullptr ? m_oscServer->tcpSocket()->port() : m_port; }

bool TovraOSCListener::startListening(OrvError* error)
{
    // A failed start leaves nothing half open: if TCP is listening and UDP cannot bind, TCP is
    // stopped again.
    const auto fail = [&] {
        stopListening();
        if (error != nullptr) {
            *error = OrvError(QStringLiteral("TovraErrorDomain"), -1,
                              QStringLiteral("Tovra was unable to start listening for OSC messages on port %1.").arg(m_port));
        }
        return false;
    };
    if (m_oscServer == nullptr) {
        return fail();
    }
    m_oscServer->tcpSocket()->setPort(m_port);
    if (!m_oscServer->tcpSocket()->startListening()) {
        return fail();
    }
    // TCP has to start first, because UDP takes over its number. Asked for port 0, TCP may be
    // given 51000, and UDP then binds 51000 too, so that one port() is right for both published
    // services.
    m_udpSocket->setPort(m_oscServer->tcpSocket()->port());
    if (!m_udpSocket->startListening()) {
        return fail();
    }
    return true;
}

void TovraOSCListener::stopListening()
{
    // Comes before the sockets close, since the services are withdrawn by the number port()
    // answers.
    unpublishService();
    if (m_oscServer != nullptr) {
        m_oscServer->stopListening();
    }
    if (m_udpSocket != nullptr) {
        m_udpSocket->stopListening();
    }
}

QMap<QString, QByteArray> TovraOSCListener::bonjourTXTRecord(const QString& machineID, std::int64_t buildNumber)
{
    const QByteArray uid = machineID.toUtf8();
    // Without a machine ID the record is empty, and the version is left out too.
    if (uid.isEmpty()) {
        return {};
    }
    // Eight bytes with the lowest first, whatever the byte order of the host: build 258 (0x102)
    // becomes 02 01 and six zero bytes.
    QByteArray version(8, '\0');
    qToLittleEndian<qint64>(buildNumber, version.data());
    return {{QStringLiteral("uid"), uid}, {QStringLiteral("version"), version}};
}

void TovraOSCListener::publishService(TovraBonjourPublishing* publishing)
{
    // Publishing again first withdraws the earlier pair of services. A null publisher therefore
    // just unpublishes.
    unpublishService();
    if (publishing == nullptr) {
        return;
    }
    // Remembered before the loop, so that unpublishService() withdraws both types even if one of
    // them failed. A failure is logged and does not keep the other type from being tried.
    m_publishing = publishing;
    const QMap<QString, QByteArray> txt = bonjourTXTRecord(OrvEnvironment::machineID(), TovraVersion::currentVersion().buildNumber());
    for (const QString& type : {udpServiceType, tcpServiceType}) {
        QString error;
        if (!publishing->publish(type, serviceDomain, QString(QLatin1String("")), port(), txt, &error)) {
            TLog::error(QStringLiteral("Error: netService %1%2 didNotPublish: %3").arg(type, serviceDomain, error));
        }
    }
}

void TovraOSCListener::unpublishService()
{
    // Does nothing when nothing is published, so stopListening() and the destructor can both call
    // it.
    if (m_publishing == nullptr) {
        return;
    }
    m_publishing->unpublish(udpServiceType, serviceDomain, port());
    m_publishing->unpublish(tcpServiceType, serviceDomain, port());
    m_publishing = nullptr;
}

void TovraOSCListener::subscribe(TovraOSCWorkspace* workspace)
{
    if (workspace != nullptr && !m_workspaces.contains(workspace)) {
        m_workspaces.append(workspace);
    }
}

void TovraOSCListener::unsubscribe(TovraOSCWorkspace* workspace) { m_workspaces.removeAll(workspace); }

void TovraOSCListener::addCallbackForHost(const QString& host, const QString& address, const std::shared_ptr<TovraOSCListenerTarget>& target)
{
    if (host.isEmpty() || address.isEmpty()) {
        return;
    }
    std::lock_guard guard(m_callbacksLock);
    // Targets are held weakly. One that dies without being removed leaves an expired entry, and
    // messages matching it go to the general target.
    m_callbacks[host].insert(address, target);
}

void TovraOSCListener::removeCallbacksForHost(const QString& host, const TovraOSCListenerTarget* target)
{
    std::lock_guard guard(m_callbacksLock);
    const auto it = m_callbacks.find(host);
    if (it == m_callbacks.end()) {
        return;
    }
    // Expired entries are swept out along with those of the given target, so a null target only
    // sweeps. A host with no live entry left is removed whole, which keeps the isEmpty() test in
    // takeMessage() a useful shortcut.
    bool live = false;
    for (auto entry = it->begin(); entry != it->end();) {
        const std::shared_ptr<TovraOSCListenerTarget> held = entry->lock();
        if (held == nullptr || held.get() == target) {
            entry = it->erase(entry);
        } else {
            live = true;
            ++entry;
        }
    }
    if (!live) {
        m_callbacks.erase(it);
    }
}

void TovraOSCListener::removeCallbacksForTarget(const TovraOSCListenerTarget* target)
{
    QStringList hosts;
    {
        // Held only to copy the host names, because removeCallbacksForHost() takes the same lock
        // itself. A host registered after the copy is not visited.
        std::lock_guard guard(m_callbacksLock);
        hosts = m_callbacks.keys();
    }
    for (const QString& host : hosts) {
        removeCallbacksForHost(host, target);
    }
}

bool TovraOSCListener::hasCallbacks() const
{
    std::lock_guard guard(m_callbacksLock);
    for (const auto& inner : m_callbacks) {
        for (const auto& target : inner) {
            // An expired entry may still be in the map, but it does not count as a callback.
            if (!target.expired()) {
                return true;
            }
        }
    }
    return false;
}

void TovraOSCListener::socketDidReceiveDatagram(OrvOSCSocket& socket, const QByteArray& data, const QHostAddress& address, quint16 port)
{
    (void)socket;
    // An IPv4 sender can be reported in the mapped IPv6 form, with "::ffff:" in front. It is
    // turned back into the plain dotted form, since takeMessage() finds callbacks by the exact
    // host text.
    QHostAddress sender = address;
    bool isV4 = false;
    const quint32 v4 = sender.toIPv4Address(&isV4);
    if (isV4 && sender.protocol() == QAbstractSocket::IPv6Protocol) {
        sender = QHostAddress(v4);
    }
    const auto replySocket = std::make_shared<TovraOSCUDPPeerSocket>(sender.toString(), m_udpReplyPort, port);
    // UDP never carries control messages: no handler for them.
    OrvOSCParser::processOscData(data, this, replySocket, nullptr, false);
}

void TovraOSCListener::takeMessage(const OrvOSCMessagePtr& message)
{
    if (message == nullptr) {
        return;
    }
    // Held strongly from here into the posted block, so the target lives until the delivery.
    // Removing the callback in the meantime does not stop a message that was already posted.
    std::shared_ptr<TovraOSCListenerTarget> claimed;
    {
        std::lock_guard guard(m_callbacksLock);
        const OrvOSCSocketPtr replySocket = message->replySocket();
        // Plain text senders have a host too, but are ruled out by their type: their messages go
        // to the general target even when a callback is registered for that host.
        if (!m_callbacks.isEmpty() && replySocket != nullptr && !replySocket->host().isEmpty() &&
            dynamic_cast<const TovraOSCPlainTextSenderSocket*>(replySocket.get()) == nullptr) {
            const auto host = m_callbacks.constFind(replySocket->host());
            if (host != m_callbacks.cend()) {
                claimed = host->value(message->addressPattern()).lock();
            }
        }
    }
    // The place is taken first and given back if there was none. fetch_add() answers the count
    // before the addition, so with 4095 waiting the message gets the last place and with 4096 it
    // is dropped. Testing first and adding later would let two threads take the same last place.
    if (pendingDeliveries.fetch_add(1) >= maximumPendingDeliveries) {
        pendingDeliveries.fetch_sub(1);
        TovraOSCDropReport::shared().dropped(classNameText());
        return;
    }
    // A waiting message does not keep its listener alive. This relies on the listener being owned
    // by a shared pointer, as the factories arrange; otherwise the weak pointer is empty and the
    // block returns without delivering.
    std::weak_ptr<TovraOSCListener> weak = weak_from_this();
    OrvMainThread::post([weak, message, claimed] {
        // The answer is the count before the subtraction, so 1 means that this was the last
        // waiting message of all listeners and the overload is over.
        if (pendingDeliveries.fetch_sub(1) == 1) {
            TovraOSCDropReport::shared().drained();
        }
        const std::shared_ptr<TovraOSCListener> listener = weak.lock();
        if (listener == nullptr) {
            return;
        }
        // Posted ahead of the delivery, and also for a message that no target takes.
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("LogOscIn"), message.get());
        // A claimed message goes to its callback target alone; the general target does not see it.
        if (claimed != nullptr) {
            claimed->listenerDidReceiveMessage(*listener, message);
        } else if (TovraOSCListenerTarget* target = listener->target()) {
            target->listenerDidReceiveMessage(*listener, message);
        }
    });
}

QString TovraOSCListener::className() const { return QString::fromLatin1(classNameText()); }

QString TovraOSCListener::description() const
{
    return QStringLiteral("<%1: %2, target %3>").arg(className()).arg(port()).arg(reinterpret_cast<quintptr>(m_target), 0, 16);
}

// ---- Plain text -------------------------------------------------------------------------------

TovraOSCPlainTextListener::TovraOSCPlainTextListener(quint16 port) : TovraOSCListener(port), m_thePort(port)
{
    // makeListener() is not called for this class, so the base's TCP server, UDP socket and key
    // pair are not made. The socket and queue created here take their place.
    m_plainQueue = OrvOSCQueue::create(QStringLiteral("org.tovra.listener.osc.plaintext.%1").arg(port));
    m_plainSocket = OrvOSCSocket::socketWithUdpSocket();
    m_plainSocket->setIPv6Enabled(false);
    m_plainSocket->setReceiveBufferSize(udpReceiveBufferSize);
    m_plainSocket->setDelegate(this, m_plainQueue);
}

TovraOSCPlainTextListener::~TovraOSCPlainTextListener()
{
    // The base destructor deals only with its own server and socket, so this one is detached and
    // stopped here, before the members go.
    m_plainSocket->setDelegate(nullptr);
    m_plainSocket->stopListening();
}

std::shared_ptr<TovraOSCPlainTextListener> TovraOSCPlainTextListener::listenerForPort(quint16 port)
{
    OrvError error;
    // Only port 0 skips the check here; the default reply port gets no exception as it does for
    // the OSC listener.
    if (port != 0 && !TovraServer::customPortIsValidForOSC(port, &error)) {
        TLog::error(QStringLiteral("Error: Cannot create OSC listener. %1").arg(error.message()));
        return nullptr;
    }
    return defaultListener(port);
}

std::shared_ptr<TovraOSCPlainTextListener> TovraOSCPlainTextListener::defaultListener(quint16 port)
{
    return std::shared_ptr<TovraOSCPlainTextListener>(new TovraOSCPlainTextListener(port));
}

quint16 TovraOSCPlainTextListener::port() const { return m_plainSocket->port(); }

bool TovraOSCPlainTextListener::startListening(OrvError* error)
{
    // Set from the requested number at each start, so a listener made for port 0 asks for a free
    // port again instead of the one it had before.
    m_plainSocket->setPort(m_thePort);
    OrvError bindError;
    if (!m_plainSocket->startListening(&bindError)) {
        TLog::error(QStringLiteral("Error: TovraOSCPlainTextListener was unable to bind to UDP port %1.").arg(m_thePort));
        if (error != nullptr) {
            *error = OrvError(QStringLiteral("TovraErrorDomain"), -1,
                              QStringLiteral("Tovra was unable to start listening for plain text UDP messages on port %1.").arg(m_thePort),
                              std::make_shared<OrvError>(bindError));
        }
        return false;
    }
    return true;
}

void TovraOSCPlainTextListener::stopListening() { m_plainSocket->stopListening(); }

OrvOSCMessagePtr TovraOSCPlainTextListener::messageForDatagram(const QByteArray& datagram)
{
    // The text ends at the first zero byte, so "/go", a zero and more bytes are read as "/go".
    // Without a zero the whole datagram is the text.
    const qsizetype zero = datagram.indexOf('\0');
    const QByteArray bytes = zero >= 0 ? datagram.left(zero) : datagram;
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // Bytes that are not valid UTF-8 refuse the whole datagram, and the log line leaves the
    // brackets empty as there is no proper text to show.
    if (decoder.hasError()) {
        TLog::error(QStringLiteral("Error: Unable to parse [] as an OSC message."));
        return nullptr;
    }
    OrvOSCMessagePtr message = OrvOSCMessage::messageWithString(text);
    if (message == nullptr) {
        // A connect line keeps its passcode out of the log, however it is malformed.
        const QString trimmed = text.trimmed();
        qsizetype end = 0;
        // The address is the text up to the first space: "/cue/1/start now" gives "/cue/1/start".
        // Without a space it is the whole trimmed text.
        while (end < trimmed.size() && !trimmed.at(end).isSpace()) {
            ++end;
        }
        const QString address = trimmed.left(end);
        const QString shown = TovraServer::addressCarriesPasscode(address) ? address + QStringLiteral(" (arguments not shown)") : text;
        TLog::error(QStringLiteral("Error: Unable to parse [%1] as an OSC message.").arg(shown));
    }
    return message;
}

void TovraOSCPlainTextListener::socketDidReceiveDatagram(OrvOSCSocket& socket, const QByteArray& data, const QHostAddress& address, quint16 port)
{
    (void)socket;
    // One datagram gives at most one message, and it goes to takeMessage() directly instead of
    // through the OSC parser.
    OrvOSCMessagePtr message = messageForDatagram(data);
    if (message == nullptr) {
        return;
    }
    QHostAddress sender = address;
    bool isV4 = false;
    const quint32 v4 = sender.toIPv4Address(&isV4);
    if (isV4) {
        sender = QHostAddress(v4);
    }
    // Known by its host so that the external input switch applies, but never answered.
    message->setReplySocket(std::make_shared<TovraOSCPlainTextSenderSocket>(sender.toString(), port));
    takeMessage(message);
}
