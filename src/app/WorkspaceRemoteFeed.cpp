#include "app/WorkspaceRemoteFeed.h"

#include "app/Workspace.h"
#include "remote/TovraServer.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateCollection.h"
#include "state/StateController.h"
#include "state/StateTransaction.h"

#include <QSet>

namespace {

QString uniqueIDForOSC(const Cue& cue) { return cue.isRoot() ? Workspace::rootUniqueIDForOSC() : cue.uniqueID(); }

TovraPlaybackEventCue playbackEventValues(const Cue& cue)
{
    const QString number = cue.number();
    return {number.isNull() ? QString(QLatin1String("")) : number, cue.displayName(), uniqueIDForOSC(cue), cue.type()};
}

}  // namespace

// One update per cue a transaction of the "cues" collection touched; the server's queue
// merges the rest of a burst.
class WorkspaceCueChangeSubscriber : public StateChangeSubscriber {
public:
    WorkspaceCueChangeSubscriber(Workspace& workspace, std::weak_ptr<TovraServer> server) : m_workspace(workspace), m_server(std::move(server)) {}

    QString name() const override { return QStringLiteral("remote control updates"); }
    void collection(StateCollection* collection, const StateTransactionPtr& transaction) override
    {
        (void)collection;
        const std::shared_ptr<TovraServer> server = m_server.lock();
        if (!server || !transaction) {
            return;
        }
        QSet<QString> notified;
        for (const StateChangePtr& change : transaction->changes()) {
            const CuePtr cue = change ? m_workspace.cueWithUniqueID(change->objectID()) : nullptr;
            if (cue && !notified.contains(cue->uniqueID())) {
                notified.insert(cue->uniqueID());
                server->notifyOSCClientsOfChangesToCue(&m_workspace, uniqueIDForOSC(*cue));
            }
        }
    }

private:
    Workspace& m_workspace;
    std::weak_ptr<TovraServer> m_server;
};

WorkspaceRemoteFeed::WorkspaceRemoteFeed(Workspace& workspace, std::weak_ptr<TovraServer> server)
    : m_workspace(workspace), m_workspaceAlive(workspace.oscHandler()), m_cueChanges(std::make_shared<WorkspaceCueChangeSubscriber>(workspace, server))
{
    workspace.setPlaybackEventHandler([&workspace, server](int code, const CuePtr& cue) {
        const std::shared_ptr<TovraServer> live = server.lock();
        if (!live || code <= 0) {
            return;
        }
        live->notifyOSCClientsWithPlaybackEvent(static_cast<unsigned>(code), cue ? std::optional(playbackEventValues(*cue)) : std::nullopt,
                                                &workspace);
        // Starting and stopping change the cue's status, which clients show.
        if (cue && (static_cast<unsigned>(code) == TovraPlaybackEvent::cueStart || static_cast<unsigned>(code) == TovraPlaybackEvent::cueStop)) {
            live->notifyOSCClientsOfChangesToCue(&workspace, uniqueIDForOSC(*cue));
        }
    });
    if (const StateCollectionPtr cues = workspace.getOrCreateStateCollectionNamed(QStringLiteral("cues"))) {
        cues->subscribe(m_cueChanges);
    }
}

WorkspaceRemoteFeed::~WorkspaceRemoteFeed()
{
    if (m_workspaceAlive.expired()) {
        return;
    }
    m_workspace.setPlaybackEventHandler({});
    if (const StateCollectionPtr cues = m_workspace.getCollectionNamed(QStringLiteral("cues"))) {
        cues->unsubscribe(m_cueChanges.get());
    }
}
