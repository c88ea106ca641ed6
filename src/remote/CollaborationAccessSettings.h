#pragma once

#include "log/TovraWarning.h"
#include "remote/RemoteAccessPasscodeEntry.h"
#include "state/StateCollection.h"
#include "state/StateConnectedClient.h"
#include "state/StateTransaction.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class StateController;
class TovraOSCWorkspace;

// The settings model of a workspace's "Collaboration" pane: whether other machines may
// collaborate on the workspace, whether the operator is asked before a machine it has not
// seen joins, the rights new machines get, whether clients are read-only in show mode,
// and the machines that have connected, each with its rights and connection.
//
// Every edit is a transaction with a lower-case undo description on the collection
// "settings/collaboration" of the workspace's state controller: the four simple values
// as loose values (undoable), the record list and the playhead locks as transient loose
// values (shared with collaborators, never undone). The view lives above this layer; the
// clients table is given as cell models. Main thread only.
class CollaborationAccessSettings {
public:
    static QString displayName() { return QStringLiteral("Collaboration"); }
    static QString keyForState() { return QStringLiteral("Collaboration"); }
    static QString keyForOSCClientUpdates() { return QStringLiteral("network.access.collaboration"); }
    static QString stateCollectionName() { return QStringLiteral("settings/collaboration"); }
    static QString settingsIdentifier();
    static QSet<QString> stateDecodingClasses() { return RemoteAccess::stateDecodingClasses(); }
    static QString allowCollaborationConnectionsDidChangeNotification()
    {
        return QStringLiteral("RemoteAccessSettingsAllowCollaborationConnectionsDidChangeNotification");
    }

    // Not owned; the workspace owns its settings. Starts at the defaults.
    explicit CollaborationAccessSettings(TovraOSCWorkspace* workspace = nullptr);

    // Collaboration allowed, ask before new clients, new clients may view, read-only in
    // show mode, and the defaults record as the only record. The locks stay.
    void resetToDefaults();

    // --- Simple values ------------------------------------------------------------------
    // Never true for a collaborator's copy of another machine's workspace.
    bool allowRemoteConnections() const;
    void setAllowRemoteConnections(bool allow);
    bool askBeforeAllowingNewClient() const { return m_askBeforeAllowingNewClient; }
    void setAskBeforeAllowingNewClient(bool ask);
    RemoteAccessMask clientDefaultAccessMask() const { return m_clientDefaultAccessMask; }
    bool clientDefaultCanView() const { return (m_clientDefaultAccessMask & RemoteAccess::viewMask) != 0; }
    bool clientDefaultCanEdit() const { return (m_clientDefaultAccessMask & RemoteAccess::editMask) != 0; }
    bool clientDefaultCanControl() const { return (m_clientDefaultAccessMask & RemoteAccess::controlMask) != 0; }
    void setClientDefaultCanView(bool can);
    void setClientDefaultCanEdit(bool can);
    void setClientDefaultCanControl(bool can);
    bool clientsReadOnlyInShowMode() const { return m_clientsReadOnlyInShowMode; }
    void setClientsReadOnlyInShowMode(bool readOnly);

    // --- Records ------------------------------------------------------------------------
    const QList<RemoteAccessClientRecordPtr>& clientRecords() const { return m_clientRecords; }
    qsizetype numberOfClientRecords() const { return m_clientRecords.size(); }
    RemoteAccessClientRecordPtr clientRecordAtIndex(qsizetype index) const;
    // By machine ID and public key; none when either is empty.
    RemoteAccessClientRecordPtr clientRecordWithMachineID(const QString& machineID, const QByteArray& publicKey) const;
    RemoteAccessClientRecordPtr clientRecordForClient(const StateConnectedClient& client) const;
    std::optional<qsizetype> indexOfClientRecord(const RemoteAccessClientRecord& record) const;
    bool isNewClient(const StateConnectedClient& client) const;

    // --- Rights of a client (no rights without machine ID and public key) ---------------
    RemoteAccessMask accessMaskForClient(const StateConnectedClient& client) const;
    bool canViewForClient(const StateConnectedClient& client) const;
    bool canEditForClient(const StateConnectedClient& client) const;
    bool canControlForClient(const StateConnectedClient& client) const;
    void setCanViewForClient(bool can, const StateConnectedClientPtr& client);
    void setCanEditForClient(bool can, const StateConnectedClientPtr& client);
    void setCanControlForClient(bool can, const StateConnectedClientPtr& client);
    // The client's record, or a new one appended with the default mask; none without a
    // machine ID or public key. Appending records nothing: the caller's next change does.
    RemoteAccessClientRecordPtr getOrCreateClientRecordForClient(const StateConnectedClientPtr& client);
    // "canView", "canEdit", "canControl" and "basePath", sent to the client as the
    // workspace's user data. Edit and control read false in show mode while clients are
    // read-only then.
    QVariantMap userDataForConnectedClient(const StateConnectedClient& client) const;

