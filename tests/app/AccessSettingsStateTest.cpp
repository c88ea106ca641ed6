// The access panes' values live in their state collections once the workspace has
// loaded: edits are undone and redone through them, a collaborator's copy takes the
// primary's, and an older build's settings are migrated on opening.
#include "app/WorkspaceFileFormat.h"
#include "state/StateCollection.h"
#include "state/StateController.h"
#include "state/StateUndoManager.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace worktest;

namespace {

const QString oscCollection = OSCAccessSettings::stateCollectionName();
const QString collaborationCollection = CollaborationAccessSettings::stateCollectionName();

// Gives a reference so that callers need no null check. A missing manager is recorded as a failure
// with EXPECT, since ASSERT cannot be used in a function that returns a value, and the static
// empty manager then lets the test run on without dereferencing null.
StateUndoManager& undoManager(Workspace& workspace, const QString& collection)
{
    StateUndoManager* manager = workspace.stateController()->undoManagerForStateCollectionNamed(collection);
    EXPECT_NE(manager, nullptr) << collection.toStdString();
    static StateUndoManager none;
    return manager != nullptr ? *manager : none;
}

// The transactions a collection performs, as they reach its subscribers.
class Transactions : public StateChangeSubscriber {
public:
    QString name() const override { return QStringLiteral("transactions"); }
    // Keeps the transactions in the order they arrive, so a test can count them and encode one
    // again.
    void collection(StateCollection*, const StateTransactionPtr& transaction) override { seen.append(transaction); }
    QList<StateTransactionPtr> seen;
};

// Compares what the collections hold after opening with what was written, then checks that filling
// them left no trace as an edit: nothing to undo in either collection and no edited mark on the
// document.
TEST(AccessSettingsState, OpeningRegistersThePanesWithoutAnUndoStepOrAnEdit)
{
    Fixture fixture;
    const QString path = fixture.path(QStringLiteral("Registered.tovra5"));
    QString passcode;
    {
        auto workspace = fixture.makeWorkspace();
        // A port other than the default, so that the value found in the collection can only come
        // from the file.
        ASSERT_TRUE(workspace->oscAccess().setOscListenerPort(54100));
        passcode = workspace->oscAccess().passcodeEntries().at(1).passcode();
        OrvError error;
        ASSERT_TRUE(workspace->writeToURL(path, WorkspaceFileFormat::workspaceType(), &error)) << error.message().toStdString();
    }
    auto workspace = fixture.open(path);
    ASSERT_NE(workspace, nullptr);
    const StateControllerPtr& controller = workspace->stateController();
    EXPECT_EQ(controller->looseValueForKey(QStringLiteral("oscListenerPort"), oscCollection).toInt(), 54100);
    const QVariantList entries = controller->looseValueForKey(QStringLiteral("passcodeEntries"), oscCollection).toList();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(1).value<RemoteAccessPasscodeEntry>().passcode(), passcode);
    EXPECT_TRUE(controller->looseValueForKey(QStringLiteral("allowRemoteConnections"), collaborationCollection).toBool());
    // The client records are read through the transient lookup, unlike the other values; a new
    // workspace has one.
    EXPECT_EQ(controller->transientLooseValueForKey(QStringLiteral("clientRecords"), collaborationCollection).toList().size(), 1);
    EXPECT_FALSE(undoManager(*workspace, oscCollection).canUndo());
    EXPECT_FALSE(undoManager(*workspace, collaborationCollection).canUndo());
    EXPECT_FALSE(workspace->isDocumentEdited());
}

