/*
 * Gives network tests a thread-aware recorder for delegate callbacks, loopback peers driven by
 * hand, and ciphers that already share a key. The code under test reports into Heard, possibly
 * from other threads, so a mutex guards its records and the getters return copies. The UDP and TCP
 * peers instead stay on the test's own thread and wait by running its event loop, which lets code
 * living on that thread make progress meanwhile.
 */
#pragma once

#include "osc/OrvOSCClient.h"
#include "osc/OrvOSCEncrypt.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCServer.h"
#include "support/EventLoop.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <memory>
#include <mutex>

namespace osctest {

inline const QHostAddress loopback{QHostAddress::LocalHost};

inline OrvOSCMessagePtr message(const QString& address, const QVariantList& arguments = {})
{
    return OrvOSCMessage::messageWithAddressPattern(address, arguments);
}

// What a server or client delegate heard, from whichever thread it was told on.
class Heard : public OrvOSCServerDelegate, public OrvOSCClientDelegate {
public:
    // The message and its thread are appended under one lock, so equal indexes in the two lists
    // belong together. A caller that reads both lists takes the lock twice, and a message may
    // arrive in between.
    void takeMessage(const OrvOSCMessagePtr& message) override
    {
        std::lock_guard guard(m_lock);
        m_messages.append(message);
        m_messageThreads.append(QThread::currentThread());
    }
    void serverDidConnect(OrvOSCServer&, const std::shared_ptr<OrvOSCSocket>& socket) override
    {
        std::lock_guard guard(m_lock);
        m_connected.append(socket);
        m_notificationThreads.append(QThread::currentThread());
    }
    void serverDidDisconnect(OrvOSCServer&, const std::shared_ptr<OrvOSCSocket>& socket) override
    {
        std::lock_guard guard(m_lock);
        m_disconnected.append(socket);
        m_notificationThreads.append(QThread::currentThread());
    }
    void clientDidConnect(OrvOSCClient&) override
    {
        std::lock_guard guard(m_lock);
        ++m_clientConnects;
        m_notificationThreads.append(QThread::currentThread());
    }
    void clientDidDisconnect(OrvOSCClient&) override
    {
        std::lock_guard guard(m_lock);
        ++m_clientDisconnects;
        m_notificationThreads.append(QThread::currentThread());
    }
    // Unlike the connect and disconnect callbacks, this one records no thread, so the notification
    // list holds one entry per connect or disconnect.
    void clientDidReadData(OrvOSCClient&, quint64 bytes) override
    {
        std::lock_guard guard(m_lock);
        m_reads.append(bytes);
    }

    QList<OrvOSCMessagePtr> messages() const
    {
        std::lock_guard guard(m_lock);
        return m_messages;
    }
    // Takes no lock itself: messages() locks, and std::mutex may not be locked twice by the same
    // thread.
    QStringList addresses() const
    {
        QStringList result;
        for (const OrvOSCMessagePtr& message : messages()) {
            result.append(message->addressPattern());
        }
        return result;
    }
    QList<QThread*> messageThreads() const
    {
        std::lock_guard guard(m_lock);
        return m_messageThreads;
    }
    QList<QThread*> notificationThreads() const
    {
        std::lock_guard guard(m_lock);
        return m_notificationThreads;
    }
    QList<std::shared_ptr<OrvOSCSocket>> connected() const
    {
        std::lock_guard guard(m_lock);
        return m_connected;
    }
    QList<std::shared_ptr<OrvOSCSocket>> disconnected() const
    {
        std::lock_guard guard(m_lock);
        return m_disconnected;
    }
    int clientConnects() const
    {
        std::lock_guard guard(m_lock);
        return m_clientConnects;
    }
    int clientDisconnects() const
    {
        std::lock_guard guard(m_lock);
        return m_clientDisconnects;
    }
    QList<quint64> reads() const
    {
        std::lock_guard guard(m_lock);
        return m_reads;
    }

