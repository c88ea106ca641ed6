/*
 * Holds the access rules for collaborators and answers what a given client may view, edit or
 * control. An edit changes a member first and then passes the affected keys to commit(), which
 * reads the members back through valueForStateKey() and writes them to the state controller.
 * Restoring runs the other way, from a collection or a saved map into the members. Client records
 * are identified by machine ID and public key together, and an edit to a listed record ends in
 * publishUpdate(), where a primary has its server publish. Without a controller the members still
 * change, but nothing is recorded.
 */
#include "remote/CollaborationAccessSettings.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "core/OrvSettingsRecord.h"
#include "log/TLog.h"
#include "remote/AccessSettingsCollection.h"
#include "remote/TovraOSCWorkspace.h"
#include "state/StateController.h"
#include "state/StateServer.h"

namespace {

const QString allowKey = QStringLiteral("allowRemoteConnections");
const QString askKey = QStringLiteral("askBeforeAllowingNewClient");
const QString defaultMaskKey = QStringLiteral("clientDefaultAccessMask");
const QString readOnlyKey = QStringLiteral("clientsReadOnlyInShowMode");
const QString recordsKey = QStringLiteral("clientRecords");
const QString locksKey = QStringLiteral("clientsLockingPlayheadToSelection");

// Chooses the setter in commit() and registerState(). restoreFromCollection() reads these two keys
// with the matching transient getter, so a key that changes group here has to change its getter
// there too.
bool isTransientKey(const QString& key) { return key == recordsKey || key == locksKey; }
// The keys that a reset, a registration and the saved state go through. A new setting needs an
// entry here, a branch in valueForStateKey(), and a read in both restoreFromCollection() and
// setState().
const QStringList& allKeys()
{
    static const QStringList keys{allowKey, askKey, defaultMaskKey, readOnlyKey, recordsKey, locksKey};
    return keys;
}

QString enableOrDisable(bool on) { return on ? QStringLiteral("enable") : QStringLiteral("disable"); }

// Both parts are needed to look up a record. Without this test accessMaskForClient() would find no
// record for an unidentified client and hand it the default mask.
bool hasIdentity(const StateConnectedClient& client) { return !client.machineID().isEmpty() && !client.publicKey().isEmpty(); }

}  // namespace

// The workspace may still be under construction: nothing here asks it anything.
CollaborationAccessSettings::CollaborationAccessSettings(TovraOSCWorkspace* workspace) : m_workspace(workspace) { applyDefaults(); }

QString CollaborationAccessSettings::settingsIdentifier()
{
    return OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".settings.network.access.collaboration");
}

// A missing workspace counts as primary, so settings without one answer from their own members.
// Only a remote workspace makes this a collaborator's copy.
bool CollaborationAccessSettings::isPrimary() const { return m_workspace == nullptr || !m_workspace->isRemote(); }

// Null without a workspace, and possibly with one, so each caller tests the result before using
// it.
std::shared_ptr<StateController> CollaborationAccessSettings::stateController() const
{
    return m_workspace != nullptr ? m_workspace->oscStateController() : nullptr;
}

void CollaborationAccessSettings::resetToDefaults()
{
    // Read before the members change, because the notification depends on the effective answer and
    // not on the member. On a collaborator's copy both readings are false and nothing is posted.
    const bool before = allowRemoteConnections();
    applyDefaults();
    commit(QStringLiteral("reset collaboration access settings to defaults"), allKeys());
    notifyIfAllowDidChangeFrom(before);
}

// Changes members only and records nothing, which is what lets the constructor call it.
// resetToDefaults() adds the commit and the notification.
void CollaborationAccessSettings::applyDefaults()
{
    m_clientRecords.clear();
    m_allowRemoteConnections = true;
    m_askBeforeAllowingNewClient = true;
    m_clientDefaultAccessMask = RemoteAccess::viewMask;
    m_clientsReadOnlyInShowMode = true;
    auto defaults = RemoteAccessClientRecord::clientRecordForNewClientDefaults();
    // Takes the mask set a few lines above, so that assignment has to stay ahead of this one.
    defaults->setAccessMask(m_clientDefaultAccessMask);
    m_clientRecords.append(defaults);
}

// --- Recording --------------------------------------------------------------------------

