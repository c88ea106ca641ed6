// The collaboration pane's model: rights of clients, connection events, operator edits
// and their transactions, reconciling stored records, the clients table, and the
// remote-access check that reads it.
#include "remote/CollaborationAccessSettings.h"
#include "remote/RemoteAccess.h"
#include "remote/TovraOSCWorkspace.h"
#include "state/StateContainer.h"
#include "state/StateController.h"
#include "state/StateServer.h"
#include "state/StateUndoManager.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Reports itself as the state server, so the workspace takes the part of the primary.
class Container : public StateContainer {
public:
    QString uniqueID() const override { return QStringLiteral("W1"); }
    QString name() const override { return QStringLiteral("Show"); }
    bool isStateServer() const override { return true; }
};

// Stands in for the shared state server and keeps just what the tests look at: whom the pane
// rejects and why, and how many updates it publishes.
class Server : public StateServer {
public:
    void registerController(const std::shared_ptr<StateController>&) override {}
    void unregisterController(const std::shared_ptr<StateController>&) override {}
    void disconnectClient(const StateConnectedClientPtr&) override {}
    void collection(StateCollection*, const StateTransactionPtr&) override {}
    // Only notes the call. The connection is not ended here, so a record stays connected after a
    // rejection unless the pane itself clears it.
    void rejectAndDisconnectClient(const StateConnectedClientPtr& client, long long reason) override { rejections.emplace_back(client, reason); }
    void publishUpdateForContainer(StateController*) override { ++updates; }

    std::vector<std::pair<StateConnectedClientPtr, long long>> rejections;
    int updates = 0;
};

// The undo descriptions of the transactions the pane performs.
class Recorder : public StateChangeSubscriber {
public:
    QString name() const override { return QStringLiteral("recorder"); }
    void collection(StateCollection*, const StateTransactionPtr& transaction) override { texts.append(transaction->undoDescription()); }
    QStringList texts;
};

// A workspace with just enough behind it for the pane. The flags remote and showMode are read at
// each call, so a test can switch them midway.
class TestWorkspace : public TovraOSCWorkspace {
public:
    // Runs after the members are built, so the pane already exists when the controller gets its
    // container.
    TestWorkspace() { controller->setContainer(container); }
    QString uniqueID() const override { return QStringLiteral("W1"); }
    bool allowsRemoteOSCConnections() const override { return false; }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString&) const override { return std::nullopt; }
    bool isRemote() const override { return remote; }
    std::shared_ptr<StateController> oscStateController() override { return controller; }
    const CollaborationAccessSettings* collaborationAccessSettings() const override { return &settings; }
    bool windowInShowMode() const override { return showMode; }
    QString workspaceFolderPath() const override { return QStringLiteral("/shows/tonight"); }
    void disconnectFromCollaborationPrimary() override { ++disconnectsFromPrimary; }

    bool remote = false;
    bool showMode = false;
    int disconnectsFromPrimary = 0;
    std::shared_ptr<Container> container = std::make_shared<Container>();
    std::shared_ptr<StateController> controller = StateController::create();
    // Declared last because it is given this workspace: the container and the controller exist
    // before it and outlive it.
    CollaborationAccessSettings settings{this};
};

// The other fields derive from the id: "7" gives "user 7", "computer 7" and host 10.0.0.7. Machine
// ID and key are passed apart, because together they identify a client and the tests leave one out
// or change it.
StateConnectedClientPtr makeClient(const QString& id, const QString& machine, const QByteArray& key)
{
    auto client = std::make_shared<StateConnectedClient>(id, QStringLiteral("undo-") + id);
    client->setMachineID(machine);
    client->setPublicKey(key);
    client->setUserName(QStringLiteral("user ") + id);
    client->setComputerName(QStringLiteral("computer ") + id);
    client->setHost(QStringLiteral("10.0.0.") + id);
    return client;
}

class CollaborationAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared server and the recorder are in place before the pane is reset, so nothing it
        // does from then on is missed. For the same reason tests look at the last texts and do not
        // count from the start.
        StateServer::setSharedStateServer(server);
        workspace.controller->subscribe(recorder, CollaborationAccessSettings::stateCollectionName());
        workspace.settings.resetToDefaults();
    }
    // The shared server is static and would otherwise reach into the next test.
    void TearDown() override { StateServer::setSharedStateServer(nullptr); }

    // Looks among the loose values; transient below looks among the transient ones. The same key
    // can be present in one and missing in the other, as clientRecords is.
    QVariant loose(const QString& key) const { return workspace.controller->looseValueForKey(key, CollaborationAccessSettings::stateCollectionName()); }
    QVariant transient(const QString& key) const
    {
        return workspace.controller->transientLooseValueForKey(key, CollaborationAccessSettings::stateCollectionName());
    }
    // With nothing recorded the index is -1, for which value() gives a null string instead of
    // reading out of range.
    QString lastUndoText() const { return recorder->texts.value(recorder->texts.size() - 1); }

    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    TestWorkspace workspace;
    CollaborationAccessSettings& settings = workspace.settings;
};

TEST_F(CollaborationAccess, ANewWorkspaceHasOnlyTheDefaultsRowShowingViewOnly)
{
    // The defaults row is a record itself and takes index 0, so the first real client is at row 1.
    // An index past the end gives a null pointer.
    ASSERT_EQ(settings.numberOfClientRecords(), 1);
    EXPECT_TRUE(settings.clientRecordAtIndex(0)->isClientRecordForNewClientDefaults());
    EXPECT_EQ(settings.clientRecordAtIndex(1), nullptr);
    EXPECT_TRUE(settings.clientTableCell(0, QStringLiteral("ClientCanView")).on);
    for (const char* column : {"ClientCanEdit", "ClientCanControl"}) {
        const auto cell = settings.clientTableCell(0, QString::fromLatin1(column));
        EXPECT_FALSE(cell.on) << column;
        // Off but still enabled: edit and control can be switched on for as long as view is on.
        EXPECT_TRUE(cell.enabled) << column;
        EXPECT_TRUE(cell.toolTip.isEmpty()) << column;
    }
    EXPECT_EQ(settings.clientTableCell(0, QStringLiteral("ClientMachineID")).text, QString(QLatin1String("")));
    EXPECT_EQ(settings.clientTableCell(0, QStringLiteral("ClientAddress")).text, QString(QLatin1String("")));
    EXPECT_TRUE(settings.clientTableCell(0, QStringLiteral("ClientDisconnect")).hidden);
    EXPECT_TRUE(settings.clientTableCell(0, QStringLiteral("ClientForget")).hidden);
    EXPECT_EQ(settings.clientTableCell(0, QStringLiteral("ClientName")).text, QStringLiteral("Default permissions for new clients"));

    tovratest::LogCapture log;
    // An unknown column gives a cell marked as not existing and a log line with its row and
    // column, not a failure.
    EXPECT_FALSE(settings.clientTableCell(0, QStringLiteral("Other")).exists);
    EXPECT_TRUE(log.contains(QStringLiteral("RemoteAccessSettings clients table, unhandled row: 0, column: Other")));

    // Registered as loose and transient loose values.
    EXPECT_EQ(loose(QStringLiteral("clientDefaultAccessMask")).toULongLong(), 1u);
    EXPECT_TRUE(loose(QStringLiteral("allowRemoteConnections")).toBool());
    // The records are kept as a transient value, which leaves them out of undo; the mask and the
    // flag above are ordinary loose values.
    EXPECT_EQ(transient(QStringLiteral("clientRecords")).toList().size(), 1);
    EXPECT_FALSE(loose(QStringLiteral("clientRecords")).isValid()) << "records are never undone";
}

