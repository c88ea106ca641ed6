#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class OrvOSCSocket;

// The base of OSC messages and bundles: something with a binary form and, for
// messages, a one-line text form. Packets are shared objects (std::shared_ptr); a
// received one carries the socket to answer on.
class OrvOSCPacket {
public:
    OrvOSCPacket() = default;
    virtual ~OrvOSCPacket() = default;
    OrvOSCPacket& operator=(const OrvOSCPacket&) = delete;

    // None for packets built locally. Safe from any thread.
    std::shared_ptr<OrvOSCSocket> replySocket() const;
    void setReplySocket(std::shared_ptr<OrvOSCSocket> socket);

    // The binary encoding; the base has none (a null QByteArray).
    virtual QByteArray packetData() const;
    // The text form written with the locale, none meaning the user's current locale; the
    // base has none (a null QString).
    virtual QString asTSC(const std::optional<QLocale>& locale) const;
    // The text form with the fixed POSIX number format.
    virtual QString asTSC() const;

    // A new packet of the same class with the same reply socket and copies of the fields.
    virtual std::shared_ptr<OrvOSCPacket> copy() const;

protected:
    OrvOSCPacket(const OrvOSCPacket& other);

private:
    mutable std::mutex m_replySocketLock;
    std::shared_ptr<OrvOSCSocket> m_replySocket;
};

using OrvOSCPacketPtr = std::shared_ptr<OrvOSCPacket>;
