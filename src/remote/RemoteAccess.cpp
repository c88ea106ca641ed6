/*
 * Turns access masks and workspace settings into decisions to allow or refuse. An OSC client's
 * mask comes from a passcode lookup and is handed back to the caller, while the collaboration
 * check finds the client's mask and compares it with the level itself. Both kinds of mask fit the
 * same static comparison, which goes from general refusals to specific ones, so the code reported
 * is that of the first rule that fails.
 */
#include "remote/RemoteAccess.h"

#include "remote/CollaborationAccessSettings.h"
#include "remote/TovraClientRecord.h"
#include "remote/TovraOSCWorkspace.h"

#include <array>

QString RemoteAccess::errorDomain() { return QStringLiteral("TovraRemoteAccessDomain"); }

QString RemoteAccess::reasonForCode(long long code)
{
    // The position in the table is the code, so entries must keep their order and new ones belong
    // at the end, with the array size raised to match.
    static const std::array<const char*, 14> reasons = {
        "Unknown error",
        "Lost connection with the client.",
        "Encryption is required for connection.",
        "The primary workspace closed before we connected.",
        "The primary workspace has disallowed remote connections.",
        "The primary workspace has denied this request to collaborate.",
        "The primary workspace manually disconnected this client.",
        "The primary workspace has prohibited this action by remote clients.",
        "This client does not have remote access permission to the primary workspace.",
        "This client does not have permission to view the primary workspace.",
        "This client does not have permission to edit the primary workspace.",
        "This client does not have permission to control the primary workspace.",
        "This client does not have permission to edit or control the primary workspace.",
        "Primary workspace disabled view permission on this client.",
    };
    // The sign is tested before the cast to an unsigned index. Code 13 gives the last text; 14 and
    // -1 give an empty one.
    if (code < 0 || code >= static_cast<long long>(reasons.size())) {
        return QString(QLatin1String(""));
    }
    return QString::fromLatin1(reasons[static_cast<std::size_t>(code)]);
}

QString remoteAccessLevelName(RemoteAccessLevel level)
{
    switch (level) {
    case RemoteAccessLevel::Prohibited:
        return QStringLiteral("prohibited");
    case RemoteAccessLevel::None:
        return QStringLiteral("none");
    case RemoteAccessLevel::View:
        return QStringLiteral("view");
    case RemoteAccessLevel::Edit:
        return QStringLiteral("edit");
    case RemoteAccessLevel::Control:
        return QStringLiteral("control");
    case RemoteAccessLevel::EditOrControl:
        return QStringLiteral("edit or control");
    }
    // Reached only by numbers outside the enumerators, such as 6 read from a method table.
    return QString(QLatin1String(""));
}

RemoteAccessController& RemoteAccessController::sharedController()
{
    // Created on first use; the language guarantees that this happens once even when several
    // threads arrive together.
    static RemoteAccessController controller;
    return controller;
}

namespace {

// Always answers false, so a check can end in "condition || refuse(...)". The error is written
// only on refusal, so callers must not read it after a success.
bool refuse(long long code, OrvError* rejectionError)
{
    if (rejectionError != nullptr) {
        *rejectionError = OrvError(RemoteAccess::errorDomain(), code, QString());
    }
    return false;
}

}  // namespace

bool RemoteAccessController::shouldAllowAccess(RemoteAccessLevel level, RemoteAccessMask mask, OrvError* rejectionError)
{
    const auto number = static_cast<unsigned>(level);
    // Unknown levels have to be stopped here, because the default branch of the switch below
    // grants access. Level 6 with the full mask 7 is refused with code 0.
    if (mask == RemoteAccess::undefinedMask || number > static_cast<unsigned>(RemoteAccessLevel::EditOrControl)) {
        return refuse(0, rejectionError);
    }
    if (level == RemoteAccessLevel::Prohibited) {
        return refuse(7, rejectionError);
    }
    // Comes before the test for an empty mask, so an operation that requires nothing is open even
    // to a party with mask 0.
    if (level == RemoteAccessLevel::None) {
        return true;
    }
    if (mask == RemoteAccess::noMask) {
        return refuse(8, rejectionError);
    }
    // Edit and control bits do not help without view: mask 6 asked for Edit is refused with code
    // 9, not 10.
    if ((mask & RemoteAccess::viewMask) == 0) {
        return refuse(9, rejectionError);
    }
    const bool canEdit = (mask & RemoteAccess::editMask) != 0;
    const bool canControl = (mask & RemoteAccess::controlMask) != 0;
    switch (level) {
    case RemoteAccessLevel::Edit:
        return canEdit || refuse(10, rejectionError);
    case RemoteAccessLevel::Control:
        return canControl || refuse(11, rejectionError);
    case RemoteAccessLevel::EditOrControl:
        return canEdit || canControl || refuse(12, rejectionError);
    // Only View gets this far, and its bit was already checked above.
    default:
        return true;
    }
}

RemoteAccessMask RemoteAccessController::accessMaskForClientRecord(const TovraClientRecord* clientRecord, const TovraOSCWorkspace* workspace)
{
    // Without a workspace there are no settings that could grant anything.
    if (workspace == nullptr || !workspace->allowsRemoteOSCConnections()) {
        return RemoteAccess::noMask;
    }
    // A missing record and an unknown passcode take different routes: the first still looks up the
    // empty passcode, which may have an entry in the table, while the second ends at value_or with
    // no rights.
    const QString passcode = clientRecord != nullptr ? clientRecord->passcodeForWorkspaceID(workspace->uniqueID()) : QString(QLatin1String(""));
    return workspace->oscAccessMaskForPasscode(passcode).value_or(RemoteAccess::noMask);
}

bool RemoteAccessController::shouldAllowAccess(RemoteAccessLevel level, const StateConnectedClient* client, const TovraOSCWorkspace* workspace,
                                               OrvError* rejectionError) const
{
    const CollaborationAccessSettings* settings = workspace != nullptr ? workspace->collaborationAccessSettings() : nullptr;
    // The workspace is checked before the client, so a client without a key gets code 4, not 2,
    // while collaboration is off.
    if (settings == nullptr || !settings->allowRemoteConnections()) {
        return refuse(4, rejectionError);
    }
    if (client == nullptr || client->publicKey().isEmpty()) {
        return refuse(2, rejectionError);
    }
    RemoteAccessMask mask = settings->accessMaskForClient(*client);
    // The client is told it may only look in show mode; it is held to exactly that.
    if (settings->clientsReadOnlyInShowMode() && workspace->windowInShowMode()) {
        // Mask 7 becomes 1, so View still passes and Edit is refused with code 10. A mask without
        // view becomes 0 and is refused with code 8 for View and above.
        mask &= RemoteAccess::viewMask;
    }
    return shouldAllowAccess(level, mask, rejectionError);
}
