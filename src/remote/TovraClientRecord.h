#pragma once

#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCSocket.h"
#include "remote/RemoteAccess.h"
#include "remote/TovraClientReplyFormat.h"
#include "remote/TovraClientUpdateRecord.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TovraOSCWorkspace;
class TovraServerHost;

// The connect attempts of one remote host. The limit is kept per host, not per client
// record, so that a client cannot reset it by opening new connections or sending from
// new ports. Main thread only.
class TovraPasscodeAttempts {
public:
    // Host time in nanoseconds.
    explicit TovraPasscodeAttempts(std::function<std::uint64_t()> hostClock);

    std::function<std::uint64_t()> hostClock;
    QHash<QString, unsigned> attemptsByWorkspaceID;
    std::optional<QString> lastAttemptedPasscode;
    std::uint64_t lastAttemptedPasscodeTime = 0;
};

// One remote OSC client known to the remote-control server: the socket to answer its
// last request on, the passcode it connected with in each workspace, its bounded connect
// attempts, its own settings (reply and event formats, updates, UDP reply port,
// keep-alive) and the update and playback-event messages waiting for it.
//
// UDP clients are told apart by host, reply port and source port, so two programs on one
// machine never share each other's rights. Main thread only.
class TovraClientRecord {
public:
    TovraClientRecord();
    // The socket as setSocket() takes it; the source port of a UDP sender.
    explicit TovraClientRecord(OrvOSCSocketPtr socket, quint16 sourcePort = 0);

    // --- Passcodes (what access decisions read) ---------------------------------------
    // The empty text when the client never connected to that workspace with a passcode.
    QString passcodeForWorkspaceID(const QString& workspaceID) const { return m_passcodes.value(workspaceID, QString(QLatin1String(""))); }
    void setPasscodeForWorkspaceID(const QString& passcode, const QString& workspaceID) { m_passcodes.insert(workspaceID, passcode); }

    // --- The reply path ----------------------------------------------------------------
    const OrvOSCSocketPtr& socket() const { return m_socket; }
    // A new UDP socket is pointed at the client's chosen reply port, when it chose one.
    void setSocket(const OrvOSCSocketPtr& socket);
    quint16 port() const { return m_port; }
    quint16 sourcePort() const { return m_sourcePort; }
    quint16 udpReplyPort() const { return m_udpReplyPort; }
    // 0 goes back to the listener's reply port.
    void setUdpReplyPort(quint16 port);
    // "localhost" without a socket.
    QString host() const;
    bool isLocal() const;
    // A socket that can carry a message back: TCP, UDP or USB. A plain-text sender is
    // known by its host only and is never answered.
    bool hasReplySocket() const;
    // Whether another request came from this client (matching rule of the server).
    bool matchesSocket(const OrvOSCSocketPtr& socket, quint16 sourcePort) const;

    // Not owned; outlives the record. Gives the global network output switches.
    void setServerHost(const TovraServerHost* host) { m_serverHost = host; }
    // The global network output switch of the client's side is off.
    bool isOverridden() const;

    // --- Per-client settings ---------------------------------------------------------------
    const TovraClientReplyFormatPtr& replyFormat() const { return m_replyFormat; }
    void setReplyFormat(TovraClientReplyFormatPtr format) { m_replyFormat = std::move(format); }
    const TovraClientReplyFormatPtr& eventFormat() const { return m_eventFormat; }
    void setEventFormat(TovraClientReplyFormatPtr format) { m_eventFormat = std::move(format); }
    bool wantsUpdates() const { return m_wantsUpdates; }
    void setWantsUpdates(bool wants) { m_wantsUpdates = wants; }
    bool udpKeepAlive() const { return m_udpKeepAlive; }
    void setUdpKeepAlive(bool keepAlive) { m_udpKeepAlive = keepAlive; }
    double lastContactTime() const { return m_lastContactTime; }
    void setLastContactTime(double time) { m_lastContactTime = time; }
    const OrvOSCMessagePtr& lastMessage() const { return m_lastMessage; }
    void setLastMessage(OrvOSCMessagePtr message) { m_lastMessage = std::move(message); }

