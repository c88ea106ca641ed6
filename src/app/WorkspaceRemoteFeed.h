#pragma once

#include <map>
#include <memory>

class Cue;
class GroupCue;
class TovraOSCHandler;
class TovraServer;
class Workspace;
class WorkspaceCueChangeSubscriber;

// What a served workspace tells the remote-control server of its own accord: playback
// events as they happen, a cue update whenever a cue's stored state changes or the cue
// starts or stops, and the playhead event with the playback-position update whenever a
// cue list's playback position moves, whatever moved it, for the clients that follow
// the workspace. Made when the server
// starts serving the workspace and destroyed when it stops; a workspace that has already
// gone is left alone. The server is held weakly: nothing is sent once it has gone. Main
// thread only.
class WorkspaceRemoteFeed {
public:
    WorkspaceRemoteFeed(Workspace& workspace, std::weak_ptr<TovraServer> server);
    ~WorkspaceRemoteFeed();
    WorkspaceRemoteFeed(const WorkspaceRemoteFeed&) = delete;
    WorkspaceRemoteFeed& operator=(const WorkspaceRemoteFeed&) = delete;

    // Follows the playback position of every cue list the workspace has now; lists
    // already followed are left as they are. Called again after each change of the cues.
    void followCueLists();

private:
    void playbackPositionDidChange(const GroupCue& list, const std::shared_ptr<Cue>& position);

    Workspace& m_workspace;
    std::weak_ptr<TovraServer> m_server;
    // The observer token of each followed list.
    std::map<const GroupCue*, std::pair<std::weak_ptr<GroupCue>, int>> m_followedLists;
    // Expires with the workspace.
    std::weak_ptr<TovraOSCHandler> m_workspaceAlive;
    std::shared_ptr<WorkspaceCueChangeSubscriber> m_cueChanges;
};
