/*
 * Sends OSC packets over one UDP or TCP socket, made when first needed, and parses what comes
 * back. Bytes read go through the SLIP parser, which hands messages to the delegate and control
 * messages back to this client for the encryption handshake. Socket events may arrive on the
 * socket's queue, while connect, disconnect and read-progress notices are passed to the main
 * thread. m_lock guards the socket, the delegate and the queue, and m_readLock guards the partly
 * received frame and the parser's state; neither is taken while the other is held. Each read asks
 * for the next, so the chain lasts until a handler returns without asking.
 */
#include "osc/OrvOSCClient.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvMainThread.h"
#include "core/OrvNull.h"
#include "log/TLog.h"
#include "osc/OrvOSCEncryptHandshake.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCPacket.h"

#include <QAbstractSocket>
#include <QTcpSocket>
#include <QUdpSocket>

// Empty bodies, so a delegate overrides just the events it cares about.
void OrvOSCClientDelegate::clientDidConnect(OrvOSCClient&) {}
void OrvOSCClientDelegate::clientDidDisconnect(OrvOSCClient&) {}
void OrvOSCClientDelegate::clientDidReadData(OrvOSCClient&, quint64) {}

// m_alive holds a pointer to the client itself. Work posted to the main thread keeps a weak
// reference to it and so can tell whether the client still exists.
OrvOSCClient::OrvOSCClient() : m_alive(std::make_shared<OrvOSCClient*>(this))
{
    setIPv6Enabled(false);
    setUseTcp(false);
    setPort(defaultPort);
    setSocketDelegateQueue(nullptr);
    setInterface(QString());
    setHost(QStringLiteral("localhost"));
    setTcpTimeout(-1);
    setReadChunkSize(0);
    setUserData(QVariant());
}

OrvOSCClient::~OrvOSCClient()
{
    // The delegate goes first and m_alive second, so neither closing the socket nor work still
    // queued for the main thread reaches the owner or a client that is ending.
    setDelegate(nullptr);
    m_alive.reset();
    // Not through the virtual: a derived client has already gone.
    OrvOSCClient::destroySocket();
}

void OrvOSCClient::setIPv6Enabled(bool enabled)
{
    m_IPv6Enabled = enabled;
    if (const std::shared_ptr<OrvOSCSocket> socket = this->socket()) {
        socket->setIPv6Enabled(enabled);
    }
}

// The transport is fixed when a socket is made, so a change discards the socket and the next
// connect or send makes one of the other kind. Setting the same value keeps the connection.
void OrvOSCClient::setUseTcp(bool useTcp)
{
    if (useTcp == m_useTcp) {
        return;
    }
    m_useTcp = useTcp;
    destroySocket();
}

void OrvOSCClient::setPort(quint16 port)
{
    m_port = port;
    if (const std::shared_ptr<OrvOSCSocket> socket = this->socket()) {
        socket->setPort(port);
    }
}

OrvOSCClientDelegate* OrvOSCClient::delegate() const
{
    std::lock_guard guard(m_lock);
    return m_delegate;
}

void OrvOSCClient::setDelegate(OrvOSCClientDelegate* delegate)
{
    std::lock_guard guard(m_lock);
    m_delegate = delegate;
}

OrvOSCQueuePtr OrvOSCClient::socketDelegateQueue() const
{
    std::lock_guard guard(m_lock);
    return m_socketDelegateQueue;
}

void OrvOSCClient::setSocketDelegateQueue(OrvOSCQueuePtr queue)
{
    // A socket is given its queue when it is created, so an existing one is replaced. The new
    // socket is not connected here; that waits for connect or sendPacket.
    const bool hadSocket = socket() != nullptr;
    if (hadSocket) {
        destroySocket();
    }
    {
        // Held for the assignment alone, because createSocket below takes the same lock.
        std::lock_guard guard(m_lock);
        m_socketDelegateQueue = queue != nullptr ? std::move(queue) : OrvOSCQueue::mainQueue();
    }
    if (hadSocket) {
        createSocket();
    }
}

void OrvOSCClient::setInterface(const QString& interface)
{
    // An empty text is kept as a null one, so "not set" has a single form.
    m_interface = interface.isEmpty() ? QString() : interface;
    if (const std::shared_ptr<OrvOSCSocket> socket = this->socket()) {
        socket->setInterface(m_interface);
    }
}