QVariant CollaborationAccessSettings::valueForStateKey(const QString& key) const
{
    if (key == allowKey) {
        return m_allowRemoteConnections;
    }
    if (key == askKey) {
        return m_askBeforeAllowingNewClient;
    }
    if (key == defaultMaskKey) {
        // Stored as an unsigned 64-bit number, the form that toULongLong() reads back in
        // restoreFromCollection() and setState().
        return QVariant::fromValue<qulonglong>(m_clientDefaultAccessMask);
    }
    if (key == readOnlyKey) {
        return m_clientsReadOnlyInShowMode;
    }
    if (key == recordsKey) {
        QVariantList records;
        for (const RemoteAccessClientRecordPtr& record : m_clientRecords) {
            // The list gets copies, so a later setName() or setAccessMask() on a live record does
            // not alter a value that was already recorded.
            records.append(QVariant::fromValue(OrvCodingPtr(record->copy())));
        }
        return records;
    }
    if (key == locksKey) {
        return m_clientsLockingPlayheadToSelection;
    }
    return {};
}

// Takes keys rather than values: what is written is whatever the members hold now, so callers must
// change the member before they call this.
void CollaborationAccessSettings::commit(const QString& undoDescription, const QStringList& keys)
{
    const std::shared_ptr<StateController> controller = stateController();
    if (!controller) {
        return;
    }
    const QString collection = stateCollectionName();
    const bool opened = controller->beginTransaction(undoDescription, 3, collection);
    for (const QString& key : keys) {
        if (isTransientKey(key)) {
            controller->setTransientLooseValue(valueForStateKey(key), key, collection);
        } else {
            controller->setLooseValue(valueForStateKey(key), key, collection);
        }
    }
    // Ends only a transaction that this call opened. When beginTransaction() returned false the
    // values are still written, but the end call is left out.
    if (opened) {
        controller->endTransactionForCollectionNamed(collection);
    }
}

// Writes the same values as a commit() of all keys, but opens no transaction and gives no undo
// description.
void CollaborationAccessSettings::registerState()
{
    const std::shared_ptr<StateController> controller = stateController();
    if (!controller) {
        return;
    }
    for (const QString& key : allKeys()) {
        if (isTransientKey(key)) {
            controller->setTransientLooseValue(valueForStateKey(key), key, stateCollectionName());
        } else {
            controller->setLooseValue(valueForStateKey(key), key, stateCollectionName());
        }
    }
}

void CollaborationAccessSettings::restoreFromCollection()
{
    const std::shared_ptr<StateController> controller = stateController();
    // Without a controller, or without a collection of this name, the members keep their values.
    if (const StateCollectionPtr collection = controller ? controller->getCollectionNamed(stateCollectionName()) : nullptr) {
        restoreFromCollection(*collection);
    }
}

void CollaborationAccessSettings::restoreFromCollection(const StateCollection& collection)
{
    m_allowRemoteConnections = collection.looseValueForKey(allowKey).toBool();
    m_askBeforeAllowingNewClient = collection.looseValueForKey(askKey).toBool();
    // Has to be read before the records, because setClientRecordsForState() gives this mask to a
    // defaults row that it must add.
    m_clientDefaultAccessMask = collection.looseValueForKey(defaultMaskKey).toULongLong();
    m_clientsReadOnlyInShowMode = collection.looseValueForKey(readOnlyKey).toBool();
    setClientRecordsForState(collection.transientLooseValueForKey(recordsKey));
    const QVariantMap locks = collection.transientLooseValueForKey(locksKey).toMap();
    // Entries are merged by machine: a current map of A true and a collection holding B true give
    // both, and a machine in both takes the collection's value. An entry missing from the
    // collection is not removed here, whereas setState() replaces the whole map.
    for (auto it = locks.cbegin(); it != locks.cend(); ++it) {
        m_clientsLockingPlayheadToSelection.insert(it.key(), it.value().toBool());
    }
}

void CollaborationAccessSettings::replaceSettingsFromRemoteCollection(const StateCollectionPtr& collection)
{
    if (const std::shared_ptr<StateController> controller = stateController()) {
        // The restore callback reads the collection it is given, not the pane's own as the undo
        // path does; registerState() then fills the pane's own from the members.
        AccessSettingsCollection::replaceFromRemoteCollection(
            *controller, stateCollectionName(), collection, [this](const StateCollection& given) { restoreFromCollection(given); },
            [this] { registerState(); });
    }
}

