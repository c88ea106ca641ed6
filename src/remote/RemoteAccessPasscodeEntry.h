#pragma once

#include "core/OrvArchiveRegistry.h"
#include "remote/RemoteAccess.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;
class StateConnectedClient;

// The view, edit and control bits of an access holder. A mask of 0 or the undefined mask
// grants nothing.
class RemoteAccessPermissions {
public:
    virtual ~RemoteAccessPermissions() = default;
    virtual RemoteAccessMask accessMask() const = 0;
    virtual void setAccessMask(RemoteAccessMask mask) = 0;

    bool canView() const { return hasBit(RemoteAccess::viewMask); }
    bool canEdit() const { return hasBit(RemoteAccess::editMask); }
    bool canControl() const { return hasBit(RemoteAccess::controlMask); }
    // Each sets or clears its own bit only.
    void setCanView(bool can) { setBit(RemoteAccess::viewMask, can); }
    void setCanEdit(bool can) { setBit(RemoteAccess::editMask, can); }
    void setCanControl(bool can) { setBit(RemoteAccess::controlMask, can); }

private:
    bool hasBit(RemoteAccessMask bit) const
    {
        const RemoteAccessMask mask = accessMask();
        return mask != 0 && mask != RemoteAccess::undefinedMask && (mask & bit) != 0;
    }
    void setBit(RemoteAccessMask bit, bool on) { setAccessMask(on ? (accessMask() | bit) : (accessMask() & ~bit)); }
};

// The rights granted to every OSC client that connects with one passcode. A passcode is
// four decimal digits; the empty passcode is the "No Passcode" entry. A value: compare
// with ==, copy freely.
class RemoteAccessPasscodeEntry : public RemoteAccessPermissions {
public:
    RemoteAccessPasscodeEntry() = default;
    RemoteAccessPasscodeEntry(QString passcode, RemoteAccessMask mask) : m_passcode(std::move(passcode)), m_accessMask(mask) {}

    // Four digits drawn from the system's strong random source; may begin with 0.
    static QString randomPasscodeString();
    // Exactly four UTF-16 code units, each a decimal digit of any script.
    static bool isValidPasscodeString(const QString& text);

    const QString& passcode() const { return m_passcode; }
    void setPasscode(const QString& passcode) { m_passcode = passcode; }
    RemoteAccessMask accessMask() const override { return m_accessMask; }
    void setAccessMask(RemoteAccessMask mask) override { m_accessMask = mask; }
    bool isNoPasscodeEntry() const { return m_passcode.isEmpty(); }

    bool operator==(const RemoteAccessPasscodeEntry& other) const
    {
        return m_passcode == other.m_passcode && m_accessMask == other.m_accessMask;
    }

    // Archived under "passcode" and "accessMask". An archive without a passcode is no
    // entry at all: it decodes with a null passcode (isDecodedWithoutPasscode), which the
    // tables drop. One without a mask grants nothing.
    bool isDecodedWithoutPasscode() const { return m_passcode.isNull(); }
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<RemoteAccessPasscodeEntry> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    QString m_passcode = QString(QLatin1String(""));
    RemoteAccessMask m_accessMask = 0;
};

inline size_t qHash(const RemoteAccessPasscodeEntry& entry, size_t seed = 0)
{
    return qHash(entry.passcode(), seed) ^ static_cast<size_t>(entry.accessMask());
}

Q_DECLARE_METATYPE(RemoteAccessPasscodeEntry)

// One collaboration client machine, known by machine ID and public key, with the rights
// granted to it. Compared by identity: the collaboration pane finds records by machine ID
// and public key.
class RemoteAccessClientRecord : public RemoteAccessPermissions, public OrvCoding {
public:
    static constexpr const char* newClientDefaultsMachineID = "clientRecordForNewClientDefaults";
    // The row that shows and edits the default rights of new clients.
    static std::shared_ptr<RemoteAccessClientRecord> clientRecordForNewClientDefaults();
    // Recognised by its machine ID alone, so renaming it keeps it the defaults record.
    bool isClientRecordForNewClientDefaults() const { return m_machineID == QLatin1String(newClientDefaultsMachineID); }

    const QByteArray& publicKey() const { return m_publicKey; }
    void setPublicKey(const QByteArray& key) { m_publicKey = key; }
    const QString& machineID() const { return m_machineID; }
    void setMachineID(const QString& machineID) { m_machineID = machineID; }
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const QString& lastKnownHost() const { return m_lastKnownHost; }
    void setLastKnownHost(const QString& host) { m_lastKnownHost = host; }
    RemoteAccessMask accessMask() const override { return m_accessMask; }
    void setAccessMask(RemoteAccessMask mask) override { m_accessMask = mask; }
    bool isConnected() const { return m_connected; }
    void setConnected(bool connected) { m_connected = connected; }
    // The collaboration server's record of the live connection, held weakly: the server
    // owns it and drops it when the client goes.
    std::shared_ptr<StateConnectedClient> connectedClient() const { return m_connectedClient.lock(); }
    void setConnectedClient(const std::shared_ptr<StateConnectedClient>& client) { m_connectedClient = client; }

    // The strings, the shared key, the mask and the connection; a record of its own.
    std::shared_ptr<RemoteAccessClientRecord> copy() const { return std::make_shared<RemoteAccessClientRecord>(*this); }

    // Prints the public key, which is no secret, so that a client is recognisable in logs.
    QString description() const;

    // Archived under "machineID", "name", "publicKey", "lastKnownHost" and "accessMask";
    // the connection is not. A missing machine ID reads as the empty string, a missing
    // name, key or host as none.
    static QString archiveClassName();
    QString classNameForCoder() const override { return orvArchiveClassName<RemoteAccessClientRecord>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    // The archive leaves the connection out, so two copies that differ only in it would
    // read as one value, and a change of connection alone would never be recorded.
    bool comparesByIdentity() const override { return true; }
    static std::shared_ptr<RemoteAccessClientRecord> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    QByteArray m_publicKey;
    QString m_machineID = QString(QLatin1String(""));
    QString m_name = QString(QLatin1String(""));
    QString m_lastKnownHost;
    RemoteAccessMask m_accessMask = 0;
    bool m_connected = false;
    std::weak_ptr<StateConnectedClient> m_connectedClient;
};

using RemoteAccessClientRecordPtr = std::shared_ptr<RemoteAccessClientRecord>;

namespace RemoteAccess {
// The classes an access pane's state holds, for the allow-list of whoever decodes it:
// dictionary, string, number, array and the two records.
QSet<QString> stateDecodingClasses();
}  // namespace RemoteAccess
