#pragma once

#include "core/OrvError.h"
#include "log/TovraWarning.h"
#include "remote/RemoteAccessPasscodeEntry.h"
#include "state/StateCollection.h"
#include "state/StateTransaction.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class StateController;
class TovraOSCWorkspace;

// The settings model of a workspace's "OSC Access" pane: whether OSC clients may reach
// the workspace, the ports of its OSC and plain-text listeners, and the passcodes that
// grant rights. Every change is one transaction with its lower-case undo description on
// the collection "settings/oscaccess" of the workspace's state controller, the four
// values as loose values, and is then reported to the change recorder. The pane's view
// lives above this layer. Main thread only.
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
    static QString settingsIdentifier();
    // The classes a decoder of this pane's state must allow.
    static QSet<QString> stateDecodingClasses() { return RemoteAccess::stateDecodingClasses(); }

    // The warning codes of category 12 this pane raises: a port NDI video output uses
    // (OSC, plain text), a port no listener could bind (OSC, plain text).
    enum WarningCode : unsigned { OSCPortNDICollision = 51, PlainTextPortNDICollision = 52, OSCPortBusy = 53, PlainTextPortBusy = 54 };
    static constexpr unsigned warningCategory = 12;

    // Not owned; the workspace owns its settings. Starts at the defaults, unrecorded: the
    // workspace may still be under construction.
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

    // --- Warnings -----------------------------------------------------------------------
    // What the warnings are judged against: the remote-control server's listeners and the
    // NDI destinations of video output. Unset, no listener runs and there is no NDI.
    struct WarningInputs {
        std::function<bool(quint16 port)> hasOSCListenerForPort;
        std::function<bool(quint16 port)> hasPlainTextListenerForPort;
        std::function<qsizetype()> availableNDIDestinationCount;
    };
    void setWarningInputs(WarningInputs inputs);
    // Computed when asked and kept until a change of the allow flag, a port or the video
    // routes drops it. Each has this pane as source, category 12 and one of the codes.
    QList<TovraWarningPtr> warnings();
    void dropCachedWarnings() { m_warnings.reset(); }
    // The video routes changed: NDI destinations may have come or gone.
    void videoRoutesDidChange();
    // Texts and icon of codes 51 to 54, with the port concerned; other codes are left alone.
    void fillInDetailsForWarning(TovraWarning& warning) const;

    // --- State --------------------------------------------------------------------------
    // "allowRemoteConnections", "oscListenerPort", "udpPlainTextPort", "passcodeEntries"
    // (a list of RemoteAccessPasscodeEntry values, archived as such).
    QVariantMap state() const;
    // Takes each key present; an entry list that is not a list of valid entries is
    // ignored, so a corrupt file keeps the current passcodes. Lists of dictionaries with
    // "passcode" and "accessMask", which earlier builds wrote, are read too.
    void setState(const QVariantMap& state);
    // The state an older build (up to 4999) kept under "OSC Controls", in this pane's form
    // under its key; empty for later builds.
    QVariantMap migratedSettingsState(const QVariantMap& oldSettings, long long fromBuildNumber) const;

    // --- The state collection -------------------------------------------------------------
    // The four values as loose values of the pane's collection, under the state keys.
    void registerState();
    // The four values back from a collection: an absent or damaged entry list keeps the
    // entries, an absent flag or port reads as false or 0. No transaction, no notification.
    void restoreFromCollection(const StateCollection& collection);
    // From the pane's own collection of the workspace's state controller.
    void restoreFromCollection();
    // A collaborator's copy of the primary's collection of this pane's name.
    void replaceSettingsFromRemoteCollection(const StateCollectionPtr& collection);
    // After an undo, a redo or a peer's transaction on the pane's collection: takes the
    // values back and, so that the listeners follow at once, posts the notifications of
    // the values that changed.
    void handleCollection(StateCollection* collection, const StateTransactionPtr& transaction);

private:
    void applyDefaults();
    std::shared_ptr<StateController> stateController() const;
    void record(const QString& undoDescription);
    bool setRight(qsizetype index, RemoteAccessMask bit, bool can, const char* right);
    bool setPort(quint16* stored, long long port, quint16 defaultPort, quint16 otherPort, const QString& usedByOther, const QString& notification,
                 const QString& undoDescription, OrvError* error);
    void notifyIfAllowDidChangeFrom(bool before);
    void notifyIfPortDidChangeFrom(quint16 before, quint16 now, const QString& notification);
    void appendWarning(QList<TovraWarningPtr>& list, unsigned code) const;
    void enqueueReloadWarnings();

    class WarningSource;
    TovraOSCWorkspace* m_workspace;
    std::shared_ptr<WarningSource> m_warningSource;
    WarningInputs m_warningInputs;
    std::optional<QList<TovraWarningPtr>> m_warnings;
    ChangeRecorder m_recorder;
    bool m_allowRemoteConnections = true;
    quint16 m_oscListenerPort = defaultOSCListenerPort;
    quint16 m_udpPlainTextPort = defaultUDPPlainTextPort;
    QList<RemoteAccessPasscodeEntry> m_entries;
};