void CollaborationAccessSettings::handleCollection(StateCollection* collection, const StateTransactionPtr& transaction)
{
    const std::shared_ptr<StateController> controller = stateController();
    const bool before = allowRemoteConnections();
    // The collection passed in serves only for the checks. The callback fetches the pane's
    // collection from the controller by name and restores from that.
    if (controller && AccessSettingsCollection::handleTransaction(*controller, stateCollectionName(), collection, transaction,
                                                                  [this] { restoreFromCollection(); })) {
        notifyIfAllowDidChangeFrom(before);
    }
}

// --- Simple values ----------------------------------------------------------------------

bool CollaborationAccessSettings::allowRemoteConnections() const { return isPrimary() && m_allowRemoteConnections; }

void CollaborationAccessSettings::notifyIfAllowDidChangeFrom(bool before)
{
    if (before != allowRemoteConnections()) {
        OrvNotificationCenter::defaultCenter().post(allowCollaborationConnectionsDidChangeNotification(), this);
    }
}

void CollaborationAccessSettings::setAllowRemoteConnections(bool allow)
{
    const bool before = allowRemoteConnections();
    if (allow == before) {
        return;
    }
    m_allowRemoteConnections = allow;
    commit(QStringLiteral("%1 collaboration connections").arg(allow ? QStringLiteral("allow") : QStringLiteral("disable")), {allowKey});
    notifyIfAllowDidChangeFrom(before);
}

void CollaborationAccessSettings::setAskBeforeAllowingNewClient(bool ask)
{
    if (ask == m_askBeforeAllowingNewClient) {
        return;
    }
    m_askBeforeAllowingNewClient = ask;
    commit(QStringLiteral("%1 asking before allowing a new Collaboration client to connect").arg(enableOrDisable(ask)), {askKey});
}

void CollaborationAccessSettings::setDefaultBit(RemoteAccessMask bit, bool can, const char* right)
{
    // Granting joins the bit to the mask and withdrawing removes just that bit: view with edit
    // granted becomes view and edit. A bit already in the wanted state gives the same mask, so no
    // empty step enters the undo history.
    const RemoteAccessMask mask = can ? (m_clientDefaultAccessMask | bit) : (m_clientDefaultAccessMask & ~bit);
    if (mask == m_clientDefaultAccessMask) {
        return;
    }
    m_clientDefaultAccessMask = mask;
    commit(QStringLiteral("%1 '%2' permission for new Collaboration clients").arg(enableOrDisable(can), QLatin1String(right)), {defaultMaskKey});
}

void CollaborationAccessSettings::setClientDefaultCanView(bool can) { setDefaultBit(RemoteAccess::viewMask, can, "view"); }
void CollaborationAccessSettings::setClientDefaultCanEdit(bool can) { setDefaultBit(RemoteAccess::editMask, can, "edit"); }
void CollaborationAccessSettings::setClientDefaultCanControl(bool can) { setDefaultBit(RemoteAccess::controlMask, can, "control"); }

void CollaborationAccessSettings::setClientsReadOnlyInShowMode(bool readOnly)
{
    if (readOnly == m_clientsReadOnlyInShowMode) {
        return;
    }
    m_clientsReadOnlyInShowMode = readOnly;
    commit(readOnly ? QStringLiteral("restrict clients to read-only in show mode") : QStringLiteral("allow clients full access in show mode"), {readOnlyKey});
}

// --- Records ----------------------------------------------------------------------------

RemoteAccessClientRecordPtr CollaborationAccessSettings::clientRecordAtIndex(qsizetype index) const
{
    // An index below zero or past the end gives null, which clientTableCell() relies on for rows
    // that do not exist.
    return index >= 0 && index < m_clientRecords.size() ? m_clientRecords[index] : nullptr;
}

RemoteAccessClientRecordPtr CollaborationAccessSettings::clientRecordWithMachineID(const QString& machineID, const QByteArray& publicKey) const
{
    // Both parts must match, so a known machine ID with another public key finds nothing and
    // counts as a new client. Refusing empty parts also keeps a client without a key from matching
    // a record without one.
    if (machineID.isEmpty() || publicKey.isEmpty()) {
        return nullptr;
    }
    for (const RemoteAccessClientRecordPtr& record : m_clientRecords) {
        if (record->machineID() == machineID && record->publicKey() == publicKey) {
            return record;
        }
    }
    return nullptr;
}

RemoteAccessClientRecordPtr CollaborationAccessSettings::clientRecordForClient(const StateConnectedClient& client) const
{
    return clientRecordWithMachineID(client.machineID(), client.publicKey());
}

