#pragma once

#include "osc/OrvUSBChannel.h"
#include "osc/OrvUSBHub.h"
#include "osc/OrvOSCParser.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class OrvUSBPeerDiscoveryQueue;

// Lets mobile devices attached by USB send OSC messages (in their text form) and get
// replies without a network: keeps a channel open to port 53535 of every attached device,
// reconnecting while the device stays attached, and hands every message that arrives to
// its delegate with the device's USB socket to answer on.
//
// Main thread only: the hub and the channels report there, and every connection attempt
// passes in order through the discovery queue and comes back there.
class OrvUSBPeerServer : private OrvUSBHubObserver, private OrvUSBChannelDelegate {
public:
    static constexpr std::uint16_t devicePort = 53535;

    // On usbmuxd.
    OrvUSBPeerServer();
    explicit OrvUSBPeerServer(std::unique_ptr<OrvUSBHub> hub);
    // Stops listening.
    ~OrvUSBPeerServer() override;
    OrvUSBPeerServer(const OrvUSBPeerServer&) = delete;
    OrvUSBPeerServer& operator=(const OrvUSBPeerServer&) = delete;

    // Not owned: clear it before the delegate goes away.
    OrvOSCPacketDestination* delegate() const { return m_delegate; }
    void setDelegate(OrvOSCPacketDestination* delegate) { m_delegate = delegate; }

    bool startListening();
    bool stopListening();
    bool isListening() const { return m_listening != nullptr; }

    std::optional<std::uint32_t> deviceIDForUSBPeerChannel(const OrvUSBChannel* channel) const;
    std::shared_ptr<OrvUSBChannel> usbPeerChannelForDeviceID(std::uint32_t deviceID) const;
    void setUSBPeerChannel(const std::shared_ptr<OrvUSBChannel>& channel, std::uint32_t deviceID);

    void enqueueConnectToUSBPeerWithDeviceID(std::uint32_t deviceID);
    void connectToUSBPeerWithDeviceID(std::uint32_t deviceID);
    void disconnectFromUSBPeerWithDeviceID(std::uint32_t deviceID);
    void didDisconnectFromUSBPeerChannel(OrvUSBChannel& channel, const std::optional<OrvError>& error);

    // The discovery state, for the listener's status and for tests.
    bool usbPeerDiscoveryQueueSuspended() const { return m_usbPeerDiscoveryQueueSuspended; }
    QString usbPeerDiscoveryQueueLabel() const;
    const QSet<std::uint32_t>& connectingToUSBPeerDeviceIDs() const { return m_connectingToUSBPeerDeviceIDs; }
    QList<std::uint32_t> connectedDeviceIDs() const { return m_connectedUSBPeerChannels.keys(); }

    // How long after a failed attempt the next is made; 1 s.
    std::chrono::milliseconds retryDelay() const { return m_retryDelay; }
    void setRetryDelay(std::chrono::milliseconds delay) { m_retryDelay = delay; }

private:
    struct Listening;

    void updateQueueSuspension();

    void deviceAttached(std::uint32_t deviceID) override;
    void deviceDetached(std::uint32_t deviceID) override;
    bool channelShouldAcceptFrame(OrvUSBChannel& channel, std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize) override;
    void channelDidReceiveFrame(OrvUSBChannel& channel, std::uint32_t type, std::uint32_t tag, const QByteArray& payload) override;
    void channelDidEnd(OrvUSBChannel& channel, const std::optional<OrvError>& error) override;

    std::unique_ptr<OrvUSBHub> m_hub;
    std::unique_ptr<OrvUSBPeerDiscoveryQueue> m_usbPeerDiscoveryQueue;
    bool m_usbPeerDiscoveryQueueSuspended = false;
    QSet<std::uint32_t> m_connectingToUSBPeerDeviceIDs;
    QHash<std::uint32_t, std::shared_ptr<OrvUSBChannel>> m_connectedUSBPeerChannels;
    // Attached as last reported, so that no retry is made for a device that has gone.
    QSet<std::uint32_t> m_attachedDeviceIDs;
    OrvOSCPacketDestination* m_delegate = nullptr;
    std::chrono::milliseconds m_retryDelay{1000};
    // Exists while listening; work queued for later holds it weakly and is dropped once
    // listening has stopped.
    std::shared_ptr<Listening> m_listening;
};
