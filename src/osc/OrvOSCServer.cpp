/*
 * Listens for OSC over TCP and UDP on one port number and passes the parsed messages to a
 * delegate. Each accepted TCP connection gets a key that doubles as its read tag: every read looks
 * up the entry by that key, feeds the bytes to the parser, which calls back into takeMessage or
 * handleOrvOSCControlMessage, and then asks for the next read. Datagrams go through the parser
 * straight to the delegate. The connection map belongs to the queue's thread, so calls from
 * elsewhere reach it through sync, while m_lock guards the delegate, the key pair and the queue
 * pointer.
 */
#include "osc/OrvOSCServer.h"

#include "core/OrvMainThread.h"
#include "log/TLog.h"
#include "osc/OrvOSCEncryptHandshake.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCStringRegex.h"

#include <QTcpSocket>

namespace {
// A frame of OSC 1.0 over a stream: a big-endian size, a multiple of four that a frame
// may have, then a message or bundle. A SLIP stream never starts so: its first byte is an
// END, "/", "#" or "*", which as the top byte of a size is far beyond any frame.
bool looksSizePrefixed(const QByteArray& bytes)
{
    // Needs at least five bytes, which the caller checks. The casts through quint8 keep a signed
    // char from spreading its sign bit over the higher bytes.
    const quint32 size = (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) | (quint32(quint8(bytes[2])) << 8) |
                         quint32(quint8(bytes[3]));
    // The bytes 00 00 00 14 2F give size 20 followed by "/", so they count as size-prefixed. A
    // stream starting with "/foo" reads as 795242351, far above the limit of 67108864, and does
    // not.
    return size >= 4 && size % 4 == 0 && qsizetype(size) <= OrvOSCParser::maximumSlipFrameSize && (bytes[4] == '/' || bytes[4] == '#');
}
}  // namespace

void OrvOSCServerDelegate::serverDidConnect(OrvOSCServer&, const std::shared_ptr<OrvOSCSocket>&) {}
void OrvOSCServerDelegate::serverDidDisconnect(OrvOSCServer&, const std::shared_ptr<OrvOSCSocket>&) {}

OrvOSCServer::OrvOSCServer() : OrvOSCServer(nullptr) {}

// A null queue selects the main one. m_alive holds the server's address; notices posted to the
// main thread keep a weak reference to it and do nothing once the destructor has reset it.
OrvOSCServer::OrvOSCServer(OrvOSCQueuePtr queue)
    : m_queue(queue != nullptr ? std::move(queue) : OrvOSCQueue::mainQueue()), m_alive(std::make_shared<OrvOSCServer*>(this))
{
    m_tcpSocket = OrvOSCSocket::socketWithTcpSocket();
    m_udpSocket = OrvOSCSocket::socketWithUdpSocket();
    m_tcpSocket->setDelegate(this, m_queue);
    m_udpSocket->setDelegate(this, m_queue);
    m_tcpSocket->setIPv6Enabled(m_ipv6Enabled);
    m_udpSocket->setIPv6Enabled(m_ipv6Enabled);
}

OrvOSCServer::~OrvOSCServer()
{
    stopListening();
    m_alive.reset();
    // The connections end with the server: no event of theirs may reach it afterwards.
    const OrvOSCQueuePtr queue = this->queue();
    QMap<quint64, Connection> connections;
    // The map is emptied on the queue's thread, where the callbacks use it, so a read handled
    // after this finds no entry and returns. The sockets are then shut down from the local copy,
    // without serverDidDisconnect being called for them.
    queue->sync([&] { connections.swap(m_connections); });
    for (const Connection& connection : std::as_const(connections)) {
        connection.socket->setDelegate(nullptr);
        connection.socket->disconnect();
    }
    m_tcpSocket->setDelegate(nullptr);
    m_udpSocket->setDelegate(nullptr);
}

OrvOSCServerDelegate* OrvOSCServer::delegate() const
{
    std::lock_guard guard(m_lock);
    return m_delegate;
}

void OrvOSCServer::setDelegate(OrvOSCServerDelegate* delegate)
{
    std::lock_guard guard(m_lock);
    m_delegate = delegate;
}

// Stops both listeners and does not restart them, so startListening has to follow. Connections
// already accepted stay in the map.
void OrvOSCServer::setPort(quint16 port)
{
    m_port = port;
    m_tcpSocket->stopListening();
    m_udpSocket->stopListening();
    m_tcpSocket->setPort(port);
    m_udpSocket->setPort(port);
}

// Also applies to the reply sockets made for datagrams that arrive later.
void OrvOSCServer::setIPv6Enabled(bool enabled)
{
    m_ipv6Enabled = enabled;
    m_tcpSocket->setIPv6Enabled(enabled);
    m_udpSocket->setIPv6Enabled(enabled);
}