std::optional<qsizetype> CollaborationAccessSettings::indexOfClientRecord(const RemoteAccessClientRecord& record) const
{
    // Identity comes first, so a copy of a record gives the index of the listed record with the
    // same machine ID and key. Only when that finds nothing is the object itself searched for.
    const RemoteAccessClientRecordPtr found = clientRecordWithMachineID(record.machineID(), record.publicKey());
    if (!found) {
        // The defaults record has no key; it is found as itself.
        for (qsizetype i = 0; i < m_clientRecords.size(); ++i) {
            if (m_clientRecords[i].get() == &record) {
                return i;
            }
        }
        return std::nullopt;
    }
    // The pointer was taken from this same list, so indexOf() cannot come back with -1.
    return m_clientRecords.indexOf(found);
}

bool CollaborationAccessSettings::isNewClient(const StateConnectedClient& client) const
{
    // A missing key is logged but does not end the call: the lookup below then finds nothing and
    // the client is reported as new.
    if (client.publicKey().isEmpty()) {
        TLog::error(QStringLiteral("Error: in isNewClient: but client has no public key. This should not happen."));
    }
    return clientRecordForClient(client) == nullptr;
}

RemoteAccessMask CollaborationAccessSettings::accessMaskForClient(const StateConnectedClient& client) const
{
    if (!hasIdentity(client)) {
        return RemoteAccess::noMask;
    }
    const RemoteAccessClientRecordPtr record = clientRecordForClient(client);
    // A client that has no record is judged by the current default mask, and asking does not
    // create a record for it.
    return record ? record->accessMask() : m_clientDefaultAccessMask;
}

bool CollaborationAccessSettings::clientRight(const StateConnectedClient& client, RemoteAccessMask bit) const
{
    if (!hasIdentity(client)) {
        return false;
    }
    // The same rule as the records': no bit counts in a mask of nothing or the undefined mask.
    RemoteAccessPasscodeEntry holder(QString(QLatin1String("")), accessMaskForClient(client));
    // Whatever is neither the view nor the edit bit is answered as control, so callers must pass
    // exactly one of the three masks.
    return bit == RemoteAccess::viewMask ? holder.canView() : bit == RemoteAccess::editMask ? holder.canEdit() : holder.canControl();
}

bool CollaborationAccessSettings::canViewForClient(const StateConnectedClient& client) const { return clientRight(client, RemoteAccess::viewMask); }
bool CollaborationAccessSettings::canEditForClient(const StateConnectedClient& client) const { return clientRight(client, RemoteAccess::editMask); }
bool CollaborationAccessSettings::canControlForClient(const StateConnectedClient& client) const
{
    return clientRight(client, RemoteAccess::controlMask);
}

RemoteAccessClientRecordPtr CollaborationAccessSettings::getOrCreateClientRecordForClient(const StateConnectedClientPtr& client)
{
    if (!client) {
        return nullptr;
    }
    if (client->machineID().isEmpty()) {
        TLog::error(QStringLiteral("Error: in getOrCreateClientRecordForClient: client has no machine ID."));
        return nullptr;
    }
    if (client->publicKey().isEmpty()) {
        TLog::error(QStringLiteral("Error: in getOrCreateClientRecordForClient: client has no public key."));
        return nullptr;
    }
    // A known client gets its existing record back unchanged; its name and rights are not
    // refreshed from the connection or the defaults here.
    if (RemoteAccessClientRecordPtr found = clientRecordForClient(*client)) {
        return found;
    }
    auto record = std::make_shared<RemoteAccessClientRecord>();
    record->setMachineID(client->machineID());
    record->setPublicKey(client->publicKey());
    record->setName(client->userName());
    // The default mask is copied at this moment. Changing the defaults later affects clients
    // without a record and leaves this record's rights as they are.
    record->setAccessMask(m_clientDefaultAccessMask);
    m_clientRecords.append(record);
    return record;
}

void CollaborationAccessSettings::setClientBit(const StateConnectedClientPtr& client, RemoteAccessMask bit, bool can, const char* right)
{
    // Tested here as well as in getOrCreateClientRecordForClient(), so that a client without
    // identity is passed over quietly instead of being logged as an error.
    if (!client || !hasIdentity(*client)) {
        return;
    }
    // An unknown client gets its record first. If the bit changes the mask, setRecordBit() commits
    // the whole list and so records the new entry along with the right.
    setRecordBit(getOrCreateClientRecordForClient(client), bit, can, right);
}

