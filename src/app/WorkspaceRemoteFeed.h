#pragma once

#include <memory>

class TovraOSCHandler;
class TovraServer;
class Workspace;
class WorkspaceCueChangeSubscriber;

// What a served workspace tells the remote-control server of its own accord: playback
// events as they happen, and a cue update whenever a cue's stored state changes or the
// cue starts or stops, for the clients that follow the workspace. Made when the server
// starts serving the workspace and destroyed when it stops; a workspace that has already
// gone is left alone. The server is held weakly: nothing is sent once it has gone. Main
// thread only.
class WorkspaceRemoteFeed {
public:
    WorkspaceRemoteFeed(Workspace& workspace, std::weak_ptr<TovraServer> server);
    ~WorkspaceRemoteFeed();
    WorkspaceRemoteFeed(const WorkspaceRemoteFeed&) = delete;
    WorkspaceRemoteFeed& operator=(const WorkspaceRemoteFeed&) = delete;

private:
    Workspace& m_workspace;
    // Expires with the workspace.
    std::weak_ptr<TovraOSCHandler> m_workspaceAlive;
    std::shared_ptr<WorkspaceCueChangeSubscriber> m_cueChanges;
};
