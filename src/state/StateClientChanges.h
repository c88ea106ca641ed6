#pragma once

#include "core/OrvError.h"
#include "state/StateConnectedClient.h"
#include "state/StateTransaction.h"

#include <QString>
#include <QVariant>

#include <functional>

class QObject;
class StateCollection;

// What the state server asks of a workspace about its collaboration clients: whether a
// client may join, what it may change, and what its commands do. The workspace's
// collaboration controller implements it; the state controller implements it too, so
// that the server addresses the workspace through one object.
class StateClientChanges {
public:
    virtual ~StateClientChanges() = default;

    // Decides a new client's access; the handler is called exactly once with the answer.
    virtual void requestAccessForClient(const StateConnectedClientPtr& client, std::function<void(bool granted)> completionHandler) = 0;
    virtual void clientDidConnect(const StateConnectedClientPtr& client) = 0;
    virtual void clientDidUpdate(const StateConnectedClientPtr& client) = 0;
    virtual void clientDidDisconnect(const StateConnectedClientPtr& client) = 0;

    // False refuses the transaction; the error (when given) then says why.
    virtual bool clientShouldPerformTransaction(const StateConnectedClientPtr& client, const StateTransactionPtr& transaction,
                                                StateCollection* collection, OrvError* rejectionError) = 0;
    virtual void clientPerformTransaction(const StateConnectedClientPtr& client, const StateTransactionPtr& transaction,
                                          StateCollection* collection) = 0;
    virtual bool clientShouldPerformCommand(const StateConnectedClientPtr& client, const QString& command, OrvError* rejectionError) = 0;
    // The reply to send back over the socket the command came on (not owned).
    virtual QVariant clientPerformCommand(const StateConnectedClientPtr& client, const QString& command, const QVariant& commandID,
                                          const QVariant& arguments, QObject* replySocket) = 0;
};
