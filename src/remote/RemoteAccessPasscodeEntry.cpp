/*
 * Generates and checks four-digit passcodes, and writes and reads passcode entries and client
 * records through keyed archives. Encoding and decoding share one set of key strings, and both
 * record types store their mask through the same pair of helpers. Asking either type for its
 * archive class name also registers that name as a state value, so the call has a side effect that
 * decoding of state collections relies on.
 */
#include "remote/RemoteAccessPasscodeEntry.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "state/StateValue.h"

#include <openssl/rand.h>

#include <QRandomGenerator>

QString RemoteAccessPasscodeEntry::randomPasscodeString()
{
    // Kept as text because leading zeros count: "0042" is a full passcode. Each accepted byte adds
    // one digit, and a rejected one simply costs another round.
    QString passcode;
    while (passcode.size() < 4) {
        unsigned char byte = 0;
        // The fallback draws from 0 to 249, so its byte is never rejected below.
        if (RAND_bytes(&byte, 1) != 1) {
            // The system generator is the fallback should OpenSSL's ever fail.
            byte = static_cast<unsigned char>(QRandomGenerator::system()->bounded(250));
        }
        // Rejection keeps each digit uniform: 250 is the largest multiple of 10 below 256.
        if (byte < 250) {
            // Byte 137 gives 7 and byte 249 gives 9. If 250 to 255 were let in, digits 0 to 5
            // would each have 26 source bytes and the others 25.
            passcode.append(QChar(u'0' + byte % 10));
        }
    }
    return passcode;
}

bool RemoteAccessPasscodeEntry::isValidPasscodeString(const QString& text)
{
    // The size is in UTF-16 units, and this test also rejects null and empty text.
    if (text.size() != 4) {
        return false;
    }
    for (const QChar c : text) {
        // The test is by Unicode category, so decimal digits of other scripts pass as well as 0 to
        // 9.
        if (c.category() != QChar::Number_DecimalDigit) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<RemoteAccessClientRecord> RemoteAccessClientRecord::clientRecordForNewClientDefaults()
{
    auto record = std::make_shared<RemoteAccessClientRecord>();
    // The reserved machine ID is what marks this record as the defaults rather than a particular
    // client. It starts with view alone.
    record->setMachineID(QString::fromLatin1(newClientDefaultsMachineID));
    record->setName(QStringLiteral("Default permissions for new clients"));
    record->setAccessMask(RemoteAccess::viewMask);
    return record;
}

QString RemoteAccessClientRecord::description() const
{
    const auto yn = [](bool on) { return on ? QStringLiteral("Y") : QStringLiteral("N"); };
    // All eight texts are put in by a single arg call, so a client name that happens to contain
    // "%3" is left as it is instead of being replaced.
    return QStringLiteral("<RemoteAccessClientRecord %1: name: %2, public key: %3, host: %4, view: %5, edit: %6, control: %7, connected: %8>")
        .arg(m_machineID, m_name, QString::fromLatin1(m_publicKey.toHex()), m_lastKnownHost, yn(canView()), yn(canEdit()), yn(canControl()),
             yn(m_connected));
}

namespace {

// These strings are part of the stored format: changing one means values saved under the old key
// are no longer found.
const QString passcodeKey = QStringLiteral("passcode");
const QString accessMaskKey = QStringLiteral("accessMask");
const QString machineIDKey = QStringLiteral("machineID");
const QString nameKey = QStringLiteral("name");
const QString publicKeyKey = QStringLiteral("publicKey");
const QString lastKnownHostKey = QStringLiteral("lastKnownHost");

// The property-list integer is signed; a mask keeps its bits either way.
void encodeMask(OrvKeyedArchiver& coder, RemoteAccessMask mask) { coder.encodeInt64(static_cast<std::int64_t>(mask), accessMaskKey); }
RemoteAccessMask decodeMask(OrvKeyedUnarchiver& coder) { return static_cast<RemoteAccessMask>(coder.decodeInt64(accessMaskKey)); }

// Access panes keep both records in their state collections, whose values are decoded
// against the state value allow-list.
QString registeredAsStateValue(const QString& name)
{
    // Runs on every request for the name, not just the first.
    StateValue::registerValueClass(name);
    return name;
}

}  // namespace

QString RemoteAccessPasscodeEntry::archiveClassName() { return registeredAsStateValue(QStringLiteral("RemoteAccessPasscodeEntry")); }

void RemoteAccessPasscodeEntry::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeObject(m_passcode, passcodeKey);
    encodeMask(coder, m_accessMask);
}

std::optional<RemoteAccessPasscodeEntry> RemoteAccessPasscodeEntry::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const QString passcode = coder.decodeString(passcodeKey);
    const RemoteAccessMask mask = decodeMask(coder);
    // One check after both reads covers a failure in either. Nothing is built from values read
    // before an error.
    if (coder.hasError()) {
        return std::nullopt;
    }
    // Without a passcode this is no entry; answering none would make the whole file
    // unreadable, so it decodes with a null passcode, which no table takes.
    return RemoteAccessPasscodeEntry(passcode, mask);
}

QString RemoteAccessClientRecord::archiveClassName() { return registeredAsStateValue(QStringLiteral("RemoteAccessClientRecord")); }

void RemoteAccessClientRecord::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeObject(m_machineID, machineIDKey);
    // A null field is passed as an invalid QVariant, whereas an empty but non-null one is passed
    // as a real value. The connected flag is not written at all, so it describes only the live
    // record.
    coder.encodeObject(m_name.isNull() ? QVariant() : QVariant(m_name), nameKey);
    coder.encodeObject(m_publicKey.isNull() ? QVariant() : QVariant(m_publicKey), publicKeyKey);
    coder.encodeObject(m_lastKnownHost.isNull() ? QVariant() : QVariant(m_lastKnownHost), lastKnownHostKey);
    encodeMask(coder, m_accessMask);
}

std::shared_ptr<RemoteAccessClientRecord> RemoteAccessClientRecord::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const QString machineID = coder.decodeString(machineIDKey);
    const QString name = coder.decodeString(nameKey);
    const QVariant key = coder.decodeObjectOfClasses({QStringLiteral("NSData")}, publicKeyKey);
    const QString host = coder.decodeString(lastKnownHostKey);
    const RemoteAccessMask mask = decodeMask(coder);
    if (coder.hasError()) {
        return nullptr;
    }
    auto record = std::make_shared<RemoteAccessClientRecord>();
    // A missing machine ID becomes an empty string, while name and host may stay null and are then
    // encoded as null again.
    record->m_machineID = machineID.isNull() ? QString(QLatin1String("")) : machineID;
    record->m_name = name;
    // The type is checked because the decoded variant may hold no byte array; the record then gets
    // a null key.
    record->m_publicKey = key.metaType() == QMetaType::fromType<QByteArray>() ? key.toByteArray() : QByteArray();
    record->m_lastKnownHost = host;
    record->m_accessMask = mask;
    return record;
}

QSet<QString> RemoteAccess::stateDecodingClasses()
{
    QSet<QString> classes{QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary"), QStringLiteral("NSString"),
                          QStringLiteral("NSNumber"), QStringLiteral("NSArray"), QStringLiteral("NSMutableArray")};
    // Another archived type kept in this state has to join this list, or its class name will be
    // absent from the returned set.
    classes.unite(orvArchiveClasses<RemoteAccessPasscodeEntry, RemoteAccessClientRecord>());
    return classes;
}
