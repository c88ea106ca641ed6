#pragma once

#include "core/OrvError.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCQueue.h"
#include "osc/OrvOSCServer.h"
#include "osc/OrvOSCSocket.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TovraOSCListener;
class TovraOSCWorkspace;

// Receives what a listener hears, on the main thread.
class TovraOSCListenerTarget {
public:
    virtual ~TovraOSCListenerTarget() = default;
    virtual void listenerDidReceiveMessage(TovraOSCListener& listener, const OrvOSCMessagePtr& message) = 0;
};

// Publishing of Bonjour services: Avahi in the application, a fake in tests.
class TovraBonjourPublishing {
public:
    virtual ~TovraBonjourPublishing() = default;
    // False when the service could not be published.
    virtual bool publish(const QString& type, const QString& domain, const QString& name, quint16 port, const QMap<QString, QByteArray>& txt,
                         QString* error) = 0;
    virtual void unpublish(const QString& type, const QString& domain, quint16 port) = 0;
};

// A UDP sender as the remote-control listener knows it: answered at its host on the
// reply port, and told apart from other senders on that host by its source port. Replies
// leave through the OSC library's kept sending socket, from any thread, so a reply never
// depends on the listener's thread still running.
class TovraOSCUDPPeerSocket : public OrvOSCSocket {
public:
    TovraOSCUDPPeerSocket(const QString& host, quint16 replyPort, quint16 sourcePort);
    bool isUdpSocket() const override { return true; }
    bool isConnected() const override { return true; }
    quint16 sourcePort() const { return m_sourcePort; }
    void sendPacket(const std::shared_ptr<OrvOSCPacket>& packet) override;
    QString description() const override;

private:
    quint16 m_sourcePort;
};

// The sender of a plain-text datagram: its host decides which input switch applies and,
// with its source port, which client record it has (two programs on one host never share
// rights), but it is never answered.
class TovraOSCPlainTextSenderSocket : public OrvOSCSocket {
public:
    TovraOSCPlainTextSenderSocket(const QString& host, quint16 sourcePort) : m_sourcePort(sourcePort) { setHost(host); }
    quint16 sourcePort() const { return m_sourcePort; }
    void sendPacket(const std::shared_ptr<OrvOSCPacket>& packet) override { (void)packet; }

private:
    quint16 m_sourcePort;
};

// The remote-control server's ear on one port: OSC over TCP (SLIP framed, optionally
// encrypted) and UDP on that port, UDP senders answered at the reply port. Keeps the
// workspaces subscribed to the port and routes every message to a reply callback of its
// host and address, or else to its target, on the main thread, in the order received.
//
// Socket work runs on a thread of the listener's own. Made, started, stopped and
// destroyed on the main thread; always held by std::shared_ptr.
class TovraOSCListener : public std::enable_shared_from_this<TovraOSCListener>, protected OrvOSCServerDelegate, protected OrvOSCSocketDelegate {
public:
    static constexpr quint16 defaultPort = 53000;
    static constexpr quint16 defaultUDPReplyPort = 53001;
    // What peers may hold of a listener: TCP connections at once, the bytes of their
    // unfinished frames together (the largest single frame), and the kernel's buffer of
    // UDP datagrams waiting while the main thread is busy.
    static constexpr int maximumTcpConnections = 64;
    static constexpr qsizetype maximumTcpBufferedBytes = OrvOSCParser::maximumSlipFrameSize;
    static constexpr int udpReceiveBufferSize = 8 * 1024 * 1024;

    // A listener for a custom port: none (logged) for a port the server refuses. The
    // reply port 53001 passes unchecked (network cues catch answers there); 0 lets the
    // system choose, for tests.
    static std::shared_ptr<TovraOSCListener> listenerForPort(quint16 port, quint16 udpReplyPort = defaultUDPReplyPort);
    // Without the custom-port check, for the server's default port.
    static std::shared_ptr<TovraOSCListener> defaultListener(quint16 port = defaultPort, quint16 udpReplyPort = defaultUDPReplyPort);

    ~TovraOSCListener() override;
    TovraOSCListener(const TovraOSCListener&) = delete;
    TovraOSCListener& operator=(const TovraOSCListener&) = delete;

