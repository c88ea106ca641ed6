/*
 * Holds the state of one OSC client and decides what may be sent to it. Replies, updates and
 * playback events are built separately and end in send(), which drops messages for a record
 * without a usable reply socket. Updates and events must first pass the network output override
 * and a View check for their workspace; replies skip both. That check takes its mask from the
 * workspaces subscribed here and gets noMask for one that is not. Updates can be sent at once or
 * queued until sendUpdatesToSubscribedWorkspaces().
 */
#include "remote/TovraClientRecord.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"
#include "remote/TovraOSCWorkspace.h"
#include "remote/TovraServer.h"
#include "remote/TovraServerHost.h"

#include <algorithm>
#include <exception>

TovraPasscodeAttempts::TovraPasscodeAttempts(std::function<std::uint64_t()> clock) : hostClock(std::move(clock)) {}

TovraClientRecord::TovraClientRecord() = default;

TovraClientRecord::TovraClientRecord(OrvOSCSocketPtr socket, quint16 sourcePort) : m_sourcePort(sourcePort) { setSocket(socket); }

void TovraClientRecord::setSocket(const OrvOSCSocketPtr& socket)
{
    // The same socket must not be read again: its port may by now be the UDP reply port. With a
    // client on port 50000 and reply port 50001, m_port has to stay 50000, since matchesSocket()
    // and setUdpReplyPort() rely on it.
    if (socket == m_socket) {
        return;
    }
    m_socket = socket;
    if (socket == nullptr) {
        return;
    }
    m_port = socket->port();
    if (socket->isUdpSocket() && m_udpReplyPort != 0) {
        socket->setPort(m_udpReplyPort);
    }
}

// The reply port is remembered even without a socket, and setSocket() applies it to a later UDP
// socket. 0 turns it off and restores the port noted in m_port.
void TovraClientRecord::setUdpReplyPort(quint16 port)
{
    m_udpReplyPort = port;
    if (m_socket != nullptr && m_socket->isUdpSocket()) {
        m_socket->setPort(port != 0 ? port : m_port);
    }
}

QString TovraClientRecord::host() const { return m_socket != nullptr ? m_socket->host() : QStringLiteral("localhost"); }

bool TovraClientRecord::isLocal() const { return m_socket == nullptr || m_socket->hostIsLocal(); }

bool TovraClientRecord::hasReplySocket() const
{
    return m_socket != nullptr && (m_socket->isTcpSocket() || m_socket->isUdpSocket() || m_socket->host() == QStringLiteral("USB"));
}

// Tells whether an incoming socket belongs to this client. Without TCP there is no lasting
// connection to go by, so kind, host, port and source port must all agree. The port is compared
// with m_port because m_socket->port() may have been changed to the reply port. Two null sockets
// match.
bool TovraClientRecord::matchesSocket(const OrvOSCSocketPtr& socket, quint16 sourcePort) const
{
    if (socket == m_socket) {
        return true;
    }
    if (socket == nullptr || m_socket == nullptr) {
        return false;
    }
    // A TCP client is its connection; only the same socket is the same client.
    if (socket->isTcpSocket() || m_socket->isTcpSocket()) {
        return false;
    }
    return socket->isUdpSocket() == m_socket->isUdpSocket() && socket->host() == m_socket->host() && socket->port() == m_port &&
           sourcePort == m_sourcePort;
}

bool TovraClientRecord::isOverridden() const
{
    // Local and external output have separate switches, and the client's side picks the one that
    // counts. Without a server host nothing is overridden.
    if (m_serverHost == nullptr) {
        return false;
    }
    return isLocal() ? !m_serverHost->networkLocalOutputEnabled() : !m_serverHost->networkExternalOutputEnabled();
}

QString TovraClientRecord::sideName() const { return isLocal() ? QStringLiteral("Local") : QStringLiteral("External"); }

// ---- Workspaces and passcodes --------------------------------------------------------------

