#pragma once

#include "osc/OrvUSBMessageText.h"

#include <QString>

#include <memory>
#include <optional>

class OrvUSBChannel;

// The socket-like face of one open USB channel: the reply socket of the messages that
// arrive on it. Sending sends the message's text form as one text frame.
class OrvOSCOverUSBSocket {
public:
    static std::shared_ptr<OrvOSCOverUSBSocket> socketWithChannel(const std::shared_ptr<OrvUSBChannel>& channel);
    explicit OrvOSCOverUSBSocket(const std::shared_ptr<OrvUSBChannel>& channel);

    // Held weakly: the server owns the channel.
    std::shared_ptr<OrvUSBChannel> peerChannel() const { return m_peerChannel.lock(); }

    QString host() const { return QStringLiteral("USB"); }
    // The device ID's low 16 bits, once the server has set it.
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }

    bool isTcpSocket() const { return false; }
    bool isUdpSocket() const { return false; }
    bool startListening() { return false; }
    void stopListening() {}
    void disconnect() {}
    bool connect();
    bool isConnected() const;

    QString description() const;

    // Nothing for none; logs when there is no channel or the channel cannot send.
    void sendPacket(const std::optional<OrvUSBMessage>& packet);

private:
    std::weak_ptr<OrvUSBChannel> m_peerChannel;
    quint16 m_port = 0;
};