void OrvOSCClient::setHost(const QString& host)
{
    // Made null when empty, which is what isValid tests for.
    m_host = host.isEmpty() ? QString() : host;
    if (const std::shared_ptr<OrvOSCSocket> socket = this->socket()) {
        socket->setHost(m_host);
    }
    m_hostIsLocal = OrvOSCSocket::isLocalHost(m_host);
}

// Zero and negative times both become -1, while 2.5 is kept as it is.
void OrvOSCClient::setTcpTimeout(double seconds) { m_tcpTimeout = seconds > 0 ? seconds : -1; }

// A null placeholder is stored as an invalid QVariant; state turns it back into the placeholder.
void OrvOSCClient::setUserData(const QVariant& userData) { m_userData = OrvNull::isNull(userData) ? QVariant() : userData; }

std::shared_ptr<OrvOSCSocket> OrvOSCClient::socket() const
{
    // The caller gets its own shared pointer, so the socket outlives the lock even if
    // destroySocket runs on another thread right after.
    std::lock_guard guard(m_lock);
    return m_socket;
}

QByteArray OrvOSCClient::readData() const
{
    // While handleReadData is parsing, the partial frame is in its hands and this reads as empty.
    std::lock_guard guard(m_readLock);
    return m_readData;
}

bool OrvOSCClient::readStateDanglingESC() const
{
    std::lock_guard guard(m_readLock);
    return m_readState.danglingESC;
}

QVariantMap OrvOSCClient::state() const
{
    // Unset texts are written as empty ones and an unset user value as the null placeholder;
    // setState turns them back through the setters.
    return {
        {QStringLiteral("interface"), m_interface.isNull() ? QStringLiteral("") : m_interface},
        {QStringLiteral("host"), m_host.isNull() ? QStringLiteral("") : m_host},
        {QStringLiteral("port"), int(m_port)},
        {QStringLiteral("useTcp"), m_useTcp},
        {QStringLiteral("tcpTimeout"), m_tcpTimeout},
        {QStringLiteral("userData"), m_userData.isValid() ? m_userData : OrvNull::value()},
    };
}

void OrvOSCClient::setState(const QVariantMap& state)
{
    // Goes through the setters, so their rules hold for a restored state too. A missing key reads
    // as an empty value: port 0, UDP, and a timeout of 0 that becomes -1.
    setInterface(state.value(QStringLiteral("interface")).toString());
    setHost(state.value(QStringLiteral("host")).toString());
    // Read as an unsigned 32-bit number and kept to its low 16 bits.
    setPort(quint16(state.value(QStringLiteral("port")).toLongLong() & 0xFFFF));
    setUseTcp(state.value(QStringLiteral("useTcp")).toBool());
    setTcpTimeout(state.value(QStringLiteral("tcpTimeout")).toDouble());
    setUserData(state.value(QStringLiteral("userData")));
}

QString OrvOSCClient::title() const
{
    return isValid() ? QStringLiteral("%1 : %2").arg(m_host).arg(m_port) : QStringLiteral("<invalid>");
}

// Port 0 counts as not set.
bool OrvOSCClient::isValid() const { return !m_host.isNull() && m_port != 0; }

bool OrvOSCClient::isConnected() const
{
    const std::shared_ptr<OrvOSCSocket> socket = this->socket();
    return socket != nullptr && socket->isConnected();
}

QString OrvOSCClient::description() const { return QStringLiteral("<OrvOSCClient %1:%2>").arg(m_host).arg(m_port); }

// The socket is fully set up before it is stored in m_socket, so another thread that calls
// socket() does not see a half-configured one.
void OrvOSCClient::createSocket()
{
    const OrvOSCQueuePtr queue = socketDelegateQueue();
    std::shared_ptr<OrvOSCSocket> socket = m_useTcp ? OrvOSCSocket::socketWithTcpSocket() : OrvOSCSocket::socketWithUdpSocket();
    socket->setDelegate(this, queue);
    socket->setInterface(m_interface);
    socket->setIPv6Enabled(m_IPv6Enabled);
    socket->setHost(m_host);
    socket->setPort(m_port);
    {
        std::lock_guard guard(m_readLock);
        // The parser's state names a socket only for TCP; for UDP, handleReadData fills in the one
        // that reported the data.
        m_readState.socket = m_useTcp ? socket : nullptr;
    }
    std::lock_guard guard(m_lock);
    m_socket = std::move(socket);
}

