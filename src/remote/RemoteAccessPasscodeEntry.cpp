#include "remote/RemoteAccessPasscodeEntry.h"

#include <openssl/rand.h>

#include <QRandomGenerator>

QString RemoteAccessPasscodeEntry::randomPasscodeString()
{
    QString passcode;
    while (passcode.size() < 4) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) {
            // The system generator is the fallback should OpenSSL's ever fail.
            byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(250));
        }
        // Rejection keeps each digit uniform: 250 is the largest multiple of 10 below 256.
        if (byte < 250) {
            passcode.append(QChar(u'0' + byte % 10));
        }
    }
    return passcode;
}

bool RemoteAccessPasscodeEntry::isValidPasscodeString(const QString& text)
{
    if (text.size() != 4) {
        return false;
    }
    for (const QChar c : text) {
        if (c.category() != QChar::Number_DecimalDigit) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<RemoteAccessClientRecord> RemoteAccessClientRecord::clientRecordForNewClientDefaults()
{
    auto record = std::make_shared<RemoteAccessClientRecord>();
    record->setMachineID(QString::fromLatin1(newClientDefaultsMachineID));
    record->setName(QStringLiteral("Default permissions for new clients"));
    record->setAccessMask(RemoteAccess::viewMask);
    return record;
}

QString RemoteAccessClientRecord::description() const
{
    const auto yn = [](bool on) { return on ? QStringLiteral("Y") : QStringLiteral("N"); };
    return QStringLiteral("<RemoteAccessClientRecord %1: name: %2, public key: %3, host: %4, view: %5, edit: %6, control: %7, connected: %8>")
        .arg(m_machineID, m_name, QString::fromLatin1(m_publicKey.toHex()), m_lastKnownHost, yn(canView()), yn(canEdit()), yn(canControl()),
             yn(m_connected));
}