TEST_F(CollaborationAccess, ClientsWithoutMachineIDOrKeyGetNoRightsAndNoRecord)
{
    struct Case {
        const char* what;
        QString machine;
        QByteArray key;
        const char* logged;
    } cases[] = {
        {"no machine ID", QString(), QByteArray("key"), "Error: in getOrCreateClientRecordForClient: client has no machine ID."},
        {"no public key", QStringLiteral("M"), QByteArray(), "Error: in getOrCreateClientRecordForClient: client has no public key."},
    };
    // With edit on by default, an identified client would get that right. The zero mask below
    // therefore comes from the missing identity and not from the defaults.
    settings.setClientDefaultCanEdit(true);
    for (const Case& c : cases) {
        const StateConnectedClientPtr client = makeClient(QStringLiteral("1"), c.machine, c.key);
        // A new capture for each case, so the message of the first cannot satisfy the second.
        tovratest::LogCapture log;
        EXPECT_EQ(settings.accessMaskForClient(*client), 0u) << c.what;
        EXPECT_FALSE(settings.canViewForClient(*client)) << c.what;
        EXPECT_FALSE(settings.canEditForClient(*client)) << c.what;
        // Setting a right must not create a record either; the row count after connecting shows
        // that only the defaults row is there.
        settings.setCanViewForClient(true, client);
        EXPECT_EQ(settings.getOrCreateClientRecordForClient(client), nullptr) << c.what;
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.what;
        settings.connectedClientDidConnect(client);
        EXPECT_EQ(settings.numberOfClientRecords(), 1) << c.what;
        const QVariantMap data = settings.userDataForConnectedClient(*client);
        EXPECT_FALSE(data.value(QStringLiteral("canView")).toBool()) << c.what;
        EXPECT_FALSE(data.value(QStringLiteral("canEdit")).toBool()) << c.what;
    }
}

TEST_F(CollaborationAccess, UserDataFollowsTheRecordAndShowMode)
{
    const StateConnectedClientPtr client = makeClient(QStringLiteral("1"), QStringLiteral("M1"), QByteArray("key-1"));
    // Asks again at each call, so the same client can be compared before and after a change of its
    // record or of show mode.
    const auto rights = [&] {
        const QVariantMap data = settings.userDataForConnectedClient(*client);
        return std::make_tuple(data.value(QStringLiteral("canView")).toBool(), data.value(QStringLiteral("canEdit")).toBool(),
                               data.value(QStringLiteral("canControl")).toBool());
    };
    // Without a record the client has the default rights, here view alone.
    EXPECT_TRUE(settings.isNewClient(*client));
    EXPECT_EQ(rights(), std::make_tuple(true, false, false));
    EXPECT_EQ(settings.userDataForConnectedClient(*client).value(QStringLiteral("basePath")), QStringLiteral("/shows/tonight"));
    // The first right that is set creates the record. It starts from the default mask, which is
    // why view is still on in the results that follow.
    settings.setCanEditForClient(true, client);
    settings.setCanControlForClient(true, client);
    EXPECT_FALSE(settings.isNewClient(*client));
    EXPECT_EQ(lastUndoText(), QStringLiteral("set remote client 'control' permission to YES"));
    EXPECT_EQ(rights(), std::make_tuple(true, true, true));
    // Show mode holds back edit and control while the answer is made and leaves the record
    // unchanged. Once the read-only setting is off, all three rights are back without being set
    // again.
    workspace.showMode = true;
    EXPECT_EQ(rights(), std::make_tuple(true, false, false));
    settings.setClientsReadOnlyInShowMode(false);
    EXPECT_EQ(lastUndoText(), QStringLiteral("allow clients full access in show mode"));
    EXPECT_EQ(rights(), std::make_tuple(true, true, true));

    // A new key pair is a different client, with the default rights.
    const StateConnectedClientPtr rekeyed = makeClient(QStringLiteral("2"), QStringLiteral("M1"), QByteArray("key-2"));
    EXPECT_TRUE(settings.isNewClient(*rekeyed));
    EXPECT_EQ(settings.accessMaskForClient(*rekeyed), 1u);
    settings.connectedClientDidConnect(rekeyed);
    // The defaults row, the record for key-1 and the one for key-2.
    EXPECT_EQ(settings.numberOfClientRecords(), 3);
}