void TovraClientRecord::subscribeToWorkspace(TovraOSCWorkspace* workspace)
{
    if (workspace != nullptr && !workspace->uniqueID().isEmpty()) {
        m_workspaces.insert(workspace->uniqueID(), workspace);
    }
}

void TovraClientRecord::forgetWorkspace(const TovraOSCWorkspace* workspace)
{
    for (auto it = m_workspaces.begin(); it != m_workspaces.end();) {
        it = it.value() == workspace ? m_workspaces.erase(it) : std::next(it);
    }
}

RemoteAccessMask TovraClientRecord::accessMaskForWorkspaceID(const QString& workspaceID) const
{
    // Worked out at each call and not cached, so unsubscribing, or closing the workspace to OSC,
    // takes effect at the next check even for a connected client.
    const TovraOSCWorkspace* workspace = m_workspaces.value(workspaceID);
    if (workspace == nullptr || !workspace->allowsRemoteOSCConnections()) {
        return RemoteAccess::noMask;
    }
    return RemoteAccessController::accessMaskForClientRecord(this, workspace);
}

std::optional<QString> TovraClientRecord::connectedPasscodeForWorkspaceID(const QString& workspaceID) const
{
    // contains() tells a connection made with an empty passcode from no connection; value() alone
    // would give an empty string for both.
    if (workspaceID.isEmpty() || !m_passcodes.contains(workspaceID)) {
        return std::nullopt;
    }
    return m_passcodes.value(workspaceID);
}

void TovraClientRecord::setConnectedPasscode(const std::optional<QString>& passcode, const QString& workspaceID)
{
    if (workspaceID.isEmpty()) {
        return;
    }
    if (passcode) {
        m_passcodes.insert(workspaceID, *passcode);
    } else {
        m_passcodes.remove(workspaceID);
    }
}

// A passcode is exempt from the wait when it repeats the last one tried or is the one this
// workspace is already connected with, so a client that resends its connect message is not held
// up.
bool TovraClientRecord::needsRateLimitCheckForPasscode(const QString& passcode, const QString& workspaceID) const
{
    if (m_attempts != nullptr && m_attempts->lastAttemptedPasscode == passcode) {
        return false;
    }
    return connectedPasscodeForWorkspaceID(workspaceID) != passcode;
}

// An attempt is counted when it is let through, before its outcome is known, so a success has to
// be reported with didConnectWithPasscode() to clear the count.
bool TovraClientRecord::canAttemptConnectWithPasscode(const QString& passcode, const QString& workspaceID)
{
    if (m_attempts == nullptr) {
        // Every record the server makes has its host's counter; one made elsewhere gets
        // its own, never none.
        m_attempts = std::make_shared<TovraPasscodeAttempts>([] { return std::uint64_t(0); });
    }
    if (!needsRateLimitCheckForPasscode(passcode, workspaceID)) {
        return true;
    }
    const unsigned attempts = m_attempts->attemptsByWorkspaceID.value(workspaceID, 0);
    // The wait grows with the square of the attempts on this workspace: 0.2 s after one, 0.8 s
    // after two, 5 s after five. From 39 attempts on, where the formula gives 304.2, it stays at
    // 300 s. The clock counts nanoseconds, hence the factor 1e9.
    const double waitSeconds = std::min(0.2 * double(attempts) * double(attempts), 300.0);
    const auto wait = static_cast<std::uint64_t>(waitSeconds * 1e9);
    const std::uint64_t now = m_attempts->hostClock();
    const bool first = m_attempts->lastAttemptedPasscodeTime == 0 && attempts == 0;
    // The added 1 makes the wait strict: after one attempt at time t, a different passcode passes
    // from t + 200000001. A refusal changes neither count nor time, so trying too early does not
    // lengthen the wait.
    if (first || now >= wait + m_attempts->lastAttemptedPasscodeTime + 1) {
        m_attempts->attemptsByWorkspaceID.insert(workspaceID, attempts + 1);
        m_attempts->lastAttemptedPasscode = passcode;
        m_attempts->lastAttemptedPasscodeTime = now;
        return true;
    }
    if (OrvEnvironment::logLevel() >= 2) {
        TLog::log(QStringLiteral("Client attempted to connect too soon after previous failed attempt. Discarded."));
    }
    return false;
}