    // The port listened on: the one the system chose once started on 0.
    virtual quint16 port() const;
    virtual bool startListening(OrvError* error = nullptr);
    virtual void stopListening();
    // The kernel's receive buffer of the listening UDP socket, in bytes.
    virtual int udpReceiveBufferBytes() const { return m_udpSocket != nullptr ? m_udpSocket->receiveBufferSize() : 0; }
    // The services "_tovra._udp." and "_tovra._tcp." in "local." with the TXT keys "uid"
    // and "version". Not owned; outlives the listener's publication.
    virtual void publishService(TovraBonjourPublishing* publishing);
    virtual void unpublishService();
    // "uid" the machine ID, "version" the build number as 8 little-endian bytes.
    static QMap<QString, QByteArray> bonjourTXTRecord(const QString& machineID, std::int64_t buildNumber);

    // Not owned; the server outlives its listeners' deliveries.
    void setTarget(TovraOSCListenerTarget* target) { m_target = target; }
    TovraOSCListenerTarget* target() const { return m_target; }

    // Main thread. Compared by identity; the server unsubscribes a workspace before it
    // closes.
    void subscribe(TovraOSCWorkspace* workspace);
    void unsubscribe(TovraOSCWorkspace* workspace);
    QList<TovraOSCWorkspace*> subscribedWorkspaces() const { return m_workspaces; }

    // Messages from the host with exactly this address go to the target. Targets are
    // held weakly: one that has gone away no longer claims anything.
    void addCallbackForHost(const QString& host, const QString& address, const std::shared_ptr<TovraOSCListenerTarget>& target);
    void removeCallbacksForHost(const QString& host, const TovraOSCListenerTarget* target);
    void removeCallbacksForTarget(const TovraOSCListenerTarget* target);
    bool hasCallbacks() const;

    // Called on the listener's thread for every parsed message.
    void takeMessage(const OrvOSCMessagePtr& message) override;

    QString description() const;

protected:
    explicit TovraOSCListener(quint16 port);
    QString className() const;
    virtual const char* classNameText() const { return "TovraOSCListener"; }

private:
    bool makeListener(quint16 udpReplyPort);
    void socketDidReceiveDatagram(OrvOSCSocket& socket, const QByteArray& data, const QHostAddress& address, quint16 port) override;

    quint16 m_port;
    quint16 m_udpReplyPort = defaultUDPReplyPort;
    OrvOSCQueuePtr m_queue;
    std::unique_ptr<OrvOSCServer> m_oscServer;
    OrvOSCSocketPtr m_udpSocket;
    TovraBonjourPublishing* m_publishing = nullptr;
    TovraOSCListenerTarget* m_target = nullptr;
    QList<TovraOSCWorkspace*> m_workspaces;

    mutable std::mutex m_callbacksLock;
    QHash<QString, QHash<QString, std::weak_ptr<TovraOSCListenerTarget>>> m_callbacks;
};

using TovraOSCListenerPtr = std::shared_ptr<TovraOSCListener>;

// Plain-text OSC on UDP: each datagram holds one message in its one-line text form, up to
// its first zero byte. Never answered; the sender's host still decides which input
// switch gates it.
class TovraOSCPlainTextListener : public TovraOSCListener {
public:
    static constexpr quint16 defaultPort = 53535;

    static std::shared_ptr<TovraOSCPlainTextListener> listenerForPort(quint16 port);
    static std::shared_ptr<TovraOSCPlainTextListener> defaultListener(quint16 port = defaultPort);

    ~TovraOSCPlainTextListener() override;

    quint16 port() const override;
    bool startListening(OrvError* error = nullptr) override;
    void stopListening() override;
    int udpReceiveBufferBytes() const override { return m_plainSocket->receiveBufferSize(); }
    void publishService(TovraBonjourPublishing* publishing) override { (void)publishing; }
    void unpublishService() override {}

    // The message a datagram holds, or none (logged).
    static OrvOSCMessagePtr messageForDatagram(const QByteArray& datagram);

protected:
    const char* classNameText() const override { return "TovraOSCPlainTextListener"; }

private:
    explicit TovraOSCPlainTextListener(quint16 port);
    void socketDidReceiveDatagram(OrvOSCSocket& socket, const QByteArray& data, const QHostAddress& address, quint16 port) override;

    quint16 m_thePort;
    OrvOSCQueuePtr m_plainQueue;
    OrvOSCSocketPtr m_plainSocket;
};
