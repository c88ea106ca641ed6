#pragma once

#include "remote/RemoteAccess.h"

#include <QByteArray>
#include <QString>

#include <memory>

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

private:
    QString m_passcode = QString(QLatin1String(""));
    RemoteAccessMask m_accessMask = 0;
};

// One collaboration client machine, known by machine ID and public key, with the rights
// granted to it. Compared by identity: the collaboration pane finds records by machine ID
// and public key.
class RemoteAccessClientRecord : public RemoteAccessPermissions {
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

    QString description() const;

private:
    QByteArray m_publicKey;
    QString m_machineID = QString(QLatin1String(""));
    QString m_name = QString(QLatin1String(""));
    QString m_lastKnownHost;
    RemoteAccessMask m_accessMask = 0;
    bool m_connected = false;
};