TEST_F(CollaborationAccess, ConnectionEventsMarkTheRecordAndPublishUpdates)
{
    const StateConnectedClientPtr client = makeClient(QStringLiteral("7"), QStringLiteral("M7"), QByteArray("key-7"));
    // An unknown client gets its record here, with the user name and host taken from the client
    // and the mask from the defaults. The event publishes exactly one update.
    settings.connectedClientDidConnect(client);
    const RemoteAccessClientRecordPtr record = settings.clientRecordForClient(*client);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isConnected());
    EXPECT_EQ(record->connectedClient(), client);
    EXPECT_EQ(record->lastKnownHost(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(record->name(), QStringLiteral("user 7"));
    EXPECT_EQ(record->accessMask(), 1u);
    EXPECT_EQ(server->updates, 1);
    EXPECT_EQ(transient(QStringLiteral("clientRecords")).toList().size(), 2);

    const auto address = settings.clientTableCell(1, QStringLiteral("ClientAddress"));
    EXPECT_EQ(address.text, QStringLiteral("10.0.0.7"));
    EXPECT_FALSE(address.italic);
    // The computer name is added for the table only; the record's own name stays "user 7".
    EXPECT_EQ(settings.clientTableCell(1, QStringLiteral("ClientName")).text, QStringLiteral("user 7 (computer 7)"));
    const auto disconnect = settings.clientTableCell(1, QStringLiteral("ClientDisconnect"));
    EXPECT_TRUE(disconnect.enabled);
    EXPECT_EQ(disconnect.toolTip, QStringLiteral("Force remote client 'user 7' to disconnect."));

    client->setUserName(QStringLiteral("Lighting"));
    // The record is changed in place, so the pointer fetched earlier shows the new name.
    settings.connectedClientDidUpdate(client);
    EXPECT_EQ(record->name(), QStringLiteral("Lighting"));

    // Ends the connection but keeps the row. The address shown is then the last known host, set in
    // italics.
    settings.connectedClientDidDisconnect(client);
    EXPECT_FALSE(record->isConnected());
    EXPECT_EQ(record->connectedClient(), nullptr);
    EXPECT_TRUE(settings.clientTableCell(1, QStringLiteral("ClientAddress")).italic);
    EXPECT_EQ(settings.clientTableCell(1, QStringLiteral("ClientDisconnect")).toolTip, QStringLiteral("Client not connected."));
    // A client that leaves by itself is not rejected.
    EXPECT_TRUE(server->rejections.empty());
}

TEST_F(CollaborationAccess, TakingViewAwayOrForgettingDisconnectsWithItsReason)
{
    const StateConnectedClientPtr client = makeClient(QStringLiteral("1"), QStringLiteral("M1"), QByteArray("key-1"));
    settings.connectedClientDidConnect(client);
    RemoteAccessClientRecordPtr record = settings.clientRecordForClient(*client);
    settings.setCanEditForClientRecord(true, record);
    // Edit is switched on first so that taking it away is a real change, and still nobody is
    // disconnected.
    settings.setCanEditForClientRecord(false, record);
    EXPECT_TRUE(server->rejections.empty()) << "edit and control keep the client";
    // View is the right a connection rests on, so taking it away rejects the client with a code
    // that reasonForCode turns into the text shown to it.
    settings.setCanViewForClientRecord(false, record);
    ASSERT_EQ(server->rejections.size(), 1u);
    EXPECT_EQ(server->rejections[0].first, client);
    EXPECT_EQ(RemoteAccess::reasonForCode(server->rejections[0].second), QStringLiteral("Primary workspace disabled view permission on this client."));
    EXPECT_EQ(settings.clientTableCell(1, QStringLiteral("ClientCanEdit")).toolTip,
              QStringLiteral("'Connect & View' permission is required to enable 'Edit'"));

    // Giving view back rejects nobody. The server here has not ended the connection, so the record
    // still holds its client and forgetting it causes the second rejection.
    settings.setCanViewForClientRecord(true, record);
    settings.forgetClientRecord(record);
    ASSERT_EQ(server->rejections.size(), 2u);
    EXPECT_EQ(server->rejections[1].second, 6);
    EXPECT_EQ(lastUndoText(), QStringLiteral("forget remote client: M1"));
    EXPECT_EQ(settings.numberOfClientRecords(), 1);
    // With the record gone the client counts as new, so its rights come from the defaults again.
    EXPECT_TRUE(settings.isNewClient(*client));

    // Forgetting the defaults record is ignored, which keeps row 0 what the table expects it to
    // be.
    settings.forgetClientRecord(settings.clientRecordAtIndex(0));
    EXPECT_EQ(settings.numberOfClientRecords(), 1) << "the defaults row stays";
}

TEST_F(CollaborationAccess, ClearingTheDefaultViewDisablesButKeepsTheOtherDefaultBits)
{
    settings.setClientDefaultCanEdit(true);
    EXPECT_EQ(lastUndoText(), QStringLiteral("enable 'edit' permission for new Collaboration clients"));
    // Clears the view bit alone. The edit bit stays in the mask and in the stored value, but the
    // table shows it as off and disabled, so it would count again once view is back.
    settings.setClientDefaultCanView(false);
    EXPECT_EQ(settings.clientDefaultAccessMask(), RemoteAccess::editMask);
    const auto edit = settings.clientTableCell(0, QStringLiteral("ClientCanEdit"));
    EXPECT_FALSE(edit.enabled);
    EXPECT_FALSE(edit.on);
    EXPECT_EQ(edit.toolTip, QStringLiteral("'Connect & View' permission is required to enable 'Edit'"));
    EXPECT_EQ(loose(QStringLiteral("clientDefaultAccessMask")).toULongLong(), RemoteAccess::editMask);
    const StateConnectedClientPtr client = makeClient(QStringLiteral("1"), QStringLiteral("M1"), QByteArray("key-1"));
    EXPECT_TRUE(settings.canEditForClient(*client)) << "each right is its own bit";
    OrvError error;
    // canEditForClient looks at the edit bit alone and says yes. The access check also needs view
    // for the Edit level and refuses, so callers must not take the single bit for permission.
    EXPECT_FALSE(RemoteAccessController::sharedController().shouldAllowAccess(RemoteAccessLevel::Edit, client.get(), &workspace, &error));
    EXPECT_EQ(error.code(), 9);
}

TEST_F(CollaborationAccess, TheCollaborationCheckReadsTheSettings)
{
    const StateConnectedClientPtr client = makeClient(QStringLiteral("1"), QStringLiteral("M1"), QByteArray("key-1"));
    settings.setCanEditForClient(true, client);
    settings.setCanControlForClient(true, client);
    const StateConnectedClientPtr keyless = makeClient(QStringLiteral("2"), QStringLiteral("M2"), QByteArray());
    // Gives -1 for allowed and the error code otherwise, so one comparison covers both the answer
    // and its reason.
    const auto check = [&](RemoteAccessLevel level, const StateConnectedClientPtr& who) -> long long {
        OrvError error;
        return RemoteAccessController::sharedController().shouldAllowAccess(level, who.get(), &workspace, &error) ? -1 : error.code();
    };
    EXPECT_EQ(check(RemoteAccessLevel::Edit, client), -1);
    EXPECT_EQ(check(RemoteAccessLevel::View, keyless), 2);
    // The client has all three rights, so the refusals of edit and control below come from show
    // mode alone, each with a code of its own.
    workspace.showMode = true;
    EXPECT_EQ(check(RemoteAccessLevel::View, client), -1);
    EXPECT_EQ(check(RemoteAccessLevel::Edit, client), 10);
    EXPECT_EQ(check(RemoteAccessLevel::Control, client), 11);
    settings.setAllowRemoteConnections(false);
    EXPECT_EQ(lastUndoText(), QStringLiteral("disable collaboration connections"));
    // Level None asks for no right at all and is still refused.
    EXPECT_EQ(check(RemoteAccessLevel::None, client), 4);
    // A null client gets the same code 4, so the switch for the whole workspace is decided before
    // the client is looked at.
    EXPECT_EQ(check(RemoteAccessLevel::View, nullptr), 4);
}

TEST_F(CollaborationAccess, AStoredListIsReconciledWithTheLiveConnections)
{
    const StateConnectedClientPtr stays = makeClient(QStringLiteral("1"), QStringLiteral("M1"), QByteArray("key-1"));
    const StateConnectedClientPtr goes = makeClient(QStringLiteral("2"), QStringLiteral("M2"), QByteArray("key-2"));
    // Only this client is also made known to the controller. Both records are marked connected,
    // but the second has no live connection behind it.
    workspace.controller->clientDidConnect(stays);
    settings.connectedClientDidConnect(stays);
    settings.connectedClientDidConnect(goes);
    settings.setNameForClientRecord(QStringLiteral("Sound"), settings.clientRecordForClient(*goes));
    EXPECT_EQ(lastUndoText(), QStringLiteral("set remote client name to Sound"));
    const QVariantMap stored = settings.state();

    CollaborationAccessSettings other(&workspace);
    // For each stored record the pane looks for a live client. The first finds one and stays
    // connected; the second does not, is marked as not connected and its client is rejected with
    // code 1. The name set by the operator survives.
    other.setState(stored);
    ASSERT_EQ(other.numberOfClientRecords(), 3);
    const RemoteAccessClientRecordPtr first = other.clientRecordForClient(*stays);
    const RemoteAccessClientRecordPtr second = other.clientRecordForClient(*goes);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, settings.clientRecordForClient(*stays)) << "copies, not the pane's own records";
    EXPECT_TRUE(first->isConnected());
    EXPECT_FALSE(second->isConnected());
    EXPECT_EQ(second->name(), QStringLiteral("Sound"));
    ASSERT_EQ(server->rejections.size(), 1u);
    EXPECT_EQ(server->rejections[0].first, goes);
    EXPECT_EQ(server->rejections[0].second, 1);

    // A damaged list: not a list keeps the records, a list without the defaults row gets one.
    other.setClientRecordsForState(QStringLiteral("junk"));
    EXPECT_EQ(other.numberOfClientRecords(), 3);
    // Elements that are not records are dropped. That leaves nothing, so a new defaults row is put
    // in and the table is never without its row 0.
    other.setClientRecordsForState(QVariantList{QStringLiteral("junk")});
    ASSERT_EQ(other.numberOfClientRecords(), 1);
    EXPECT_TRUE(other.clientRecordAtIndex(0)->isClientRecordForNewClientDefaults());
}