void TovraClientRecord::didConnectWithPasscode(const QString& passcode, const QString& workspaceID)
{
    // Storing the passcode keeps it exempt from the rate check after lastAttemptedPasscode is
    // cleared below.
    setConnectedPasscode(passcode, workspaceID);
    if (m_attempts != nullptr) {
        m_attempts->attemptsByWorkspaceID.remove(workspaceID);
        m_attempts->lastAttemptedPasscode.reset();
        m_attempts->lastAttemptedPasscodeTime = 0;
    }
}

void TovraClientRecord::disconnectFromWorkspaceID(const QString& workspaceID)
{
    if (workspaceID.isEmpty()) {
        return;
    }
    // Sent before the entries are removed, because the View check needs the workspace, and not
    // queued. A client that takes no updates is told nothing but is removed all the same.
    sendUpdateForWorkspaceID(workspaceID, TovraClientUpdateType::Workspace, QStringLiteral("disconnect"), {}, false);
    m_workspaces.remove(workspaceID);
    m_passcodes.remove(workspaceID);
}

// ---- Replies -----------------------------------------------------------------------------------

void TovraClientRecord::send(const OrvOSCMessagePtr& message) const
{
    if (message != nullptr && hasReplySocket()) {
        message->setReplySocket(m_socket);
        m_socket->sendPacket(message);
    }
}

void TovraClientRecord::sendReplyForOSCMessage(const OrvOSCMessage& request, const QVariantMap& payload)
{
    sendReplyToOSCAddress(QStringLiteral("/reply") + request.addressPattern(), payload);
}

void TovraClientRecord::sendReplyToOSCAddress(const QString& replyAddress, const QVariantMap& payload)
{
    if (payload.isEmpty() || !hasReplySocket()) {
        return;
    }
    try {
        // A reply format, if set, builds the message; otherwise the payload goes out as one JSON
        // string. If that yields nothing, an error payload with the address and workspace ID from
        // the original takes its place, and if even that has no JSON form, the bare word "error".
        OrvOSCMessagePtr message;
        if (m_replyFormat != nullptr) {
            OrvError error;
            message = m_replyFormat->messageForPayload(payload, &error);
            if (message == nullptr) {
                TLog::error(QStringLiteral("Error: Unable to send reply to %1 - %2").arg(replyAddress, error.message()));
            }
        } else if (const std::optional<QString> json = TovraServer::jsonStringForPayload(payload)) {
            message = OrvOSCMessage::messageWithAddressPattern(replyAddress, {*json});
        }
        if (message == nullptr) {
            const QVariantMap fallback = TovraServer::oscErrorPayloadWithAddress(payload.value(QStringLiteral("address")).toString(),
                                                                                 payload.value(QStringLiteral("workspace_id")).toString());
            message = OrvOSCMessage::messageWithAddressPattern(replyAddress, {TovraServer::jsonStringForPayload(fallback).value_or(QStringLiteral("error"))});
        }
        if (message == nullptr) {
            return;
        }
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("LogOscReply"), message.get());
        if (OrvEnvironment::logLevel() >= 2) {
            TLog::log(host() == QStringLiteral("localhost") ? QStringLiteral("Sending reply on localhost:  %1").arg(message->description())
                                                            : QStringLiteral("Sending reply to %1:  %2").arg(m_socket->description(), message->description()));
        }
        send(message);
    } catch (const std::exception& caught) {
        TLog::exception(caught, QStringLiteral("Error: Unable to send reply to %1").arg(replyAddress));
    }
}

// ---- Updates -------------------------------------------------------------------------------------

