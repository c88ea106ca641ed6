// The access settings of remote control reach the workspace file and come back from it.
#include "app/WorkspaceFileFormat.h"
#include "support/QtPrinters.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

using namespace worktest;

namespace {

// Edits every kind of value the pane keeps, so that a lost one shows.
void editAccess(OSCAccessSettings& access)
{
    // Returns void because the ASSERT macros need it; a failed one leaves only this helper, not
    // the test that called it.
    access.setAllowRemoteConnections(false);
    ASSERT_TRUE(access.setOscListenerPort(54100));
    ASSERT_TRUE(access.setPasscodeForEntryAt(1, QStringLiteral("0815")));
    access.setCanEditForEntryAt(1, false);
    access.setCanViewForEntryAt(0, true);
    ASSERT_TRUE(access.addPasscodeEntry());
}

// Takes one edited file through two readers, a workspace with a window and one without, then
// writes it again from the windowless one, so both ways of loading and saving have to agree on the
// same entries.
TEST(AccessSettingsFile, PasscodeEditsAreSavedAndReopenedWithAndWithoutAWindow)
{
    Fixture fixture;
    const QString path = fixture.path(QStringLiteral("Access.tovra5"));
    // Kept outside the block so that the expected entries outlive the workspace that wrote them.
    QList<RemoteAccessPasscodeEntry> saved;
    {
        auto workspace = fixture.makeWorkspace();
        editAccess(workspace->oscAccess());
        saved = workspace->oscAccess().passcodeEntries();
        OrvError error;
        ASSERT_TRUE(workspace->writeToURL(path, WorkspaceFileFormat::workspaceType(), &error)) << error.message().toStdString();
    }
    // Two entries of a new workspace plus the one editAccess adds.
    ASSERT_EQ(saved.size(), 3);

    OrvError error;
    auto windowed = fixture.open(path, &error);
    ASSERT_NE(windowed, nullptr) << error.message().toStdString();
    EXPECT_EQ(windowed->oscAccess().passcodeEntries(), saved);
    EXPECT_FALSE(windowed->oscAccess().allowRemoteConnections());
    EXPECT_EQ(windowed->oscAccess().oscListenerPort(), 54100);
    // Entry 1 starts with view, edit and control; editAccess took edit away, which leaves view and
    // control.
    EXPECT_EQ(windowed->oscAccess().accessMaskForPasscode(QStringLiteral("0815")), RemoteAccess::viewMask | RemoteAccess::controlMask);

    // Without a window the file's settings are written back as read, the access pane's
    // with the edits made since.
    Workspace windowless(&fixture.host);
    ASSERT_TRUE(windowless.readFromURL(path, &error)) << error.message().toStdString();
    EXPECT_EQ(windowless.oscAccess().passcodeEntries(), saved);
    // Index 2 is the entry editAccess added, so the second file should hold the first two saved
    // entries, which is what mid(0, 2) gives below.
    ASSERT_TRUE(windowless.oscAccess().deletePasscodeEntryAt(2));
    const QString second = fixture.path(QStringLiteral("Second.tovra5"));
    ASSERT_TRUE(windowless.writeToURL(second, WorkspaceFileFormat::workspaceType(), &error)) << error.message().toStdString();
    auto reopened = fixture.open(second, &error);
    ASSERT_NE(reopened, nullptr) << error.message().toStdString();
    EXPECT_EQ(reopened->oscAccess().passcodeEntries(), saved.mid(0, 2));
    // The port was not touched in the windowless workspace, so it shows that values read there are
    // written on unchanged.
    EXPECT_EQ(reopened->oscAccess().oscListenerPort(), 54100);
}

TEST(AccessSettingsFile, ADamagedAccessEntryLeavesTheDefaultsAndTheRestOfTheSettings)
{
    Fixture fixture;
    const QString path = fixture.path(QStringLiteral("Damaged.tovra5"));
    QString firstPasscode;
    {
        auto workspace = fixture.makeWorkspace();
        // Entry 1 has a randomly drawn passcode, so finding the same text later proves that it was
        // stored and not made afresh.
        firstPasscode = workspace->oscAccess().passcodeEntries().at(1).passcode();
        // A setting outside the access pane, changed from its default so that its survival can be
        // told from a reset.
        workspace->settings().setGeneralValue(QStringLiteral("doAutosave"), false);
        OrvError error;
        ASSERT_TRUE(workspace->writeToURL(path, WorkspaceFileFormat::workspaceType(), &error));
    }
    auto workspace = fixture.open(path);
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->oscAccess().passcodeEntries().at(1).passcode(), firstPasscode) << "the random passcode is kept, not drawn again";
    QVariantMap settings = workspace->settings().state();
    // The file itself is intact; the damage is put into the settings map in memory, a string where
    // the access pane's map belongs, and handed back through setState.
    settings.insert(OSCAccessSettings::keyForState(), QStringLiteral("not a dictionary"));
    workspace->settings().setState(settings);
    EXPECT_EQ(workspace->oscAccess().passcodeEntries().at(1).passcode(), firstPasscode);
    EXPECT_FALSE(workspace->settings().doAutosave());
    // Reading the state gives a map again, so the string is not passed on to whoever saves these
    // settings next.
    EXPECT_EQ(workspace->settings().state().value(OSCAccessSettings::keyForState()).typeId(), QMetaType::QVariantMap);
}

TEST(AccessSettingsFile, RememberedCollaborationClientsAreSavedWithoutTheirConnection)
{
    Fixture fixture;
    const QString path = fixture.path(QStringLiteral("Collaboration.tovra5"));
    auto client = std::make_shared<StateConnectedClient>(QStringLiteral("c1"), QStringLiteral("u1"));
    client->setMachineID(QStringLiteral("MACHINE-9"));
    client->setPublicKey(QByteArray("public-key-bytes"));
    client->setUserName(QStringLiteral("Stage Manager"));
    {
        auto workspace = fixture.makeWorkspace();
        CollaborationAccessSettings& access = workspace->collaborationAccess();
        access.connectedClientDidConnect(client);
        // The right is given to this client's record before the default for clients is changed, so
        // the two can be told apart after reopening.
        access.setCanControlForClient(true, client);
        access.setClientDefaultCanView(false);
        // Makes sure the client is connected at the moment of saving; otherwise the check for a
        // dropped connection would prove nothing.
        ASSERT_TRUE(access.clientRecordForClient(*client)->isConnected());
        OrvError error;
        ASSERT_TRUE(workspace->writeToURL(path, WorkspaceFileFormat::workspaceType(), &error)) << error.message().toStdString();
    }
    auto reopened = fixture.open(path);
    ASSERT_NE(reopened, nullptr);
    const CollaborationAccessSettings& access = reopened->collaborationAccess();
    // A new workspace already has one record; the remembered client is the second.
    ASSERT_EQ(access.numberOfClientRecords(), 2);
    const RemoteAccessClientRecordPtr record = access.clientRecordForClient(*client);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name(), QStringLiteral("Stage Manager"));
    // The record keeps view and control although the default mask, checked last, has become empty:
    // a change of the default does not reach an existing record.
    EXPECT_EQ(record->accessMask(), RemoteAccess::viewMask | RemoteAccess::controlMask);
    EXPECT_FALSE(record->isConnected());
    EXPECT_EQ(access.clientDefaultAccessMask(), RemoteAccess::noMask);
}

}  // namespace
