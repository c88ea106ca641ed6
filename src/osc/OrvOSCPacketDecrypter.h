#pragma once

#include <QByteArray>

#include <optional>

// What the packet parser asks of a connection's encrypter: the clear bytes of one
// sealed packet (the bytes after the "*" marker), or none when they do not authenticate.
// The connection's cipher implements it.
class OrvOSCPacketDecrypter {
public:
    virtual ~OrvOSCPacketDecrypter() = default;
    virtual std::optional<QByteArray> decryptDataWithEncryptedData(const QByteArray& encrypted) = 0;
};
