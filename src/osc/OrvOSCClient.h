#pragma once

#include "core/OrvArchiveRegistry.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCQueue.h"
#include "osc/OrvOSCSocket.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class OrvOSCClient;
class OrvOSCPacket;
class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// Hears what a client receives: every decoded message (takeMessage, on the client's
// socket queue) and, on the main thread, the connection's coming and going and how much
// of a packet being received has arrived.
class OrvOSCClientDelegate : public OrvOSCPacketDestination {
public:
    // TCP only, and for an encrypted client only once encryption has begun.
    virtual void clientDidConnect(OrvOSCClient& client);
    virtual void clientDidDisconnect(OrvOSCClient& client);
    // After each read when the client reads in chunks: the bytes of an unfinished packet
    // held so far (0 when the chunk ended on a packet boundary).
    virtual void clientDidReadData(OrvOSCClient& client, quint64 bytes);
};

// The sending end of an OSC conversation with one server: its address, its transport,
// and the socket that reaches it. Over TCP it also reads the server's SLIP-framed
// stream, hands decoded messages to its delegate and runs the client side of the
// encryption handshake when given a key pair. The configuration is archivable and has a
// dictionary form.
//
// Socket events arrive on the socket delegate queue (the main thread's unless set);
// configure and destroy it on the thread that owns it.
class OrvOSCClient : public OrvCoding, protected OrvOSCSocketDelegate, protected OrvOSCControlHandler {
public:
    static constexpr quint16 defaultPort = 53000;

    OrvOSCClient();
    ~OrvOSCClient() override;
    OrvOSCClient(const OrvOSCClient&) = delete;
    OrvOSCClient& operator=(const OrvOSCClient&) = delete;

    bool isIPv6Enabled() const { return m_IPv6Enabled; }
    void setIPv6Enabled(bool enabled);
    bool useTcp() const { return m_useTcp; }
    // A different value drops the socket; the next connect or send makes one of the new
    // kind.
    void setUseTcp(bool useTcp);
    bool hostIsLocal() const { return m_hostIsLocal; }
    quint16 port() const { return m_port; }
    void setPort(quint16 port);
    // Not owned: clear it, or destroy the client, before the delegate goes away.
    OrvOSCClientDelegate* delegate() const;
    void setDelegate(OrvOSCClientDelegate* delegate);
    OrvOSCQueuePtr socketDelegateQueue() const;
    // Drops the socket, if any, and makes a new one (not connected) on the new queue.
    // None means the main thread's.
    void setSocketDelegateQueue(OrvOSCQueuePtr queue);
    // An empty text is stored as none.
    QString interface() const { return m_interface; }
    void setInterface(const QString& interface);
    QString host() const { return m_host; }
    void setHost(const QString& host);
    // Seconds; 0 or less is stored as -1, no time-out.
    double tcpTimeout() const { return m_tcpTimeout; }
    void setTcpTimeout(double seconds);
    // 0 reads whatever arrives; otherwise the largest read. Applies from the next read.
    quint64 readChunkSize() const { return m_readChunkSize; }
    void setReadChunkSize(quint64 size) { m_readChunkSize = size; }
    QVariant userData() const { return m_userData; }
    // The null object is stored as none.
    void setUserData(const QVariant& userData);

    std::shared_ptr<OrvOSCSocket> socket() const;
    // The bytes of the stream not yet completed into a packet.
    QByteArray readData() const;
    bool readStateDanglingESC() const;

    // The six keys "interface", "host", "port", "useTcp", "tcpTimeout", "userData".
    QVariantMap state() const;
    void setState(const QVariantMap& state);
    QString title() const;
    bool isValid() const;
    bool isConnected() const;
    QString description() const;

    virtual void createSocket();
    virtual void destroySocket();
    // Over TCP this starts connecting; false when the socket refuses (already connected
    // or connecting, no host, port 0).
    bool connect();
    // False, without connecting, when the key pair data cannot be read: an encrypted
    // connection is never silently made in the clear.
    bool connectEncryptedWithKeyPair(const QByteArray& keyPair);
    void disconnect();
    virtual void sendPacket(const std::shared_ptr<OrvOSCPacket>& packet);

    static QString archiveClassName();
    QString classNameForCoder() const override { return orvArchiveClassName<OrvOSCClient>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvOSCClient> initWithCoder(OrvKeyedUnarchiver& coder);

protected:
    // Applies the archived fields through the setters; derived classes call it from
    // their own initWithCoder.
    void decodeFieldsWithCoder(OrvKeyedUnarchiver& coder);

    void socketDidConnect(OrvOSCSocket& socket) override;
    void socketDidReadData(OrvOSCSocket& socket, const QByteArray& data, long tag) override;
    double socketShouldTimeoutRead(OrvOSCSocket& socket, long tag, double elapsed) override;
    void socketDidCloseReadStream(OrvOSCSocket& socket) override;
    void socketDidDisconnect(OrvOSCSocket& socket, const std::optional<OrvError>& error) override;
    void handleOrvOSCControlMessage(const std::shared_ptr<OrvOSCMessage>& message) override;

    // What a derived client replaces.
    virtual void handleReadData(OrvOSCSocket& socket, const QByteArray& data, long tag);
    virtual void handleDisconnect(OrvOSCSocket& socket, const std::optional<OrvError>& error);

    void startRead(OrvOSCSocket& socket, long tag);
    void tellDelegateDidConnect();
    void tellDelegateDidRead();

private:
    // Runs on the main thread, at once when already there; dropped once the client has
    // gone.
    void onMainThread(std::function<void(OrvOSCClient&)> work);
    void clearReadBuffer();

    bool m_IPv6Enabled = false;
    bool m_useTcp = false;
    bool m_hostIsLocal = true;
    quint16 m_port = defaultPort;
    QString m_interface;
    QString m_host = QStringLiteral("localhost");
    double m_tcpTimeout = -1;
    std::atomic<quint64> m_readChunkSize{0};
    QVariant m_userData;

    mutable std::mutex m_lock;
    OrvOSCClientDelegate* m_delegate = nullptr;
    OrvOSCQueuePtr m_socketDelegateQueue;
    std::shared_ptr<OrvOSCSocket> m_socket;

    // The partial packet and the SLIP state, taken out while a read is decoded and put
    // back unless the buffer was cleared meanwhile.
    mutable std::mutex m_readLock;
    QByteArray m_readData;
    OrvOSCSlipState m_readState;
    quint64 m_readGeneration = 0;

    std::shared_ptr<OrvOSCClient*> m_alive;
};

using OrvOSCClientPtr = std::shared_ptr<OrvOSCClient>;
