/*
 * Checks the two steps that decide a remote request: finding the access mask a client holds in a
 * workspace, and comparing that mask with the level a method needs. The first test feeds the
 * comparison a table of levels and masks. The second changes one client and one fake workspace
 * step by step, so each expectation depends on the state left by the lines before it.
 */
#include "RemoteTestSupport.h"
#include "remote/RemoteAccess.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace remotetest;
using Level = RemoteAccessLevel;

TEST(RemoteAccess, TheComparisonGrantsOrNamesTheReason)
{
    struct Case {
        unsigned level;
        RemoteAccessMask mask;
        long long refusal;  // -1: granted
    };
    // Each row is level, mask, expected code. Level 3 passes with mask 3 (bits 1 and 2); mask 5
    // lacks bit 2 and gives 10, while mask 6 lacks bit 1 and gives 9. Level 5 needs bit 1 and
    // either of the other two: 5 and 3 pass, 1 gives 12.
    const Case cases[] = {
        {0, 7, 7}, {1, 0, -1}, {1, RemoteAccess::undefinedMask, 0}, {2, RemoteAccess::undefinedMask | 7, -1},
        {2, 0, 8}, {2, 2, 9}, {3, 6, 9}, {3, 3, -1}, {3, 5, 10}, {4, 3, 11}, {4, 5, -1},
        {5, 5, -1}, {5, 3, -1}, {5, 1, 12}, {6, 7, 0}, {2, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " mask " << c.mask);
        // Zero is a real refusal code here, so the error starts at -1 to tell an untouched error
        // from a refusal with code 0.
        OrvError error(QStringLiteral("unset"), -1, QString());
        const bool granted = RemoteAccessController::shouldAllowAccess(static_cast<Level>(c.level), c.mask, &error);
        EXPECT_EQ(granted, c.refusal < 0);
        if (c.refusal >= 0) {
            EXPECT_EQ(error.domain(), QStringLiteral("TovraRemoteAccessDomain"));
            EXPECT_EQ(error.code(), c.refusal);
        } else {
            EXPECT_EQ(error.code(), -1) << "no error on success";
        }
        // The error pointer may be left out, and the verdict must not depend on it.
        EXPECT_EQ(RemoteAccessController::shouldAllowAccess(static_cast<Level>(c.level), c.mask), granted);
    }
    EXPECT_EQ(RemoteAccess::reasonForCode(13), QStringLiteral("Primary workspace disabled view permission on this client."));
    EXPECT_EQ(RemoteAccess::reasonForCode(20), QString(QLatin1String("")));
    EXPECT_EQ(RemoteAccess::reasonForCode(-1), QString(QLatin1String("")));
    EXPECT_EQ(&RemoteAccessController::sharedController(), &RemoteAccessController::sharedController());
}

TEST(RemoteAccess, AnOscClientHoldsTheMaskOfItsLastPasscode)
{
    FakeWorkspace workspace;
    workspace.passcodes = {{QString(QLatin1String("")), RemoteAccess::viewMask}, {QStringLiteral("1234"), RemoteAccess::fullMask}};
    auto client = std::make_shared<TovraClientRecord>();

    EXPECT_EQ(RemoteAccessController::accessMaskForClientRecord(client.get(), &workspace), RemoteAccess::viewMask)
        << "never sent a passcode: the No Passcode entry";
    client->setPasscodeForWorkspaceID(QStringLiteral("1234"), QStringLiteral("W1"));
    EXPECT_EQ(RemoteAccessController::accessMaskForClientRecord(client.get(), &workspace), RemoteAccess::fullMask);
    // Passcodes are kept per workspace ID. The fake workspace is W1, so storing one for W2 must
    // leave the W1 entry in force.
    client->setPasscodeForWorkspaceID(QStringLiteral("1234"), QStringLiteral("W2"));
    EXPECT_EQ(RemoteAccessController::accessMaskForClientRecord(client.get(), &workspace), RemoteAccess::fullMask)
        << "another workspace's passcode does not count";

    // The client still holds "1234". The mask is looked up afresh on each call, so deleting the
    // entry takes effect at once and does not fall back to the view mask of the No Passcode entry.
    workspace.passcodes.remove(QStringLiteral("1234"));
    EXPECT_EQ(RemoteAccessController::accessMaskForClientRecord(client.get(), &workspace), RemoteAccess::noMask) << "a deleted passcode";

    // The passcode is valid again, so the refusal below can come only from the closed connections.
    workspace.passcodes.insert(QStringLiteral("1234"), RemoteAccess::fullMask);
    workspace.allowsConnections = false;
    EXPECT_EQ(RemoteAccessController::accessMaskForClientRecord(client.get(), &workspace), RemoteAccess::noMask);
    OrvError error;
    EXPECT_FALSE(RemoteAccessController::shouldAllowAccess(Level::View, RemoteAccessController::accessMaskForClientRecord(client.get(), &workspace), &error));
    // The same code that the table above expects for level 2 with mask 0.
    EXPECT_EQ(error.code(), 8);
    EXPECT_EQ(RemoteAccessController::accessMaskForClientRecord(client.get(), nullptr), RemoteAccess::noMask);
}