    // The lock is held just while the list is copied, so other threads can go on recording between
    // checks. More messages than asked for also count as success.
    bool waitForMessages(qsizetype count) const
    {
        return tovratest::runEventLoopUntil([&] { return messages().size() >= count; });
    }

private:
    mutable std::mutex m_lock;
    QList<OrvOSCMessagePtr> m_messages;
    QList<QThread*> m_messageThreads;
    QList<QThread*> m_notificationThreads;
    QList<std::shared_ptr<OrvOSCSocket>> m_connected;
    QList<std::shared_ptr<OrvOSCSocket>> m_disconnected;
    int m_clientConnects = 0;
    int m_clientDisconnects = 0;
    QList<quint64> m_reads;
};

// A UDP socket on 127.0.0.1 at a port the system chose, standing for a peer.
class UdpPeer {
public:
    UdpPeer() { m_socket.bind(loopback, 0); }
    quint16 port() const { return m_socket.localPort(); }
    QUdpSocket& socket() { return m_socket; }
    // The next datagram, waiting for it; empty when none came.
    QByteArray next()
    {
        if (!tovratest::runEventLoopUntil([&] { return m_socket.hasPendingDatagrams(); })) {
            return {};
        }
        return m_socket.receiveDatagram().data();
    }
    // The condition is never true, so the full 50 milliseconds pass even if a datagram is already
    // there. The datagram stays queued for next().
    bool hasDatagram()
    {
        tovratest::runEventLoopUntil([] { return false; }, std::chrono::milliseconds(50));
        return m_socket.hasPendingDatagrams();
    }

private:
    QUdpSocket m_socket;
};

// A TCP listener on 127.0.0.1 whose accepted connection the test drives by hand.
class TcpPeer {
public:
    TcpPeer() { m_server.listen(loopback, 0); }
    quint16 port() const { return m_server.serverPort(); }
    // The accepted connection, waiting for it.
    QTcpSocket* accepted()
    {
        // The first accepted connection is kept and returned again until dropConnection(). Null
        // means that none came.
        if (m_connection == nullptr) {
            tovratest::runEventLoopUntil([&] { return m_server.hasPendingConnections(); });
            m_connection.reset(m_server.nextPendingConnection());
            if (m_connection != nullptr) {
                // The server parents the sockets it hands out; clearing that leaves the unique_ptr
                // as sole owner.
                m_connection->setParent(nullptr);
            }
        }
        return m_connection.get();
    }
    void dropConnection() { m_connection.reset(); }
    // Reads until at least the count has arrived.
    QByteArray readAtLeast(qsizetype count)
    {
        QTcpSocket* socket = accepted();
        if (socket == nullptr) {
            return {};
        }
        // Returns everything received, which may be more than the count, or less if the wait ended
        // early.
        tovratest::runEventLoopUntil([&] {
            m_received.append(socket->readAll());
            return m_received.size() >= count;
        });
        QByteArray result;
        result.swap(m_received);
        return result;
    }

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_connection;
    QByteArray m_received;
};

// Two ciphers that agree on a key, as a finished handshake leaves them.
struct CipherPair {
    OrvOSCEncryptPtr a = std::make_shared<OrvOSCEncrypt>();
    OrvOSCEncryptPtr b = std::make_shared<OrvOSCEncrypt>();
    CipherPair()
    {
        // Both key pairs must exist before either side begins, since each needs the other's public
        // key. One salt, made by a, is copied to b, because both must derive the key from the same
        // salt.
        a->generateKeyPair();
        b->generateKeyPair();
        a->generateSalt();
        b->setSalt(a->salt());
        a->beginEncryptingWithPeerKey(*b->publicKeyData());
        b->beginEncryptingWithPeerKey(*a->publicKeyData());
    }
};

// The result is empty when no key pair could be made.
inline QByteArray newKeyPair()
{
    OrvOSCEncrypt maker;
    return maker.generateKeyPair().value_or(QByteArray());
}

}  // namespace osctest
