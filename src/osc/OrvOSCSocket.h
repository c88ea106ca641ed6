#pragma once

#include "core/OrvError.h"
#include "osc/OrvOSCEncrypt.h"
#include "osc/OrvOSCPacketDecrypter.h"
#include "osc/OrvOSCQueue.h"
#include "osc/OrvOSCStats.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class OrvOSCPacket;
class OrvOSCSocket;
class QTcpSocket;
class QUdpSocket;

// Events of the library socket a wrapper holds, called on the thread the socket lives on
// (its delegate queue) and never after the delegate has been cleared. Empty defaults.
class OrvOSCSocketDelegate {
public:
    virtual ~OrvOSCSocketDelegate() = default;
    // A listening TCP socket accepted a connection; the new wrapper lives on the same
    // thread and has no delegate yet.
    virtual void socketDidAcceptNewSocket(OrvOSCSocket& listener, const std::shared_ptr<OrvOSCSocket>& newSocket);
    virtual void socketDidConnect(OrvOSCSocket& socket);
    // Completes a read started with readData().
    virtual void socketDidReadData(OrvOSCSocket& socket, const QByteArray& data, long tag);
    // The read has waited its time-out; answers the extra time granted. 0 or less ends
    // the connection.
    virtual double socketShouldTimeoutRead(OrvOSCSocket& socket, long tag, double elapsed);
    // The peer will send nothing more; the connection may still be open for writing.
    virtual void socketDidCloseReadStream(OrvOSCSocket& socket);
    // The connection has ended, or a connection attempt failed. The error is none for a
    // connection this side closed.
    virtual void socketDidDisconnect(OrvOSCSocket& socket, const std::optional<OrvError>& error);
    virtual void socketDidReceiveDatagram(OrvOSCSocket& socket, const QByteArray& data, const QHostAddress& address, quint16 port);
};

// One TCP or UDP socket of the OSC library: listens, connects and sends, adding what
// OSC needs on top of the socket: SLIP framing of TCP output, the "*" marker and
// encryption once the connection encrypts, broadcast-capable UDP sends, the peer to answer, and a
// received-byte counter for listening UDP sockets. Every received packet carries it as
// its reply socket.
//
// Always held by std::shared_ptr (make it through the factories). The wrapped Qt socket
// lives on one thread, its delegate queue; calls from other threads are carried over to
// it, so every operation may be called from any thread. Host, port, interface and
// framing are guarded by a lock of their own.
class OrvOSCSocket : public std::enable_shared_from_this<OrvOSCSocket> {
public:
    enum class Kind { None, Tcp, Udp };

    // A frame larger than this, or output piling up beyond it because the peer does not
    // read, ends a TCP connection.
    static constexpr qsizetype maximumPendingOutput = qsizetype(64) * 1024 * 1024;

    static QString errorDomain() { return QStringLiteral("OrvOSCSocketErrorDomain"); }

    // Wraps a TCP socket living on the calling thread, taking it over; none makes one.
    static std::shared_ptr<OrvOSCSocket> socketWithTcpSocket(QTcpSocket* socket = nullptr);
    // Wraps a UDP socket living on the calling thread, taking it over; none makes one.
    static std::shared_ptr<OrvOSCSocket> socketWithUdpSocket(QUdpSocket* socket = nullptr);

    // Neither socket: the base of sockets of other transports, and of test stand-ins.
    OrvOSCSocket();
    virtual ~OrvOSCSocket();
    OrvOSCSocket(const OrvOSCSocket&) = delete;
    OrvOSCSocket& operator=(const OrvOSCSocket&) = delete;

    Kind kind() const { return m_kind; }
    virtual bool isTcpSocket() const { return m_kind == Kind::Tcp; }
    virtual bool isUdpSocket() const { return m_kind == Kind::Udp; }
    // The wrapped Qt sockets; touch them only on their thread.
    QTcpSocket* tcpSocket() const;
    QUdpSocket* udpSocket() const;

    // Sets who hears the socket's events and moves the socket to the queue's thread (none
    // keeps its thread), waiting until both are done. Clearing it waits for an event
    // being delivered at that moment, so that none reaches the old delegate afterwards.
    void setDelegate(OrvOSCSocketDelegate* delegate, const OrvOSCQueuePtr& queue = nullptr);
    OrvOSCSocketDelegate* delegate() const;

    // The network interface (name or address) to listen or send on; none for all.
    QString interface() const;
    void setInterface(const QString& interface);
    virtual QString host() const;
    // Also sets hostIsLocal.
    void setHost(const QString& host);
    bool hostIsLocal() const;
    static bool isLocalHost(const QString& host);
    // The local port of a listening socket (the one the system chose when it was 0), the
    // peer's port of a sending socket.
    quint16 port() const;
    void setPort(quint16 port);
    // 0 frames TCP output with SLIP; any other value writes the packet bytes as they are.
    int tcpDataFraming() const;
    void setTcpDataFraming(int framing);
    bool isIPv6Enabled() const { return m_ipv6Enabled.load(); }
    void setIPv6Enabled(bool enabled) { m_ipv6Enabled.store(enabled); }

