#pragma once

#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCQueue.h"
#include "osc/OrvOSCSocket.h"
#include "osc/OrvOSCStringRegex.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class OrvOSCServer;

// Hears the messages a server parses (takeMessage, on the server's queue) and, on the
// main thread, of TCP connections coming and going.
class OrvOSCServerDelegate : public OrvOSCPacketDestination {
public:
    virtual void serverDidConnect(OrvOSCServer& server, const std::shared_ptr<OrvOSCSocket>& socket);
    virtual void serverDidDisconnect(OrvOSCServer& server, const std::shared_ptr<OrvOSCSocket>& socket);
};

// Tests whether the named attribute of an object matches an OSC address pattern: the
// whole value must match. A malformed pattern matches nothing.
class OrvOSCPatternPredicate {
public:
    OrvOSCPatternPredicate(QString attribute, std::optional<OrvOSCPattern> pattern);

    QString attribute() const { return m_attribute; }
    // None for a predicate that matches nothing.
    const std::optional<OrvOSCPattern>& pattern() const { return m_pattern; }

    bool matches(const QString& value) const;
    // The attribute's value in the object; an object without it does not match.
    bool evaluate(const QVariantMap& object) const;

private:
    QString m_attribute;
    std::optional<OrvOSCPattern> m_pattern;
};

// Listens for OSC on one port over TCP and UDP at once. Every TCP connection gets a
// socket of its own, SLIP decoding state and, on request, an encrypted connection set up
// by the three-message handshake; every UDP datagram gets a fresh reply socket that
// answers the sender's host at the fixed reply port. Parsed messages go to the delegate.
//
// Everything the server does for its sockets runs on its queue (the main thread's unless
// given one); the connection table is touched only there. Configure it, then start
// listening; destroy it on the thread that owns it, not on its queue.
class OrvOSCServer : private OrvOSCSocketDelegate, private OrvOSCControlHandler, private OrvOSCPacketDestination {
public:
    OrvOSCServer();
    explicit OrvOSCServer(OrvOSCQueuePtr queue);
    ~OrvOSCServer() override;
    OrvOSCServer(const OrvOSCServer&) = delete;
    OrvOSCServer& operator=(const OrvOSCServer&) = delete;

    // Not owned: clear it, or destroy the server, before the delegate goes away.
    OrvOSCServerDelegate* delegate() const;
    void setDelegate(OrvOSCServerDelegate* delegate);

    const std::shared_ptr<OrvOSCSocket>& tcpSocket() const { return m_tcpSocket; }
    const std::shared_ptr<OrvOSCSocket>& udpSocket() const { return m_udpSocket; }

    quint16 port() const { return m_port; }
    // Stops listening. 0 lets the system choose a TCP port when listening starts; the UDP
    // side then takes the same number.
    void setPort(quint16 port);
    quint16 udpReplyPort() const { return m_udpReplyPort; }
    void setUdpReplyPort(quint16 port) { m_udpReplyPort = port; }
    bool isIPv6Enabled() const { return m_ipv6Enabled; }
    void setIPv6Enabled(bool enabled);
    // Raw key pair data for encrypted connections; without it handshake messages are
    // ignored.
    std::optional<QByteArray> keyPair() const;
    void setKeyPair(const std::optional<QByteArray>& keyPair);
    OrvOSCQueuePtr queue() const;
    // Takes effect at the next start.
    void setQueue(OrvOSCQueuePtr queue);

    // Limits on what TCP peers may hold together, 0 for none: connections beyond the
    // first maximumConnections are closed as they come, and a connection whose unfinished
    // frame would take the frames of all connections above maximumBufferedBytes is
    // closed. Set them before listening starts.
    void setMaximumConnections(int connections) { m_maximumConnections = connections; }
    void setMaximumBufferedBytes(qsizetype bytes) { m_maximumBufferedBytes = bytes; }

    bool startListening() { return startListening(nullptr); }
    // True only when TCP and UDP both listen; when UDP fails the TCP side stays
    // listening.
    bool startListening(OrvError* error);
    void stopListening();

    // The open TCP connections by their index, and the index the next one gets.
    QMap<quint64, std::shared_ptr<OrvOSCSocket>> activeTcpSockets() const;
    quint64 activeIndex() const;

    void handleOrvOSCControlMessage(const OrvOSCMessagePtr& message) override;

    // The characters of an OSC method name.
    static QString validCharsForOSCMethod();
    static OrvOSCPatternPredicate predicateForAttribute(const QString& attribute, const QString& pattern);

private:
    struct Connection {
        std::shared_ptr<OrvOSCSocket> socket;
        QByteArray frame;
        OrvOSCSlipState state;
        // The first bytes have been looked at for the framing of OSC 1.0.
        bool framingChecked = false;
    };

    qsizetype bufferedBytes() const;

    void socketDidAcceptNewSocket(OrvOSCSocket& listener, const std::shared_ptr<OrvOSCSocket>& newSocket) override;
    void socketDidReadData(OrvOSCSocket& socket, const QByteArray& data, long tag) override;
    void socketDidDisconnect(OrvOSCSocket& socket, const std::optional<OrvError>& error) override;
    void socketDidReceiveDatagram(OrvOSCSocket& socket, const QByteArray& data, const QHostAddress& address, quint16 port) override;

    // The destination of TCP input: hands messages on to the delegate unless the server
    // has meanwhile closed their connection (later frames of the same read).
    void takeMessage(const OrvOSCMessagePtr& message) override;
    void tellDelegateOnMainThread(std::shared_ptr<OrvOSCSocket> socket, bool connected);

    OrvOSCQueuePtr m_queue;
    std::shared_ptr<OrvOSCSocket> m_tcpSocket;
    std::shared_ptr<OrvOSCSocket> m_udpSocket;
    quint16 m_port = 0;
    quint16 m_udpReplyPort = 0;
    bool m_ipv6Enabled = false;

    mutable std::mutex m_lock;
    OrvOSCServerDelegate* m_delegate = nullptr;
    std::optional<QByteArray> m_keyPair;

    // Only on the queue.
    QMap<quint64, Connection> m_connections;
    quint64 m_activeIndex = 0;
    int m_maximumConnections = 0;
    qsizetype m_maximumBufferedBytes = 0;

    // Work posted to the main thread holds this weakly and is dropped once the server
    // has gone.
    std::shared_ptr<OrvOSCServer*> m_alive;
};