std::optional<QByteArray> OrvOSCServer::keyPair() const
{
    std::lock_guard guard(m_lock);
    return m_keyPair;
}

void OrvOSCServer::setKeyPair(const std::optional<QByteArray>& keyPair)
{
    std::lock_guard guard(m_lock);
    m_keyPair = keyPair;
}

OrvOSCQueuePtr OrvOSCServer::queue() const
{
    std::lock_guard guard(m_lock);
    return m_queue;
}

// The listening sockets take the new queue at the next startListening, whereas activeTcpSockets,
// activeIndex and the destructor use it at once.
void OrvOSCServer::setQueue(OrvOSCQueuePtr queue)
{
    std::lock_guard guard(m_lock);
    m_queue = queue != nullptr ? std::move(queue) : OrvOSCQueue::mainQueue();
}

bool OrvOSCServer::startListening(OrvError* error)
{
    const OrvOSCQueuePtr queue = this->queue();
    // Set again on every start because setQueue may have changed the queue since the constructor
    // ran.
    m_tcpSocket->setDelegate(this, queue);
    m_udpSocket->setDelegate(this, queue);
    m_tcpSocket->setInterface(QString());
    m_udpSocket->setInterface(QString());
    // m_port keeps the value that was set, not the port the system chose, so without a fixed port
    // each start may end up on a different one.
    m_tcpSocket->setPort(m_port);
    if (!m_tcpSocket->startListening(error)) {
        return false;
    }
    // One port number for both: the one the system chose for TCP when none was set.
    m_udpSocket->setPort(m_tcpSocket->port());
    return m_udpSocket->startListening(error);
}

void OrvOSCServer::stopListening()
{
    m_tcpSocket->stopListening();
    m_udpSocket->stopListening();
}

// Blocks until the queue's thread has copied the map. The result is a snapshot: its sockets stay
// alive through their shared pointers but may have disconnected since.
QMap<quint64, std::shared_ptr<OrvOSCSocket>> OrvOSCServer::activeTcpSockets() const
{
    QMap<quint64, std::shared_ptr<OrvOSCSocket>> sockets;
    queue()->sync([&] {
        for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
            sockets.insert(it.key(), it->socket);
        }
    });
    return sockets;
}

// The key the next accepted connection will get, not the number of open ones. Refused connections
// do not use up a key.
quint64 OrvOSCServer::activeIndex() const
{
    quint64 index = 0;
    queue()->sync([&] { index = m_activeIndex; });
    return index;
}

void OrvOSCServer::socketDidAcceptNewSocket(OrvOSCSocket&, const std::shared_ptr<OrvOSCSocket>& newSocket)
{
    if (QTcpSocket* tcp = newSocket->tcpSocket()) {
        newSocket->setHost(tcp->peerAddress().toString());
        newSocket->setPort(tcp->peerPort());
    }
    // Zero or less means no limit. With a limit of 2 and two entries in the map, the third
    // connection is closed here without an entry and without the delegate hearing of it.
    if (m_maximumConnections > 0 && m_connections.size() >= m_maximumConnections) {
        TLog::log(QStringLiteral("Error: OrvOSCServer refused the connection from %1:%2: %3 connections are open already.")
                      .arg(newSocket->host())
                      .arg(newSocket->port())
                      .arg(m_maximumConnections));
        newSocket->disconnect();
        return;
    }
    // Keys are not handed out again after a disconnect, so a late read carrying an old tag cannot
    // land in another connection's frame buffer.
    const quint64 key = m_activeIndex++;
    Connection connection;
    connection.socket = newSocket;
    connection.state.socket = newSocket;
    // The entry must exist before the first read is requested, because socketDidReadData drops
    // data whose tag it cannot find.
    m_connections.insert(key, std::move(connection));
    newSocket->setDelegate(this);
    newSocket->readData(-1, 0, long(key));
    tellDelegateOnMainThread(newSocket, true);
}