    // Of a listening UDP socket; none otherwise.
    OrvOSCStatsPtr stats() const;

    // The kernel receive buffer a UDP socket asks for when it starts listening (0 keeps
    // the system's default): a burst then waits there while the reader is busy instead
    // of being dropped. Beyond what the system allows it gets the most allowed.
    void setReceiveBufferSize(int bytes) { m_receiveBufferSize.store(bytes); }
    // The kernel's buffer of a listening UDP socket, in bytes; 0 when not listening.
    int receiveBufferSize() const;

    // Set once the encryption handshake has finished; from then on every packet in both
    // directions on this connection is encrypted.
    bool isEncrypting() const { return m_isEncrypting.load(std::memory_order_acquire); }
    void setIsEncrypting(bool encrypting) { m_isEncrypting.store(encrypting, std::memory_order_release); }

    // None until the connection has been given a key pair. Safe from any thread. The
    // parser opens packets through it.
    std::shared_ptr<OrvOSCPacketDecrypter> encrypter() const;
    void setEncrypter(std::shared_ptr<OrvOSCPacketDecrypter> encrypter);
    // The encrypter as the connection's cipher, which also seals and takes part in the
    // handshake; none when there is no encrypter or it only opens packets.
    OrvOSCEncryptPtr cipher() const;
    // A new cipher from raw key pair data; it does not start encrypting. Data that is no
    // key pair gives a cipher without one (logged), which can make no handshake message.
    void setKeyPair(const QByteArray& keyPairData);

    bool startListening() { return startListening(nullptr); }
    virtual bool startListening(OrvError* error);
    virtual void stopListening();
    // TCP: starts connecting; false without a host, with port 0, or while connected or
    // connecting. UDP: true.
    virtual bool connect();
    virtual void disconnect();
    virtual bool isConnected() const;
    // Starts one read on a TCP connection: whatever has arrived, up to maxLength bytes
    // when that is not 0, delivered by socketDidReadData with the tag. A time-out of 0 or
    // less waits for ever.
    void readData(double timeout, quint64 maxLength, long tag);

    // Nothing for none. Errors are logged; a TCP write that fails ends the connection.
    virtual void sendPacket(const std::shared_ptr<OrvOSCPacket>& packet);

    virtual QString description() const;

    // Where a datagram goes (interface, host, port, IPv6), taken when it is queued.
    struct UdpDestination {
        QString interface;
        QString host;
        quint16 port = 0;
        bool ipv6 = false;
    };
    UdpDestination udpDestination() const;
    // One datagram to that destination, sent on the calling thread.
    void sendUdpTo(const QByteArray& bytes, const UdpDestination& to);

protected:
    // The bytes as they go out: with the "*" marker and sealed when encrypting; none when
    // sealing failed.
    std::optional<QByteArray> outgoingBytes(const QByteArray& packetData) const;
    // One datagram to host and port, through interface when one is set; needs no Qt
    // socket, so wrappers without one (peers known only by address) send through it too.
    void sendUdp(const QByteArray& bytes);
    // The same datagram handed to the library's sending thread, which sends every queued
    // datagram in the order queued: for a thread that must not wait for the system.
    void queueUdp(const QByteArray& bytes);

private:
    class Adapter;
    friend class Adapter;

    explicit OrvOSCSocket(Kind kind);
    void attachAdapter();

    void sendTcp(const QByteArray& bytes);
    void writeOnSocketThread(const QByteArray& frame);

    // Called by the adapter on the socket's thread.
    void handleConnected();
    void handleReadyRead();
    void handleReadTimeout();
    void handleReadChannelFinished();
    void handleDisconnected(const std::optional<OrvError>& error);
    void handleNewConnections();
    void handleDatagrams();

    Kind m_kind = Kind::None;
    Adapter* m_adapter = nullptr;

    mutable std::recursive_mutex m_delegateLock;
    OrvOSCSocketDelegate* m_delegate = nullptr;

    mutable std::mutex m_fieldsLock;
    QString m_interface;
    QString m_host = QStringLiteral("localhost");
    bool m_hostIsLocal = true;
    quint16 m_port = 0;
    int m_tcpDataFraming = 0;
    OrvOSCStatsPtr m_stats;

    std::atomic<int> m_receiveBufferSize{0};
    std::atomic<bool> m_ipv6Enabled{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_isEncrypting{false};
    mutable std::mutex m_encrypterLock;
    std::shared_ptr<OrvOSCPacketDecrypter> m_encrypter;
};

using OrvOSCSocketPtr = std::shared_ptr<OrvOSCSocket>;

// The address of a network interface given by name or address, for binding; none when
// there is no such interface.
std::optional<QHostAddress> orvOSCInterfaceAddress(const QString& interface, bool ipv6Enabled);