    // --- Connection events of the collaboration server -----------------------------------
    void connectedClientDidConnect(const StateConnectedClientPtr& client);
    void connectedClientDidUpdate(const StateConnectedClientPtr& client);
    void connectedClientDidDisconnect(const StateConnectedClientPtr& client);

    // --- Operator operations ------------------------------------------------------------
    void setNameForClientRecord(const QString& name, const RemoteAccessClientRecordPtr& record);
    void setCanViewForClientRecord(bool can, const RemoteAccessClientRecordPtr& record);
    void setCanEditForClientRecord(bool can, const RemoteAccessClientRecordPtr& record);
    void setCanControlForClientRecord(bool can, const RemoteAccessClientRecordPtr& record);
    void disconnectClientRecord(const RemoteAccessClientRecordPtr& record);
    void forgetClientRecord(const RemoteAccessClientRecordPtr& record);
    // This machine's entry in the lock dictionary.
    bool lockPrimaryPlayheadToSelection() const;
    void setLockPrimaryPlayheadToSelection(bool lock);
    const QVariantMap& clientsLockingPlayheadToSelection() const { return m_clientsLockingPlayheadToSelection; }

    // --- State --------------------------------------------------------------------------
    QVariantMap state() const;
    // Takes each value present; records through setClientRecordsForState.
    void setState(const QVariantMap& state);
    // Reconciles a record list with the live connections: copies, connected again to the
    // client of the same machine ID; a record whose client is gone has it rejected
    // (code 1). A value that is not a list keeps the current records.
    void setClientRecordsForState(const QVariant& records);
    // The six values into the collection, the records and locks as transient values.
    void registerState();
    // The values back from the collection (undo, redo, a primary's transaction): absent
    // simple values read as false or 0, an absent record list keeps the current one, the
    // locks read back are merged into the current ones.
    void restoreFromCollection();
    void restoreFromCollection(const StateCollection& collection);
    // A collaborator's copy of the primary's collection of this pane's name.
    void replaceSettingsFromRemoteCollection(const StateCollectionPtr& collection);
    // After an undo, a redo or a peer's transaction on the pane's collection: takes the
    // values back and posts the allow notification when the answer changed.
    void handleCollection(StateCollection* collection, const StateTransactionPtr& transaction);
    QList<TovraWarningPtr> warnings() const { return {}; }

    // --- The clients table --------------------------------------------------------------
    // What one cell shows. A column the table does not know has no cell.
    struct Cell {
        bool exists = false;
        QString text;
        bool hidden = false;
        bool enabled = false;
        bool editable = false;
        bool on = false;
        bool italic = false;
        // Whether the text is drawn in the table's secondary text colour.
        bool mediumTextColor = false;
        QString toolTip;
        RemoteAccessClientRecordPtr record;
    };
    Cell clientTableCell(qsizetype row, const QString& column) const;

private:
    void applyDefaults();
    bool isPrimary() const;
    std::shared_ptr<StateController> stateController() const;
    QVariant valueForStateKey(const QString& key) const;
    void commit(const QString& undoDescription, const QStringList& keys);
    void setDefaultBit(RemoteAccessMask bit, bool can, const char* right);
    void setRecordBit(const RemoteAccessClientRecordPtr& record, RemoteAccessMask bit, bool can, const char* right);
    void setClientBit(const StateConnectedClientPtr& client, RemoteAccessMask bit, bool can, const char* right);
    bool clientRight(const StateConnectedClient& client, RemoteAccessMask bit) const;
    void rejectAndDisconnect(const StateConnectedClientPtr& client, long long reason) const;
    void clientRecordDidChange(const RemoteAccessClientRecord& record);
    void publishUpdate() const;
    void notifyIfAllowDidChangeFrom(bool before);
    bool restrictedByShowMode() const;

    TovraOSCWorkspace* m_workspace;
    bool m_allowRemoteConnections = true;
    bool m_askBeforeAllowingNewClient = true;
    RemoteAccessMask m_clientDefaultAccessMask = RemoteAccess::viewMask;
    bool m_clientsReadOnlyInShowMode = true;
    QList<RemoteAccessClientRecordPtr> m_clientRecords;
    QVariantMap m_clientsLockingPlayheadToSelection;
};