void CollaborationAccessSettings::setCanViewForClient(bool can, const StateConnectedClientPtr& client) { setClientBit(client, RemoteAccess::viewMask, can, "view"); }
void CollaborationAccessSettings::setCanEditForClient(bool can, const StateConnectedClientPtr& client) { setClientBit(client, RemoteAccess::editMask, can, "edit"); }
void CollaborationAccessSettings::setCanControlForClient(bool can, const StateConnectedClientPtr& client)
{
    setClientBit(client, RemoteAccess::controlMask, can, "control");
}

// Used only for the user data sent to clients. canEditForClient() and canControlForClient() answer
// from the mask alone and do not take show mode into account. Without a workspace there is no
// restriction.
bool CollaborationAccessSettings::restrictedByShowMode() const
{
    return m_clientsReadOnlyInShowMode && m_workspace != nullptr && m_workspace->windowInShowMode();
}

QVariantMap CollaborationAccessSettings::userDataForConnectedClient(const StateConnectedClient& client) const
{
    const bool restricted = restrictedByShowMode();
    const QString basePath = m_workspace != nullptr ? m_workspace->workspaceFolderPath() : QString();
    // Show mode never takes viewing away: a client with view and edit rights gets canView true and
    // canEdit false while restricted, and canEdit true again afterwards, since its mask was not
    // changed.
    return {{QStringLiteral("canView"), canViewForClient(client)},
            {QStringLiteral("canEdit"), !restricted && canEditForClient(client)},
            {QStringLiteral("canControl"), !restricted && canControlForClient(client)},
            {QStringLiteral("basePath"), basePath.isNull() ? QString(QLatin1String("")) : basePath}};
}

// --- Connection events ------------------------------------------------------------------

void CollaborationAccessSettings::connectedClientDidConnect(const StateConnectedClientPtr& client)
{
    // Null and unidentified clients come back as null, so they need no test of their own. A client
    // seen for the first time is appended here and reaches the collection with the commit below.
    const RemoteAccessClientRecordPtr record = getOrCreateClientRecordForClient(client);
    if (!record) {
        return;
    }
    record->setLastKnownHost(client->host());
    record->setConnected(true);
    record->setConnectedClient(client);
    // Follows the three setters because the commit copies the records as they stand; a field set
    // later would be missing from the recorded list.
    commit(QStringLiteral("remote client connected: %1").arg(record->machineID()), {recordsKey});
    clientRecordDidChange(*record);
}

void CollaborationAccessSettings::connectedClientDidUpdate(const StateConnectedClientPtr& client)
{
    // Unlike a connect, an update never creates a record: a client that is not listed is ignored.
    const RemoteAccessClientRecordPtr record = client ? clientRecordForClient(*client) : nullptr;
    if (!record) {
        return;
    }
    record->setName(client->userName());
    commit(QStringLiteral("remote client updated: %1").arg(record->machineID()), {recordsKey});
    clientRecordDidChange(*record);
}

void CollaborationAccessSettings::connectedClientDidDisconnect(const StateConnectedClientPtr& client)
{
    if (!client) {
        return;
    }
    // The record is found through its live connection, not by machine ID and key. If it has since
    // been given a client with another ID, the end of the earlier connection leaves it marked as
    // connected.
    const QString clientID = client->clientID();
    for (const RemoteAccessClientRecordPtr& record : m_clientRecords) {
        const StateConnectedClientPtr live = record->connectedClient();
        if (live && live->clientID() == clientID) {
            record->setConnected(false);
            record->setConnectedClient(nullptr);
            commit(QStringLiteral("remote client disconnected: %1").arg(record->machineID()), {recordsKey});
            clientRecordDidChange(*record);
            return;
        }
    }
}

void CollaborationAccessSettings::clientRecordDidChange(const RemoteAccessClientRecord& record)
{
    // A record without a counterpart in the list publishes nothing. A copy passes, because the
    // lookup goes by identity.
    if (!indexOfClientRecord(record)) {
        return;
    }
    publishUpdate();
}

void CollaborationAccessSettings::publishUpdate() const
{
    // Each client's user data may have changed.
    const std::shared_ptr<StateServer> server = StateServer::sharedStateServer();
    const std::shared_ptr<StateController> controller = stateController();
    // Only a primary publishes. On a collaborator's copy an edit goes no further than the commit
    // to the controller.
    if (server && controller && isPrimary()) {
        server->publishUpdateForContainer(controller.get());
    }
}