bool TovraClientRecord::shouldUpdateWithType(TovraClientUpdateType type, const QString& workspaceID) const
{
    // A client that wants no updates and an update of type None are turned away without a word.
    // The override and missing View access are explained in the log from level 2 up.
    if (!m_wantsUpdates) {
        return false;
    }
    const bool detail = OrvEnvironment::logLevel() >= 2;
    if (isOverridden()) {
        if (detail) {
            TLog::error(QStringLiteral("Warning: Network %1 output override is set to OFF. OSC update message not sent.").arg(sideName()));
        }
        return false;
    }
    if (type == TovraClientUpdateType::None) {
        return false;
    }
    if (!RemoteAccessController::shouldAllowAccess(RemoteAccessLevel::View, accessMaskForWorkspaceID(workspaceID))) {
        if (detail) {
            TLog::error(QStringLiteral("Warning: Network client requires 'View' access for workspace %1. OSC update message not sent.").arg(workspaceID));
        }
        return false;
    }
    return true;
}

void TovraClientRecord::sendUpdateForWorkspaceID(const QString& workspaceID, TovraClientUpdateType type, const QString& key, const QVariantList& arguments,
                                                 bool enqueue)
{
    if (!shouldUpdateWithType(type, workspaceID)) {
        return;
    }
    const TovraClientUpdateRecord update(type, workspaceID, key, arguments);
    if (enqueue) {
        // The checks above are not repeated when the queue is flushed. Equal updates merge in the
        // set, so the same change queued several times goes out once.
        m_enqueuedUpdates.insert(update);
    } else {
        sendUpdate(update);
    }
}

void TovraClientRecord::sendUpdate(const TovraClientUpdateRecord& update)
{
    const OrvOSCMessagePtr message = update.message();
    if (message == nullptr) {
        return;
    }
    if (OrvEnvironment::logLevel() >= 2) {
        TLog::log(QStringLiteral("%1 getting OSC update: %2").arg(m_socket != nullptr ? m_socket->description() : host(), message->description()));
    }
    // Posted before send() looks at the socket, so observers hear of an update even when the
    // record has no reply socket. The port is the client's own, not the UDP reply port.
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("LogOscUpdate"), message.get(),
                                                {{QStringLiteral("host"), m_socket != nullptr ? m_socket->host() : QString(QLatin1String(""))},
                                                 {QStringLiteral("port"), m_port},
                                                 {QStringLiteral("useTCP"), m_socket != nullptr && m_socket->isTcpSocket()}});
    send(message);
}

void TovraClientRecord::sendUpdatesToSubscribedWorkspaces()
{
    // The queue is emptied before the first send, so an update queued meanwhile waits for the next
    // round and does not disturb the loop. A QSet has no order, so updates need not go out as they
    // were queued.
    const QSet<TovraClientUpdateRecord> updates = std::exchange(m_enqueuedUpdates, {});
    for (const TovraClientUpdateRecord& update : updates) {
        sendUpdate(update);
    }
}

// ---- Playback events -------------------------------------------------------------------------------

void TovraClientRecord::listenForPlaybackEvents(const QSet<unsigned>& events, const QString& workspaceID)
{
    if (hasReplySocket()) {
        addPlaybackEvents(events, workspaceID);
    }
}

void TovraClientRecord::ignorePlaybackEvents(const QSet<unsigned>& events, const QString& workspaceID) { removePlaybackEvents(events, workspaceID); }

void TovraClientRecord::addPlaybackEvents(const QSet<unsigned>& events, const QString& workspaceID)
{
    if (!workspaceID.isEmpty()) {
        m_playbackEvents[workspaceID].unite(events);
    }
}

void TovraClientRecord::removePlaybackEvents(const QSet<unsigned>& events, const QString& workspaceID)
{
    const auto it = m_playbackEvents.find(workspaceID);
    if (workspaceID.isEmpty() || it == m_playbackEvents.end()) {
        return;
    }
    it->subtract(events);
    // An emptied set goes with its key, so a workspace whose last event is removed leaves no entry
    // behind.
    if (it->isEmpty()) {
        m_playbackEvents.erase(it);
    }
}