void OrvOSCServer::socketDidReadData(OrvOSCSocket& socket, const QByteArray& data, long tag)
{
    const auto it = m_connections.find(quint64(tag));
    if (it == m_connections.end()) {
        return;
    }
    // The entry may go while its messages are handed on; the copy keeps the socket.
    const std::shared_ptr<OrvOSCSocket> connectionSocket = it->socket;
    OrvOSCParser::translateSlipData(data, it->frame, it->state, this, this);
    // Handing on a message can lead to a disconnect that erases the entry and invalidates the
    // iterator, so the entry is looked up afresh by its key.
    const auto after = m_connections.find(quint64(tag));
    if (after == m_connections.end()) {
        return;
    }
    // Tested once per connection, on the first unfinished frame of five bytes or more. A match is
    // logged and the connection stays open.
    if (!after->framingChecked && after->frame.size() >= 5) {
        after->framingChecked = true;
        if (looksSizePrefixed(after->frame)) {
            TLog::log(QStringLiteral("Error: OrvOSCServer expects SLIP-framed OSC over TCP; the connection from %1:%2 sends size-prefixed frames "
                                     "(OSC 1.0), which are not read.")
                          .arg(connectionSocket->host())
                          .arg(connectionSocket->port()));
        }
    }
    // The sum covers all connections, but the one closed is the one that has just read and still
    // holds a partial frame. With a limit of 1000, 900 bytes held by others and 150 here make
    // 1050, so this one goes. Zero or less turns the limit off.
    if (m_maximumBufferedBytes > 0 && !after->frame.isEmpty() && bufferedBytes() > m_maximumBufferedBytes) {
        // Unfinished frames of many peers together would otherwise hold memory without end.
        TLog::log(QStringLiteral("Error: OrvOSCServer closed the connection from %1:%2: the unfinished frames of all connections "
                                 "would hold more than %3 bytes.")
                      .arg(connectionSocket->host())
                      .arg(connectionSocket->port())
                      .arg(m_maximumBufferedBytes));
        // Emptied right away, since the entry stays in the map until the disconnect is reported
        // and would go on counting against the other connections.
        after->frame = QByteArray();
        connectionSocket->disconnect();
        return;
    }
    if (after->state.discardingFrame) {
        // A peer that sends an endless frame would otherwise keep the connection busy
        // for ever while everything it sends is thrown away.
        TLog::log(QStringLiteral("Error: OrvOSCServer closed the connection from %1:%2, which sent a frame longer than %3 bytes.")
                      .arg(connectionSocket->host())
                      .arg(connectionSocket->port())
                      .arg(OrvOSCParser::maximumSlipFrameSize));
        connectionSocket->disconnect();
        return;
    }
    // The next read is requested here and not on the early returns above, so a connection being
    // closed is not read any further.
    socket.readData(-1, 0, tag);
}

// Walks the map without sync, so it has to be called on the queue's thread.
qsizetype OrvOSCServer::bufferedBytes() const
{
    qsizetype total = 0;
    for (const Connection& connection : m_connections) {
        total += connection.frame.size();
    }
    return total;
}

// Reached for TCP messages, on the thread that parsed them. Once the connection has closed,
// messages still left from the same read are dropped. delegate() releases the lock before the
// call, so the delegate may use the server's setters from inside it.
void OrvOSCServer::takeMessage(const OrvOSCMessagePtr& message)
{
    const std::shared_ptr<OrvOSCSocket> socket = message->replySocket();
    if (socket != nullptr && !socket->isConnected()) {
        return;
    }
    if (OrvOSCServerDelegate* destination = delegate()) {
        destination->takeMessage(message);
    }
}

// The callback carries no key, so the entry is found by the socket's address. The copied pointer
// keeps the socket alive past the erase, and the loop must end there because the iterator is no
// longer valid.
void OrvOSCServer::socketDidDisconnect(OrvOSCSocket& socket, const std::optional<OrvError>&)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->socket.get() == &socket) {
            const std::shared_ptr<OrvOSCSocket> wrapper = it->socket;
            wrapper->setIsEncrypting(false);
            // On the main thread the notice runs in place, before the erase, so activeTcpSockets
            // still lists the socket during serverDidDisconnect.
            tellDelegateOnMainThread(wrapper, false);
            m_connections.erase(it);
            return;
        }
    }
    TLog::log(QStringLiteral("Error: OrvOSCServer couldn't find the OrvOSCSocket associated with the disconnecting TCP socket."));
}

// Each datagram gets a reply socket of its own. The sender's source port is ignored: replies go to
// m_udpReplyPort at the sender's address.
void OrvOSCServer::socketDidReceiveDatagram(OrvOSCSocket& socket, const QByteArray& data, const QHostAddress& address, quint16)
{
    const std::shared_ptr<OrvOSCSocket> replySocket = OrvOSCSocket::socketWithUdpSocket();
    QHostAddress sender = address;
    // An IPv4 sender reached through a dual-stack socket is answered at its IPv4 address.
    bool isV4 = false;
    const quint32 v4 = sender.toIPv4Address(&isV4);
    if (isV4 && sender.protocol() == QAbstractSocket::IPv6Protocol) {
        sender = QHostAddress(v4);
    }
    replySocket->setHost(sender.toString());
    replySocket->setPort(m_udpReplyPort);
    replySocket->setIPv6Enabled(m_ipv6Enabled);
    if (const OrvOSCStatsPtr stats = socket.stats()) {
        stats->addBytes(double(data.size()));
    }
    // Without a control handler there is no handshake over UDP; it is confined to TCP connections.
    OrvOSCParser::processOscData(data, delegate(), replySocket, nullptr, false);
}

