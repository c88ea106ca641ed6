#pragma once

#include "core/OrvError.h"
#include "remote/RemoteAccessPasscodeEntry.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class TovraOSCWorkspace;

// The settings model of a workspace's "OSC Access" pane: whether OSC clients may reach
// the workspace, the ports of its OSC and plain-text listeners, and the passcodes that
// grant rights. The pane's view and its state collection live above this layer: every
// change is reported once, with its lower-case undo description, to the change recorder,
// which the pane wraps in a transaction. Main thread only.
class OSCAccessSettings {
public:
    static constexpr quint16 defaultOSCListenerPort = 53000;
    static constexpr quint16 defaultUDPPlainTextPort = 53535;

    static QString allowOSCConnectionsDidChangeNotification() { return QStringLiteral("RemoteAccessSettingsAllowOSCConnectionsDidChangeNotification"); }
    static QString oscListenerPortDidChangeNotification() { return QStringLiteral("RemoteAccessSettingsOSCListenerPortDidChangeNotification"); }
    static QString udpPlainTextPortDidChangeNotification() { return QStringLiteral("RemoteAccessSettingsUDPPlainTextPortDidChangeNotification"); }

    static QString displayName() { return QStringLiteral("OSC Access"); }
    static QString keyForState() { return QStringLiteral("OSC Access"); }
    static QString keyForOSCClientUpdates() { return QStringLiteral("network.access.osc"); }
    static QString stateCollectionName() { return QStringLiteral("settings/oscaccess"); }

    // Not owned; the workspace owns its settings. Starts at the defaults.
    explicit OSCAccessSettings(TovraOSCWorkspace* workspace = nullptr);

    TovraOSCWorkspace* workspace() const { return m_workspace; }
    using ChangeRecorder = std::function<void(const QString& undoDescription)>;
    void setChangeRecorder(ChangeRecorder recorder) { m_recorder = std::move(recorder); }

    // Remote connections allowed, ports 53000 and 53535, the "No Passcode" entry with no
    // rights and one random passcode with full rights.
    void resetToDefaults();

    // Never true for a collaborator's copy of another machine's workspace.
    bool allowRemoteConnections() const;
    void setAllowRemoteConnections(bool allow);
    quint16 oscListenerPort() const { return m_oscListenerPort; }
    quint16 udpPlainTextPort() const { return m_udpPlainTextPort; }
    // 0 means the default port. A port the other listener of this workspace uses, or a
    // custom port the server refuses, changes nothing and gives the alert's text.
    bool setOscListenerPort(long long port, OrvError* error = nullptr);
    bool setUdpPlainTextPort(long long port, OrvError* error = nullptr);

    // --- Passcodes ----------------------------------------------------------------------
    const QList<RemoteAccessPasscodeEntry>& passcodeEntries() const { return m_entries; }
    // 0 when no entry has exactly this passcode.
    RemoteAccessMask accessMaskForPasscode(const QString& passcode) const;
    std::optional<RemoteAccessPasscodeEntry> passcodeEntryWithPasscode(const QString& passcode) const;
    std::optional<qsizetype> indexOfPasscode(const QString& passcode) const;
    // A random passcode no entry uses; none when all 10,000 are taken.
    std::optional<QString> uniqueUnusedPasscodeString() const;
    // Appends a new unused passcode with full rights; none when no passcode is left.
    std::optional<QString> addPasscodeEntry();
    // The typed text without spaces, tabs and line breaks, cut to four characters; it must
    // be a valid passcode that no entry has. The "No Passcode" entry takes none.
    bool setPasscodeForEntryAt(qsizetype index, const QString& typed);
    bool setCanViewForEntryAt(qsizetype index, bool can);
    bool setCanEditForEntryAt(qsizetype index, bool can);
    bool setCanControlForEntryAt(qsizetype index, bool can);
    // The "No Passcode" entry is never deleted.
    bool deletePasscodeEntryAt(qsizetype index);

    // --- State --------------------------------------------------------------------------
    // "allowRemoteConnections", "oscListenerPort", "udpPlainTextPort", "passcodeEntries"
    // (a list of maps with "passcode" and "accessMask").
    QVariantMap state() const;
    // Takes each key present; an entry list that is not a list of valid entries is
    // ignored, so a corrupt file keeps the current passcodes.
    void setState(const QVariantMap& state);
    // The state an older build (up to 4999) kept under "OSC Controls", in this pane's form
    // under its key; empty for later builds.
    QVariantMap migratedSettingsState(const QVariantMap& oldSettings, long long fromBuildNumber) const;

private:
    void record(const QString& undoDescription);
    bool setRight(qsizetype index, RemoteAccessMask bit, bool can, const char* right);
    bool setPort(quint16* stored, long long port, quint16 defaultPort, quint16 otherPort, const QString& usedByOther, const QString& notification,
                 const QString& undoDescription, OrvError* error);
    void notifyIfAllowDidChangeFrom(bool before);

    TovraOSCWorkspace* m_workspace;
    ChangeRecorder m_recorder;
    bool m_allowRemoteConnections = true;
    quint16 m_oscListenerPort = defaultOSCListenerPort;
    quint16 m_udpPlainTextPort = defaultUDPPlainTextPort;
    QList<RemoteAccessPasscodeEntry> m_entries;
};