void TovraClientRecord::removeAllPlaybackEventsForWorkspaceID(const QString& workspaceID) { m_playbackEvents.remove(workspaceID); }

bool TovraClientRecord::isListeningForPlaybackEvent(unsigned event, unsigned subtype, const QString& workspaceID) const
{
    // Event and subtype are added into one number: event 100 with subtype 3 reaches a client
    // registered for 103. A workspace without an entry gives an empty set.
    return m_playbackEvents.value(workspaceID).contains(event + subtype);
}

bool TovraClientRecord::shouldSendPlaybackEvent(unsigned event, unsigned subtype, const QString& workspaceID) const
{
    if (!isListeningForPlaybackEvent(event, subtype, workspaceID)) {
        return false;
    }
    const bool detail = OrvEnvironment::logLevel() >= 2;
    // Tested again because setSocket() may have changed or cleared the socket since
    // listenForPlaybackEvents() accepted the registration.
    if (!hasReplySocket()) {
        if (detail) {
            TLog::error(QStringLiteral("Warning: Client %1 has no reply socket. OSC event message not sent.").arg(description()));
        }
        return false;
    }
    if (isOverridden()) {
        if (detail) {
            TLog::error(QStringLiteral("Warning: Network %1 output override is set to OFF. OSC event message not sent.").arg(sideName()));
        }
        return false;
    }
    if (!RemoteAccessController::shouldAllowAccess(RemoteAccessLevel::View, accessMaskForWorkspaceID(workspaceID))) {
        if (detail) {
            TLog::error(QStringLiteral("Warning: Network client requires 'View' access for workspace %1. OSC event message not sent.").arg(workspaceID));
        }
        return false;
    }
    return true;
}

void TovraClientRecord::sendPlaybackEvent(unsigned event, unsigned subtype, const QString& workspaceID, const QVariant& args)
{
    if (!shouldSendPlaybackEvent(event, subtype, workspaceID)) {
        return;
    }
    OrvError error;
    // The format is passed on even when null. Unlike a reply, an event that cannot be built is
    // logged and dropped, with no error message to the client in its place.
    const OrvOSCMessagePtr message = TovraPlaybackEvent::oscMessageForPlaybackEvent(event, subtype, m_eventFormat, workspaceID, args, &error);
    if (message == nullptr) {
        TLog::error(QStringLiteral("Error: Unable to send event to %1 - %2")
                        .arg(m_eventFormat != nullptr ? m_eventFormat->description() : QStringLiteral("(null)"), error.message()));
        return;
    }
    if (OrvEnvironment::logLevel() >= 2) {
        TLog::log(host() == QStringLiteral("localhost") ? QStringLiteral("Sending event on localhost:  %1").arg(message->description())
                                                        : QStringLiteral("Sending event to %1:  %2").arg(m_socket->description(), message->description()));
    }
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("LogOscEvent"), message.get(),
                                                {{QStringLiteral("host"), host()}, {QStringLiteral("port"), m_port},
                                                 {QStringLiteral("useTCP"), m_socket != nullptr && m_socket->isTcpSocket()}});
    send(message);
}

QString TovraClientRecord::description() const
{
    // Shows the port noted when the socket was set, then the reply port if there is one:
    // "localhost 50000 -> UDP reply 50001". Without a socket the host part is empty.
    const QString socketHost = m_socket != nullptr ? m_socket->host() : QString();
    if (m_udpReplyPort != 0) {
        return QStringLiteral("<TovraClientRecord %1 %2 -> UDP reply %3>").arg(socketHost).arg(m_port).arg(m_udpReplyPort);
    }
    return QStringLiteral("<TovraClientRecord %1 %2>").arg(socketHost).arg(m_port);
}
