/*
 * Keeps a channel to each attached device and turns the text frames that arrive into OSC messages
 * for the delegate. An attach report queues an attempt, which goes through the discovery queue and
 * back to the main thread, where the hub is asked to connect; success records a channel, failure
 * starts a retry timer, and the end of a recorded channel queues a new attempt. The set of
 * connecting devices decides whether the queue is suspended. Work under way holds m_listening
 * weakly and gives up once that has expired.
 */
#include "osc/OrvUSBPeerServer.h"

#include "core/OrvEnvironment.h"
#include "core/OrvMainThread.h"
#include "core/OrvSettingsRecord.h"
#include "log/TLog.h"
#include "osc/OrvOSCOverUSBSocket.h"
#include "osc/OrvUSBMessageText.h"
#include "osc/OrvUSBPeerDiscoveryQueue.h"
#include "osc/OrvUsbmuxdHub.h"

#include <QObject>
#include <QTimer>

#include <unistd.h>

// Each startListening makes a new one, so work left from an earlier round finds its own expired
// even when listening has begun again.
struct OrvUSBPeerServer::Listening {
    // Context of the retry timers, so that they go when listening stops.
    QObject context;
};

OrvUSBPeerServer::OrvUSBPeerServer() : OrvUSBPeerServer(std::make_unique<OrvUsbmuxdHub>()) {}

OrvUSBPeerServer::OrvUSBPeerServer(std::unique_ptr<OrvUSBHub> hub) : m_hub(std::move(hub)) {}

OrvUSBPeerServer::~OrvUSBPeerServer()
{
    stopListening();
}

QString OrvUSBPeerServer::usbPeerDiscoveryQueueLabel() const
{
    return m_usbPeerDiscoveryQueue != nullptr ? m_usbPeerDiscoveryQueue->label() : QString();
}

bool OrvUSBPeerServer::startListening()
{
    if (OrvEnvironment::logLevel() > 0) {
        TLog::log(QStringLiteral("[OrvUSBPeerServer] Searching for USB peers..."));
    }
    if (m_listening != nullptr) {
        return true;
    }
    m_listening = std::make_shared<Listening>();
    m_usbPeerDiscoveryQueue = std::make_unique<OrvUSBPeerDiscoveryQueue>(OrvSettingsRecord::applicationIdentifier() +
                                                                         QStringLiteral(".usbpeerdiscovery"));
    m_usbPeerDiscoveryQueueSuspended = false;
    m_connectingToUSBPeerDeviceIDs.clear();
    m_connectedUSBPeerChannels.clear();
    m_attachedDeviceIDs.clear();
    // Comes last, because deviceAttached ignores reports without m_listening and needs the queue
    // to post to.
    m_hub->startObserving(this);
    return true;
}

bool OrvUSBPeerServer::stopListening()
{
    if (OrvEnvironment::logLevel() > 0) {
        TLog::log(QStringLiteral("[OrvUSBPeerServer] Stopped searching for USB peers..."));
    }
    m_hub->stopObserving();
    // Dropping the queue drops its waiting tasks; what is already on its way to the main
    // thread finds listening gone.
    m_listening.reset();
    m_usbPeerDiscoveryQueue.reset();
    m_usbPeerDiscoveryQueueSuspended = false;
    m_connectingToUSBPeerDeviceIDs.clear();
    // The map is emptied and each delegate cleared before closing, so that closing here is not
    // taken for a lost connection that needs a new attempt.
    const QHash<std::uint32_t, std::shared_ptr<OrvUSBChannel>> channels = std::exchange(m_connectedUSBPeerChannels, {});
    for (const std::shared_ptr<OrvUSBChannel>& channel : channels) {
        channel->setDelegate(nullptr);
        channel->close();
    }
    m_attachedDeviceIDs.clear();
    return true;
}

std::optional<std::uint32_t> OrvUSBPeerServer::deviceIDForUSBPeerChannel(const OrvUSBChannel* channel) const
{
    if (channel == nullptr) {
        return std::nullopt;
    }
    for (auto entry = m_connectedUSBPeerChannels.cbegin(); entry != m_connectedUSBPeerChannels.cend(); ++entry) {
        if (entry.value().get() == channel) {
            return entry.key();
        }
    }
    return std::nullopt;
}

std::shared_ptr<OrvUSBChannel> OrvUSBPeerServer::usbPeerChannelForDeviceID(std::uint32_t deviceID) const
{
    return m_connectedUSBPeerChannels.value(deviceID);
}