void CollaborationAccessSettings::rejectAndDisconnect(const StateConnectedClientPtr& client, long long reason) const
{
    const std::shared_ptr<StateServer> server = StateServer::sharedStateServer();
    // A null client is accepted and ignored, so callers can pass a record's connectedClient()
    // without checking whether it has one.
    if (client && server) {
        server->rejectAndDisconnectClient(client, reason);
    }
}

// --- Operator operations ----------------------------------------------------------------

void CollaborationAccessSettings::setNameForClientRecord(const QString& name, const RemoteAccessClientRecordPtr& record)
{
    if (!record || record->name() == name) {
        return;
    }
    record->setName(name);
    commit(QStringLiteral("set remote client name to %1").arg(name), {recordsKey});
    clientRecordDidChange(*record);
}

void CollaborationAccessSettings::setRecordBit(const RemoteAccessClientRecordPtr& record, RemoteAccessMask bit, bool can, const char* right)
{
    if (!record) {
        return;
    }
    const RemoteAccessMask mask = can ? (record->accessMask() | bit) : (record->accessMask() & ~bit);
    // Stops before the commit, and also before the rejection below, so withdrawing a view right
    // that is already absent does not reject the client again.
    if (mask == record->accessMask()) {
        return;
    }
    record->setAccessMask(mask);
    commit(QStringLiteral("set remote client '%1' permission to %2").arg(QLatin1String(right), can ? QStringLiteral("YES") : QStringLiteral("NO")),
           {recordsKey});
    // Losing the view right costs the client its connection, while losing edit or control only
    // changes what is published. The record keeps its client here, because
    // connectedClientDidDisconnect() finds the record through it.
    if (bit == RemoteAccess::viewMask && !can && isPrimary()) {
        rejectAndDisconnect(record->connectedClient(), 13);
    }
    clientRecordDidChange(*record);
}

void CollaborationAccessSettings::setCanViewForClientRecord(bool can, const RemoteAccessClientRecordPtr& record)
{
    setRecordBit(record, RemoteAccess::viewMask, can, "view");
}
void CollaborationAccessSettings::setCanEditForClientRecord(bool can, const RemoteAccessClientRecordPtr& record)
{
    setRecordBit(record, RemoteAccess::editMask, can, "edit");
}
void CollaborationAccessSettings::setCanControlForClientRecord(bool can, const RemoteAccessClientRecordPtr& record)
{
    setRecordBit(record, RemoteAccess::controlMask, can, "control");
}

void CollaborationAccessSettings::disconnectClientRecord(const RemoteAccessClientRecordPtr& record)
{
    if (!record) {
        return;
    }
    // A primary has the server drop the client. A collaborator's copy makes a disconnect call only
    // for this machine's own record, through the workspace; for another machine's record just the
    // fields below change.
    if (isPrimary()) {
        rejectAndDisconnect(record->connectedClient(), 6);
    } else if (record->machineID() == OrvEnvironment::machineID() && m_workspace != nullptr) {
        m_workspace->disconnectFromCollaborationPrimary();
    }
    // Cleared only after the rejection, which needs the client pointer. A disconnect event
    // arriving after this finds no record with that client and commits nothing more.
    record->setConnected(false);
    record->setConnectedClient(nullptr);
    commit(QStringLiteral("disconnect remote client: %1").arg(record->machineID()), {recordsKey});
    clientRecordDidChange(*record);
}

void CollaborationAccessSettings::forgetClientRecord(const RemoteAccessClientRecordPtr& record)
{
    // The defaults row has no Forget button; without it new clients' rights had no row.
    if (!record || record->isClientRecordForNewClientDefaults() || !m_clientRecords.contains(record)) {
        return;
    }
    // Done while the record is still listed and still holds its client. This makes its own commit,
    // so forgetting a client records two steps: the disconnect and then the shorter list.
    disconnectClientRecord(record);
    m_clientRecords.removeOne(record);
    commit(QStringLiteral("forget remote client: %1").arg(record->machineID()), {recordsKey});
    // Called directly, since clientRecordDidChange() would look for the record in the list, not
    // find it and publish nothing.
    publishUpdate();
}

bool CollaborationAccessSettings::lockPrimaryPlayheadToSelection() const
{
    const QString machineID = OrvEnvironment::machineID();
    // A machine without an entry reads as false, so unlocking one that never locked is no change
    // and adds no entry.
    return !machineID.isEmpty() && m_clientsLockingPlayheadToSelection.value(machineID).toBool();
}

