#pragma once

#include "core/OrvError.h"

#include <QString>

#include <cstdint>
#include <memory>

class StateConnectedClient;
class TovraClientRecord;
class TovraOSCWorkspace;

// The rights a remote party holds: view, edit and control bits. Edit and control count
// only together with view.
using RemoteAccessMask = std::uint64_t;

namespace RemoteAccess {
inline constexpr RemoteAccessMask viewMask = 1;
inline constexpr RemoteAccessMask editMask = 2;
inline constexpr RemoteAccessMask controlMask = 4;
inline constexpr RemoteAccessMask fullMask = 7;
inline constexpr RemoteAccessMask noMask = 0;
// Reserved: grants nothing, not even level None.
inline constexpr RemoteAccessMask undefinedMask = std::uint64_t{1} << 32;

// "TovraRemoteAccessDomain": refusals carry only a code; its reason text is looked up.
QString errorDomain();
// The fixed reason text of a code, or an empty text outside 0-13.
QString reasonForCode(long long code);
}  // namespace RemoteAccess

// The access an operation requires. Stored as a plain number in method tables and
// transactions, so values above EditOrControl can occur; they are never granted.
enum class RemoteAccessLevel : unsigned {
    Prohibited = 0,
    None = 1,
    View = 2,
    Edit = 3,
    Control = 4,
    EditOrControl = 5,
};

// "prohibited", "none", "view", "edit", "control", "edit or control"; empty above 5.
QString remoteAccessLevelName(RemoteAccessLevel level);

// Decides whether a remote party may act. Keeps no state: every decision reads the
// workspace's current settings, so a changed passcode table applies to the next request.
class RemoteAccessController {
public:
    static RemoteAccessController& sharedController();

    // True when the mask grants the level. On refusal the error, when asked for, gets
    // the code of the reason (0 undefined mask or unknown level, 7 prohibited, 8 no
    // access, 9 no view, 10 no edit, 11 no control, 12 neither edit nor control).
    static bool shouldAllowAccess(RemoteAccessLevel level, RemoteAccessMask mask, OrvError* rejectionError = nullptr);

    // The mask an OSC client holds in a workspace: none while the workspace refuses
    // remote connections, else that of the passcode the client last connected with (the
    // empty passcode when it never sent one), none when that passcode is not in the
    // workspace's table. No workspace: no access; no client record: the empty passcode.
    static RemoteAccessMask accessMaskForClientRecord(const TovraClientRecord* clientRecord, const TovraOSCWorkspace* workspace);

    // Whether a collaboration client may act at the level in the workspace: refused with
    // code 4 while the workspace does not allow collaboration (or has no such settings),
    // code 2 for a client without a public key, else the comparison with the client's
    // mask, of which only view counts in show mode while clients are read-only then.
    bool shouldAllowAccess(RemoteAccessLevel level, const StateConnectedClient* client, const TovraOSCWorkspace* workspace,
                           OrvError* rejectionError = nullptr) const;

private:
    RemoteAccessController() = default;
};