TEST_F(CollaborationAccess, RestoringFromTheCollectionBringsBackEveryValue)
{
    const StateConnectedClientPtr client = makeClient(QStringLiteral("1"), QStringLiteral("M1"), QByteArray("key-1"));
    settings.setAskBeforeAllowingNewClient(false);
    EXPECT_EQ(lastUndoText(), QStringLiteral("disable asking before allowing a new Collaboration client to connect"));
    settings.setClientDefaultCanControl(true);
    settings.setClientsReadOnlyInShowMode(false);
    settings.setCanEditForClient(true, client);
    // Puts the values into the controller's collection. The second pane shares only the workspace
    // with this one, so what it restores can come from nowhere else.
    settings.registerState();

    CollaborationAccessSettings restored(&workspace);
    restored.restoreFromCollection();
    EXPECT_FALSE(restored.askBeforeAllowingNewClient());
    // Control was added to the view bit that is on by default; edit was given to the client alone
    // and does not appear in the default mask.
    EXPECT_EQ(restored.clientDefaultAccessMask(), RemoteAccess::viewMask | RemoteAccess::controlMask);
    EXPECT_FALSE(restored.clientsReadOnlyInShowMode());
    EXPECT_TRUE(restored.canEditForClient(*client));

    // A collaborator's copy never offers collaboration itself.
    workspace.remote = true;
    EXPECT_FALSE(restored.allowRemoteConnections());
}