void CollaborationAccessSettings::setLockPrimaryPlayheadToSelection(bool lock)
{
    const QString machineID = OrvEnvironment::machineID();
    if (machineID.isEmpty() || lock == lockPrimaryPlayheadToSelection()) {
        return;
    }
    // Unlocking stores false instead of removing the entry. restoreFromCollection() merges
    // entries, so a removed one would leave an earlier true standing wherever the collection is
    // read back.
    m_clientsLockingPlayheadToSelection.insert(machineID, lock);
    commit(QStringLiteral("%1 primary playhead to collaborator selection").arg(lock ? QStringLiteral("lock") : QStringLiteral("unlock")), {locksKey});
}

// --- State ------------------------------------------------------------------------------

QVariantMap CollaborationAccessSettings::state() const
{
    orvArchiveClassName<RemoteAccessClientRecord>();
    QVariantMap state;
    // Transient keys are included, so the saved map carries the records and the locks as well as
    // the four simple values.
    for (const QString& key : allKeys()) {
        state.insert(key, valueForStateKey(key));
    }
    return state;
}

// Changes members and may post the allow notification, but commits nothing: the values reach the
// controller with registerState() or with the next commit of their key.
void CollaborationAccessSettings::setState(const QVariantMap& state)
{
    const bool before = allowRemoteConnections();
    if (state.contains(allowKey)) {
        m_allowRemoteConnections = state.value(allowKey).toBool();
    }
    if (state.contains(askKey)) {
        m_askBeforeAllowingNewClient = state.value(askKey).toBool();
    }
    if (state.contains(defaultMaskKey)) {
        m_clientDefaultAccessMask = state.value(defaultMaskKey).toULongLong();
    }
    if (state.contains(readOnlyKey)) {
        m_clientsReadOnlyInShowMode = state.value(readOnlyKey).toBool();
    }
    // Needs no test for presence, since an absent key gives an invalid value, which is not a list
    // and keeps the current records. It comes after the default mask, which a missing defaults row
    // would take.
    setClientRecordsForState(state.value(recordsKey));
    // Only a real map replaces the locks; an absent key or a value of another type leaves them
    // alone.
    if (state.value(locksKey).typeId() == QMetaType::QVariantMap) {
        m_clientsLockingPlayheadToSelection = state.value(locksKey).toMap();
    }
    if (m_workspace != nullptr) {
        notifyIfAllowDidChangeFrom(before);
    }
}

void CollaborationAccessSettings::setClientRecordsForState(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList) {
        return;
    }
    const std::shared_ptr<StateController> controller = stateController();
    const QMap<QString, StateConnectedClientPtr> live = controller ? controller->connectedClients() : QMap<QString, StateConnectedClientPtr>();
    const QString thisMachine = OrvEnvironment::machineID();
    QList<RemoteAccessClientRecordPtr> records;
    bool hasDefaults = false;
    for (const QVariant& item : value.toList()) {
        const auto given = orvObjectCast<RemoteAccessClientRecord>(item);
        if (!given) {
            continue;
        }
        // The connection fields are rewritten below, and working on a copy keeps the value held by
        // the collection or the saved map as it was.
        RemoteAccessClientRecordPtr record = given->copy();
        hasDefaults = hasDefaults || record->isClientRecordForNewClientDefaults();
        if (isPrimary()) {
            // Both are noted before the fields are cleared, because the rejection below needs
            // them. Say A comes in marked connected and B does not, and only B's machine is live:
            // B becomes connected, and A's former client is rejected.
            const bool wasConnected = record->isConnected();
            const StateConnectedClientPtr former = record->connectedClient();
            record->setConnected(false);
            record->setConnectedClient(nullptr);
            for (const StateConnectedClientPtr& client : live) {
                // The test for an empty ID keeps a record without a machine ID from pairing with a
                // client that has none either.
                if (client && !record->machineID().isEmpty() && client->machineID() == record->machineID()) {
                    record->setConnected(true);
                    record->setConnectedClient(client);
                    break;
                }
            }
            if (wasConnected && !record->isConnected()) {
                rejectAndDisconnect(former, 1);
            }
        } else {
            // A collaborator's copy does not use the live clients; it marks just this machine's
            // own record as connected.
            record->setConnected(!thisMachine.isEmpty() && record->machineID() == thisMachine);
        }
        records.append(record);
    }
    // A list without the defaults row (a damaged file) keeps a row for new clients' rights.
    if (!hasDefaults) {
        auto defaults = RemoteAccessClientRecord::clientRecordForNewClientDefaults();
        defaults->setAccessMask(m_clientDefaultAccessMask);
        // Goes to the front, where applyDefaults() also leaves it, so it is row 0 in the table.
        records.prepend(defaults);
    }
    // Replaced in one step, so lookups during the loop still see the former list. Record pointers
    // handed out earlier are no longer the listed objects, though indexOfClientRecord() still
    // finds the successor of one with an ID and key.
    m_clientRecords = records;
}