void OrvOSCClient::destroySocket()
{
    std::shared_ptr<OrvOSCSocket> socket;
    {
        std::lock_guard guard(m_lock);
        // Taken out under the lock but closed after it is released, so a closing socket that calls
        // back into the client does not meet a held lock.
        socket = std::move(m_socket);
    }
    {
        std::lock_guard guard(m_readLock);
        m_readState.socket.reset();
    }
    // Nothing to close, as when the transport is set before the first connect.
    if (socket == nullptr) {
        return;
    }
    // Detached before it closes, so that no event of the old socket reaches the client.
    socket->setDelegate(nullptr);
    socket->disconnect();
}

// Makes the socket on first use; after a disconnect the same socket object is connected again.
bool OrvOSCClient::connect()
{
    if (socket() == nullptr) {
        createSocket();
    }
    const std::shared_ptr<OrvOSCSocket> socket = this->socket();
    return socket != nullptr && socket->connect();
}

bool OrvOSCClient::connectEncryptedWithKeyPair(const QByteArray& keyPair)
{
    if (socket() == nullptr) {
        createSocket();
    }
    const std::shared_ptr<OrvOSCSocket> socket = this->socket();
    if (socket == nullptr) {
        return false;
    }
    // Set before connecting, because socketDidConnect looks at the encrypter to decide whether to
    // begin the handshake.
    socket->setKeyPair(keyPair);
    // The cipher stays on the socket even so: a later send that connects must fail the
    // same way rather than talk in the clear.
    if (!socket->cipher()->publicKeyData()) {
        TLog::log(QStringLiteral("Error: OrvOSCClient cannot connect encrypted: the key pair data cannot be read."));
        return false;
    }
    return socket->connect();
}

void OrvOSCClient::disconnect()
{
    if (const std::shared_ptr<OrvOSCSocket> socket = this->socket()) {
        socket->disconnect();
    }
    // A frame cut off by the disconnect must not be joined to the first bytes of the next
    // connection.
    clearReadBuffer();
}

void OrvOSCClient::clearReadBuffer()
{
    std::lock_guard guard(m_readLock);
    m_readData.clear();
    m_readState.danglingESC = false;
    m_readState.discardingFrame = false;
    // Tells a handleReadData that is parsing at this moment that its leftovers are out of date.
    ++m_readGeneration;
}

void OrvOSCClient::sendPacket(const std::shared_ptr<OrvOSCPacket>& packet)
{
    // The result is not looked at: the packet is handed to the socket either way, and only the
    // lack of a socket stops the send here.
    connect();
    const std::shared_ptr<OrvOSCSocket> socket = this->socket();
    if (socket == nullptr) {
        TLog::log(QStringLiteral("Error: OrvOSCClient could not send data; no socket available."));
        return;
    }
    socket->sendPacket(packet);
}

void OrvOSCClient::startRead(OrvOSCSocket& socket, long tag)
{
    socket.readData(m_tcpTimeout, m_readChunkSize, tag);
}

void OrvOSCClient::socketDidConnect(OrvOSCSocket& socket)
{
    // Reading begins before the handshake request goes out, so the peer's answer has a read
    // waiting for it.
    startRead(socket, 0);
    if (socket.encrypter() != nullptr) {
        const OrvOSCEncryptPtr cipher = socket.cipher();
        const OrvOSCMessagePtr request = cipher ? OrvOSCEncryptHandshake::handshakeWithEncrypter(cipher)->requestEncryptionMessage() : nullptr;
        if (request == nullptr) {
            // Asked to encrypt and unable to: the connection fails rather than carry in
            // the clear what the owner meant to be sealed.
            TLog::log(QStringLiteral("Error: OrvOSCClient closed its connection to %1 : %2: it cannot encrypt without a key pair.")
                          .arg(socket.host())
                          .arg(socket.port()));
            socket.disconnect();
            return;
        }
        // The delegate hears of the connection once the approval has been applied.
        sendPacket(request);
        return;
    }
    // Without encryption there is nothing to wait for, so the delegate is told at once.
    tellDelegateDidConnect();
}

void OrvOSCClient::socketDidReadData(OrvOSCSocket& socket, const QByteArray& data, long tag) { handleReadData(socket, data, tag); }