// Runs the notice at once on the main thread and posts it otherwise. The delegate is looked up
// when the notice runs, so a change made in between takes effect, and the captured pointer keeps
// the socket alive until then.
void OrvOSCServer::tellDelegateOnMainThread(std::shared_ptr<OrvOSCSocket> socket, bool connected)
{
    std::weak_ptr<OrvOSCServer*> alive = m_alive;
    auto tell = [alive, socket = std::move(socket), connected] {
        const std::shared_ptr<OrvOSCServer*> server = alive.lock();
        if (server == nullptr) {
            return;
        }
        OrvOSCServerDelegate* delegate = (*server)->delegate();
        if (delegate == nullptr) {
            return;
        }
        if (connected) {
            delegate->serverDidConnect(**server, socket);
        } else {
            delegate->serverDidDisconnect(**server, socket);
        }
    };
    if (OrvMainThread::isMainThread()) {
        tell();
    } else {
        OrvMainThread::post(std::move(tell));
    }
}

void OrvOSCServer::handleOrvOSCControlMessage(const OrvOSCMessagePtr& message)
{
    if (!OrvOSCEncryptHandshake::isEncryptHandshakeMessage(message)) {
        TLog::log(QStringLiteral("Error: unknown OrvOSC control message received: %1").arg(message->description()));
        return;
    }
    const std::optional<QByteArray> keyPair = this->keyPair();
    const std::shared_ptr<OrvOSCSocket> socket = message->replySocket();
    // Without a key pair the handshake request is ignored unanswered and the connection goes on in
    // the clear.
    if (!keyPair || socket == nullptr || !socket->isConnected()) {
        return;
    }
    // A socket that already has an encrypter keeps it, so later handshake messages work with the
    // same cipher even if the server's key pair has changed meanwhile.
    if (socket->encrypter() == nullptr) {
        socket->setKeyPair(*keyPair);
    }
    const OrvOSCEncryptPtr cipher = socket->cipher();
    if (cipher == nullptr) {
        return;
    }
    // What lasts between the messages of a handshake is the socket's cipher.
    const std::unique_ptr<OrvOSCEncryptHandshake> handshake = OrvOSCEncryptHandshake::handshakeWithEncrypter(cipher);
    if (!handshake->processHandshakeMessage(message)) {
        // A failed message ends the connection only when the handshake asks for it; otherwise it
        // is just dropped.
        if (handshake->shouldCloseConnection()) {
            socket->disconnect();
        }
        return;
    }
    switch (handshake->lastProcessedMessage()) {
    case 1:
        // In the clear: the connection does not encrypt until the begin message.
        socket->sendPacket(handshake->approveEncryptionMessage());
        break;
    case 3:
        // Encryption starts with this message and stays on until socketDidDisconnect turns it off.
        socket->setIsEncrypting(true);
        break;
    default:
        TLog::log(QStringLiteral("Error: received unexpected OrvOSC encryption handshake message: %1").arg(message->description()));
        break;
    }
}

// ---- The legacy address-pattern matcher.

OrvOSCPatternPredicate::OrvOSCPatternPredicate(QString attribute, std::optional<OrvOSCPattern> pattern)
    : m_attribute(std::move(attribute)), m_pattern(std::move(pattern))
{
}

// A predicate without a pattern matches nothing.
bool OrvOSCPatternPredicate::matches(const QString& value) const { return m_pattern && m_pattern->matches(value); }

// A missing attribute, or a value that cannot become a string, counts as no match. Numbers do
// convert, so 7 is compared as "7".
bool OrvOSCPatternPredicate::evaluate(const QVariantMap& object) const
{
    const auto it = object.constFind(m_attribute);
    return it != object.cend() && it->canConvert<QString>() && matches(it->toString());
}

QString OrvOSCServer::validCharsForOSCMethod()
{
    QString characters;
    // Runs from "!" (0x21) to "~" (0x7E), leaving out the space, the control characters and DEL,
    // and gives the characters in ascending code order.
    for (char16_t c = 0x21; c < 0x7F; ++c) {
        if (OrvOSCMessage::isMethodCharacter(QChar(c))) {
            characters.append(QChar(c));
        }
    }
    return characters;
}

OrvOSCPatternPredicate OrvOSCServer::predicateForAttribute(const QString& attribute, const QString& pattern)
{
    // Wildcards stop at characters that cannot be in a method name, so "*" never spans
    // address levels.
    return OrvOSCPatternPredicate(attribute, OrvOSCPattern::compile(pattern, OrvOSCPattern::Wildcards::OSCMethodCharacters));
}