    // --- Workspaces ------------------------------------------------------------------------
    // Remembers the workspace the client reached, for the update and event checks. The
    // server forgets a workspace in every record before it closes (forgetWorkspace).
    void subscribeToWorkspace(TovraOSCWorkspace* workspace);
    void forgetWorkspace(const TovraOSCWorkspace* workspace);
    // 0 unless the client reached the workspace and it allows remote connections; then
    // the mask of the client's passcode there.
    RemoteAccessMask accessMaskForWorkspaceID(const QString& workspaceID) const;
    // None when not connected (and for an empty ID).
    std::optional<QString> connectedPasscodeForWorkspaceID(const QString& workspaceID) const;
    // None forgets; an empty ID changes nothing.
    void setConnectedPasscode(const std::optional<QString>& passcode, const QString& workspaceID);

    // --- Connect attempts ---------------------------------------------------------------------
    // Shared by every record of the same host; the server hands it out.
    void setPasscodeAttempts(std::shared_ptr<TovraPasscodeAttempts> attempts) { m_attempts = std::move(attempts); }
    bool needsRateLimitCheckForPasscode(const QString& passcode, const QString& workspaceID) const;
    // Counts the attempt and answers true unless it came too soon after the previous
    // counted one: waits of 0.2 n² seconds, at most 300, after n counted attempts.
    bool canAttemptConnectWithPasscode(const QString& passcode, const QString& workspaceID);
    void didConnectWithPasscode(const QString& passcode, const QString& workspaceID);
    // Sends /update/workspace/ID/disconnect at once and forgets the workspace's link and
    // passcode.
    void disconnectFromWorkspaceID(const QString& workspaceID);

    // --- Replies ---------------------------------------------------------------------------
    void sendReplyForOSCMessage(const OrvOSCMessage& request, const QVariantMap& payload);
    // Nothing for an empty payload. A format that fails, or a payload that cannot be
    // written as JSON, still answers: with an error payload, or the string "error".
    void sendReplyToOSCAddress(const QString& replyAddress, const QVariantMap& payload);

    // --- Updates ---------------------------------------------------------------------------
    bool shouldUpdateWithType(TovraClientUpdateType type, const QString& workspaceID) const;
    void sendUpdateForWorkspaceID(const QString& workspaceID, TovraClientUpdateType type, const QString& key, const QVariantList& arguments,
                                  bool enqueue);
    void sendUpdate(const TovraClientUpdateRecord& update);
    const QSet<TovraClientUpdateRecord>& enqueuedUpdates() const { return m_enqueuedUpdates; }
    void sendUpdatesToSubscribedWorkspaces();

    // --- Playback events -------------------------------------------------------------------
    // Only a client that can be answered subscribes.
    void listenForPlaybackEvents(const QSet<unsigned>& events, const QString& workspaceID);
    void ignorePlaybackEvents(const QSet<unsigned>& events, const QString& workspaceID);
    void addPlaybackEvents(const QSet<unsigned>& events, const QString& workspaceID);
    void removePlaybackEvents(const QSet<unsigned>& events, const QString& workspaceID);
    void removeAllPlaybackEventsForWorkspaceID(const QString& workspaceID);
    QSet<unsigned> playbackEventsForWorkspaceID(const QString& workspaceID) const { return m_playbackEvents.value(workspaceID); }
    bool isListeningForPlaybackEvent(unsigned event, unsigned subtype, const QString& workspaceID) const;
    bool shouldSendPlaybackEvent(unsigned event, unsigned subtype, const QString& workspaceID) const;
    void sendPlaybackEvent(unsigned event, unsigned subtype, const QString& workspaceID, const QVariant& args);

    // "<TovraClientRecord host port>", with "-> UDP reply N" when a reply port is chosen.
    QString description() const;

private:
    void send(const OrvOSCMessagePtr& message) const;
    QString sideName() const;

    OrvOSCSocketPtr m_socket;
    quint16 m_port = 0;
    quint16 m_sourcePort = 0;
    quint16 m_udpReplyPort = 0;
    const TovraServerHost* m_serverHost = nullptr;
    TovraClientReplyFormatPtr m_replyFormat;
    TovraClientReplyFormatPtr m_eventFormat;
    bool m_wantsUpdates = false;
    bool m_udpKeepAlive = false;
    double m_lastContactTime = 0;
    OrvOSCMessagePtr m_lastMessage;
    // Plain pointers: every entry is forgotten before its workspace closes.
    QHash<QString, TovraOSCWorkspace*> m_workspaces;
    QHash<QString, QString> m_passcodes;
    std::shared_ptr<TovraPasscodeAttempts> m_attempts;
    QSet<TovraClientUpdateRecord> m_enqueuedUpdates;
    QHash<QString, QSet<unsigned>> m_playbackEvents;
};

using TovraClientRecordPtr = std::shared_ptr<TovraClientRecord>;