TEST_F(CollaborationAccess, UndoTextsNameMachinesButNeverKeys)
{
    // A key that is easy to recognise in text. The capture starts before the client connects, so
    // the messages of every step are searched.
    const StateConnectedClientPtr client = makeClient(QStringLiteral("1"), QStringLiteral("M1"), QByteArray("secret-key"));
    tovratest::LogCapture log;
    settings.connectedClientDidConnect(client);
    EXPECT_EQ(lastUndoText(), QStringLiteral("remote client connected: M1"));
    settings.setNameForClientRecord(QStringLiteral("Video"), settings.clientRecordForClient(*client));
    // Rejects the client with code 6 and clears the connection in the record at once, without
    // waiting for the disconnect event. The table already says "Client not connected."
    settings.disconnectClientRecord(settings.clientRecordForClient(*client));
    EXPECT_EQ(server->rejections.size(), 1u);
    EXPECT_EQ(server->rejections.at(0).second, 6);
    EXPECT_EQ(settings.clientTableCell(1, QStringLiteral("ClientDisconnect")).toolTip, QStringLiteral("Client not connected."));
    for (const QString& line : log.messages() + recorder->texts) {
        // Both forms are looked for, because the description of a record writes the key as hex.
        EXPECT_FALSE(line.contains(QStringLiteral("secret-key")) || line.contains(QString::fromLatin1(QByteArray("secret-key").toHex())))
            << line.toStdString();
    }
}