// Records the outcome for a device: a channel replaces the entry, null removes it. Either way the
// device no longer counts as connecting, which may suspend the queue.
void OrvUSBPeerServer::setUSBPeerChannel(const std::shared_ptr<OrvUSBChannel>& channel, std::uint32_t deviceID)
{
    m_connectingToUSBPeerDeviceIDs.remove(deviceID);
    if (channel != nullptr) {
        auto socket = OrvOSCOverUSBSocket::socketWithChannel(channel);
        // Only the low 16 bits of the ID fit a port: device 65541 (0x10005) gets port 5.
        socket->setPort(quint16(deviceID & 0xFFFFu));
        channel->setUserInfo(socket);
        m_connectedUSBPeerChannels.insert(deviceID, channel);
    } else {
        m_connectedUSBPeerChannels.remove(deviceID);
    }
    updateQueueSuspension();
}

// Holds the queue back while no device is connecting. The flag mirrors the queue's own state, so
// suspend and resume are called only on a change.
void OrvUSBPeerServer::updateQueueSuspension()
{
    if (m_usbPeerDiscoveryQueue == nullptr) {
        return;
    }
    const bool pending = !m_connectingToUSBPeerDeviceIDs.isEmpty();
    if (!m_usbPeerDiscoveryQueueSuspended && !pending) {
        m_usbPeerDiscoveryQueue->suspend();
        m_usbPeerDiscoveryQueueSuspended = true;
    } else if (m_usbPeerDiscoveryQueueSuspended && pending) {
        m_usbPeerDiscoveryQueue->resume();
        m_usbPeerDiscoveryQueueSuspended = false;
    }
}

void OrvUSBPeerServer::enqueueConnectToUSBPeerWithDeviceID(std::uint32_t deviceID)
{
    if (m_usbPeerDiscoveryQueue == nullptr) {
        return;
    }
    // The ID stays in the set through failed attempts and the waits between them, until a channel
    // is set or the device is detached.
    m_connectingToUSBPeerDeviceIDs.insert(deviceID);
    if (m_usbPeerDiscoveryQueueSuspended) {
        m_usbPeerDiscoveryQueue->resume();
        m_usbPeerDiscoveryQueueSuspended = false;
    }
    const std::weak_ptr<Listening> listening = m_listening;
    // The queue's thread only passes the attempt on. The token is checked on the main thread
    // before this is used, since the destructor drops the token too.
    m_usbPeerDiscoveryQueue->post([this, listening, deviceID] {
        OrvMainThread::post([this, listening, deviceID] {
            if (!listening.expired()) {
                connectToUSBPeerWithDeviceID(deviceID);
            }
        });
    });
}

void OrvUSBPeerServer::connectToUSBPeerWithDeviceID(std::uint32_t deviceID)
{
    if (m_listening == nullptr) {
        return;
    }
    const std::weak_ptr<Listening> listening = m_listening;
    m_hub->connectToDevice(deviceID, devicePort, [this, listening, deviceID](OrvResult<int> result) {
        const std::shared_ptr<Listening> current = listening.lock();
        if (current == nullptr) {
            // The receiver owns the descriptor, so with listening over it has to be closed here or
            // it would leak.
            if (result) {
                ::close(*result);
            }
            return;
        }
        if (!result) {
            if (OrvEnvironment::logLevel() > 2) {
                TLog::error(QStringLiteral("[OrvUSBPeerServer] Failed to connect to device ID %1: %2")
                                .arg(deviceID)
                                .arg(result.error().description()));
            }
            // There is no limit to the retries: with the default delay an attached device is tried
            // again 1000 ms after every failure. Since it still counts as connecting meanwhile, a
            // repeated attach report starts no second attempt.
            QTimer::singleShot(m_retryDelay, &current->context, [this, deviceID] {
                if (m_attachedDeviceIDs.contains(deviceID)) {
                    enqueueConnectToUSBPeerWithDeviceID(deviceID);
                }
            });
            return;
        }
        // A device that went while the attempt was under way gets no channel.
        if (!m_attachedDeviceIDs.contains(deviceID)) {
            ::close(*result);
            return;
        }
        // An older channel loses its delegate before it is closed, so its end cannot queue another
        // attempt beside the new channel.
        if (const std::shared_ptr<OrvUSBChannel> previous = usbPeerChannelForDeviceID(deviceID)) {
            previous->setDelegate(nullptr);
            previous->close();
        }
        const std::shared_ptr<OrvUSBChannel> channel = OrvUSBChannel::withDescriptor(*result);
        channel->setDelegate(this);
        setUSBPeerChannel(channel, deviceID);
        TLog::log(QStringLiteral("[OrvUSBPeerServer] Connected to device ID %1").arg(deviceID));
    });
}

void OrvUSBPeerServer::disconnectFromUSBPeerWithDeviceID(std::uint32_t deviceID)
{
    const std::shared_ptr<OrvUSBChannel> channel = usbPeerChannelForDeviceID(deviceID);
    if (channel == nullptr) {
        return;
    }
    channel->close();
    setUSBPeerChannel(nullptr, deviceID);
    // Must follow setUSBPeerChannel, which takes the ID out of the connecting set; the other way
    // round the attempt would no longer count as pending and the queue could be suspended before
    // it ran.
    enqueueConnectToUSBPeerWithDeviceID(deviceID);
}

