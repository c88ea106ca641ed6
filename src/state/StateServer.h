#pragma once

#include "state/StateConnectedClient.h"
#include "state/StateTransaction.h"

#include <memory>

class StateCollection;
class StateController;

// The process-wide collaboration server as the state layer sees it. The collaboration
// layer, which sits above this one, installs its server here when it starts; until then
// there is none, and a workspace simply has no collaborators.
class StateServer {
public:
    virtual ~StateServer() = default;

    // Publishes (withdraws) the controller's workspace to clients; the server holds the
    // controller weakly.
    virtual void registerController(const std::shared_ptr<StateController>& controller) = 0;
    virtual void unregisterController(const std::shared_ptr<StateController>& controller) = 0;
    virtual void disconnectClient(const StateConnectedClientPtr& client) = 0;
    // Sends a transaction that a workspace collection performed to the clients subscribed
    // to that collection.
    virtual void collection(StateCollection* collection, const StateTransactionPtr& transaction) = 0;
    // Sends a client connected to one of the served workspaces the rejected-connection
    // message with the reason text of the remote-access code, and disconnects it. Nothing
    // for a client that is not connected to a workspace, or for none.
    virtual void rejectAndDisconnectClient(const StateConnectedClientPtr& client, long long reason)
    {
        (void)client;
        (void)reason;
    }
    // Sends the workspace's update (ID, name, user data) to every client connected to it.
    virtual void publishUpdateForContainer(StateController* controller) { (void)controller; }

    // The installed server, or null. Safe from any thread.
    static std::shared_ptr<StateServer> sharedStateServer();
    static void setSharedStateServer(std::shared_ptr<StateServer> server);
};