// A change of connection alone leaves the archived records as they were; it must still be
// a transaction, so collaborators hear of it, and it never enters the undo history.
TEST_F(CollaborationAccess, EveryConnectionEventIsRecordedEvenWhenOnlyTheConnectionChanged)
{
    const QString name = CollaborationAccessSettings::stateCollectionName();
    // Gives the collection an undo manager, so that canUndo below has a history to answer for.
    workspace.controller->enableSingleUndoManagerForStateCollectionNamed(name);
    const StateConnectedClientPtr client = makeClient(QStringLiteral("4"), QStringLiteral("M4"), QByteArray("key-4"));
    settings.connectedClientDidConnect(client);
    settings.connectedClientDidDisconnect(client);
    // The client's details are unchanged since the first connection; only the state of the
    // connection differs. Even so the event has to give a transaction and a text of its own.
    settings.connectedClientDidConnect(client);
    settings.disconnectClientRecord(settings.clientRecordForClient(*client));
    // Takes the last four texts, one per event, so that anything recorded during the setup does
    // not matter.
    EXPECT_EQ(recorder->texts.mid(recorder->texts.size() - 4),
              (QStringList{QStringLiteral("remote client connected: M4"), QStringLiteral("remote client disconnected: M4"),
                           QStringLiteral("remote client connected: M4"), QStringLiteral("disconnect remote client: M4")}));
    EXPECT_FALSE(workspace.controller->undoManagerForStateCollectionNamed(name)->canUndo());

    // The collection keeps the copy of the latest event, so a restore finds the client gone.
    const QVariantList stored = transient(QStringLiteral("clientRecords")).toList();
    ASSERT_EQ(stored.size(), 2);
    // The collection must have received a new copy after the disconnect. An older one would still
    // say connected and name a client that is gone.
    EXPECT_FALSE(orvObjectCast<RemoteAccessClientRecord>(stored.at(1))->isConnected());
    // Counted first, since the disconnect above has already rejected the client once. The restore
    // then finds no record marked connected and has nobody to reject.
    const auto before = server->rejections.size();
    settings.restoreFromCollection();
    EXPECT_EQ(server->rejections.size(), before) << "a client already gone is not rejected again";
}

}  // namespace