void OrvUSBPeerServer::didDisconnectFromUSBPeerChannel(OrvUSBChannel& channel, const std::optional<OrvError>& error)
{
    // Only a channel still in the map leads to a new attempt. One that was replaced or removed
    // before its end was reported is just logged.
    if (const std::optional<std::uint32_t> deviceID = deviceIDForUSBPeerChannel(&channel)) {
        if (OrvEnvironment::logLevel() > 2) {
            TLog::log(QStringLiteral("[OrvUSBPeerServer] Disconnected from device ID %1").arg(*deviceID));
        }
        setUSBPeerChannel(nullptr, *deviceID);
        enqueueConnectToUSBPeerWithDeviceID(*deviceID);
    }
    if (error) {
        TLog::log(QStringLiteral("[OrvUSBPeerServer] Disconnected from channel %1 - %2").arg(channel.description(), error->description()));
    } else {
        TLog::log(QStringLiteral("[OrvUSBPeerServer] Disconnected from channel %1").arg(channel.description()));
    }
}

void OrvUSBPeerServer::deviceAttached(std::uint32_t deviceID)
{
    if (m_listening == nullptr) {
        return;
    }
    if (OrvEnvironment::logLevel() > 0) {
        TLog::log(QStringLiteral("[OrvUSBPeerServer] Device ID attached: %1").arg(deviceID));
    }
    m_attachedDeviceIDs.insert(deviceID);
    if (m_connectingToUSBPeerDeviceIDs.contains(deviceID)) {
        return;
    }
    // Dropping a stale channel already queues an attempt; a second one would open a
    // second channel to the same device.
    disconnectFromUSBPeerWithDeviceID(deviceID);
    // For a device without a channel the call above did nothing, so its first attempt is queued
    // here.
    if (!m_connectingToUSBPeerDeviceIDs.contains(deviceID)) {
        enqueueConnectToUSBPeerWithDeviceID(deviceID);
    }
}

void OrvUSBPeerServer::deviceDetached(std::uint32_t deviceID)
{
    if (m_listening == nullptr) {
        return;
    }
    if (OrvEnvironment::logLevel() > 0) {
        TLog::log(QStringLiteral("[OrvUSBPeerServer] Device ID detached: %1").arg(deviceID));
    }
    // Removed first, so that a retry timer or a connection completing later finds the device gone
    // and leaves it alone.
    m_attachedDeviceIDs.remove(deviceID);
    if (const std::shared_ptr<OrvUSBChannel> channel = usbPeerChannelForDeviceID(deviceID)) {
        channel->close();
    }
    setUSBPeerChannel(nullptr, deviceID);
    m_connectingToUSBPeerDeviceIDs.remove(deviceID);
    updateQueueSuspension();
}

bool OrvUSBPeerServer::channelShouldAcceptFrame(OrvUSBChannel& channel, std::uint32_t type, std::uint32_t, std::uint32_t)
{
    switch (type) {
    case 0:
    case 100:
    case OrvUSBFrame::textFrameType:
        return true;
    case 101:
    case 102:
        return false;
    // An unknown type such as 103 ends the channel, while 101 and 102 are just passed over and the
    // channel stays open.
    default:
        TLog::log(QStringLiteral("[OrvUSBPeerServer] Unexpected frame of type %1").arg(type));
        channel.close();
        return false;
    }
}

void OrvUSBPeerServer::channelDidReceiveFrame(OrvUSBChannel& channel, std::uint32_t type, std::uint32_t, const QByteArray& payload)
{
    // Frames of type 0 and 100 are accepted as well, but go no further than this.
    if (type != OrvUSBFrame::textFrameType) {
        return;
    }
    const std::optional<QString> text = OrvUSBFrame::readTextPayload(payload);
    // A payload that cannot be read or parsed costs only that message; the channel stays open.
    if (!text) {
        TLog::error(QStringLiteral("Error: Unable to read a text frame of %1 bytes.").arg(payload.size()));
        return;
    }
    const OrvOSCMessagePtr message = orvUSBMessageFromText(*text);
    if (message == nullptr) {
        TLog::error(QStringLiteral("Error: Unable to parse [%1] as an OSC message.").arg(*text));
        return;
    }
    // The socket that setUSBPeerChannel stored in the channel. It is set before the hand-over, so
    // the delegate can answer as soon as it has the message.
    message->setReplySocket(channel.userInfo());
    if (m_delegate != nullptr) {
        m_delegate->takeMessage(message);
    }
}

void OrvUSBPeerServer::channelDidEnd(OrvUSBChannel& channel, const std::optional<OrvError>& error)
{
    didDisconnectFromUSBPeerChannel(channel, error);
}