// Joins new bytes to the frame left from the last read, parses them and asks for the next read.
// The state is copied out under the lock and put back afterwards, so the lock is not held while
// the parser calls the delegate or this client.
void OrvOSCClient::handleReadData(OrvOSCSocket& socket, const QByteArray& data, long tag)
{
    QByteArray frame;
    OrvOSCSlipState state;
    quint64 generation = 0;
    {
        std::lock_guard guard(m_readLock);
        // Takes the partial frame and leaves m_readData empty. A frame split over two reads waits
        // there after the first and is completed with the second.
        frame.swap(m_readData);
        state = m_readState;
        generation = m_readGeneration;
    }
    if (state.socket == nullptr) {
        state.socket = socket.shared_from_this();
    }
    OrvOSCParser::translateSlipData(data, frame, state, delegate(), this);
    const bool flooded = state.discardingFrame;
    {
        std::lock_guard guard(m_readLock);
        // Leftovers are put back only if the buffer was not cleared meanwhile: if parsing began at
        // generation 4 and a disconnect made it 5, the old bytes are dropped.
        if (generation == m_readGeneration) {
            m_readData.swap(frame);
            // Just the two flags are copied back and not the socket, which createSocket or
            // destroySocket may have changed during the parse.
            m_readState.danglingESC = state.danglingESC;
            m_readState.discardingFrame = state.discardingFrame;
        }
    }
    if (flooded) {
        TLog::log(QStringLiteral("Error: OrvOSCClient closed its connection to %1 : %2, which sent a frame longer than %3 bytes.")
                      .arg(socket.host())
                      .arg(socket.port())
                      .arg(OrvOSCParser::maximumSlipFrameSize));
        // Returns without asking for another read, which ends the chain for this connection.
        socket.disconnect();
        return;
    }
    // Progress is reported only when a chunk size is set; with 0 the delegate gets the parsed
    // messages alone.
    if (m_readChunkSize != 0) {
        tellDelegateDidRead();
    }
    startRead(socket, tag);
}

double OrvOSCClient::socketShouldTimeoutRead(OrvOSCSocket&, long, double)
{
    TLog::log(QStringLiteral("Warning: OrvOSCClient timed out when reading data."));
    return 0;
}

void OrvOSCClient::socketDidCloseReadStream(OrvOSCSocket&)
{
    onMainThread([](OrvOSCClient& client) { client.clearReadBuffer(); });
}

void OrvOSCClient::socketDidDisconnect(OrvOSCSocket& socket, const std::optional<OrvError>& error) { handleDisconnect(socket, error); }

void OrvOSCClient::handleDisconnect(OrvOSCSocket& socket, const std::optional<OrvError>& error)
{
    // Cleared so that a new connection on this socket starts in the clear, as the handshake needs.
    socket.setIsEncrypting(false);
    // A peer closing its end is the ordinary end of a conversation; anything else is a
    // failure the owner must hear of.
    if (error && error->code() != QAbstractSocket::RemoteHostClosedError) {
        TLog::log(QStringLiteral("Error: OrvOSCClient connection to %1 : %2 failed - %3").arg(socket.host()).arg(socket.port()).arg(error->message()));
    }
    // Clearing and telling share one piece of work, so the buffer is already empty when the
    // delegate hears of the disconnect.
    onMainThread([](OrvOSCClient& client) {
        client.clearReadBuffer();
        if (OrvOSCClientDelegate* delegate = client.delegate()) {
            delegate->clientDidDisconnect(client);
        }
    });
}

// The client's second half of the handshake. socketDidConnect sent the request; the parser passes
// the peer's answer here, and once it is accepted the begin message is sent and encryption is
// switched on.
void OrvOSCClient::handleOrvOSCControlMessage(const std::shared_ptr<OrvOSCMessage>& message)
{
    const std::shared_ptr<OrvOSCSocket> socket = this->socket();
    const OrvOSCEncryptPtr cipher = socket != nullptr ? socket->cipher() : nullptr;
    if (cipher == nullptr || !OrvOSCEncryptHandshake::isEncryptHandshakeMessage(message)) {
        TLog::log(QStringLiteral("Error: unknown OrvOSC control message received: %1").arg(message->description()));
        return;
    }
    // A new handshake object is made for each step, so the socket's cipher is what links this
    // answer to the request sent earlier.
    const std::unique_ptr<OrvOSCEncryptHandshake> handshake = OrvOSCEncryptHandshake::handshakeWithEncrypter(cipher);
    if (!handshake->processHandshakeMessage(message)) {
        // A refused message does not always end the connection; the handshake decides whether it
        // must.
        if (handshake->shouldCloseConnection()) {
            socket->disconnect();
        }
        return;
    }
    // Of the handshake messages that process without error, just number 2 leads on to the begin;
    // the others are logged and change nothing further here.
    if (handshake->lastProcessedMessage() != 2) {
        TLog::log(QStringLiteral("Error: received unexpected OrvOSC encryption handshake message: %1").arg(message->description()));
        return;
    }
    // The begin still leaves in the clear; everything after it is sealed.
    socket->sendPacket(handshake->beginEncryptionMessage());
    socket->setIsEncrypting(true);
    // The notice that socketDidConnect held back for an encrypted connection.
    tellDelegateDidConnect();
}