// --- The clients table ------------------------------------------------------------------

CollaborationAccessSettings::Cell CollaborationAccessSettings::clientTableCell(qsizetype row, const QString& column) const
{
    Cell cell;
    const RemoteAccessClientRecordPtr record = clientRecordAtIndex(row);
    if (!record) {
        return cell;
    }
    const bool defaults = record->isClientRecordForNewClientDefaults();
    const StateConnectedClientPtr live = record->connectedClient();
    // The defaults row is drawn from the default mask member, because setDefaultBit() changes that
    // member and not the mask stored in the row's record.
    const bool canView = defaults ? clientDefaultCanView() : record->canView();
    cell.exists = true;
    cell.record = record;
    if (column == QLatin1String("ClientGutter")) {
        cell.record = nullptr;
    } else if (column == QLatin1String("ClientName")) {
        const QString computer = live ? live->computerName() : QString();
        // With the name "Studio" and the computer "Desk" the cell reads "Studio (Desk)". Equal
        // names are shown once, a missing name gives "Desk", and with neither it reads "Unnamed".
        if (record->name().isEmpty()) {
            cell.text = computer.isEmpty() ? QStringLiteral("Unnamed") : computer;
        } else if (!computer.isEmpty() && computer != record->name()) {
            // Both texts go into one arg() call, which replaces the markers in a single pass, so a
            // name that itself contains "%2" stays as typed.
            cell.text = QStringLiteral("%1 (%2)").arg(record->name(), computer);
        } else {
            cell.text = record->name();
        }
    } else if (column == QLatin1String("ClientMachineID")) {
        cell.text = defaults ? QString(QLatin1String("")) : record->machineID();
    } else if (column == QLatin1String("ClientAddress")) {
        cell.text = defaults ? QString(QLatin1String("")) : record->lastKnownHost();
        // The host is set on connecting and kept after a disconnect, so the style marks an address
        // that belongs to no current connection.
        cell.italic = !record->isConnected();
        cell.mediumTextColor = !record->isConnected();
    } else if (column == QLatin1String("ClientCanView")) {
        cell.enabled = true;
        cell.on = canView;
    } else if (column == QLatin1String("ClientCanEdit") || column == QLatin1String("ClientCanControl")) {
        const bool edit = column == QLatin1String("ClientCanEdit");
        const bool right = defaults ? (edit ? clientDefaultCanEdit() : clientDefaultCanControl()) : (edit ? record->canEdit() : record->canControl());
        // Without the view right the box is greyed and drawn off, even if the mask still holds the
        // edit or control bit. The bit itself is untouched, so granting view again brings the tick
        // back.
        cell.enabled = canView;
        cell.on = canView && right;
        if (!canView) {
            cell.toolTip = QStringLiteral("'Connect & View' permission is required to enable '%1'").arg(edit ? QStringLiteral("Edit") : QStringLiteral("Control"));
        }
    } else if (column == QLatin1String("ClientDisconnect")) {
        cell.hidden = defaults;
        cell.enabled = record->isConnected();
        cell.toolTip = record->isConnected()
                           ? QStringLiteral("Force remote client '%1' to disconnect.").arg(record->name().isEmpty() ? record->machineID() : record->name())
                           : QStringLiteral("Client not connected.");
    } else if (column == QLatin1String("ClientForget")) {
        cell.hidden = defaults;
        // Available for connected clients too, since forgetClientRecord() disconnects first.
        cell.enabled = true;
    } else {
        TLog::log(QStringLiteral("RemoteAccessSettings clients table, unhandled row: %1, column: %2").arg(row).arg(column));
        // Returns a fresh cell, because the one being filled was already marked as existing.
        return {};
    }
    return cell;
}
