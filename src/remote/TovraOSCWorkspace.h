#pragma once

#include "remote/RemoteAccess.h"

#include <QString>

#include <optional>

// What remote control needs of a workspace. The workspace document lives above this
// layer and implements it; requests hold it as a plain pointer, since the server only
// performs a request on a workspace that stays open while it does.
class TovraOSCWorkspace {
public:
    virtual ~TovraOSCWorkspace() = default;

    virtual QString uniqueID() const = 0;
    // From the workspace's OSC access settings: never true for a collaborator's copy of
    // another machine's workspace.
    virtual bool allowsRemoteOSCConnections() const = 0;
    // The mask of the passcode entry whose passcode equals this text exactly; none when
    // there is no such entry. The empty passcode is the "No Passcode" entry.
    virtual std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString& passcode) const = 0;
};