void OrvOSCClient::tellDelegateDidConnect()
{
    onMainThread([](OrvOSCClient& client) {
        if (OrvOSCClientDelegate* delegate = client.delegate()) {
            delegate->clientDidConnect(client);
        }
    });
}

void OrvOSCClient::tellDelegateDidRead()
{
    quint64 held = 0;
    {
        // Measured now and carried along, so the delegate gets the count as of this read even if
        // more data arrives before the main thread runs the work. It counts the bytes still held
        // after parsing, not those just received.
        std::lock_guard guard(m_readLock);
        held = quint64(m_readData.size());
    }
    // Posted, not waited for: a socket queue that waits for the main thread deadlocks
    // with a main thread that waits for the socket queue (destroying the socket does).
    onMainThread([held](OrvOSCClient& client) {
        if (OrvOSCClientDelegate* delegate = client.delegate()) {
            delegate->clientDidReadData(client, held);
        }
    });
}

void OrvOSCClient::onMainThread(std::function<void(OrvOSCClient&)> work)
{
    // On the main thread the work runs before this returns, so a delegate may be called from
    // inside the method that led here.
    if (OrvMainThread::isMainThread()) {
        work(*this);
        return;
    }
    std::weak_ptr<OrvOSCClient*> alive = m_alive;
    OrvMainThread::post([alive, work = std::move(work)] {
        // If the client has been destroyed since the post, the lock yields null and the work is
        // dropped.
        if (const std::shared_ptr<OrvOSCClient*> client = alive.lock()) {
            work(**client);
        }
    });
}

QString OrvOSCClient::archiveClassName() { return QStringLiteral("OrvOSCClient"); }

void OrvOSCClient::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // An unset text is archived as an empty value and not as an empty text.
    coder.encodeObject(m_interface.isNull() ? QVariant() : QVariant(m_interface), QStringLiteral("interface"));
    coder.encodeObject(m_host.isNull() ? QVariant() : QVariant(m_host), QStringLiteral("host"));
    coder.encodeObject(QVariant(int(m_port)), QStringLiteral("port"));
    coder.encodeObject(QVariant(m_IPv6Enabled), QStringLiteral("IPv6Enabled"));
    coder.encodeObject(QVariant(m_useTcp), QStringLiteral("useTcp"));
    coder.encodeObject(QVariant(m_tcpTimeout), QStringLiteral("tcpTimeout"));
    coder.encodeObject(QVariant(qulonglong(m_readChunkSize.load())), QStringLiteral("readChunkSize"));
    coder.encodeObject(m_userData, QStringLiteral("userData"));
}

// Uses the setters, so an archive gets the same treatment as live changes: empty texts become null
// and a timeout that is not positive becomes -1.
void OrvOSCClient::decodeFieldsWithCoder(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> number{QStringLiteral("NSNumber")};
    setInterface(coder.decodeString(QStringLiteral("interface")));
    setHost(coder.decodeString(QStringLiteral("host")));
    // Kept to the low 16 bits, so an archived 65537 reads as port 1.
    setPort(quint16(coder.decodeObjectOfClasses(number, QStringLiteral("port")).toLongLong() & 0xFFFF));
    setIPv6Enabled(coder.decodeObjectOfClasses(number, QStringLiteral("IPv6Enabled")).toBool());
    setUseTcp(coder.decodeObjectOfClasses(number, QStringLiteral("useTcp")).toBool());
    setTcpTimeout(coder.decodeObjectOfClasses(number, QStringLiteral("tcpTimeout")).toDouble());
    const QVariant chunk = coder.decodeObjectOfClasses(number, QStringLiteral("readChunkSize"));
    // A negative count from a damaged archive reads as no limit, not as a huge one.
    setReadChunkSize(chunk.toLongLong() > 0 ? chunk.toULongLong() : 0);
    setUserData(coder.decodeObjectOfClasses({QStringLiteral("NSObject")}, QStringLiteral("userData")));
}

std::shared_ptr<OrvOSCClient> OrvOSCClient::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto client = std::make_shared<OrvOSCClient>();
    client->decodeFieldsWithCoder(coder);
    // Checked once after the fields are read; on an error the partly filled client is discarded
    // and the caller gets null.
    if (coder.hasError()) {
        return nullptr;
    }
    return client;
}
