#pragma once

#include "osc/OrvOSCSocket.h"

#include <QString>

#include <memory>

class OrvUSBChannel;

// The socket-like face of one open USB channel: the reply socket of the messages that
// arrive on it. Sending sends the message's text form as one text frame; the encryption,
// framing and statistics of the network sockets do not apply.
class OrvOSCOverUSBSocket : public OrvOSCSocket {
public:
    static std::shared_ptr<OrvOSCOverUSBSocket> socketWithChannel(const std::shared_ptr<OrvUSBChannel>& channel);
    explicit OrvOSCOverUSBSocket(const std::shared_ptr<OrvUSBChannel>& channel);

    // Held weakly: the server owns the channel.
    std::shared_ptr<OrvUSBChannel> peerChannel() const { return m_peerChannel.lock(); }

    QString host() const override { return QStringLiteral("USB"); }
    // The port is the device ID's low 16 bits, once the server has set it.

    bool isTcpSocket() const override { return false; }
    bool isUdpSocket() const override { return false; }
    using OrvOSCSocket::startListening;
    bool startListening(OrvError* error) override;
    void stopListening() override {}
    void disconnect() override {}
    bool connect() override;
    bool isConnected() const override;

    QString description() const override;

    // Nothing for none; logs when there is no channel or the channel cannot send.
    void sendPacket(const std::shared_ptr<OrvOSCPacket>& packet) override;

private:
    std::weak_ptr<OrvUSBChannel> m_peerChannel;
};
