#pragma once

#include "remote/RemoteAccess.h"

#include <QString>

#include <memory>
#include <optional>

class CollaborationAccessSettings;
class OSCAccessSettings;
class OrvOSCMessage;
class StateController;
class TovraOSCHandler;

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

    // --- What the remote-control server reads of a workspace -----------------------------
    // The defaults stand for a local workspace on the default ports that answers nothing.
    // Both names address the workspace in OSC; the display name names it in log lines.
    virtual QString displayName() const { return uniqueID(); }
    virtual QString displayNameWithoutPathExtension() const { return displayName(); }
    // A collaborator's copy of a workspace whose primary is another machine.
    virtual bool isRemote() const { return false; }
    // 0: no listener of that kind.
    virtual quint16 oscListenerPort() const { return 53000; }
    virtual quint16 udpPlainTextPort() const { return 53535; }
    // The workspace's OSC access settings, which the connect method reads; none for a
    // workspace that has none.
    virtual const OSCAccessSettings* oscAccessSettings() const { return nullptr; }
    // The workspace's collaboration access settings; none for a workspace that has none.
    virtual const CollaborationAccessSettings* collaborationAccessSettings() const { return nullptr; }
    // Whether the workspace's window is in show mode (editing switched off).
    virtual bool windowInShowMode() const { return false; }
    // On a collaborator's copy: closes the connection to the primary.
    virtual void disconnectFromCollaborationPrimary() {}
    // The folder of the workspace file; empty for an unsaved workspace.
    virtual QString workspaceFolderPath() const { return QString(QLatin1String("")); }
    // The object that answers the workspace-level addresses ("go", "cue/...", "connect").
    virtual std::shared_ptr<TovraOSCHandler> oscHandler() { return nullptr; }
    // The workspace's state controller, which remote sets and actions group their undo in.
    virtual std::shared_ptr<StateController> oscStateController() { return nullptr; }
    // The workspace's warnings are to be read again (a settings pane's changed).
    virtual void enqueueReloadWarnings() {}
    // A message that no method answers may be one of the workspace's own OSC controls or
    // be awaited by a capture field: true when something took it.
    virtual bool captureOrHandleOSCMessage(const std::shared_ptr<OrvOSCMessage>& message)
    {
        (void)message;
        return false;
    }
};