// Each edit made through a pane is one undo step of the pane's collection: undo brings
// the old value back into the pane, redo the new one.
TEST(AccessSettingsState, PaneEditsAreUndoneAndRedoneThroughTheirCollections)
{
    Fixture fixture;
    auto workspace = fixture.makeWorkspace();
    OSCAccessSettings& osc = workspace->oscAccess();
    CollaborationAccessSettings& collaboration = workspace->collaborationAccess();
    const QString oldPasscode = osc.passcodeEntries().at(1).passcode();
    // The old passcode is random and might happen to equal the first choice. The edit would then
    // change nothing and the check that the value differs would fail, so the second choice is used
    // in that case.
    const QString newPasscode = oldPasscode == QStringLiteral("0815") ? QStringLiteral("4711") : QStringLiteral("0815");

    struct Case {
        const char* what;
        QString collection;
        std::function<void()> edit;
        std::function<QString()> read;
    };
    // Puts passcode, mask and number of entries into one string, so a single comparison notices a
    // changed text, a changed right or an added entry.
    const auto passcodes = [&osc] {
        QStringList texts;
        for (const RemoteAccessPasscodeEntry& entry : osc.passcodeEntries()) {
            texts.append(QStringLiteral("%1=%2").arg(entry.passcode()).arg(entry.accessMask()));
        }
        return texts.join(QLatin1Char(' '));
    };
    // The order matters: each case ends with a redo, so its edit stays in force for the next ones.
    // The "right" case therefore changes the entry that already has the new passcode, and the
    // checks after the loop see all the edits together.
    const Case cases[] = {
        {"passcode", oscCollection, [&] { ASSERT_TRUE(osc.setPasscodeForEntryAt(1, newPasscode)); }, passcodes},
        {"right", oscCollection, [&] { ASSERT_TRUE(osc.setCanControlForEntryAt(1, false)); }, passcodes},
        {"new passcode", oscCollection, [&] { ASSERT_TRUE(osc.addPasscodeEntry()); }, passcodes},
        {"allow", oscCollection, [&] { osc.setAllowRemoteConnections(false); }, [&] { return QString::number(osc.allowRemoteConnections()); }},
        {"port", oscCollection, [&] { ASSERT_TRUE(osc.setUdpPlainTextPort(54200)); }, [&] { return QString::number(osc.udpPlainTextPort()); }},
        {"default edit right", collaborationCollection, [&] { collaboration.setClientDefaultCanEdit(true); },
         [&] { return QString::number(collaboration.clientDefaultAccessMask()); }},
        {"read-only in show mode", collaborationCollection, [&] { collaboration.setClientsReadOnlyInShowMode(false); },
         [&] { return QString::number(collaboration.clientsReadOnlyInShowMode()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString before = c.read();
        c.edit();
        const QString after = c.read();
        // An edit without effect would let the undo comparison pass for nothing. This also stops a
        // case whose edit failed, because an ASSERT inside the lambda leaves only the lambda.
        ASSERT_NE(after, before);
        StateUndoManager& manager = undoManager(*workspace, c.collection);
        ASSERT_TRUE(manager.canUndo());
        ASSERT_TRUE(manager.undo());
        EXPECT_EQ(c.read(), before);
        ASSERT_TRUE(manager.redo());
        EXPECT_EQ(c.read(), after);
    }
    // Both edits of entry 1 are in force here: it answers to the new passcode, and its full mask
    // has lost control, leaving view and edit.
    EXPECT_EQ(osc.passcodeEntryWithPasscode(newPasscode)->accessMask(), RemoteAccess::viewMask | RemoteAccess::editMask);
    EXPECT_FALSE(osc.passcodeEntryWithPasscode(oldPasscode));

    // Restoring does not record again: the history is exactly the edits made.
    StateUndoManager& manager = undoManager(*workspace, oscCollection);
    // The limit of 20 ends the loop even if undoing were to record new steps and canUndo never
    // turned false.
    int steps = 0;
    while (manager.canUndo() && steps < 20) {
        ASSERT_TRUE(manager.undo());
        ++steps;
    }
    // Passcode, right, new passcode, allow and port make five; the two collaboration cases have a
    // manager of their own. Had the undo and redo in the loop been recorded as edits, the count
    // would be higher.
    EXPECT_EQ(steps, 5);
    EXPECT_EQ(osc.passcodeEntries().at(1).passcode(), oldPasscode);
    EXPECT_EQ(osc.passcodeEntries().size(), 2);
    EXPECT_TRUE(osc.allowRemoteConnections());
    EXPECT_EQ(osc.udpPlainTextPort(), OSCAccessSettings::defaultUDPPlainTextPort);
}

// Follows the settings in the two ways they reach a copy: first as whole collections that replace
// its own values, then as a single transaction performed on the collection it has taken over.
TEST(AccessSettingsState, ACollaboratorsCopyTakesThePrimarysSettingsAndFollowsItsEdits)
{
    Fixture fixture;
    auto primary = fixture.makeWorkspace();
    ASSERT_TRUE(primary->oscAccess().setOscListenerPort(54100));
    ASSERT_TRUE(primary->oscAccess().setPasscodeForEntryAt(1, QStringLiteral("2468")));
    primary->collaborationAccess().setClientDefaultCanControl(true);

    // Declared before the workspace that is given its address, so it is destroyed after it.
    TestController window;
    Workspace copy(&fixture.host);
    copy.setRemote(true);
    copy.setController(&window);
    // Differs from the primary's 54100, so the port shows at each step whether the copy still has
    // its own value or has taken the primary's.
    ASSERT_TRUE(copy.oscAccess().setOscListenerPort(55555));

    // What reaches the copy is the primary's collection as archived for the wire.
    const auto received = [&primary](const QString& name) {
        const StateCollectionPtr collection = primary->stateController()->getCollectionNamed(name);
        return collection ? StateCollection::stateCollectionFromEncodedCollectionData(collection->encodedData()) : nullptr;
    };
    const StateCollectionPtr cues = primary->stateController()->getOrCreateStateCollectionNamed(QStringLiteral("cues"));
    copy.replaceSettingsFromRemoteCollection(cues);
    EXPECT_EQ(copy.oscAccess().oscListenerPort(), 55555) << "a collection of another name is not taken";

    copy.replaceSettingsFromRemoteCollection(received(oscCollection));
    copy.replaceSettingsFromRemoteCollection(received(collaborationCollection));
    EXPECT_EQ(copy.oscAccess().oscListenerPort(), 54100);
    EXPECT_EQ(copy.oscAccess().passcodeEntries(), primary->oscAccess().passcodeEntries());
    // This is the one value that must not match: a new workspace allows OSC connections, and the
    // primary has not changed that.
    EXPECT_FALSE(copy.oscAccess().allowRemoteConnections()) << "a copy never lets OSC clients in";
    EXPECT_EQ(copy.collaborationAccess().clientDefaultAccessMask(), RemoteAccess::viewMask | RemoteAccess::controlMask);
    // The tags have to agree as well as the values, so that both sides name the same state of the
    // collection.
    EXPECT_EQ(copy.stateController()->stateTagForCollectionNamed(oscCollection),
              primary->stateController()->stateTagForCollectionNamed(oscCollection));
    // Asks the controller directly because the undoManager helper would record a failure for null,
    // while here having no manager is as good as having nothing to undo.
    const StateUndoManager* copyUndo = copy.stateController()->undoManagerForStateCollectionNamed(oscCollection);
    EXPECT_TRUE(copyUndo == nullptr || !copyUndo->canUndo()) << "taking the primary's values is no edit of the copy";

    // The primary's next edit, replayed on the copy as the collaboration client does.
    auto transactions = std::make_shared<Transactions>();
    // Subscribed only now, so the earlier edits of the primary are not in the list and the one
    // edit below gives exactly one transaction.
    primary->stateController()->subscribe(transactions, oscCollection);
    ASSERT_TRUE(primary->oscAccess().setCanEditForEntryAt(1, false));
    ASSERT_EQ(transactions->seen.size(), 1);
    const StateTransactionPtr sent = StateTransaction::transactionFromEncodedData(transactions->seen.first()->encodedData());
    ASSERT_NE(sent, nullptr);
    sent->addContext({{QStringLiteral("server"), true}});
    // The transaction goes to the collection and not to the pane, so the check below shows that
    // the pane follows its collection: entry 1 loses edit and keeps view and control.
    ASSERT_TRUE(copy.stateController()->getCollectionNamed(oscCollection)->performTransaction(sent));
    EXPECT_EQ(copy.oscAccess().accessMaskForPasscode(QStringLiteral("2468")), RemoteAccess::viewMask | RemoteAccess::controlMask);
}

// An older build kept the OSC switches under "OSC Controls"; opening its file brings
// them into the pane, and a file of this build is taken as it stands.
TEST(AccessSettingsState, OpeningAnOlderBuildsFileMigratesItsOSCControls)
{
    Fixture fixture;
    // 4999 and 5000 stand on the two sides of the limit: the first is still migrated, the second
    // no longer.
    struct Case {
        std::int64_t build;
        bool migrated;
    } cases[] = {{4999, true}, {4500, true}, {5000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        // Each case gets a new workspace, so nothing migrated in one can be seen in the next. The
        // controller comes first so that it outlives the workspace pointing to it.
        TestController window;
        Workspace opened(&fixture.host);
        opened.setController(&window);
        // Holds nothing but the old key, so the pane's values after loading come either from the
        // migration or from the workspace's own defaults.
        const QVariantMap oldSettings{
            {QStringLiteral("OSC Controls"),
             QVariantMap{{QStringLiteral("useOSC"), false}, {QStringLiteral("usePasscode"), true}, {QStringLiteral("passcode"), QStringLiteral("9753")}}}};
        const QString before = opened.oscAccess().passcodeEntries().at(1).passcode();
        // Starts from the complete state of a new workspace and replaces only the settings and the
        // build number, which leaves those two as the only cause of a difference.
        QVariantMap state = opened.workspaceState();
        state.insert(QStringLiteral("settings"), oldSettings);
        state.insert(QStringLiteral("TovraBuildNumber"), QVariant::fromValue<qlonglong>(c.build));
        opened.setWorkspaceState(state);
        // The collections are looked at only after loading has finished, since the panes' values
        // live in them from then on.
        ASSERT_TRUE(opened.didFinishLoading());
        const OSCAccessSettings& access = opened.oscAccess();
        if (c.migrated) {
            EXPECT_FALSE(access.allowRemoteConnections());
            EXPECT_EQ(access.accessMaskForPasscode(QString(QLatin1String(""))), RemoteAccess::noMask);
            // The old file's single passcode now opens every right, as it did not distinguish
            // between them.
            EXPECT_EQ(access.accessMaskForPasscode(QStringLiteral("9753")), RemoteAccess::fullMask);
            EXPECT_EQ(opened.stateController()->looseValueForKey(QStringLiteral("allowRemoteConnections"), oscCollection), QVariant(false))
                << "the migrated values are the ones registered";
        } else {
            // With build 5000 the old key is ignored: connections stay allowed, entry 1 keeps the
            // passcode read before loading, and the old passcode is not found.
            EXPECT_TRUE(access.allowRemoteConnections());
            EXPECT_EQ(access.passcodeEntries().at(1).passcode(), before);
            EXPECT_FALSE(access.passcodeEntryWithPasscode(QStringLiteral("9753")));
        }
    }
}

}  // namespace
